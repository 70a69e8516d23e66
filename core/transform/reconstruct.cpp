// Residual reconstruction kernels and the decoder's entry points. Integer
// arithmetic wraps as 32-bit two's complement (formed in uint32_t), so huge
// levels from a damaged stream give defined, reproducible pixels.
#include "core/transform/reconstruct.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/state/simd_dispatch.h"

#include "core/numeric/extended.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"

// The vector types only pass between inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// Lanes for the vectorised kernels (two SSE2 or one AVX2 register); each
// lane's operations are the scalar ones in the same order.
typedef int32_t v8i __attribute__((vector_size(32)));
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4l __attribute__((vector_size(32)));
typedef uint8_t v8b __attribute__((vector_size(8)));
typedef uint8_t v4b __attribute__((vector_size(4)));
// Loads are macros: a function that takes or returns a 256-bit vector has
// a different calling convention with and without AVX, which some compilers
// refuse in code built for both.
#define RUX_LOAD(type, p)                         \
  __extension__({                                 \
    type loaded_;                                 \
    std::memcpy(&loaded_, (p), sizeof loaded_);   \
    loaded_;                                      \
  })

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

RUX_TARGET_CLONES
void add_residual_16x16(const int32_t* pred, const int32_t* transformed, int32_t q, uint8_t* dst, int stride) {
  const int32_t f = dequant_factor_16x16(q);
  // add_scaled(pred, wrap_mul(div256_round(t), f), 16) on eight lanes at a
  // time, each operation as in the scalar form (unsigned where it wraps).
  const v8u factor = v8u{} + uint32_t(f);
  for (int row = 0; row < 16; ++row) {
    for (int half = 0; half < 2; ++half) {
      const int i = 16 * row + 8 * half;
      const v8i t = RUX_LOAD(v8i, transformed + i);
      const v8u tu = (v8u)t;
      const v8i up = (v8i)(tu + 128u) >> 8;
      const v8i down = (v8i)(0u - (v8u)((v8i)(128u - tu) >> 8));
      const v8i nonnegative = t >= 0;
      const v8i rounded = (up & nonnegative) | (down & ~nonnegative);
      const v8u residual = (v8u)rounded * factor;
      const v8i sum = (v8i)(((v8u)RUX_LOAD(v8i, pred + i) << 16) + residual + 32768u) >> 16;
      const v8i low = sum & ~(sum < 0);
      const v8i above = low > 255;
      const v8i clipped = (low & ~above) | (255 & above);
      const v8b out = __builtin_convertvector(clipped, v8b);
      std::memcpy(dst + row * stride + 8 * half, &out, sizeof out);
    }
  }
}

namespace {

// dequant_norm_8x8 of each position, by q mod 12.
const std::array<std::array<uint32_t, 64>, 12> norm_8x8_by_position = [] {
  std::array<std::array<uint32_t, 64>, 12> t{};
  for (int p = 0; p < 12; ++p)
    for (int i = 0; i < 64; ++i) t[p][i] = static_cast<uint32_t>(dequant_norm_8x8[p][position_class_8x8[i]]);
  return t;
}();

// The flat integer 8x8 rule for one coefficient: norm << (q / 12), wrapping.
inline int32_t flat_dequant_8x8(uint32_t norm, int32_t o, int32_t level) {
  return static_cast<int32_t>((norm * static_cast<uint32_t>(level)) << o);
}

// pred + transformed / 256 rounded, clipped (add_scaled with shift 8).
inline uint8_t add_residual_sample_8x8(int32_t pred, int32_t transformed) {
  const u32 sum = (static_cast<u32>(pred) << 8) + static_cast<u32>(transformed) + 128u;
  const int32_t v = static_cast<int32_t>(sum) >> 8;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

int32_t dequant_8x8_int(int32_t level, int pos, int32_t q) {
  return flat_dequant_8x8(norm_8x8_by_position[size_t(q % 12)][size_t(pos)], q / 12, level);
}

// Into a local block first, as in reconstruct_block_8x8_int.
RUX_TARGET_CLONES
void add_residual_8x8_int(const int32_t* pred, const int32_t* transformed, uint8_t* dst, int stride) {
  uint8_t out[64];
  for (int i = 0; i < 64; ++i) out[i] = add_residual_sample_8x8(pred[i], transformed[i]);
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * stride, out + 8 * row, 8);
}

// The dequantisation rules of quantiser.h on the whole block, then the
// residual added as add_scaled does, into a local block first so that the
// lanes of the loops are independent.
RUX_TARGET_CLONES
void reconstruct_block_8x8_int(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                               int weighted, uint8_t* dst, int stride) {
  int32_t c[64];
  if (weighted) {
    for (int i = 0; i < 64; ++i)
      c[i] = static_cast<int32_t>(static_cast<uint32_t>(levels[i]) *
                                  static_cast<uint32_t>(state.weighted_dequant_8x8[i]));
  } else {
    const int32_t o = q / 12;
    const uint32_t* norm = norm_8x8_by_position[size_t(q % 12)].data();
    for (int i = 0; i < 64; ++i) c[i] = flat_dequant_8x8(norm[i], o, levels[i]);
  }
  inverse_transform_8x8(c);
  uint8_t out[64];
  for (int i = 0; i < 64; ++i) out[i] = add_residual_sample_8x8(pred[i], c[i]);
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * stride, out + 8 * row, 8);
}

