#include "core/state/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace rux {

namespace {

inline void pause() { cpu_pause(); }

// How long a waiting caller watches its batch before it yields.
constexpr int32_t caller_spin_rounds = WorkerPool::default_spin_rounds;

// The batch whose task this thread is running (null outside tasks).
thread_local const WorkerPool::Batch* running_batch = nullptr;

// Whether `b` is `own` or was started below it.
bool started_below(const WorkerPool::Batch* b, const WorkerPool::Batch* own) {
  for (; b != nullptr; b = b->parent)
    if (b == own) return true;
  return false;
}

}  // namespace

WorkerPool::WorkerPool(int32_t threads, int32_t spin_rounds, int32_t processors)
    : wanted_(threads > 1 ? threads : 1),
      spin_rounds_(spin_rounds > 0 ? spin_rounds : 1),
      caller_spin_rounds_(caller_spin_rounds) {
  // With more threads than the processors the process may use, a thread
  // that watches for work keeps one that has work off its processor: idle
  // workers then sleep at once, and a waiting caller yields at once.
  if (processors > 0 && wanted_ > processors) {
    spin_rounds_ = 1;
    caller_spin_rounds_ = 1;
  }
}

void WorkerPool::start_workers() {
  try {
    threads_.reserve(size_t(wanted_ - 1));
    for (int32_t i = 1; i < wanted_; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> hold(sleep_lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkerPool::take(const Batch* own, Batch*& batch, int32_t& index) {
  const std::lock_guard<SpinLock> hold(lock_);
  for (size_t s = stack_.size(); s-- > 0;) {
    Batch* b = stack_[s];
    if (own != nullptr && !started_below(b, own)) continue;
    if (b->next < b->count) {
      batch = b;
      index = b->next++;
      unclaimed_.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void WorkerPool::finish(Batch& batch, int32_t index) {
  const Batch* saved = running_batch;
  running_batch = &batch;
  try {
    batch.call(batch.body, index);
  } catch (...) {
    const std::lock_guard<SpinLock> hold(lock_);
    if (!batch.failure) batch.failure = std::current_exception();
  }
  running_batch = saved;
  // The batch may end as soon as this is seen: nothing touches it after.
  batch.left.fetch_sub(1, std::memory_order_acq_rel);
}

void WorkerPool::run(Batch& batch) {
  std::call_once(started_, [this] { start_workers(); });
  batch.left.store(batch.count, std::memory_order_relaxed);
  batch.parent = running_batch;
  {
    const std::lock_guard<SpinLock> hold(lock_);
    stack_.push_back(&batch);
    unclaimed_.fetch_add(batch.count, std::memory_order_seq_cst);
  }
  // As many sleepers as the batch can use. A worker going to sleep counts
  // itself in sleeping_, then looks at unclaimed_ (under sleep_lock_); in
  // the single order of these sequentially consistent accesses either it
  // sees the batch's indices or this sees it, and then takes sleep_lock_,
  // which the worker holds until it waits, so the notification reaches it.
  if (sleeping_.load(std::memory_order_seq_cst) > 0) {
    int32_t sleepers = 0;
    {
      const std::lock_guard<std::mutex> hold(sleep_lock_);
      sleepers = sleeping_.load(std::memory_order_relaxed);
    }
    for (int32_t i = 0; i < sleepers && i < batch.count; ++i) wake_.notify_one();
  }
  int idle = 0;
  while (batch.left.load(std::memory_order_acquire) != 0) {
    Batch* b = nullptr;
    int32_t index = 0;
    // The lock only when some index is left to take: a caller waiting for
    // its batch's last tasks must not hold up the workers that claim theirs.
    if (unclaimed_.load(std::memory_order_relaxed) > 0 && take(&batch, b, index)) {
      finish(*b, index);
      idle = 0;
    } else if (++idle < caller_spin_rounds_) {
      pause();
    } else {
      std::this_thread::yield();
    }
  }
  {
    const std::lock_guard<SpinLock> hold(lock_);
    stack_.erase(std::find(stack_.begin(), stack_.end(), &batch));
  }
  if (batch.failure) std::rethrow_exception(batch.failure);
}

void WorkerPool::work() {
  for (;;) {
    Batch* b = nullptr;
    int32_t index = 0;
    if (unclaimed_.load(std::memory_order_relaxed) > 0 && take(nullptr, b, index)) {
      finish(*b, index);
      continue;
    }
    int32_t spins = 0;
    while (unclaimed_.load(std::memory_order_relaxed) == 0 && ++spins < spin_rounds_) pause();
    if (spins < spin_rounds_) continue;
    std::unique_lock<std::mutex> hold(sleep_lock_);
    if (stopping_) return;
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    wake_.wait(hold, [this] { return stopping_ || unclaimed_.load(std::memory_order_seq_cst) > 0; });
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
    if (stopping_) return;
  }
}

}  // namespace rux
