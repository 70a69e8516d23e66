#include "lib/processors.h"

#include <sched.h>

#include <cstdio>
#include <thread>

namespace rux {

namespace {

// The quota of a cgroup v2 "cpu.max" file ("max 100000" or "150000 100000"),
// in processors rounded up; 0 when there is none.
int32_t cgroup_quota() {
#ifdef __EMSCRIPTEN__
  return 0;  // no control groups, and no file system to ask
#endif
  std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r");
  if (f == nullptr) return 0;
  long long quota = 0, period = 0;
  const int fields = std::fscanf(f, "%lld %lld", &quota, &period);
  std::fclose(f);
  if (fields != 2 || quota <= 0 || period <= 0) return 0;
  return int32_t((quota + period - 1) / period);
}

}  // namespace

int32_t usable_processors() {
  int32_t count = 0;
#if defined(CPU_COUNT) && defined(__linux__) && !defined(__EMSCRIPTEN__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
#endif
  if (count <= 0) count = int32_t(std::thread::hardware_concurrency());
  const int32_t quota = cgroup_quota();
  if (quota > 0 && quota < count) count = quota;
  return count < 1 ? 1 : count;
}

int32_t resolve_thread_count(int32_t requested) { return requested == 0 ? usable_processors() : requested; }

}  // namespace rux
