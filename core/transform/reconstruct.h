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

// The stages of the 16x16 and floating-point 8x8 kernels, for trial
// reconstructions that change one level at a time. The 16x16 inverse
// transform is linear modulo 2^32, so a caller may keep the transform of its
// levels and add or subtract that of a single level; add_residual_16x16
// takes such a transform (inverse_transform_16x16 of the levels).
void add_residual_16x16(const int32_t* pred, const int32_t* transformed, int32_t q, uint8_t* dst, int stride);
// The 64 coefficients of the floating-point path, and the prediction plus
// their inverse DCT (inverse_dct_8x8), clipped.
void dequantise_float_8x8(const CodecState& state, const int32_t* levels, int32_t q, int weighted, double* d);
// One coefficient of dequantise_float_8x8 at weighted 0 (the flat step is
// the same at every position).
double dequant_float_8x8(int32_t level, int32_t q);
void add_residual_8x8_float(const int32_t* pred, const double* residual, uint8_t* dst, int stride);
// The second pass of inverse_dct_8x8 in plain double arithmetic (each
// product and sum rounded to double), an approximation of it: with every
// basis value at most 1, each output lies within 2^-49 S of the real sum of
// its terms, S the sum of the magnitudes of the column of `w` it is formed
// from.
void approximate_inverse_dct_8x8_columns(const double* w, double* out);
// For trial reconstructions that approximate the floating-point 8x8 path:
// y[8a + j] = base[8a + j] + column[a] * row[j], each product and sum
// rounded to double, taken to lie within `error` (at most 2^-20) of the
// rule's v = pred + residual + 0.5 (add_residual_8x8_float). Writes the
// rule's samples and returns true wherever that decides every sample; false,
// with dst untouched, when some y lies within `error` of a step of the
// rounding, and the caller reconstructs that block by the rule.
bool rank_one_samples_8x8_float(const double* base, const double* column, const double* row, double error,
                                uint8_t* dst, int stride);
// The stages of reconstruct_block_8x8_int at weighted 0: one dequantised
// level (flat at q), and the prediction plus the inverse transform of the
// dequantised levels, clipped.
int32_t dequant_8x8_int(int32_t level, int pos, int32_t q);
void add_residual_8x8_int(const int32_t* pred, const int32_t* transformed, uint8_t* dst, int stride);
// The last stage of reconstruct_block_4x4: the prediction plus the inverse
// transform of the dequantised levels (dequant_4x4), clipped.
void add_residual_4x4(const int32_t* pred, const int32_t* transformed, uint8_t* dst, int stride);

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
