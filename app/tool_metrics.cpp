/*
 * Measures how far two images of equal size differ. compare_images derives a luma plane from each,
 * sums squared errors over luma and over the three colour channels, and turns the sums into PSNR.
 * The same luma planes go to ssim_of, which builds local means, variances and covariance from
 * blurred planes and averages the per-pixel score.
 */
#include "app/tool_metrics.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace rux {

namespace {

std::vector<double> luma_of(const ComparedImage& image) {
  const size_t n = size_t(image.width) * image.height;
  std::vector<double> y(n);
  for (size_t p = 0; p < n; ++p) {
    if (image.channels == 1) {
      y[p] = image.pixels[p];
    } else {
      const uint8_t* rgb = &image.pixels[3 * p];
      y[p] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    }
  }
  return y;
}

// Takes the summed error, not the mean. A mean squared error of 1 gives about 48.13 dB; zero error
// or no samples gives infinity, which avoids a division by zero.
double psnr_of(double squared_error, double count) {
  if (squared_error == 0 || count == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * count / squared_error);
}

// Separable Gaussian blur with the edge samples repeated.
std::vector<double> blur(const std::vector<double>& in, uint32_t width, uint32_t height) {
  constexpr int radius = 5;
  double weights[2 * radius + 1];
  double sum = 0;
  // The Gaussian is separable, so a pass along rows and one along columns equal a full 11x11
  // window at far less cost.
  for (int k = -radius; k <= radius; ++k) sum += weights[k + radius] = std::exp(-(k * k) / (2 * 1.5 * 1.5));
  // Weights must sum to 1, or flat areas would change level and the variances taken from the
  // blurred planes would be wrong.
  for (double& w : weights) w /= sum;
  // Repeats edge samples: at x = 0 the six taps from k = -5 to 0 all read column 0. Signed
  // arithmetic is needed because x + k can be negative.
  const auto clamp = [](long v, long hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  std::vector<double> rows(in.size()), out(in.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double s = 0;
      for (int k = -radius; k <= radius; ++k)
        s += weights[k + radius] * in[size_t(y) * width + size_t(clamp(long(x) + k, long(width) - 1))];
      rows[size_t(y) * width + x] = s;
    }
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double s = 0;
      for (int k = -radius; k <= radius; ++k)
        s += weights[k + radius] * rows[size_t(clamp(long(y) + k, long(height) - 1)) * width + x];
      out[size_t(y) * width + x] = s;
    }
  return out;
}

double ssim_of(const std::vector<double>& a, const std::vector<double>& b, uint32_t width, uint32_t height) {
  const size_t n = a.size();
  if (n == 0) return 1.0;
  std::vector<double> aa(n), bb(n), ab(n);
  for (size_t p = 0; p < n; ++p) {
    aa[p] = a[p] * a[p];
    bb[p] = b[p] * b[p];
    ab[p] = a[p] * b[p];
  }
  const std::vector<double> mu_a = blur(a, width, height), mu_b = blur(b, width, height);
  const std::vector<double> s_aa = blur(aa, width, height), s_bb = blur(bb, width, height),
                            s_ab = blur(ab, width, height);
  // These constants keep the quotient defined where means and variances are near zero, as in flat
  // black areas.
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  for (size_t p = 0; p < n; ++p) {
    // Variance as the mean of squares minus the square of the mean, both under the same window;
    // the covariance follows the same pattern.
    const double va = s_aa[p] - mu_a[p] * mu_a[p], vb = s_bb[p] - mu_b[p] * mu_b[p];
    const double cov = s_ab[p] - mu_a[p] * mu_b[p];
    total +=
        (2 * mu_a[p] * mu_b[p] + c1) * (2 * cov + c2) / ((mu_a[p] * mu_a[p] + mu_b[p] * mu_b[p] + c1) * (va + vb + c2));
  }
  return total / double(n);
}

}  // namespace

Comparison compare_images(const ComparedImage& a, const ComparedImage& b) {
  Comparison c;
  // The size comes from `a` alone, so a smaller `b` would be read past its end.
  const size_t n = size_t(a.width) * a.height;
  const std::vector<double> ya = luma_of(a), yb = luma_of(b);
  double error_y = 0, error_rgb = 0;
  for (size_t p = 0; p < n; ++p) {
    const double d = ya[p] - yb[p];
    error_y += d * d;
    for (int k = 0; k < 3; ++k) {
      // A grey image supplies its one sample for all three channels, so grey can be compared with
      // RGB. For two grey images the error is counted three times over 3 * n samples, and psnr_rgb
      // matches psnr_y.
      const int va = a.pixels[a.channels == 1 ? p : 3 * p + size_t(k)];
      const int vb = b.pixels[b.channels == 1 ? p : 3 * p + size_t(k)];
      const int e = std::abs(va - vb);
      error_rgb += double(e) * e;
      if (e > c.max_difference) c.max_difference = e;
    }
  }
  c.psnr_y = psnr_of(error_y, double(n));
  c.psnr_rgb = psnr_of(error_rgb, 3.0 * double(n));
  c.ssim_y = ssim_of(ya, yb, a.width, a.height);
  return c;
}

}  // namespace rux
