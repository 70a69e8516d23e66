// Worker threads of the stages whose work splits into independent units
// (the shift-averaging denoiser; the orientation trials when the encode has
// no pool, worker_pool.h). Each worker owns
// its buffers and takes units from a shared counter; results are combined
// by the caller in a fixed order, so they never depend on scheduling.
#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <pthread.h>
#include <sched.h>
#endif

namespace rux {

// Where a thread started to work beside its caller may run. Such a thread
// is otherwise often left on the caller's processor for its first
// milliseconds (the scheduler places a new or woken thread near the thread
// that started or woke it), where the two take turns instead of running side
// by side. The caller takes a CallerProcessors before it starts the thread
// and calls keep_off_caller on it: the thread moves at once to another of the
// caller's processors, and it and the threads it starts in turn stay off the
// caller's processor (which the caller, the critical path, keeps busy). Only
// where the system offers it; elsewhere, and with a single processor,
// threads stay as they are.
class CallerProcessors {
 public:
  CallerProcessors() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    cpu_ = sched_getcpu();
    valid_ = cpu_ >= 0 && cpu_ < CPU_SETSIZE && pthread_getaffinity_np(pthread_self(), sizeof set_, &set_) == 0 &&
             CPU_COUNT(&set_) > 1 && CPU_ISSET(cpu_, &set_);
#endif
  }
  void keep_off_caller(std::thread& thread) const {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (!valid_) return;
    cpu_set_t others = set_;
    CPU_CLR(cpu_, &others);
    pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
#else
    (void)thread;
#endif
  }

 private:
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  cpu_set_t set_;
  int cpu_ = -1;
  bool valid_ = false;
#endif
};

// Runs worker(i) for i = 0 .. count - 1 side by side, worker 0 on the calling
// thread, and returns when all have finished. A worker whose thread cannot
// be started does not run; the others take its share of the units, so the
// callers must let every worker take units until none is left. The first
// exception a worker throws is rethrown here once all have stopped.
template <class Worker>
void run_workers(int count, Worker&& worker) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto guarded = [&](int index) {
    try {
      worker(index);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  const CallerProcessors processors;
  try {
    threads.reserve(size_t(count > 1 ? count - 1 : 0));
    for (int i = 1; i < count; ++i) {
      threads.emplace_back(guarded, i);
      processors.keep_off_caller(threads.back());
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  guarded(0);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rux
