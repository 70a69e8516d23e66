#include "lib/processors.h"

#include <sched.h>

#include <cstdio>
#include <thread>

namespace rux {

namespace {

// A whole number read from the first line of `path`; false when it cannot.
bool read_number(const char* path, long long& value) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  const bool ok = std::fscanf(f, "%lld", &value) == 1;
  std::fclose(f);
  return ok;
}

// The CPU quota of the control group, in processors rounded up; 0 when
// there is none. Version 2 has "max 100000" or "150000 100000" in cpu.max;
// version 1 has the quota (-1 for none) and the period in two files.
int32_t cgroup_quota() {
#ifdef __EMSCRIPTEN__
  return 0;  // no control groups, and no file system to ask
#endif
  long long quota = 0, period = 0;
  if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
    const int fields = std::fscanf(f, "%lld %lld", &quota, &period);
    std::fclose(f);
    return fields == 2 && quota > 0 && period > 0 ? int32_t((quota + period - 1) / period) : 0;
  }
  if (read_number("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", quota) &&
      read_number("/sys/fs/cgroup/cpu/cpu.cfs_period_us", period) && quota > 0 && period > 0)
    return int32_t((quota + period - 1) / period);
  return 0;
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
