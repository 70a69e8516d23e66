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

// Lets `thread` run on any processor the process may use except the one the
// caller runs on now. A thread started to work beside its caller is
// otherwise often left on the caller's processor for the first milliseconds
// (the scheduler places a new or woken thread near the thread that started
// or woke it), where the two take turns instead of running side by side.
// Only where the system offers it; elsewhere, and with a single processor,
// the thread stays as it is.
inline void keep_off_callers_processor(std::thread& thread) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  cpu_set_t set;
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  if (pthread_getaffinity_np(thread.native_handle(), sizeof set, &set) != 0) return;
  if (CPU_COUNT(&set) < 2 || !CPU_ISSET(cpu, &set)) return;
  CPU_CLR(cpu, &set);
  pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
#else
  (void)thread;
#endif
}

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
  try {
    threads.reserve(size_t(count > 1 ? count - 1 : 0));
    for (int i = 1; i < count; ++i) threads.emplace_back(guarded, i);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  guarded(0);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rux
