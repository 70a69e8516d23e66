// The memory plan of a run. Before it allocates its large buffers, a run
// works out what they will hold together at their peak and asks here. The
// answer is no (Error(msg_alloc_failed)) when that total is more than the
// process can really be given, or when a plane has more samples than the
// codec's 32-bit sample offsets reach.
//
// Asking first matters because Linux overcommits memory: a buffer larger
// than the machine's memory can be granted, and the process is then killed
// when it touches the pages, with no message. The limit is the physical
// memory (swap is not counted: a run that pages through it would not end in
// useful time), lowered by an address-space or data-size limit of the process
// (setrlimit), by the memory limit of its control group when one is set, and
// by what a 32-bit size_t can count.
#pragma once

#include <cstdint>

namespace rux {

// Planes are addressed with 32-bit offsets (row x stride + column).
inline constexpr uint64_t max_plane_samples = 0x7fffffff;

// The memory a run may plan for, in bytes.
uint64_t usable_memory_bytes();

// Throws Error(msg_alloc_failed) when `bytes` exceeds usable_memory_bytes()
// or `plane_samples` (the largest plane of the run) exceeds max_plane_samples.
void check_memory_budget(uint64_t bytes, uint64_t plane_samples);

}  // namespace rux
