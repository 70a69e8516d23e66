// A persistent pool of worker threads for fork-join work inside one encode
// (the trials of the searches) or one decode (the least-squares fits):
// run_parallel(pool, count, body) runs body(i) for i = 0 .. count - 1 on the
// pool's threads and the calling thread, and returns once all have run.
// Calls nest: a task may itself call run_parallel. A caller takes the
// indices of its own batch, and while it waits for the rest, those of the
// batches its batch's tasks started (and theirs, and so on), the latest
// started first; never those of other batches, so a batch on the critical
// path never waits behind an unrelated long task. Nesting cannot deadlock:
// a waiting caller waits only on tasks of its batch, which run on threads
// that in turn wait only on batches started below them. Idle workers take
// indices of the latest started batch first. Each index runs exactly once; callers
// combine the results by index, so nothing depends on which thread ran what.
//
// A batch's indices are handed out in increasing order, each to a thread
// that starts it at once, so a task may wait for the progress of a task with
// a lower index of its own batch (one that never waits itself): that task
// has been taken and is running. The least-squares fits rely on this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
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
#else
  std::this_thread::yield();
#endif
}

class WorkerPool {
 public:
  // `threads` workers in all, the caller of run included (1 or less: none
  // started, every batch runs in order on the caller). The threads start
  // with the first batch, so a run that never has one (a plain decode)
  // starts none; threads that cannot be started are left out. An idle worker watches for new tasks for
  // `spin_rounds` pauses before it sleeps (the encoder's batches follow each
  // other within microseconds; the decoder's are further apart).
  // `processors` is how many processors the process may run on, as its
  // caller found out (0: not known, taken as enough): with more threads than
  // that, idle threads sleep or yield at once instead of watching.
  static constexpr int32_t default_spin_rounds = 20000;
  explicit WorkerPool(int32_t threads, int32_t spin_rounds = default_spin_rounds, int32_t processors = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that take tasks, the caller's included (as asked for: when some
  // could not be started the others and the caller do their share).
  int32_t size() const { return wanted_; }

  struct Batch {
    void (*call)(void* body, int32_t index);
    void* body;
    int32_t count;
    const Batch* parent = nullptr;     // the batch of the task that started it (set by run)
    int32_t next = 0;                  // first index not yet taken (under the pool's lock)
    std::atomic<int32_t> left{0};      // indices not yet finished
    std::exception_ptr failure;        // the first exception a task threw (under the lock)
  };

  // Runs the batch to completion (see run_parallel).
  void run(Batch& batch);

 private:
  void start_workers();
  void work();
  // Takes an index, of the latest started batch that has one left: among
  // `own` and the batches started below it, or among all when `own` is
  // null. False when none has.
  bool take(const Batch* own, Batch*& batch, int32_t& index);
  void finish(Batch& batch, int32_t index);

  std::vector<std::thread> threads_;
  int32_t wanted_;
  std::once_flag started_;
  int32_t spin_rounds_;
  int32_t caller_spin_rounds_;
  // Guards the stack and the batches' `next` and `failure`. It is held for
  // a few instructions at a time but taken by every thread for every task,
  // so a thread that finds it held watches it rather than sleeping in the
  // system (a sleeping mutex waiter takes longer to come back than a short
  // task runs). When the holder does not let go for a while (it lost its
  // processor, with more threads than processors), the watcher yields.
  class SpinLock {
   public:
    void lock() {
      while (held_.exchange(true, std::memory_order_acquire)) {
        for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
          if (spins < 1000) {
            cpu_pause();
          } else {
            std::this_thread::yield();
          }
        }
      }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };
  SpinLock lock_;
  std::vector<Batch*> stack_;            // batches in the order they were started
  std::atomic<int32_t> unclaimed_{0};    // indices of the stacked batches not yet taken
  // Idle workers sleep on wake_ (under sleep_lock_, with stopping_).
  std::mutex sleep_lock_;
  std::condition_variable wake_;
  std::atomic<int32_t> sleeping_{0};
  bool stopping_ = false;
};

// Runs body(i) for i = 0 .. count - 1, side by side on the pool when there is
// one with more than one thread, else in order on the calling thread. The
// first exception a task throws is rethrown once every task has finished.
template <class Body>
void run_parallel(WorkerPool* pool, int32_t count, Body&& body) {
  if (pool == nullptr || pool->size() <= 1 || count <= 1) {
    for (int32_t i = 0; i < count; ++i) body(i);
    return;
  }
  using B = std::remove_reference_t<Body>;
  WorkerPool::Batch batch;
  batch.call = [](void* b, int32_t i) { (*static_cast<B*>(b))(i); };
  batch.body = const_cast<void*>(static_cast<const void*>(&body));
  batch.count = count;
  pool->run(batch);
}

}  // namespace rux
