/*
 * Adds up the bytes that the large buffers of a run hold at once and gives the sum, with the
 * padded luma sample count, to check_memory_budget. Buffers that live side by side are added,
 * while stages that follow one another enter through std::max, so only the larger one counts. Both
 * directions work from dimensions and options, before any sample is read.
 */
#include "full/run_memory.h"

#include <algorithm>

#include "core/filter/alternate_filter.h"
#include "core/state/memory_budget.h"
#include "core/syntax/image_buffers.h"
#include "full/ruxr_driver.h"

namespace rux {

namespace {

// Each factor is widened before the product: 65536 x 65536 is 2^32, which no longer fits 32 bits.
uint64_t luma_samples(const CodecState& state) { return uint64_t(state.luma_width) * uint64_t(state.luma_height); }

// The shift-averaging denoisers work on a copy of one plane with a margin on
// every side and 16-bit sums of it; the 16x16 one also keeps the row
// transforms of every work row as doubles. The luma plane is the largest.
uint64_t post_filter_bytes(const CodecState& state, PostFilter filter) {
  if (filter == PostFilter::deblock) return 0;
  const uint64_t work = uint64_t(state.luma_width + 2 * denoise_margin) * uint64_t(state.luma_height + 2 * denoise_margin);
  // One byte per sample for the copy and two for its sum make 3 per work sample.
  if (filter == PostFilter::alternate) return 3 * work;
  // The division rounds (luma_width + 15) / 16 up: a width of 64 gives 94 / 16 = 5, so each work
  // row takes 5 * 16 * 8 = 640 bytes with 8-byte doubles.
  const uint64_t row_passes = uint64_t(state.luma_height + 2 * denoise_margin) * 16 *
                              uint64_t((state.luma_width + 30) / 16) * sizeof(double);
  return 3 * work + row_passes;
}

}  // namespace

uint64_t compress_memory_bytes(int32_t width, int32_t height, int32_t grayscale, int32_t full_chroma, bool raw_input,
                               bool search) {
  CodecState state;
  state.full_chroma = full_chroma;
  set_padded_dimensions(state, width, height);
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  // Grey input is counted with chroma too, so its plan is on the high side. A raw 5 x 3 image
  // counts 15 + 2 * 3 * 2 = 27 bytes, a PGM or PPM of that size 45.
  const uint64_t image = raw_input ? pixels + 2 * uint64_t((width + 1) / 2) * uint64_t((height + 1) / 2) : 3 * pixels;
  const uint64_t rgb = !raw_input && grayscale == 0 ? 3 * pixels : 0;
  // Every candidate takes 3 bytes per padded luma sample, even with subsampled chroma: a 32 x 16
  // luma plane with the search needs 4 * 3 * 512 = 6144 bytes.
  const uint64_t sources = (search ? 4 : 1) * 3 * luma_samples(state);
  return image + std::max(rgb, sources + image_buffers_bytes(state));
}

uint64_t decompress_memory_bytes(const CodecState& state, PostFilter filter, bool rgb_output) {
  const uint64_t rgb = rgb_output ? 3 * luma_samples(state) : 0;
  return image_buffers_bytes(state) + std::max(post_filter_bytes(state, filter), rgb);
}

void check_compress_memory(int32_t width, int32_t height, int32_t grayscale, int32_t full_chroma, bool raw_input,
                           bool search) {
  CodecState state;
  state.full_chroma = full_chroma;
  set_padded_dimensions(state, width, height);
  check_memory_budget(compress_memory_bytes(width, height, grayscale, full_chroma, raw_input, search),
                      luma_samples(state));
}

void check_decompress_memory(const CodecState& state, PostFilter filter, bool rgb_output) {
  check_memory_budget(decompress_memory_bytes(state, filter, rgb_output), luma_samples(state));
}

}  // namespace rux
