// A persistent pool of worker threads for work that splits into many small
// independent units, run again and again (the per-sample fits of one
// least-squares block, a fraction of a millisecond each): starting threads,
// or even waking sleeping ones, for each block would cost as much as the
// block. The caller takes part; units are handed out from a shared counter,
// and each unit writes only its own results, so what is computed never
// depends on the number of threads or on scheduling.
//
// Between runs, a helper keeps watching for the next one for a short while
// (spin_time) before it sleeps; a run never waits for a helper that has not
// woken up: it ends when its units are done, whoever did them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rux {

// A hint to the processor that the thread is waiting in a loop.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

class SpinPool {
 public:
  // How long a helper watches for the next run before it sleeps.
  static constexpr std::chrono::microseconds spin_time{100};

  // Up to `threads` workers including the caller; a helper thread that
  // cannot be started is left out.
  explicit SpinPool(int threads) {
    try {
      helpers_.reserve(size_t(threads > 1 ? threads - 1 : 0));
      for (int i = 1; i < threads; ++i) helpers_.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~SpinPool() {
    quit_.store(true);
    {
      const std::lock_guard<std::mutex> hold(lock_);
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  SpinPool(const SpinPool&) = delete;
  SpinPool& operator=(const SpinPool&) = delete;

  // Workers, the caller included: worker indices run from 0 to size() - 1.
  int size() const { return int(helpers_.size()) + 1; }

  // Calls unit(u, worker) for u = 0 .. units - 1 (at most 65535) and returns
  // when all have returned; the caller is worker 0. The first exception
  // thrown is rethrown here once every unit has finished or been skipped.
  //
  // When given, lead() runs on the caller once the helpers may start, before
  // the caller takes units: work that units wait for (which then never
  // waits for a unit itself).
  template <class Unit>
  void run(int units, Unit&& unit) {
    run(units, unit, [] {});
  }
  template <class Unit, class Lead>
  void run(int units, Unit&& unit, Lead&& lead) {
    if (helpers_.empty() || units <= 1) {
      lead();
      for (int u = 0; u < units; ++u) unit(u, 0);
      return;
    }
    call_ = [](void* context, int u, int worker) { (*static_cast<std::remove_reference_t<Unit>*>(context))(u, worker); };
    context_ = &unit;
    failure_ = nullptr;
    completed_.store(0, std::memory_order_relaxed);
    ++generation_;
    state_.store(pack(generation_, uint32_t(units), 0));
    if (sleepers_.load() > 0) {
      { const std::lock_guard<std::mutex> hold(lock_); }
      wake_.notify_all();
    }
    try {
      lead();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
    take_units(generation_, 0);
    for (int spins = 0; completed_.load(std::memory_order_acquire) != units; ++spins) {
      if (spins < 4096) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // The run's generation, unit count and next unit in one word, so that a
  // unit is only ever claimed from the run it belongs to.
  static uint64_t pack(uint32_t generation, uint32_t units, uint32_t next) {
    return (uint64_t(generation) << 32) | (uint64_t(units) << 16) | next;
  }
  static void pause() { cpu_pause(); }

  // Claims and runs units of run `generation` until none is left; false
  // when the pool has moved on to another run or has none left.
  void take_units(uint32_t generation, int worker) {
    uint64_t s = state_.load();
    for (;;) {
      if (uint32_t(s >> 32) != generation) return;
      const uint32_t units = uint32_t(s >> 16) & 0xffffu;
      const uint32_t next = uint32_t(s) & 0xffffu;
      if (next >= units) return;
      if (!state_.compare_exchange_weak(s, s + 1)) continue;
      try {
        call_(context_, int(next), worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
      }
      completed_.fetch_add(1, std::memory_order_release);
      s = state_.load();
    }
  }

  void serve(int worker) {
    uint32_t seen = 0;
    for (;;) {
      // Watch for a new run, then sleep until one comes.
      uint64_t s = state_.load();
      const auto start = std::chrono::steady_clock::now();
      for (int spins = 0; uint32_t(s >> 32) == seen && !quit_.load(std::memory_order_relaxed); ++spins) {
        pause();
        if ((spins & 255) == 255 && std::chrono::steady_clock::now() - start > spin_time) {
          std::unique_lock<std::mutex> hold(lock_);
          ++sleepers_;
          wake_.wait(hold, [&] { return quit_.load() || uint32_t(state_.load() >> 32) != seen; });
          --sleepers_;
        }
        s = state_.load();
      }
      if (quit_.load()) return;
      seen = uint32_t(s >> 32);
      take_units(seen, worker);
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> state_{0};
  std::atomic<int> completed_{0};
  uint32_t generation_ = 0;  // the caller's
  void (*call_)(void*, int, int) = nullptr;
  void* context_ = nullptr;
  std::exception_ptr failure_;
};

}  // namespace rux
