// Restoration of optimised streams: step smoothing across luma macroblock
// and chroma block edges, then a 16x16 shift-averaging DCT denoiser that
// averages 256 shifted reconstructions of each plane, each made by
// hard-thresholding the floating-point DCT of every 16x16 block. Reports its
// progress when the display is on.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

// filter_qindex: the luma filter strength index (the stream's quality offset).
// The denoiser works only on the samples that the output reads: the image's
// width x height of luma and its part of each chroma plane; the padding
// beyond them is left undenoised.
void restore_planes(CodecState& state, int32_t filter_qindex);
void smooth_luma_step_edge(uint8_t* plane, int stride, int s, int row, int column, int mse_optimised, int horizontal);
// The 16x16 denoiser on one plane (stride = width). Its 256 shifts are
// shared out among up to thread_count threads (at most max_denoise_threads;
// 0 or less: one; fewer when they finish as soon); the result does not
// depend on the count. exact_blocks, when
// given, receives the number of blocks that went through the exact
// long-double path rather than the double-precision screening. Only the
// top-left kept_width x kept_height samples (0 or less: the whole width or
// height) are denoised, and only the blocks and estimates that reach them
// are computed; the other samples keep their values.
inline constexpr int max_denoise_threads = 16;
// How many workers the denoiser runs for thread_count threads when each
// worker beyond the first takes bytes_per_worker out of spare_bytes: the
// fewest that need no more rounds of its sixteen units than
// min(thread_count, spare_bytes / bytes_per_worker + 1) workers would.
int denoise_workers(int thread_count, uint64_t spare_bytes, uint64_t bytes_per_worker);
void denoise_shifted_16x16(uint8_t* plane, int width, int height, double threshold, const CodecState& state,
                           float progress_start, float progress_share, int thread_count = 0,
                           int64_t* exact_blocks = nullptr, int kept_width = 0, int kept_height = 0);

}  // namespace rux
