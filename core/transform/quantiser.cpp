// Quantiser tables, the weighted 8x8 quantiser and the forward quantisers.
#include "core/transform/quantiser.h"

#include <cmath>

#include "core/state/simd_dispatch.h"

namespace rux {

const double step_fraction_12[12] = {0.63, 0.67, 0.71, 0.75, 0.8, 0.84, 0.89, 0.95, 1.0, 1.06, 1.13, 1.2};

const int32_t dequant_scale_16x16[12] = {41288, 43909, 46531, 49152, 52429, 55050,
                                         58327, 62259, 65536, 69468, 74056, 78643};

const int8_t position_class_4x4[16] = {0, 2, 0, 2, 2, 1, 2, 1, 0, 2, 0, 2, 2, 1, 2, 1};

const int8_t position_class_8x8[64] = {
    0, 3, 4, 3, 0, 3, 4, 3,  //
    3, 1, 5, 1, 3, 1, 5, 1,  //
    4, 5, 2, 5, 4, 5, 2, 5,  //
    3, 1, 5, 1, 3, 1, 5, 1,  //
    0, 3, 4, 3, 0, 3, 4, 3,  //
    3, 1, 5, 1, 3, 1, 5, 1,  //
    4, 5, 2, 5, 4, 5, 2, 5,  //
    3, 1, 5, 1, 3, 1, 5, 1,  //
};

const int8_t dequant_norm_4x4[12][3] = {
    {20, 32, 25}, {21, 34, 27}, {22, 36, 28}, {24, 38, 30}, {25, 40, 32}, {27, 43, 34},
    {28, 45, 36}, {30, 48, 38}, {32, 51, 40}, {34, 54, 43}, {36, 57, 45}, {38, 61, 48},
};

const int16_t quant_mult_4x4[12][3] = {
    {13107, 5243, 8389}, {12483, 4934, 7767}, {11916, 4660, 7490}, {10923, 4415, 6991},
    {10486, 4194, 6554}, {9709, 3902, 6168},  {9362, 3728, 5825},  {8738, 3495, 5519},
    {8192, 3290, 5243},  {7710, 3107, 4877},  {7282, 2943, 4660},  {6899, 2750, 4369},
};

const int8_t dequant_norm_8x8[12][6] = {
    {20, 18, 32, 19, 25, 24}, {21, 19, 34, 20, 27, 25}, {22, 20, 36, 21, 28, 27}, {24, 21, 38, 23, 30, 29},
    {25, 23, 40, 24, 32, 30}, {27, 24, 43, 25, 33, 32}, {28, 26, 45, 27, 35, 34}, {30, 27, 48, 29, 38, 36},
    {32, 29, 51, 30, 40, 38}, {34, 30, 54, 32, 42, 41}, {36, 32, 57, 34, 45, 43}, {38, 34, 61, 36, 47, 46},
};

const int16_t quant_mult_8x8[12][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {12483, 10826, 19738, 11611, 15534, 14861},
    {11916, 10285, 18641, 11058, 14980, 13761}, {10923, 9795, 17660, 10096, 13981, 12812},
    {10486, 8943, 16777, 9675, 13107, 12385},   {9709, 8571, 15607, 9288, 12710, 11611},
    {9362, 7911, 14913, 8600, 11984, 10928},    {8738, 7618, 13981, 8007, 11038, 10320},
    {8192, 7093, 13159, 7740, 10486, 9777},     {7710, 6857, 12428, 7257, 9986, 9062},
    {7282, 6428, 11773, 6830, 9321, 8640},      {6899, 6050, 11001, 6450, 8924, 8077},
};

const int32_t step_base_12[12] = {18297, 19395, 20559, 21793, 23100, 24486,
                                  25955, 27513, 29163, 30913, 32768, 34734};

const int32_t jpeg_luma_weight[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,   //
};

double flat_step(int32_t q) { return std::ldexp(step_fraction_12[q % 12], q / 12); }

// b = step_base_12[a mod 12] << (a div 12); each step is b * weight / 2^20
// rounded, at least 1. For a up to 100 every product fits in 32 bits.
void set_weighted_quantiser(CodecState& state, int32_t quality_offset) {
  const int32_t b = step_base_12[quality_offset % 12] << (quality_offset / 12);
  for (int i = 0; i < 64; ++i) {
    int32_t s = (b * jpeg_luma_weight[i] + 524288) >> 20;
    if (s == 0) s = 1;
    state.weighted_step_8x8[i] = s;
    state.weighted_dequant_8x8[i] = s * dequant_norm_8x8[8][position_class_8x8[i]];
  }
}

// dequant_scale_16x16[p] * 2^(o - 8), rounded half up below octave 8.
int32_t dequant_factor_16x16(int32_t q) {
  const int32_t o = q / 12, p = q % 12;
  if (o >= 8) return dequant_scale_16x16[p] << (o - 8);
  return (dequant_scale_16x16[p] + (1 << (7 - o))) >> (8 - o);
}

namespace {

// |c| with 32-bit wrapping (|INT32_MIN| stays INT32_MIN, as in 32-bit code).
inline uint32_t magnitude(int32_t c) {
  return c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
}
inline int32_t with_sign(int32_t level, int32_t c) {
  return c < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(level)) : level;
}

// A non-negative double truncated to int32, saturating beyond the range.
inline int32_t truncate_level(double v) {
  if (!(v < 2147483647.0)) return v >= 2147483647.0 ? 2147483647 : 0;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t quantise_4x4(int32_t coef, int pos, int32_t q) {
  const int32_t o = q / 12, p = q % 12;
  const uint32_t m = static_cast<uint32_t>(quant_mult_4x4[p][position_class_4x4[pos]]);
  const uint32_t offset = static_cast<uint32_t>((int64_t{1} << (o + 15)) / 3);
  const int32_t level = static_cast<int32_t>(magnitude(coef) * m + offset) >> (o + 15);
  return with_sign(level, coef);
}

int32_t quantise_flat_8x8(int32_t coef, int pos, int32_t q) {
  const int32_t o = q / 12, p = q % 12;
  const uint32_t m = static_cast<uint32_t>(quant_mult_8x8[p][position_class_8x8[pos]]);
  const uint32_t offset = static_cast<uint32_t>((int64_t{1} << (o + 16)) / 3);
  const int32_t level = static_cast<int32_t>(magnitude(coef) * m + offset) >> (o + 16);
  return with_sign(level, coef);
}

int32_t quantise_weighted_8x8(const CodecState& state, int32_t coef, int pos) {
  const int32_t s = state.weighted_step_8x8[pos];
  const uint32_t m = static_cast<uint32_t>(quant_mult_8x8[8][position_class_8x8[pos]]);
  const int32_t scaled = static_cast<int32_t>(magnitude(coef) * m) >> 16;
  const int32_t level = static_cast<int32_t>(static_cast<uint32_t>(scaled) + static_cast<uint32_t>(s >> 1)) / s;
  return with_sign(level, coef);
}

int32_t quantise_float(double coef, double step) {
  const int32_t level = truncate_level((std::fabs(coef) + step / 3) / step);
  return coef < 0 ? -level : level;
}

int32_t quantise_float_weighted(double coef, int32_t step) {
  const int32_t level = truncate_level((std::fabs(coef) + static_cast<double>(step >> 1)) / step);
  return coef < 0 ? -level : level;
}

namespace {

// The multipliers of each position, by q mod 12.
template <int N, int Classes>
struct MultByPosition {
  uint32_t m[12][N];
  constexpr MultByPosition(const int16_t (&mult)[12][Classes], const int8_t (&cls)[N]) : m{} {
    for (int p = 0; p < 12; ++p)
      for (int i = 0; i < N; ++i) m[p][i] = static_cast<uint32_t>(mult[p][cls[i]]);
  }
};

const MultByPosition<64, 6> mult_8x8(quant_mult_8x8, position_class_8x8);
const MultByPosition<16, 3> mult_4x4(quant_mult_4x4, position_class_4x4);

// level = (|c| m + offset) >> shift with the sign of c, wrapping as the
// scalar rules do, on every position of a block.
template <int N>
inline void quantise_multiplied(const int32_t* coefs, const uint32_t* m, uint32_t offset, int shift, int32_t* levels) {
  for (int i = 0; i < N; ++i) {
    const int32_t c = coefs[i];
    const uint32_t mag = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    const int32_t level = static_cast<int32_t>(mag * m[i] + offset) >> shift;
    levels[i] = c < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(level)) : level;
  }
}

}  // namespace

RUX_TARGET_CLONES
void quantise_flat_8x8_block(const int32_t* coefs, int32_t q, int32_t* levels) {
  const int32_t o = q / 12, p = q % 12;
  quantise_multiplied<64>(coefs, mult_8x8.m[p], static_cast<uint32_t>((int64_t{1} << (o + 16)) / 3), o + 16, levels);
}

RUX_TARGET_CLONES
void quantise_4x4_block(const int32_t* coefs, int32_t q, int32_t* levels) {
  const int32_t o = q / 12, p = q % 12;
  quantise_multiplied<16>(coefs, mult_4x4.m[p], static_cast<uint32_t>((int64_t{1} << (o + 15)) / 3), o + 15, levels);
}

// The division n / s of quantise_weighted_8x8 as trunc((n + 0.5f) / s) in
// single precision, eight lanes at a time, for n >= 0 and 1 <= s < 2^20
// (set_weighted_quantiser makes s at most 682). n is (|c| m as int32) >> 16
// plus s >> 1, so n < 2^15 + 2^19 < 2^22: n + 0.5 and s are exact floats.
// With n = k s + r, 0 <= r < s, the real quotient is k + (r + 0.5) / s, at
// least 0.5 / s away from the integers on both sides, and the division is
// correctly rounded: its error is at most 2^-24 (n + 0.5) / s < 2^-24 x 2^22
// / s = 0.25 / s. So it truncates to k. A block with a negative n (a
// product that wraps past 2^31) takes the integer division.
RUX_TARGET_CLONES
void quantise_weighted_8x8_block(const CodecState& state, const int32_t* coefs, int32_t* levels) {
  const uint32_t* m = mult_8x8.m[8];
  int32_t numerator[64];
  int32_t negative = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t c = coefs[i];
    const uint32_t mag = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    const int32_t scaled = static_cast<int32_t>(mag * m[i]) >> 16;
    const int32_t n =
        static_cast<int32_t>(static_cast<uint32_t>(scaled) + static_cast<uint32_t>(state.weighted_step_8x8[i] >> 1));
    numerator[i] = n;
    negative |= n;
  }
  if (negative < 0) {
    for (int i = 0; i < 64; ++i) levels[i] = quantise_weighted_8x8(state, coefs[i], i);
    return;
  }
  for (int i = 0; i < 64; ++i) {
    const int32_t level = static_cast<int32_t>((static_cast<float>(numerator[i]) + 0.5f) /
                                               static_cast<float>(state.weighted_step_8x8[i]));
    const int32_t c = coefs[i];
    levels[i] = c < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(level)) : level;
  }
}

}  // namespace rux