void reconstruct_block_8x8_float(const CodecState& state, const int32_t* pred, const int32_t* levels, int32_t q,
                                 int weighted, uint8_t* dst, int stride) {
  double d[64];
  dequantise_float_8x8(state, levels, q, weighted, d);
  inverse_dct_8x8(d);
  add_residual_8x8_float(pred, d, dst, stride);
}

namespace {

// The flat step 2^o * fraction (exact: a power of two times a double), kept
// in extended precision; each product rounded at 64 bits, then to double.
inline Extended flat_step_float_8x8(int32_t q) { return std::ldexp(step_fraction_12[q % 12], q / 12); }
inline double flat_dequant_float_8x8(Extended g, int32_t level) { return static_cast<double>(g * Extended(level)); }

}  // namespace

void dequantise_float_8x8(const CodecState& state, const int32_t* levels, int32_t q, int weighted, double* d) {
  if (weighted) {
    for (int i = 0; i < 64; ++i) d[i] = static_cast<double>(wrap_mul(levels[i], state.weighted_step_8x8[i]));
  } else {
    const Extended g = flat_step_float_8x8(q);
    for (int i = 0; i < 64; ++i) d[i] = flat_dequant_float_8x8(g, levels[i]);
  }
}

double dequant_float_8x8(int32_t level, int32_t q) { return flat_dequant_float_8x8(flat_step_float_8x8(q), level); }

namespace {

// The defining form: pred + residual + 0.5 in extended precision, clipped, the
// samples in range truncated.
void add_residual_8x8_float_exact(const int32_t* pred, const double* residual, uint8_t* dst, int stride) {
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const int i = 8 * row + col;
      dst[row * stride + col] = float_sample(pred[i], residual[i]);
    }
}

}  // namespace

// The same in double, vectorised, deciding every sample from y = pred +
// residual + 0.5 unless some y in range lies within 2^-40 of an integer.
// The result is clip(floor(v)) of the extended-precision sum v (for v in 0 .. 256
// truncation is the floor, and both sides of the range clip alike). For
// |y| < 512, y and v are each within 2 roundings of the real sum x: |y - x|
// <= 2 x 2^-53 x 512 = 2^-43 and |v - x| <= 2^-54. So when y is further
// than 2^-40 from every integer, x and v lie strictly between the same two
// integers as y, and floor(v) = floor(y). Outside -1 < y < 257 (damaged
// streams) the relative error keeps v below 0 or above 255 with y. Any other
// block takes the defining form.
RUX_TARGET_CLONES
void add_residual_8x8_float(const int32_t* pred, const double* residual, uint8_t* dst, int stride) {
  // Truncation stands in for the floor: they differ only for -1 < y < 0,
  // which clips to 0 either way, and |y - trunc(y)| measures the distance
  // to the integer on the near side.
  const v4d margin = v4d{} + 0x1p-40, far = v4d{} + (1.0 - 0x1p-40);
  const v4d lowest = v4d{} - 1.0, highest = v4d{} + 257.0;
  v4l near = {};
  uint8_t out[64];
  for (int i = 0; i < 64; i += 4) {
    const v4i p = RUX_LOAD(v4i, pred + i);
    const v4d y = __builtin_convertvector(p, v4d) + RUX_LOAD(v4d, residual + i) + 0.5;
    const v4l inside = (y > lowest) & (y < highest);
    const v4d kept = (v4d)(((v4l)y & inside) | ((v4l)highest & ~inside & (y >= highest)));
    const v4i whole = __builtin_convertvector(kept, v4i);
    const v4d frac = kept - __builtin_convertvector(whole, v4d);
    const v4d distance = (v4d)((v4l)frac & (v4l{} + INT64_MAX));
    near |= inside & ((distance < margin) | (distance > far));
    const v4i low = whole & ~(whole < 0);
    const v4i above = low > 255;
    const v4b bytes = __builtin_convertvector((low & ~above) | (255 & above), v4b);
    std::memcpy(out + i, &bytes, sizeof bytes);
  }
  if ((near[0] | near[1] | near[2] | near[3]) != 0) {
    add_residual_8x8_float_exact(pred, residual, dst, stride);
    return;
  }
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * stride, out + 8 * row, 8);
}

