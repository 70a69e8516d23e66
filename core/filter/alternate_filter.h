// The alternate decoder filter (-ad): chroma step smoothing across 8x8 block
// edges and a 4x4 shift-averaging transform denoiser.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

void alternate_filter_planes(CodecState& state);
void smooth_chroma_step_edge(uint8_t* plane_cb, uint8_t* plane_cr, int stride, int c, int row, int column,
                             int horizontal);
void denoise_shifted_4x4(uint8_t* plane, int width, int height, double strength);

}  // namespace rux
