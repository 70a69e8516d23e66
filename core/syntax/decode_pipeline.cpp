#include "core/syntax/decode_pipeline.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/predict/special_predict.h"
#include "core/state/worker_pool.h"
#include "core/state/worker_threads.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/luma_decode.h"

namespace rux {
namespace {

// Records in flight between the threads. The rebuilding, the faster half,
// takes them a batch at a time and sleeps between batches; each side tells
// the other only at whole batches (and at the end), so that the reading
// makes a system call to wake the rebuilding at most once a batch. A
// sleeping thread wakes up a fraction of a millisecond after it is told
// (more on a loaded machine), while the reading of a macroblock takes a few
// microseconds: the ring holds that many macroblocks and more, so that the
// reading, the critical path, does not wait for a slot, and if it does it
// watches for one rather than sleeps.
constexpr int32_t ring_slots = 128;
constexpr int32_t batch = 32;
// How long a waiting side watches its counter before it sleeps, in pauses
// (some 30 ns each): the rebuilding briefly, the reading up to about 1 ms.
constexpr int32_t rebuild_spin_rounds = 100;
constexpr int32_t read_spin_rounds = 30000;
constexpr int32_t never = INT32_MAX;

// A count that one thread raises and the other waits on. The raising side
// wakes the other only when it sleeps: it stores the count, then looks at
// `sleeping`; the waiting side counts itself in `sleeping`, then looks at
// the count; in the single order of these sequentially consistent accesses
// one of the two sees the other's store, so no wake-up is lost.
struct Counter {
  std::atomic<int32_t> value{0};
  std::atomic<int32_t> sleeping{0};
};

void raise(Counter& c, int32_t value) {
  c.value.store(value, std::memory_order_seq_cst);
  if (c.sleeping.load(std::memory_order_seq_cst) != 0) c.value.notify_all();
}

// Waits until the count reaches `target`; returns the count seen.
int32_t wait_for(Counter& c, int32_t target, int32_t spin_rounds) {
  for (int32_t i = 0; i < spin_rounds; ++i) {
    const int32_t now = c.value.load(std::memory_order_acquire);
    if (now >= target) return now;
    cpu_pause();
  }
  c.sleeping.fetch_add(1, std::memory_order_seq_cst);
  int32_t now = c.value.load(std::memory_order_seq_cst);
  while (now < target) {
    c.value.wait(now, std::memory_order_seq_cst);
    now = c.value.load(std::memory_order_seq_cst);
  }
  c.sleeping.fetch_sub(1, std::memory_order_seq_cst);
  return now;
}

// The positions are the luma macroblocks in raster order, then the chroma
// positions in raster order. Position k goes through slot k % ring_slots of
// its kind. `read` counts the positions read, `rebuilt` those rebuilt; each
// side raises the other's wait to `never` when it fails, and `stop` tells
// it why.
struct Ring {
  // Zeroed levels to start with (read_macroblock, read_chroma_block).
  std::vector<MacroblockRecord> slots;
  std::vector<ChromaRecord> chroma_slots;
  int32_t luma_total = 0;
  int32_t total = 0;
  Counter read;
  Counter rebuilt;
  std::atomic<bool> stop{false};
  std::exception_ptr failure;  // of the rebuilding thread
};

// Runs the stage, or with run_rows its rows from first_row to the last
// (a stage without it has none done before).
void run_stage(const PlaneStage& stage, CodecState& state, int32_t first_row = 0) {
  if (stage.run_rows != nullptr) {
    stage.run_rows(state, stage.context, first_row, state.luma_height / 16);
  } else if (stage.run != nullptr) {
    stage.run(state, stage.context);
  }
}

// A filter of macroblock row r changes lines 16r - 4 .. 16r + 15; a block's
// prediction reads at most luma_prediction_reach_above lines above the
// block, so the rows from r + lag on, whose tops are at least 16 lag lines
// below the top of row r, read none of those lines once
// 16 lag - reach > 15: row r is filtered once row r + lag is rebuilt.
constexpr int32_t filter_lag_rows = (15 + luma_prediction_reach_above) / 16 + 1;
static_assert(16 * filter_lag_rows - luma_prediction_reach_above > 15);

// The position of chroma record c.
void chroma_position(const CodecState& state, int32_t c, int& x, int& y) {
  const int32_t per_row = state.chroma_width / 8;
  x = 8 * (c % per_row);
  y = 8 * (c / per_row);
}

// The pass's prediction slots and least-squares work belong to this thread
// while the calling thread reads with the pass's decoder and models. The
// thread runs off the reading thread's processor (CallerProcessors).
void rebuild_planes(CodecState& state, CodingPass& pass, Ring& ring, PlaneStage luma_stage,
                    PlaneStage chroma_stage) {
  try {
    const int32_t per_row = state.luma_width / 16;
    const int32_t total = ring.total;
    int32_t ready = 0;
    int32_t filtered_rows = 0;
    for (int32_t k = 0; k < total; ++k) {
      if (k == ready) {
        ready = wait_for(ring.read, k + batch < total ? k + batch : total, rebuild_spin_rounds);
        if (ring.stop.load(std::memory_order_acquire)) return;
      }
      if (k < ring.luma_total) {
        rebuild_macroblock(state, pass.pred, pass.lsq, ring.slots[size_t(k % ring_slots)]);
      } else {
        const int32_t c = k - ring.luma_total;
        rebuild_chroma_block(state, pass.pred, ring.chroma_slots[size_t(c % ring_slots)]);
      }
      if ((k + 1) % batch == 0) raise(ring.rebuilt, k + 1);
      if (k >= ring.luma_total) continue;
      // The luma stage trails by whole rows, and ends with the luma.
      const int32_t rebuilt_rows = (k + 1) / per_row;
      if (luma_stage.run_rows != nullptr && (k + 1) % per_row == 0 &&
          rebuilt_rows - filter_lag_rows > filtered_rows) {
        luma_stage.run_rows(state, luma_stage.context, filtered_rows, rebuilt_rows - filter_lag_rows);
        filtered_rows = rebuilt_rows - filter_lag_rows;
      }
      if (k + 1 == ring.luma_total) run_stage(luma_stage, state, filtered_rows);
    }
    raise(ring.rebuilt, total);
    run_stage(chroma_stage, state);
  } catch (...) {
    ring.failure = std::current_exception();
    ring.stop.store(true, std::memory_order_release);
    raise(ring.rebuilt, never);
  }
}

void decode_in_turn(CodecState& state, CodingPass& pass, const PlaneStage& luma_stage,
                    const PlaneStage& chroma_stage) {
  decode_luma(state, pass);
  if (state.grayscale == 0) decode_chroma(state, pass);
  run_stage(luma_stage, state);
  run_stage(chroma_stage, state);
}

}  // namespace

void decode_and_filter_planes(CodecState& state, CodingPass& pass, PlaneStage luma_stage, PlaneStage chroma_stage) {
  pass.lsq.pool = state.pool;
  Ring ring;
  ring.luma_total = (state.luma_width / 16) * (state.luma_height / 16);
  ring.total = ring.luma_total + (state.grayscale == 0 ? (state.chroma_width / 8) * (state.chroma_height / 8) : 0);
  const int32_t total = ring.total;
  const CallerProcessors processors;
  std::thread worker;
  try {
    ring.slots.resize(size_t(ring_slots));
    if (state.grayscale == 0) ring.chroma_slots.resize(size_t(ring_slots));
    worker = std::thread(rebuild_planes, std::ref(state), std::ref(pass), std::ref(ring), luma_stage, chroma_stage);
    processors.keep_off_caller(worker);
  } catch (const std::system_error&) {
    decode_in_turn(state, pass, luma_stage, chroma_stage);
    return;
  } catch (const std::bad_alloc&) {
    decode_in_turn(state, pass, luma_stage, chroma_stage);
    return;
  }

  std::exception_ptr failure;
  try {
    const int32_t per_row = state.luma_width / 16;
    int32_t rebuilt = 0;
    for (int32_t k = 0; k < total && !ring.stop.load(std::memory_order_acquire); ++k) {
      if (k - rebuilt >= ring_slots) {
        rebuilt = wait_for(ring.rebuilt, k - ring_slots + 1, read_spin_rounds);
        if (ring.stop.load(std::memory_order_acquire)) break;
      }
      if (k < ring.luma_total) {
        read_macroblock(state, pass, 16 * (k % per_row), 16 * (k / per_row), ring.slots[size_t(k % ring_slots)]);
      } else {
        const int32_t c = k - ring.luma_total;
        int x = 0, y = 0;
        chroma_position(state, c, x, y);
        read_chroma_block(state, pass, x, y, c, ring.chroma_slots[size_t(c % ring_slots)]);
      }
      if ((k + 1) % batch == 0 || k + 1 == total) raise(ring.read, k + 1);
    }
  } catch (...) {
    failure = std::current_exception();
    ring.stop.store(true, std::memory_order_release);
    raise(ring.read, never);
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  if (ring.failure) std::rethrow_exception(ring.failure);
}

}  // namespace rux
