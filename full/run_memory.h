// The memory plan of a compression or decompression: what its large buffers
// hold together at their peak, checked against the memory budget
// (core/state/memory_budget.h) before the first of them is allocated, so that
// an image too large for the machine ends with "Failed to allocate memory."
// rather than with the process killed halfway.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

enum class PostFilter { deblock, alternate, restore };

// Compression of a width x height image: the unpadded image (with, while a
// PPM is converted, its RGB pixels), then the source planes (four flipped
// candidates with the orientation search) next to the codec's image buffers.
uint64_t compress_memory_bytes(int32_t width, int32_t height, int32_t grayscale, int32_t full_chroma, bool raw_input,
                               bool search);
// Decompression of a stream whose padded dimensions are set in the state:
// the image buffers, then the larger of the post-filter's work buffers and
// the RGB buffer of PPM output.
uint64_t decompress_memory_bytes(const CodecState& state, PostFilter filter, bool rgb_output);

// Throw Error(msg_alloc_failed) when the plan does not fit.
void check_compress_memory(int32_t width, int32_t height, int32_t grayscale, int32_t full_chroma, bool raw_input,
                           bool search);
void check_decompress_memory(const CodecState& state, PostFilter filter, bool rgb_output);

}  // namespace rux
