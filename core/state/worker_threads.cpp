/*
 * Caps a stage's thread count by hardware threads, the caller's limit and the units, never below
 * one.
 */
#include "core/state/worker_threads.h"

namespace rux {

int worker_thread_count(int units, int max_threads) {
  int count = int(std::thread::hardware_concurrency());
  if (count < 1) count = 1;
  if (count > max_threads) count = max_threads;
  if (count > units) count = units;
  return count < 1 ? 1 : count;
}

}  // namespace rux