// The second pass of inverse_dct_8x8 in double, four lanes of a row at a
// time, the rows of w in ascending order.
RUX_TARGET_CLONES
void approximate_inverse_dct_8x8_columns(const double* w, double* out) {
  v4d sums[16] = {};
  for (int n = 0; n < 8; ++n) {
    const v4d left = RUX_LOAD(v4d, w + 8 * n), right = RUX_LOAD(v4d, w + 8 * n + 4);
    for (int a = 0; a < 8; ++a) {
      sums[2 * a] = sums[2 * a] + dct_basis_8[n][a] * left;
      sums[2 * a + 1] = sums[2 * a + 1] + dct_basis_8[n][a] * right;
    }
  }
  std::memcpy(out, sums, sizeof sums);
}

// Each y is clamped to 0.5 .. 255.5 and truncated. The rule's sample is
// clip(floor(v)) (0 for v < 0), and only the steps at 1 .. 255 tell samples
// apart: where y < 0.5, v < 1 and the sample is 0; where y > 255.5, v > 255
// and it is 255; in between, with f = y - floor(y) (exact), error <= f <
// 1 - error keeps floor(y) <= v < floor(y) + 1, so floor(v) = floor(y). A
// clamped y sits at a half, far from both.
RUX_TARGET_CLONES
bool rank_one_samples_8x8_float(const double* base, const double* column, const double* row, double error,
                                uint8_t* dst, int stride) {
  const v4d lowest = v4d{} + 0.5, highest = v4d{} + 255.5;
  const v4d near_below = v4d{} + error, near_above = v4d{} + (1.0 - error);
  const v4d row_half[2] = {RUX_LOAD(v4d, row), RUX_LOAD(v4d, row + 4)};
  v4l near = {};
  int32_t whole[64];
  for (int i = 0; i < 64; i += 4) {
    const v4d y = RUX_LOAD(v4d, base + i) + column[i / 8] * row_half[(i / 4) % 2];
    const v4l above_lowest = y > lowest;
    const v4d raised = (v4d)(((v4l)y & above_lowest) | ((v4l)lowest & ~above_lowest));
    const v4l below_highest = raised < highest;
    const v4d kept = (v4d)(((v4l)raised & below_highest) | ((v4l)highest & ~below_highest));
    const v4i w = __builtin_convertvector(kept, v4i);
    const v4d frac = kept - __builtin_convertvector(w, v4d);
    near |= (frac < near_below) | (frac >= near_above);
    std::memcpy(whole + i, &w, sizeof w);
  }
  if ((near[0] | near[1] | near[2] | near[3]) != 0) return false;
  uint8_t out[64];
  for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(whole[i]);
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, out + 8 * r, 8);
  return true;
}

void reconstruct_block_4x4(const int32_t* pred, const int32_t* levels, int32_t q, uint8_t* dst, int stride) {
  int32_t c[16];
  for (int i = 0; i < 16; ++i) c[i] = dequant_4x4(levels[i], i, q);
  inverse_transform_4x4(c);
  add_residual_4x4(pred, c, dst, stride);
}

// Into a local block first, so that the lanes of the loop are independent.
RUX_TARGET_CLONES
void add_residual_4x4(const int32_t* pred, const int32_t* transformed, uint8_t* dst, int stride) {
  uint8_t out[16];
  for (int i = 0; i < 16; ++i) out[i] = add_scaled(pred[i], transformed[i], 6);
  for (int row = 0; row < 4; ++row) std::memcpy(dst + row * stride, out + 4 * row, 4);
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
