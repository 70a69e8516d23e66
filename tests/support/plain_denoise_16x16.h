// The 16x16 shift-averaging denoiser in its plain form: every block of every
// shift through forward_dct_16x16 and inverse_dct_16x16, shifts in their
// natural order. The codec's denoiser must match it bit for bit; the
// benchmarks use it as their baseline.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/filter/alternate_filter.h"
#include "core/transform/dct.h"

namespace rux {

// One block (16 rows of `stride` samples from src) into its 256 estimates.
inline void plain_denoise_block_16x16(const uint8_t* src, int stride, double threshold, uint8_t* estimates) {
  double block[256];
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) block[16 * r + c] = double(src[size_t(r) * stride + c] - 128);
  forward_dct_16x16(block);
  for (double& v : block)
    if (std::fabs(v) < threshold) v = 0.0;
  inverse_dct_16x16(block);
  for (int k = 0; k < 256; ++k) {
    const int32_t t = int32_t(block[k] + 128.5);
    estimates[k] = uint8_t(t < 0 ? 0 : (t > 255 ? 255 : t));
  }
}

inline void plain_denoise_16x16(uint8_t* plane, int width, int height, double threshold) {
  constexpr int margin = denoise_margin;
  const int stride = width + 2 * margin;
  const std::vector<uint8_t> work = margin_work_copy(plane, width, height);
  std::vector<uint16_t> sum(work.size(), 0);
  uint8_t estimates[256];
  for (int dy = -15; dy <= 0; ++dy)
    for (int dx = -15; dx <= 0; ++dx)
      for (int y = dy; y < height; y += 16)
        for (int x = dx; x < width; x += 16) {
          const size_t origin = size_t(y + margin) * stride + size_t(x + margin);
          plain_denoise_block_16x16(work.data() + origin, stride, threshold, estimates);
          for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) sum[origin + size_t(r) * stride + c] += estimates[16 * r + c];
        }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[size_t(y) * width + x] = uint8_t((sum[size_t(y + margin) * stride + size_t(x + margin)] + 128) >> 8);
}

}  // namespace rux
