// The integer block trials of the plain encoder in one pass over each block:
// residual against the prediction, forward transform, quantisation into the
// level store, the decoder's reconstruction written to the destination, and
// the distortion of that reconstruction against the source. Each gives the
// levels and samples of the separate stages (quantiser.h, reconstruct.h) and
// the sum that ssd_8x8 / ssd_4x4 would measure afterwards.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

// 8x8: quantised at q (flat) or with state.weighted_step_8x8 (weighted 1),
// reconstructed as reconstruct_block_8x8_int at rq.
int32_t trial_block_8x8_int(const CodecState& state, const int32_t* src, const int32_t* pred, int32_t q, int32_t rq,
                            int weighted, int32_t* levels, uint8_t* dst, int stride);
// 4x4: quantised at q, reconstructed as reconstruct_block_4x4 at rq.
int32_t trial_block_4x4(const int32_t* src, const int32_t* pred, int32_t q, int32_t rq, int32_t* levels, uint8_t* dst,
                        int stride);

}  // namespace rux
