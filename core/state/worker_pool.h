// A persistent pool of worker threads for work that splits into many small
// independent units, run again and again (the per-sample fits of one
// least-squares block): starting threads for each block would cost more than
// the block. The caller takes part; units are handed out from a shared
// counter, and each unit writes only its own results, so what is computed
// never depends on the number of threads or on scheduling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace rux {

class WorkerPool {
 public:
  // Up to `threads` workers including the caller; a helper thread that
  // cannot be started is left out.
  explicit WorkerPool(int threads) {
    try {
      helpers_.reserve(size_t(threads > 1 ? threads - 1 : 0));
      for (int i = 1; i < threads; ++i) helpers_.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers, the caller included: worker indices run from 0 to size() - 1.
  int size() const { return int(helpers_.size()) + 1; }

  // Calls unit(u, worker) for u = 0 .. units - 1 and returns when all have
  // returned; the caller is worker 0. The first exception thrown is
  // rethrown here once every unit has finished or been skipped.
  template <class Unit>
  void run(int units, Unit&& unit) {
    if (units <= 0) return;
    if (helpers_.empty() || units == 1) {
      for (int u = 0; u < units; ++u) unit(u, 0);
      return;
    }
    auto call = [](void* context, int u, int worker) { (*static_cast<Unit*>(context))(u, worker); };
    {
      const std::lock_guard<std::mutex> hold(lock_);
      call_ = call;
      context_ = &unit;
      units_ = units;
      next_.store(0, std::memory_order_relaxed);
      busy_ = int(helpers_.size());
      failure_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    take_units(0);
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return busy_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void take_units(int worker) {
    for (int u = next_.fetch_add(1); u < units_; u = next_.fetch_add(1)) {
      try {
        call_(context_, u, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = std::current_exception();
        next_.store(units_);
      }
    }
  }

  void serve(int worker) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
      }
      take_units(worker);
      bool last;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        last = --busy_ == 0;
      }
      if (last) finished_.notify_one();
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  void (*call_)(void*, int, int) = nullptr;
  void* context_ = nullptr;
  int units_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
};

}  // namespace rux
