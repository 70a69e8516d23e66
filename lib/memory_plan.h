// The memory plan of an encode or a decode: what its large buffers hold
// together at their peak, checked before the first of them is allocated, so
// that an image too large for the machine ends with an out-of-memory status
// rather than with the process killed halfway.
//
// Asking first matters because Linux overcommits memory: a buffer larger
// than the machine's memory can be granted, and the process is then killed
// when it touches the pages, with no message. The usable memory is the
// physical memory (swap is not counted: a run that pages through it would
// not end in useful time), lowered by an address-space or data-size limit of
// the process (setrlimit) and by the memory limit of its control group.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

enum class PostFilter { deblock, alternate, restore };

// Planes are addressed with 32-bit offsets (row x stride + column).
inline constexpr uint64_t max_plane_samples = 0x7fffffff;

// The memory a process may plan for, in bytes.
uint64_t usable_memory_bytes();

// Throws Error(Status::out_of_memory) when `bytes` exceeds the usable memory
// or `plane_samples` (the largest plane) exceeds max_plane_samples, and
// Error(Status::limit_exceeded) when it exceeds the caller's `limit` (0: none).
// Returns the bytes left beyond `bytes` under the smaller of the two.
uint64_t check_memory_budget(uint64_t bytes, uint64_t plane_samples, uint64_t limit = 0);

// An encode of a width x height image: the unpadded image, the source
// planes (four flipped candidates with the orientation search) and the
// codec's image buffers, all held at once; `input_bytes` is what the caller
// holds besides (the pixels it hands over).
uint64_t compress_memory_bytes(int32_t width, int32_t height, int32_t full_chroma, bool search,
                               uint64_t input_bytes);
// A decode of a stream whose padded dimensions are set in the state: the
// image buffers, then the larger of the post-filter's work buffers and the
// output (`output_bytes`).
uint64_t decompress_memory_bytes(const CodecState& state, PostFilter filter, uint64_t output_bytes);

void check_compress_memory(int32_t width, int32_t height, int32_t full_chroma, bool search, uint64_t input_bytes,
                           uint64_t limit = 0);
// Returns the bytes left beyond the plan (check_memory_budget).
uint64_t check_decompress_memory(const CodecState& state, PostFilter filter, uint64_t output_bytes,
                                 uint64_t limit = 0);

}  // namespace rux
