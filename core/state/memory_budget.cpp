#include "core/state/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/state/error.h"

namespace rux {

namespace {

// The number in the first line of a control-group file ("max", or no such
// file, gives no limit).
uint64_t cgroup_limit(const char* path) {
  uint64_t limit = UINT64_MAX;
  if (std::FILE* f = std::fopen(path, "r")) {
    unsigned long long value = 0;
    if (std::fscanf(f, "%llu", &value) == 1 && value > 0) limit = value;
    std::fclose(f);
  }
  return limit;
}

uint64_t rlimit_bytes(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return uint64_t(r.rlim_cur);
}

}  // namespace

uint64_t usable_memory_bytes() {
  uint64_t limit = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) limit = uint64_t(pages) * uint64_t(page_size);
  limit = std::min(limit, rlimit_bytes(RLIMIT_AS));
  limit = std::min(limit, rlimit_bytes(RLIMIT_DATA));
  limit = std::min(limit, cgroup_limit("/sys/fs/cgroup/memory.max"));
  limit = std::min(limit, cgroup_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  // A 32-bit process cannot address more than its size_t counts, whatever
  // memory the machine has (the buffer sizes are computed in size_t).
  limit = std::min(limit, uint64_t{SIZE_MAX});
  return limit;
}

void check_memory_budget(uint64_t bytes, uint64_t plane_samples) {
  if (plane_samples > max_plane_samples || bytes > usable_memory_bytes()) throw Error(msg_alloc_failed);
}

}  // namespace rux
