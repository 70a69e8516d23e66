// Image comparison for ruxcompare: PSNR of luma and of RGB (8-bit peak), the
// SSIM of luma (Gaussian window of 11 samples, sigma 1.5, K1 0.01, K2 0.03;
// edges extended), and the largest sample difference. Luma is
// 0.299 R + 0.587 G + 0.114 B, unrounded; a grey image is its own luma and
// counts as R = G = B.
#pragma once

#include <cstdint>
#include <vector>

namespace rux {

// 8-bit grey (channels 1) or RGB (channels 3) pixels, rows packed.
struct ComparedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

struct Comparison {
  double psnr_y = 0;    // +infinity when the lumas are equal
  double psnr_rgb = 0;  // +infinity when the images are equal
  double ssim_y = 0;
  int max_difference = 0;
};

// Both images must have the same width and height (the caller checks).
Comparison compare_images(const ComparedImage& a, const ComparedImage& b);

}  // namespace rux
