// Residual reconstruction kernels and the decoder's entry points. Integer
// arithmetic wraps as 32-bit two's complement (formed in uint32_t), so huge
// levels from a damaged stream give defined, reproducible pixels.
#include "core/transform/reconstruct.h"

#include <cmath>
#include <cstddef>

#include "core/numeric/extended.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"

namespace rux {

namespace {

using u32 = uint32_t;

inline uint8_t clip_sample(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// clip(((pred << shift) + residual + round) >> shift), all wrapping.
inline uint8_t add_scaled(int32_t pred, int32_t residual, int shift) {
  const u32 sum = (static_cast<u32>(pred) << shift) + static_cast<u32>(residual) + (u32{1} << (shift - 1));
  return clip_sample(static_cast<int32_t>(sum) >> shift);
}

// v / 256 rounded half away from zero: (v + 128) >> 8, or -((128 - v) >> 8)
// for negative v. Both sides are formed and one selected, which keeps the
// loop free of unpredictable branches; near INT32_MIN, 128 - v wraps, and
// that wrapped value is the defined result.
inline int32_t div256_round(int32_t v) {
  const int32_t up = static_cast<int32_t>(static_cast<u32>(v) + 128u) >> 8;
  const int32_t down = static_cast<int32_t>(0u - static_cast<u32>(static_cast<int32_t>(128u - static_cast<u32>(v)) >> 8));
  return v >= 0 ? up : down;
}

// v in [0, 255] truncated towards zero. Converting an x87 value to an
// integer directly switches the rounding mode on every call; going through
// double is fast, and rounding to double can only carry v up to the next
// integer, which the comparison takes back.
inline uint8_t truncate_sample(const Extended& v) {
  int32_t t = static_cast<int32_t>(static_cast<double>(v));
  if (Extended(t) > v) --t;
  return static_cast<uint8_t>(t);
}

// The floating-point path's sample: v = prediction + residual + 0.5 in
// extended precision; below 0 it gives 0, above 255 it gives 255, otherwise
// v truncated towards zero.
inline uint8_t float_sample(int32_t pred, double residual) {
  if constexpr (!extended_is_native) {
    // With the integer model the rule is slow; in plain double arithmetic
    // y = (pred + residual) + 0.5 is within 2^-52 (|pred| + |residual| + 1)
    // of the exact sum, and the rule's v within 2^-63 of the same. The
    // sample is clip(floor(v)) (truncation and floor differ only below 0,
    // which clips to 0), so where y lies further than the bound from every
    // integer, clip(floor(y)) is the rule's sample. Near an integer (a
    // residual at a half, about one sample in a few thousand) the rule
    // decides.
    const double y = (static_cast<double>(pred) + residual) + 0.5;
    if (std::fabs(y) < 512.0) {
      const double bound = (std::fabs(static_cast<double>(pred)) + std::fabs(residual) + 1.0) * 0x1p-50;
      const double f = std::floor(y);
      if (y - f > bound && (f + 1.0) - y > bound) return static_cast<uint8_t>(f < 0 ? 0 : (f > 255 ? 255 : f));
    }
  }
  const Extended v = Extended(pred) + Extended(residual) + Extended(0.5);
  // Compared before truncation, so out-of-range values never reach the
  // integer conversion.
  return v < 0 ? 0 : (v > 255 ? 255 : truncate_sample(v));
}

inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<u32>(a) * static_cast<u32>(b));
}

}  // namespace

void reconstruct_block_16x16(const int32_t* pred, const int32_t* levels, int32_t q, uint8_t* dst, int stride) {
  int32_t r[256];
  for (int i = 0; i < 256; ++i) r[i] = levels[i];
  inverse_transform_16x16(r);
  add_residual_16x16(pred, r, q, dst, stride);
}

