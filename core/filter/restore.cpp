#include "core/filter/restore.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/filter/alternate_filter.h"
#include "core/state/error.h"
#include "core/state/progress.h"
#include "core/transform/dct.h"

namespace rux {

namespace {

// Luma strengths s = luma_qindex >> 1 whose macroblock edges are smoothed.
constexpr int restore_strength_min = 20;
constexpr int restore_strength_max = 50;

// By s - restore_strength_min: the largest |p0 - q0| (exclusive) of a step,
// and how far (exclusive) the six samples of each run may stray from the
// outermost one.
constexpr int32_t restore_step_threshold[restore_strength_max - restore_strength_min + 1] = {
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19,  // 20..29
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19,  // 30..39
    19, 19, 28, 28, 28, 28, 38, 38, 38, 38,  // 40..49
    38,                                      // 50
};
constexpr int32_t restore_flat_limit[restore_strength_max - restore_strength_min + 1] = {
    1, 1, 1, 1, 1, 1,  1,  1,  1,  1,   // 20..29
    3, 3, 3, 3, 3, 4,  4,  4,  5,  5,   // 30..39
    5, 6, 7, 8, 9, 10, 11, 12, 13, 14,  // 40..49
    15,                                 // 50
};

// Denoising thresholds by luma_qindex - 30 (30..100) and chroma_qindex - 38 (38..80).
constexpr double restore_luma_strength[71] = {
    0.9,  0.99,  1.09,  1.19,  1.31,  1.44,  1.58,  1.73,  1.9,   2.09,   // 30
    2.3,  2.45,  2.62,  2.79,  2.98,  3.18,  3.39,  3.62,  3.86,  4.12,   // 40
    4.4,  4.63,  4.87,  5.12,  5.39,  5.67,  5.96,  6.27,  6.6,   6.94,   // 50
    7.3,  7.65,  8.01,  8.39,  8.79,  9.2,   9.62,  10.06, 10.51, 10.99,  // 60
    11.5, 11.96, 12.44, 12.94, 13.45, 14.0,  14.57, 15.17, 15.79, 16.44,  // 70
    17.1, 17.9,  18.75, 19.63, 20.55, 21.5,  22.42, 23.39, 24.39, 25.44,  // 80
    26.5, 28.01, 29.61, 31.29, 33.08, 35.0,  36.8,  38.7,  40.69, 42.79,  // 90
    45.0,                                                                 // 100
};
constexpr double restore_luma_strength_detail[71] = {
    0.9,  0.97,  1.06,  1.14,  1.24,  1.34,  1.45,  1.57,  1.7,   1.84,   // 30
    2.0,  2.08,  2.15,  2.24,  2.32,  2.41,  2.5,   2.6,   2.7,   2.8,    // 40
    2.9,  3.0,   3.11,  3.22,  3.33,  3.44,  3.56,  3.69,  3.82,  3.95,   // 50
    4.1,  4.26,  4.43,  4.6,   4.78,  4.96,  5.16,  5.36,  5.57,  5.79,   // 60
    6.0,  6.22,  6.45,  6.68,  6.93,  7.18,  7.44,  7.71,  7.99,  8.28,   // 70
    8.6,  8.95,  9.31,  9.69,  10.08, 10.49, 10.91, 11.36, 11.82, 12.29,  // 80
    12.8, 13.51, 14.26, 15.05, 15.89, 16.77, 17.7,  18.68, 19.72, 20.81,  // 90
    22.0,                                                                 // 100
};
constexpr double restore_chroma_strength[43] = {
    2.1,   2.2,   2.3,  2.41, 2.52,  2.64,  2.77,  2.9,   3.04,  3.18,  // 38
    3.33,  3.48,  3.65, 3.82, 4.0,   4.19,  4.38,  4.6,   4.82,  5.05,  // 48
    5.29,  5.55,  5.82, 6.09, 6.4,   6.7,   7.02,  7.35,  7.69,  8.05,  // 58
    8.43,  8.83,  9.24, 9.66, 10.09, 10.54, 11.02, 11.51, 12.03, 12.5,  // 68
    12.99, 13.49, 14.0,                                                 // 78
};

constexpr int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// One term of a DCT sum: the product and the sum are formed in extended
// precision and the sum is rounded to double, exactly as the DCT module does.
inline double add_term(double sum, double a, double b) {
  return static_cast<double>(static_cast<long double>(sum) +
                             static_cast<long double>(a) * static_cast<long double>(b));
}

// The 16x16 DCT of the denoiser, split into its four one-dimensional passes
// so that the row pass of the forward transform, which does not depend on
// the vertical shift, is computed once per horizontal shift. Every sum has
// the terms, the order and the roundings of forward_dct_16x16 and
// inverse_dct_16x16; the loops only run sixteen independent sums side by
// side. basis[k][n] is frequency k at sample n; transposed[n][k] the same.
struct DctKernel {
  double basis[16][16];
  double transposed[16][16];

