// Residual reconstruction: dequantise levels, inverse transform, add the
// prediction, clip to 0..255. The block kernels write to any destination so
// that the encoder's trial reconstructions and the decoder share them; the
// luma/chroma entry points place the block in the state's planes.
#pragma once

#include <cstdint>

#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"

namespace rux {

// Block kernels. `pred` is one prediction slot (raster order), `levels` the
// block's levels (not changed), `dst` the top-left output sample.
void reconstruct_block_16x16(const int32_t* pred, const int32_t* levels, int32_t q, uint8_t* dst, int stride);
// Integer 8x8 path; weighted 1 uses state.weighted_dequant_8x8, else flat at q.
void reconstruct_block_8x8_int(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                               int weighted, uint8_t* dst, int stride);
// Floating-point 8x8 path of optimised streams.
void reconstruct_block_8x8_float(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                                 int weighted, uint8_t* dst, int stride);
void reconstruct_block_4x4(const int32_t* pred, const int32_t* levels, int32_t q, uint8_t* dst, int stride);

// Decoder entry points (the encoder reconstructs with the same kernels).
void reconstruct_luma_16x16(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                            int mode);
// Integer path when state.optimised is 0, floating-point path when 1.
void reconstruct_luma_8x8(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                          int slot, int weighted);
void reconstruct_luma_4x4(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                          int slot);
void reconstruct_chroma_8x8(const CodecState& state, const PredictionSlots& slots, const int32_t* coef_cr,
                            const int32_t* coef_cb, int x, int y, int slot_cr, int slot_cb);

}  // namespace rux
