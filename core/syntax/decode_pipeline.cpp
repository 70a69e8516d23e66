#include "core/syntax/decode_pipeline.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/state/progress.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"

namespace rux {
namespace {

// Records in flight between the two threads. The rebuilding, the faster
// half, takes them a batch at a time and the reading wakes it only once a
// batch is ready (or at the end), so that the threads do not sleep and wake
// for every macroblock.
constexpr int64_t ring_slots = 64;
constexpr int64_t batch = 16;

struct RingSlot {
  MacroblockRecord macroblock;
  ChromaRecord chroma;
};

// Item k (macroblocks first, then chroma positions) goes through slot
// k % ring_slots. `written` counts the items read, `taken` the items
// rebuilt; each side waits on the other's counter. `stop` ends both sides
// early after a failure on either.
struct Ring {
  std::vector<RingSlot, UninitialisedAllocator<RingSlot>> slots;  // each slot written before it is read
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> taken{0};
  std::atomic<bool> stop{false};
  std::exception_ptr rebuild_failure;
};

constexpr int64_t never = INT64_MAX / 2;

// Waits until counter > at_least; false when `stop` ends the wait.
bool wait_beyond(std::atomic<int64_t>& counter, int64_t at_least, const std::atomic<bool>& stop) {
  for (;;) {
    const int64_t now = counter.load(std::memory_order_acquire);
    if (stop.load(std::memory_order_acquire)) return false;
    if (now > at_least) return true;
    counter.wait(now, std::memory_order_acquire);
  }
}

// Items 0 .. count - 1 are read; the rebuilding is woken at whole batches
// and at the end.
void publish(Ring& ring, int64_t count, int64_t total) {
  ring.written.store(count, std::memory_order_release);
  if (count % batch == 0 || count == total) ring.written.notify_one();
}

// The pass's prediction slots and least-squares work belong to this thread
// while the calling thread reads with the pass's decoder and models.
void rebuild_all(CodecState& state, CodingPass& pass, Ring& ring, int64_t macroblocks, int64_t total) {
  try {
    for (int64_t k = 0; k < total;) {
      const int64_t wanted = k + batch < total ? k + batch : total;
      if (!wait_beyond(ring.written, wanted - 1, ring.stop)) return;
      const int64_t ready = ring.written.load(std::memory_order_acquire);
      for (; k < ready && k < total; ++k) {
        const RingSlot& slot = ring.slots[size_t(k % ring_slots)];
        if (k < macroblocks)
          rebuild_macroblock(state, pass.pred, pass.lsq, slot.macroblock);
        else
          rebuild_chroma_block(state, pass.pred, slot.chroma);
      }
      ring.taken.store(k, std::memory_order_release);
      ring.taken.notify_one();
    }
  } catch (...) {
    ring.rebuild_failure = std::current_exception();
    ring.stop.store(true, std::memory_order_release);
    ring.taken.store(never, std::memory_order_release);
    ring.taken.notify_one();
  }
}

void decode_sequentially(CodecState& state, CodingPass& pass) {
  decode_luma(state, pass);
  if (state.grayscale == 0) decode_chroma(state, pass);
}

}  // namespace

void decode_planes(CodecState& state, CodingPass& pass) {
  if (state.threads < 2) {
    decode_sequentially(state, pass);
    return;
  }
  const int64_t macroblocks = int64_t(state.luma_width / 16) * int64_t(state.luma_height / 16);
  const int64_t chroma_blocks =
      state.grayscale == 0 ? int64_t(state.chroma_width / 8) * int64_t(state.chroma_height / 8) : 0;
  const int64_t total = macroblocks + chroma_blocks;
  auto ring = std::make_unique<Ring>();
  std::thread worker;
  try {
    ring->slots.resize(size_t(ring_slots));
    worker = std::thread(rebuild_all, std::ref(state), std::ref(pass), std::ref(*ring), macroblocks, total);
  } catch (const std::system_error&) {
    decode_sequentially(state, pass);
    return;
  } catch (const std::bad_alloc&) {
    decode_sequentially(state, pass);
    return;
  }

  std::exception_ptr read_failure;
  try {
    const double mb_count = double(macroblocks);
    int64_t k = 0;
    for (int y = 0; y < state.luma_height; y += 16) {
      for (int x = 0; x < state.luma_width; x += 16, ++k) {
        if (!wait_beyond(ring->taken, k - ring_slots, ring->stop)) break;
        read_macroblock(state, pass, x, y, ring->slots[size_t(k % ring_slots)].macroblock);
        publish(*ring, k + 1, total);
        if (state.progress != nullptr)
          report_progress(state, float(double(k + 1) * double(state.progress_luma_share) / mb_count));
      }
    }
    int j = 0;
    for (int y = 0; y < state.chroma_height && chroma_blocks > 0; y += 8) {
      for (int x = 0; x < state.chroma_width; x += 8, ++j, ++k) {
        if (!wait_beyond(ring->taken, k - ring_slots, ring->stop)) break;
        read_chroma_block(state, pass, x, y, j, ring->slots[size_t(k % ring_slots)].chroma);
        publish(*ring, k + 1, total);
      }
    }
  } catch (...) {
    read_failure = std::current_exception();
    ring->stop.store(true, std::memory_order_release);
    ring->written.store(never, std::memory_order_release);
    ring->written.notify_one();
  }
  worker.join();
  if (read_failure) std::rethrow_exception(read_failure);
  if (ring->rebuild_failure) std::rethrow_exception(ring->rebuild_failure);
}

}  // namespace rux
