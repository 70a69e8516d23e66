// Fused integer block trials. Every lane computes the scalar rule of its
// stage in the same order (the plain composition is in
// tests/support/reference/block_trial_reference.h): 32-bit wrapping sums and
// products formed in unsigned lanes, arithmetic shifts through signed ones.
#include "core/encode/block_trial.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/state/simd_dispatch.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"
#include "core/transform/transform_lanes.h"

namespace rux {

namespace {

typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef uint8_t v8b __attribute__((vector_size(8)));
typedef float v8f __attribute__((vector_size(32)));
typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint8_t v4b __attribute__((vector_size(4)));

// Per-position constants by q mod 12: the 8x8 and 4x4 forward multipliers
// and dequantisation norms.
template <typename T, int N, int Classes>
std::array<std::array<uint32_t, N>, 12> by_position(const T (&t)[12][Classes], const int8_t (&cls)[N]) {
  std::array<std::array<uint32_t, N>, 12> r{};
  for (int p = 0; p < 12; ++p)
    for (int i = 0; i < N; ++i) r[size_t(p)][size_t(i)] = static_cast<uint32_t>(t[p][cls[i]]);
  return r;
}
const auto mult_8x8 = by_position(quant_mult_8x8, position_class_8x8);
const auto norm_8x8 = by_position(dequant_norm_8x8, position_class_8x8);
const auto mult_4x4 = by_position(quant_mult_4x4, position_class_4x4);
const auto norm_4x4 = by_position(dequant_norm_4x4, position_class_4x4);

// The loads and stores are macros, not functions taking vectors (see
// reconstruct.cpp).
#define RUX_LOAD(type, p)                       \
  __extension__({                               \
    type loaded_;                               \
    std::memcpy(&loaded_, (p), sizeof loaded_); \
    loaded_;                                    \
  })

// All lanes of an unsigned vector combined with op (| or the wrapping +) by
// folding halves together, as lane 0 of the result.
#define RUX_FOLD_4(v, op)                                                 \
  __extension__({                                                        \
    const v4u f2_ = (v)op __builtin_shufflevector((v), (v), 2, 3, 0, 1); \
    (f2_ op __builtin_shufflevector(f2_, f2_, 1, 0, 3, 2))[0];           \
  })
#define RUX_FOLD_8(v, op)                                                                     \
  __extension__({                                                                            \
    const v8u all_ = (v);                                                                    \
    const v4u f4_ = __builtin_shufflevector(all_, all_, 0, 1, 2, 3) op                       \
                    __builtin_shufflevector(all_, all_, 4, 5, 6, 7);                         \
    RUX_FOLD_4(f4_, op);                                                                     \
  })

// The low byte of each lane (lanes hold 0..255), by a byte shuffle rather
// than a conversion, which some targets do one lane at a time. Macros for the
// reason above.
typedef uint8_t v32b __attribute__((vector_size(32)));
typedef uint8_t v16b __attribute__((vector_size(16)));
#define RUX_LOW_BYTES_8(v) __builtin_shufflevector((v32b)(v), (v32b)(v), 0, 4, 8, 12, 16, 20, 24, 28)
#define RUX_LOW_BYTES_4(v) __builtin_shufflevector((v16b)(v), (v16b)(v), 0, 4, 8, 12)

}  // namespace

#if RUX_AVX2_KERNELS
namespace {

RUX_TARGET_AVX2
int32_t trial_block_8x8_avx2(const CodecState& state, const int32_t* src, const int32_t* pred, int32_t q, int32_t rq,
                             int weighted, int32_t* levels, uint8_t* dst, int stride) {
  v8u x[8];
  for (int i = 0; i < 8; ++i) x[i] = RUX_LOAD(v8u, src + 8 * i) - RUX_LOAD(v8u, pred + 8 * i);
  lanes::transpose_8x8(x);
  lanes::forward_8<v8u, v8i>(x);
  lanes::transpose_8x8(x);
  lanes::forward_8<v8u, v8i>(x);

  // quantise_weighted_8x8 or quantise_flat_8x8 on every lane.
  if (weighted == 1) {
    // quantise_weighted_8x8_block's rule in place: the numerator n =
    // ((|c| m as int32) >> 16) + (s >> 1) divided in single precision (exact
    // for n >= 0, see quantiser.cpp); a block with a negative n goes through
    // the block kernel, which divides it as integers.
    const uint32_t* m = mult_8x8[8].data();
    v8f quotient[8];
    v8i negative_n = {};
    for (int i = 0; i < 8; ++i) {
      const v8i negative = (v8i)x[i] < 0;
      const v8u mag = (x[i] & ~(v8u)negative) | ((0u - x[i]) & (v8u)negative);
      const v8i step = RUX_LOAD(v8i, state.weighted_step_8x8 + 8 * i);
      const v8i n = (v8i)((v8u)((v8i)(mag * RUX_LOAD(v8u, m + 8 * i)) >> 16) + (v8u)(step >> 1));
      negative_n |= n;
      quotient[i] = (__builtin_convertvector(n, v8f) + 0.5f) / __builtin_convertvector(step, v8f);
    }
    if (RUX_FOLD_8((v8u)(negative_n < 0), |) != 0) {
      int32_t coef[64];
      for (int i = 0; i < 8; ++i) std::memcpy(coef + 8 * i, &x[i], sizeof x[i]);
      quantise_weighted_8x8_block(state, coef, levels);
      for (int i = 0; i < 8; ++i) x[i] = RUX_LOAD(v8u, levels + 8 * i);
    } else {
      for (int i = 0; i < 8; ++i) {
        const v8i negative = (v8i)x[i] < 0;
        const v8u level = (v8u)__builtin_convertvector(quotient[i], v8i);
        x[i] = (level & ~(v8u)negative) | ((0u - level) & (v8u)negative);
        std::memcpy(levels + 8 * i, &x[i], sizeof x[i]);
      }
    }
  } else {
    const int32_t o = q / 12;
    const uint32_t* m = mult_8x8[size_t(q % 12)].data();
    const uint32_t offset = static_cast<uint32_t>((int64_t{1} << (o + 16)) / 3);
    // (|c| m + offset) >> (o + 16) with the sign of c.
    for (int i = 0; i < 8; ++i) {
      const v8i negative = (v8i)x[i] < 0;
      const v8u mag = (x[i] & ~(v8u)negative) | ((0u - x[i]) & (v8u)negative);
      const v8u level = (v8u)((v8i)(mag * RUX_LOAD(v8u, m + 8 * i) + offset) >> (o + 16));
      x[i] = (level & ~(v8u)negative) | ((0u - level) & (v8u)negative);
      std::memcpy(levels + 8 * i, &x[i], sizeof x[i]);
    }
  }

  // reconstruct_block_8x8_int: dequantise, inverse transform, then
  // clip(((pred << 8) + residual + 128) >> 8). A block with no level but the
  // DC (or none) has a flat residual equal to the dequantised DC, and its
  // transform is skipped: in both passes each butterfly with only its first
  // input non-zero passes it to every output unchanged (sums with zeros,
  // shifts of zeros), wrapping or not.
  v8u ac = x[0] & v8u{0, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  for (int i = 1; i < 8; ++i) ac |= x[i];
  if (RUX_FOLD_8(ac, |) == 0) {
    const uint32_t dc = weighted == 1 ? x[0][0] * static_cast<uint32_t>(state.weighted_dequant_8x8[0])
                                      : (norm_8x8[size_t(rq % 12)][0] * x[0][0]) << (rq / 12);
    for (int i = 0; i < 8; ++i) x[i] = v8u{} + dc;
  } else {
    if (weighted == 1) {
      for (int i = 0; i < 8; ++i) x[i] *= RUX_LOAD(v8u, state.weighted_dequant_8x8 + 8 * i);
    } else {
      const int32_t o = rq / 12;
      const uint32_t* norm = norm_8x8[size_t(rq % 12)].data();
      for (int i = 0; i < 8; ++i) x[i] = (RUX_LOAD(v8u, norm + 8 * i) * x[i]) << o;
    }
    lanes::transpose_8x8(x);
    lanes::inverse_8<v8u, v8i>(x);
    lanes::transpose_8x8(x);
    lanes::inverse_8<v8u, v8i>(x);
  }
  v8i sum = {};
  for (int i = 0; i < 8; ++i) {
    const v8i v = (v8i)((RUX_LOAD(v8u, pred + 8 * i) << 8) + x[i] + 128u) >> 8;
    const v8i low = v & ~(v < 0);
    const v8i above = low > 255;
    const v8i out = (low & ~above) | (255 & above);
    const v8i d = RUX_LOAD(v8i, src + 8 * i) - out;
    sum += d * d;
    const v8b bytes = RUX_LOW_BYTES_8(out);
    std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * stride, &bytes, sizeof bytes);
  }
  return static_cast<int32_t>(RUX_FOLD_8((v8u)sum, +));
}

}  // namespace
#endif

// Eight-lane vectors need AVX2 (the transposes of 256-bit vectors are slow
// without it); elsewhere the stages' own kernels one after the other.
int32_t trial_block_8x8_int(const CodecState& state, const int32_t* src, const int32_t* pred, int32_t q, int32_t rq,
                            int weighted, int32_t* levels, uint8_t* dst, int stride) {
#if RUX_AVX2_KERNELS
  if (cpu_has_avx2) return trial_block_8x8_avx2(state, src, pred, q, rq, weighted, levels, dst, stride);
#endif
  int32_t r[64];
  for (int i = 0; i < 64; ++i) r[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) - static_cast<uint32_t>(pred[i]));
  forward_transform_8x8(r);
  if (weighted == 1) {
    quantise_weighted_8x8_block(state, r, levels);
  } else {
    quantise_flat_8x8_block(r, q, levels);
  }
  reconstruct_block_8x8_int(state, pred, levels, rq, weighted, dst, stride);
  int32_t sum = 0;
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      const int32_t d = src[8 * row + col] - static_cast<int32_t>(dst[static_cast<std::ptrdiff_t>(row) * stride + col]);
      sum += d * d;
    }
  return sum;
}

