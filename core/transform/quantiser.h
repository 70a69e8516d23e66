// Quantiser tables and rules: twelve steps per octave for the integer 4x4,
// 8x8 and 16x16 paths, the floating-point step, and the JPEG-weighted 8x8
// quantiser built per image. The inline rules are shared by the encoder's
// quantisers and the decoder's reconstruction.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

extern const double step_fraction_12[12];
extern const int32_t dequant_scale_16x16[12];
extern const int8_t position_class_4x4[16];
extern const int8_t position_class_8x8[64];
extern const int8_t dequant_norm_4x4[12][3];
extern const int16_t quant_mult_4x4[12][3];
extern const int8_t dequant_norm_8x8[12][6];
extern const int16_t quant_mult_8x8[12][6];
extern const int32_t step_base_12[12];
extern const int32_t jpeg_luma_weight[64];

// 2^(q div 12) * step_fraction_12[q mod 12].
double flat_step(int32_t q);

// Fills state.weighted_step_8x8 and state.weighted_dequant_8x8.
void set_weighted_quantiser(CodecState& state, int32_t quality_offset);

int32_t dequant_factor_16x16(int32_t q);

// Dequantisation. Products and shifts wrap as 32-bit two's complement (they
// are formed in uint32_t), so damaged streams with huge levels stay defined.
inline int32_t dequant_4x4(int32_t level, int pos, int32_t q) {
  const int32_t o = q / 12, p = q % 12;
  const uint32_t c = ((static_cast<uint32_t>(dequant_norm_4x4[p][position_class_4x4[pos]]) *
                       static_cast<uint32_t>(level))
                      << o) +
                     1u;
  return static_cast<int32_t>(c) >> 1;
}
inline int32_t dequant_flat_8x8(int32_t level, int pos, int32_t q) {
  const int32_t o = q / 12, p = q % 12;
  return static_cast<int32_t>(
      (static_cast<uint32_t>(dequant_norm_8x8[p][position_class_8x8[pos]]) * static_cast<uint32_t>(level)) << o);
}
inline int32_t dequant_weighted_8x8(const CodecState& state, int32_t level, int pos) {
  return static_cast<int32_t>(static_cast<uint32_t>(level) * static_cast<uint32_t>(state.weighted_dequant_8x8[pos]));
}

// Forward quantisation of one coefficient (sign removed, then restored).
int32_t quantise_4x4(int32_t coef, int pos, int32_t q);
int32_t quantise_flat_8x8(int32_t coef, int pos, int32_t q);
int32_t quantise_weighted_8x8(const CodecState& state, int32_t coef, int pos);
// The same rules on whole blocks (coefficients and levels in raster order),
// with the per-block constants computed once and the positions side by side.
void quantise_4x4_block(const int32_t* coefs, int32_t q, int32_t* levels);
void quantise_flat_8x8_block(const int32_t* coefs, int32_t q, int32_t* levels);
void quantise_weighted_8x8_block(const CodecState& state, const int32_t* coefs, int32_t* levels);
// Floating-point paths: d = flat_step(q), level = trunc((|c| + d / 3) / d).
int32_t quantise_float(double coef, double step);
// Weighted 8x8 block of an optimised stream: trunc((|c| + (s >> 1)) / s).
int32_t quantise_float_weighted(double coef, int32_t step);

}  // namespace rux
