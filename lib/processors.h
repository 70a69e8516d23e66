// How many processors this process may use: the processors of its affinity
// mask, lowered by the CPU quota of its control group (rounded up), at
// least 1.
#pragma once

#include <cstdint>

namespace rux {

int32_t usable_processors();

// A thread option resolved: 0 means usable_processors(), other values are
// taken as given.
int32_t resolve_thread_count(int32_t requested);

}  // namespace rux