RUX_TARGET_CLONES
int32_t trial_block_4x4(const int32_t* src, const int32_t* pred, int32_t q, int32_t rq, int32_t* levels, uint8_t* dst,
                        int stride) {
  v4u x[4];
  for (int i = 0; i < 4; ++i) x[i] = RUX_LOAD(v4u, src + 4 * i) - RUX_LOAD(v4u, pred + 4 * i);
  lanes::transpose_4x4(x);
  lanes::forward_4<v4u, v4i>(x);
  lanes::transpose_4x4(x);
  lanes::forward_4<v4u, v4i>(x);

  // quantise_4x4: (|c| m + offset) >> (o + 15) with the sign of c.
  const int32_t o = q / 12;
  const uint32_t* m = mult_4x4[size_t(q % 12)].data();
  const uint32_t offset = static_cast<uint32_t>((int64_t{1} << (o + 15)) / 3);
  for (int i = 0; i < 4; ++i) {
    const v4i negative = (v4i)x[i] < 0;
    const v4u mag = (x[i] & ~(v4u)negative) | ((0u - x[i]) & (v4u)negative);
    const v4u level = (v4u)((v4i)(mag * RUX_LOAD(v4u, m + 4 * i) + offset) >> (o + 15));
    x[i] = (level & ~(v4u)negative) | ((0u - level) & (v4u)negative);
    std::memcpy(levels + 4 * i, &x[i], sizeof x[i]);
  }

  // reconstruct_block_4x4: dequant_4x4 (((norm level) << o) + 1) >> 1,
  // inverse transform, clip(((pred << 6) + residual + 32) >> 6); a flat
  // residual for a block with no level but the DC, as in the 8x8 trial (a
  // zero level dequantises to 0).
  const int32_t ro = rq / 12;
  const uint32_t* norm = norm_4x4[size_t(rq % 12)].data();
  v4u ac = x[0] & v4u{0, ~0u, ~0u, ~0u};
  for (int i = 1; i < 4; ++i) ac |= x[i];
  if (RUX_FOLD_4(ac, |) == 0) {
    const uint32_t dc = static_cast<uint32_t>(static_cast<int32_t>(((norm[0] * x[0][0]) << ro) + 1u) >> 1);
    for (int i = 0; i < 4; ++i) x[i] = v4u{} + dc;
  } else {
    for (int i = 0; i < 4; ++i) x[i] = (v4u)((v4i)(((RUX_LOAD(v4u, norm + 4 * i) * x[i]) << ro) + 1u) >> 1);
    lanes::transpose_4x4(x);
    lanes::inverse_4<v4u, v4i>(x);
    lanes::transpose_4x4(x);
    lanes::inverse_4<v4u, v4i>(x);
  }
  v4i sum = {};
  for (int i = 0; i < 4; ++i) {
    const v4i v = (v4i)((RUX_LOAD(v4u, pred + 4 * i) << 6) + x[i] + 32u) >> 6;
    const v4i low = v & ~(v < 0);
    const v4i above = low > 255;
    const v4i out = (low & ~above) | (255 & above);
    const v4i d = RUX_LOAD(v4i, src + 4 * i) - out;
    sum += d * d;
    const v4b bytes = RUX_LOW_BYTES_4(out);
    std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * stride, &bytes, sizeof bytes);
  }
  return static_cast<int32_t>(RUX_FOLD_4((v4u)sum, +));
}

}  // namespace rux
