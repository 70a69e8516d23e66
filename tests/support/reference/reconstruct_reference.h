// The plain forms of the vectorised reconstruction kernels, one sample at a
// time exactly as the format defines them. The kernels' test compares them
// on random and edge inputs; the transform benchmark times both.
#pragma once

#include <cstdint>

namespace rux::reference {

// clip(((pred << 16) + div256_round(t) * f + 2^15) >> 16), wrapping.
inline void add_residual_16x16(const int32_t* pred, const int32_t* transformed, int32_t f, uint8_t* dst,
                               int stride) {
  for (int i = 0; i < 256; ++i) {
    const int32_t v = transformed[i];
    const int32_t rounded = v >= 0 ? int32_t(uint32_t(v) + 128u) >> 8
                                   : int32_t(0u - uint32_t(int32_t(128u - uint32_t(v)) >> 8));
    const uint32_t residual = uint32_t(rounded) * uint32_t(f);
    const int32_t s = int32_t((uint32_t(pred[i]) << 16) + residual + 32768u) >> 16;
    dst[(i / 16) * stride + i % 16] = uint8_t(s < 0 ? 0 : (s > 255 ? 255 : s));
  }
}

// pred + residual + 0.5 in long double, clipped, truncated.
inline void add_residual_8x8_float(const int32_t* pred, const double* residual, uint8_t* dst, int stride) {
  for (int i = 0; i < 64; ++i) {
    const long double v = (long double)pred[i] + (long double)residual[i] + 0.5L;
    dst[(i / 8) * stride + i % 8] = v < 0 ? 0 : (v > 255 ? 255 : uint8_t(int32_t(v)));
  }
}

}  // namespace rux::reference