  DctKernel() {
    init_dct_bases();
    for (int k = 0; k < 16; ++k)
      for (int n = 0; n < 16; ++n) {
        basis[k][n] = dct_basis_16[k][n];
        transposed[n][k] = dct_basis_16[k][n];
      }
  }

  // out[j] = sum over k of x[k] * basis[j][k].
  void forward_row(const double* x, double* out) const {
    for (int j = 0; j < 16; ++j) out[j] = 0.0;
    for (int k = 0; k < 16; ++k) {
      const double xk = x[k];
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) out[j] = add_term(out[j], xk, transposed[k][j]);
    }
  }
  // out[a][i] = sum over n of basis[a][n] * rows[n][i].
  void forward_columns(const double* const* rows, double* out) const {
    for (int a = 0; a < 16; ++a) {
      double* o = out + 16 * a;
      for (int i = 0; i < 16; ++i) o[i] = 0.0;
      for (int n = 0; n < 16; ++n) {
        const double b = basis[a][n];
        const double* w = rows[n];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) o[i] = add_term(o[i], b, w[i]);
      }
    }
  }
  // out[i][j] = sum over n of c[i][n] * basis[n][j].
  void inverse_rows(const double* c, double* out) const {
    for (int i = 0; i < 16; ++i) {
      double* o = out + 16 * i;
      for (int j = 0; j < 16; ++j) o[j] = 0.0;
      for (int n = 0; n < 16; ++n) {
        const double cn = c[16 * i + n];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) o[j] = add_term(o[j], cn, basis[n][j]);
      }
    }
  }
  // out[a][i] = sum over n of basis[n][a] * w[n][i].
  void inverse_columns(const double* w, double* out) const {
    for (int a = 0; a < 16; ++a) {
      double* o = out + 16 * a;
      for (int i = 0; i < 16; ++i) o[i] = 0.0;
      for (int n = 0; n < 16; ++n) {
        const double b = transposed[a][n];
        const double* wn = w + 16 * n;
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) o[i] = add_term(o[i], b, wn[i]);
      }
    }
  }
};

void smooth_luma_line(uint8_t* line, int along, int32_t step, int32_t limit) {
  const int32_t p6 = line[-7 * along], q6 = line[6 * along];
  if (abs32(line[-along] - line[0]) >= step) return;
  for (int k = 0; k < 6; ++k) {
    if (abs32(line[-(k + 1) * along] - p6) >= limit) return;
    if (abs32(line[k * along] - q6) >= limit) return;
  }
  // A straight ramp over the twelve samples between p6 and q6.
  const int32_t u = q6 - p6;
  const int32_t w = u >= 0 ? 6 : -6;
  for (int k = 0; k < 6; ++k) {
    const int32_t r = ((6 - k) * u + w) / 13;
    line[-(k + 1) * along] = static_cast<uint8_t>(p6 + r);
    line[k * along] = static_cast<uint8_t>(q6 - r);
  }
}

}  // namespace

void smooth_luma_step_edge(uint8_t* plane, int stride, int s, int row, int column, int mse_optimised,
                           int horizontal) {
  if (s < restore_strength_min) return;
  const int32_t step = restore_step_threshold[s - restore_strength_min];
  const int32_t limit = mse_optimised == 1 ? 1 : restore_flat_limit[s - restore_strength_min];
  const int along = horizontal ? stride : 1;
  const int between = horizontal ? 1 : stride;
  uint8_t* q0 = plane + row * stride + column;
  for (int i = 0; i < 16; ++i) smooth_luma_line(q0 + i * between, along, step, limit);
}