void add_residual_16x16(const int32_t* pred, const int32_t* transformed, int32_t q, uint8_t* dst, int stride) {
  const int32_t f = dequant_factor_16x16(q);
  for (int row = 0; row < 16; ++row)
    for (int col = 0; col < 16; ++col) {
      const int i = 16 * row + col;
      dst[row * stride + col] = add_scaled(pred[i], wrap_mul(div256_round(transformed[i]), f), 16);
    }
}

void reconstruct_block_8x8_int(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                               int weighted, uint8_t* dst, int stride) {
  int32_t c[64];
  if (weighted)
    for (int i = 0; i < 64; ++i) c[i] = dequant_weighted_8x8(state, levels[i], i);
  else
    for (int i = 0; i < 64; ++i) c[i] = dequant_flat_8x8(levels[i], i, q);
  inverse_transform_8x8(c);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) dst[row * stride + col] = add_scaled(pred[8 * row + col], c[8 * row + col], 8);
}

void reconstruct_block_8x8_float(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                                 int weighted, uint8_t* dst, int stride) {
  double d[64];
  dequantise_float_8x8(state, levels, q, weighted, d);
  inverse_dct_8x8(d);
  add_residual_8x8_float(pred, d, dst, stride);
}

void dequantise_float_8x8(const CodecState& state, const int32_t* levels, int32_t q, int weighted, double* d) {
  if (weighted) {
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(wrap_mul(levels[i], state.weighted_step_8x8[i]));
  } else {
    // The step 2^o * fraction (exact: a power of two times a double), kept
    // in extended precision; each product rounded at 64 bits, then to double.
    const Extended g = std::ldexp(step_fraction_12[q % 12], q / 12);
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(g * Extended(levels[i]));
  }
}

void add_residual_8x8_float(const int32_t* pred, const double* residual, uint8_t* dst, int stride) {
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const int i = 8 * row + col;
      dst[row * stride + col] = float_sample(pred[i], residual[i]);
    }
}

void reconstruct_block_4x4(const int32_t* pred, const int32_t* levels, int32_t q, uint8_t* dst, int stride) {
  int32_t c[16];
  for (int i = 0; i < 16; ++i) c[i] = dequant_4x4(levels[i], i, q);
  inverse_transform_4x4(c);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) dst[row * stride + col] = add_scaled(pred[4 * row + col], c[4 * row + col], 6);
}

void reconstruct_luma_16x16(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                            int mode) {
  reconstruct_block_16x16(slots.pred_luma_16x16[mode], coef, state.luma_qindex,
                          state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x, state.luma_width);
}

void reconstruct_luma_8x8(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                          int slot, int weighted) {
  uint8_t* dst = state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x;
  if (state.optimised)
    reconstruct_block_8x8_float(state, slots.pred_luma_8x8[slot], coef, state.luma_qindex, weighted, dst,
                                state.luma_width);
  else
    reconstruct_block_8x8_int(state, slots.pred_luma_8x8[slot], coef, state.luma_qindex, weighted, dst,
                              state.luma_width);
}

void reconstruct_luma_4x4(const CodecState& state, const PredictionSlots& slots, const int32_t* coef, int x, int y,
                          int slot) {
  reconstruct_block_4x4(slots.pred_luma_4x4[slot], coef, state.luma_qindex,
                        state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x, state.luma_width);
}

// Chroma always takes the flat integer 8x8 path at chroma_qindex; Cr first.
void reconstruct_chroma_8x8(const CodecState& state, const PredictionSlots& slots, const int32_t* coef_cr,
                            const int32_t* coef_cb, int x, int y, int slot_cr, int slot_cb) {
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * state.chroma_width + x;
  reconstruct_block_8x8_int(state, slots.pred_cr_8x8[slot_cr], coef_cr, state.chroma_qindex, 0,
                            state.plane_cr + offset, state.chroma_width);
  reconstruct_block_8x8_int(state, slots.pred_cb_8x8[slot_cb], coef_cb, state.chroma_qindex, 0,
                            state.plane_cb + offset, state.chroma_width);
}

}  // namespace rux
