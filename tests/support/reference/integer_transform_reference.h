// The plain forms of the vectorised forward integer transforms: one
// butterfly at a time over elements `step` apart, rows first, then columns,
// wrapping as 32-bit two's complement. The transforms' test compares them on
// random and edge inputs; the transform benchmark times both.
#pragma once

#include <cstdint>

namespace rux::reference {

namespace detail {
inline uint32_t asr(uint32_t v, int n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> n); }

inline void fwd4(int32_t* b, int step) {
  const uint32_t x0 = b[0], x1 = b[step], x2 = b[2 * step], x3 = b[3 * step];
  const uint32_t s0 = x0 + x3, s1 = x1 + x2, d0 = x0 - x3, d1 = x1 - x2;
  b[0] = static_cast<int32_t>(s0 + s1);
  b[step] = static_cast<int32_t>(2 * d0 + d1);
  b[2 * step] = static_cast<int32_t>(s0 - s1);
  b[3 * step] = static_cast<int32_t>(d0 - 2 * d1);
}

inline void fwd8(int32_t* b, int step) {
  uint32_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = static_cast<uint32_t>(b[i * step]);
  const uint32_t a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  const uint32_t a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
  const uint32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const uint32_t b4 = a5 + a6 + a4 + asr(a4, 1);
  const uint32_t b5 = a4 - a7 - a6 - asr(a6, 1);
  const uint32_t b6 = a4 + a7 - a5 - asr(a5, 1);
  const uint32_t b7 = a5 - a6 + a7 + asr(a7, 1);
  const uint32_t y[8] = {b0 + b1,      b4 + asr(b7, 2), b2 + asr(b3, 1), b5 + asr(b6, 2),
                         b0 - b1,      b6 - asr(b5, 2), asr(b2, 1) - b3, asr(b4, 2) - b7};
  for (int i = 0; i < 8; ++i) b[i * step] = static_cast<int32_t>(y[i]);
}
}  // namespace detail

inline void forward_transform_4x4(int32_t* block) {
  for (int r = 0; r < 4; ++r) detail::fwd4(block + 4 * r, 1);
  for (int c = 0; c < 4; ++c) detail::fwd4(block + c, 4);
}

inline void forward_transform_8x8(int32_t* block) {
  for (int r = 0; r < 8; ++r) detail::fwd8(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) detail::fwd8(block + c, 8);
}

}  // namespace rux::reference