void denoise_shifted_16x16(uint8_t* plane, int width, int height, double threshold, const CodecState& state,
                           float progress_start, float progress_share) {
  if (width <= 0 || height <= 0) return;
  constexpr int margin = denoise_margin;
  const int work_stride = width + 2 * margin;
  const int work_rows = height + 2 * margin;
  // Blocks per row at the widest shift, and the forward row passes of every
  // work row for one horizontal shift: 16 coefficients per block.
  const int max_blocks_x = (width + 15 + 15) / 16;
  const int row_stride = 16 * max_blocks_x;

  const std::vector<uint8_t> work = margin_work_copy(plane, width, height);
  std::vector<uint16_t> sum;
  std::vector<double> row_passes;
  try {
    sum.assign(work.size(), 0);
    row_passes.resize(size_t(work_rows) * size_t(row_stride));
  } catch (const std::bad_alloc&) {
    throw Error(msg_alloc_failed);
  } catch (const std::length_error&) {
    throw Error(msg_alloc_failed);
  }

  const DctKernel dct;
  double samples[16];
  double coefs[256];
  double half[256];
  double out[256];
  const double* rows[16];
  int shifts_done = 0;

  // The accumulated sums do not depend on the order of the shifts, so the
  // horizontal shift is the outer loop here.
  for (int dx = -15; dx <= 0; ++dx) {
    const int blocks_x = (width - dx + 15) / 16;
    for (int r = margin - 15; r < margin + height + 15; ++r) {
      const uint8_t* src = work.data() + size_t(r) * work_stride + margin + dx;
      double* dst = row_passes.data() + size_t(r) * row_stride;
      for (int j = 0; j < blocks_x; ++j) {
        for (int k = 0; k < 16; ++k) samples[k] = static_cast<double>(src[16 * j + k] - 128);
        dct.forward_row(samples, dst + 16 * j);
      }
    }

    for (int dy = -15; dy <= 0; ++dy) {
      for (int y = dy; y < height; y += 16) {
        for (int j = 0; j < blocks_x; ++j) {
          for (int n = 0; n < 16; ++n) rows[n] = row_passes.data() + size_t(margin + y + n) * row_stride + 16 * j;
          dct.forward_columns(rows, coefs);
          for (double& c : coefs)
            if (std::fabs(c) < threshold) c = 0.0;
          dct.inverse_rows(coefs, half);
          dct.inverse_columns(half, out);

          uint16_t* acc = sum.data() + size_t(margin + y) * work_stride + margin + dx + 16 * j;
          for (int a = 0; a < 16; ++a)
            for (int i = 0; i < 16; ++i) {
              const int32_t t = static_cast<int32_t>(out[16 * a + i] + 128.5);
              const int32_t v = t < 0 ? 0 : (t > 255 ? 255 : t);
              uint16_t& total = acc[size_t(a) * work_stride + i];
              total = static_cast<uint16_t>(total + v);
            }
        }
      }
      ++shifts_done;
      report_progress(state, static_cast<float>(shifts_done) * progress_share / 256.0f + progress_start);
    }
  }

  // Rounded mean of the 256 estimates of every sample.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[size_t(y) * width + x] =
          static_cast<uint8_t>((sum[size_t(y + margin) * work_stride + size_t(x + margin)] + 128) >> 8);
}

void restore_planes(CodecState& state) {
  const int q = state.luma_qindex;
  const double* luma_strength = restore_luma_strength_detail;
  if (state.detail_mode != 4) {
    luma_strength = restore_luma_strength;
    const int s = q >> 1;
    for (int y = 0; y < state.luma_height; y += 16) {
      for (int x = 0; x < state.luma_width; x += 16) {
        if (x > 0) smooth_luma_step_edge(state.plane_y, state.luma_width, s, y, x, state.mse_optimised, 0);
        if (y > 0) smooth_luma_step_edge(state.plane_y, state.luma_width, s, y, x, state.mse_optimised, 1);
      }
    }
  }

  const int c = state.chroma_qindex >> 1;
  for (int r = 0; r < state.chroma_height; r += 8) {
    for (int x = 0; x < state.chroma_width; x += 8) {
      if (x > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 0);
      if (r > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 1);
    }
  }

  const float luma_share = static_cast<float>(state.progress_luma_share);
  if (q > 29) {
    // The luma threshold is used in whole units.
    const double strength = static_cast<int32_t>(luma_strength[q - 30]);
    denoise_shifted_16x16(state.plane_y, state.luma_width, state.luma_height, strength, state, luma_share,
                          static_cast<float>(state.restore_share_y));
  }
  if (state.grayscale == 0 && state.chroma_qindex > 37) {
    const double strength = restore_chroma_strength[state.chroma_qindex - 38];
    const int32_t cr_start = state.progress_luma_share + state.restore_share_y;
    denoise_shifted_16x16(state.plane_cr, state.chroma_width, state.chroma_height, strength, state,
                          static_cast<float>(cr_start), static_cast<float>(state.restore_share_cr));
    denoise_shifted_16x16(state.plane_cb, state.chroma_width, state.chroma_height, strength, state,
                          static_cast<float>(cr_start + state.restore_share_cr),
                          static_cast<float>(state.restore_share_cb));
  }
  report_progress(state, 100.0f);
}

}  // namespace rux
