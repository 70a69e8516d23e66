// The plain form of the fused integer block trials: the stages one after the
// other, each coefficient through the scalar quantiser rule, the decoder's
// reconstruction kernel, then the distortion sample by sample. The trials'
// test compares them on random and edge inputs; the kernel benchmark times
// both.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"
#include "tests/support/reference/integer_transform_reference.h"

namespace rux::reference {

inline int32_t ssd_block(const int32_t* src, const uint8_t* dst, int stride, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n * n; ++i) {
    const int32_t d = src[i] - dst[(i / n) * stride + i % n];
    sum += d * d;
  }
  return sum;
}

inline int32_t trial_block_8x8_int(const CodecState& state, const int32_t* src, const int32_t* pred, int32_t q,
                                   int32_t rq, int weighted, int32_t* levels, uint8_t* dst, int stride) {
  int32_t r[64];
  for (int i = 0; i < 64; ++i) r[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) - static_cast<uint32_t>(pred[i]));
  forward_transform_8x8(r);
  for (int i = 0; i < 64; ++i) levels[i] = weighted == 1 ? quantise_weighted_8x8(state, r[i], i) : quantise_flat_8x8(r[i], i, q);
  reconstruct_block_8x8_int(state, pred, levels, rq, weighted, dst, stride);
  return ssd_block(src, dst, stride, 8);
}

inline int32_t trial_block_4x4(const int32_t* src, const int32_t* pred, int32_t q, int32_t rq, int32_t* levels,
                               uint8_t* dst, int stride) {
  int32_t r[16];
  for (int i = 0; i < 16; ++i) r[i] = static_cast<int32_t>(static_cast<uint32_t>(src[i]) - static_cast<uint32_t>(pred[i]));
  forward_transform_4x4(r);
  for (int i = 0; i < 16; ++i) levels[i] = quantise_4x4(r[i], i, q);
  reconstruct_block_4x4(pred, levels, rq, dst, stride);
  return ssd_block(src, dst, stride, 4);
}

}  // namespace rux::reference
