// The alternate decoder filter (-ad): chroma step smoothing across 8x8 block
// edges and a 4x4 shift-averaging transform denoiser. The step smoother also
// serves the restoration of optimised streams.
#pragma once

#include <cstdint>
#include <vector>

#include "core/state/codec_state.h"

namespace rux {

// filter_qindex: the luma filter strength index (the stream's quality offset).
void alternate_filter_planes(CodecState& state, int32_t filter_qindex);
// Its two halves, each on its own planes, so the two may run side by side.
void alternate_filter_luma(CodecState& state, int32_t filter_qindex);
void alternate_filter_chroma(CodecState& state);
// Turns a small step between two exactly flat runs of three samples into a
// ramp, in plane_cb and then plane_cr; c = chroma_qindex >> 1.
void smooth_chroma_step_edge(uint8_t* plane_cb, uint8_t* plane_cr, int stride, int c, int row, int column,
                             int horizontal);
// Averages the sixteen reconstructions of the plane (stride = width) made by
// hard-thresholding the 4x4 transform of every 4x4 block at each shift.
void denoise_shifted_4x4(uint8_t* plane, int width, int height, double strength);

// The work copy of both shift-averaging denoisers: the plane (stride =
// width) at offset (16, 16) of a (width + 32) x (height + 32) buffer, its
// first and last rows repeated above and below, then every row's first and
// last samples repeated to the left and right. Throws on allocation failure.
inline constexpr int denoise_margin = 16;
std::vector<uint8_t> margin_work_copy(const uint8_t* plane, int width, int height);

}  // namespace rux
