#include "core/filter/restore.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/filter/alternate_filter.h"
#include "core/filter/restore_screen.h"
#include "core/numeric/extended.h"
#include "core/state/error.h"
#include "core/state/progress.h"
#include "core/state/worker_threads.h"
#include "core/transform/dct.h"

namespace rux {

namespace {

// Luma strengths s = filter_qindex >> 1 whose macroblock edges are smoothed.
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

// Denoising thresholds by filter_qindex - 30 (30..100) and chroma_qindex - 38 (38..80).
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
inline double add_term(double sum, double a, double b) { return extended_mac(sum, a, b); }

// The 16x16 DCT of the denoiser, split into its four one-dimensional passes
// so that the row pass of the forward transform, which does not depend on
// the vertical shift, is computed once per work row and horizontal shift.
// Every sum has the terms, the order and the roundings of forward_dct_16x16
// and inverse_dct_16x16; the loops only run sixteen independent sums side by
// side. basis[k][n] is frequency k at sample n; transposed[n][k] the same.
//
// The inverse passes leave out the cleared coefficients. That is exact: a
// sum starts at +0 and can never become -0 (round to nearest gives +0 for an
// exact cancellation), so adding a product of +-0 leaves it as it was.
struct DctKernel {
  double basis[16][16];
  double transposed[16][16];

  DctKernel() {
    for (int k = 0; k < 16; ++k)
      for (int n = 0; n < 16; ++n) {
        basis[k][n] = dct_basis_16[k][n];
        transposed[n][k] = dct_basis_16[k][n];
      }
  }

  // The sixteen running sums of a pass live in a local array and are copied
  // out at the end: nothing else can alias them, so each term is one load,
  // multiply, add and store.

  // out[j] = sum over k of x[k] * basis[j][k].
  void forward_row(const double* x, double* out) const {
    double sum[16] = {};
    for (int k = 0; k < 16; ++k) {
      const double xk = x[k];
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) sum[j] = add_term(sum[j], xk, transposed[k][j]);
    }
    for (int j = 0; j < 16; ++j) out[j] = sum[j];
  }
  // out[a][i] = sum over n of basis[a][n] * rows[n][i].
  void forward_columns(const double* const* rows, double* out) const {
    for (int a = 0; a < 16; ++a) {
      double sum[16] = {};
      for (int n = 0; n < 16; ++n) {
        const double b = basis[a][n];
        const double* w = rows[n];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) sum[i] = add_term(sum[i], b, w[i]);
      }
      for (int i = 0; i < 16; ++i) out[16 * a + i] = sum[i];
    }
  }
  // out[i][j] = sum over n of c[i][n] * basis[n][j], over the kept
  // coefficients of each row only (their columns in kept[i][0 .. count[i])).
  void inverse_rows(const double* c, const uint8_t (*kept)[16], const int* count, double* out) const {
    for (int i = 0; i < 16; ++i) {
      double sum[16] = {};
      for (int m = 0; m < count[i]; ++m) {
        const int n = kept[i][m];
        const double cn = c[16 * i + n];
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) sum[j] = add_term(sum[j], cn, basis[n][j]);
      }
      for (int j = 0; j < 16; ++j) out[16 * i + j] = sum[j];
    }
  }
  // out[a][i] = sum over n of basis[n][a] * w[n][i], over the rows n whose
  // bit is set in `rows` (the others are all zero).
  void inverse_columns(const double* w, uint32_t rows, double* out) const {
    for (int a = 0; a < 16; ++a) {
      double sum[16] = {};
      for (int n = 0; n < 16; ++n) {
        if (((rows >> n) & 1u) == 0) continue;
        const double b = transposed[a][n];
        const double* wn = w + 16 * n;
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) sum[i] = add_term(sum[i], b, wn[i]);
      }
      for (int i = 0; i < 16; ++i) out[16 * a + i] = sum[i];
    }
  }
};

// The exact path of one block: every pass of the block through the
// long-double kernel, from its work samples (src, 16 rows of `stride`), into
// the 256 truncated and clamped estimates. Blocks whose screening in double
// (restore_screen.h) comes too near a decision boundary are computed here.
void denoise_block_exact(const uint8_t* src, int stride, const DctKernel& dct, double threshold, uint8_t* estimates) {
  double samples[16];
  double row_pass[256];
  double coefs[256];
  double half[256];
  double out[256];
  uint8_t kept[16][16];
  int kept_count[16];
  const double* rows[16];
  for (int n = 0; n < 16; ++n) {
    for (int k = 0; k < 16; ++k) samples[k] = static_cast<double>(src[size_t(n) * stride + k] - 128);
    dct.forward_row(samples, row_pass + 16 * n);
    rows[n] = row_pass + 16 * n;
  }
  dct.forward_columns(rows, coefs);
  uint32_t nonzero_rows = 0;
  for (int i = 0; i < 16; ++i) {
    int count = 0;
    for (int n = 0; n < 16; ++n) {
      const double c = coefs[16 * i + n];
      if (!(std::fabs(c) < threshold) && c != 0.0) kept[i][count++] = uint8_t(n);
    }
    kept_count[i] = count;
    if (count > 0) nonzero_rows |= 1u << i;
  }
  if (nonzero_rows == 0) {
    // Every coefficient cleared: every estimate is 0 + 128.5 truncated.
    for (int k = 0; k < 256; ++k) estimates[k] = 128;
    return;
  }
  dct.inverse_rows(coefs, kept, kept_count, half);
  dct.inverse_columns(half, nonzero_rows, out);
  for (int k = 0; k < 256; ++k) {
    const int32_t t = static_cast<int32_t>(out[k] + 128.5);
    estimates[k] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
  }
}

// What one denoiser worker owns: its accumulator over the work copy, and the
// screening row passes of the last 16 work rows (row r in slot r mod 16).
struct DenoiseWorker {
  std::vector<uint16_t> sum;
  std::vector<double> window;
  int64_t exact_blocks = 0;
};

// The geometry of one call of the denoiser.
struct DenoisePlane {
  const uint8_t* work;
  int work_stride;
  int width;
  int height;
  int kept_width;  // the part of the plane whose samples are denoised
  int kept_height;
  int row_stride;  // doubles per window slot: 16 per block at the widest shift
  double threshold;
};

// Adds the estimates of the sixteen shifts (dx, -15 .. 0) to the worker's
// accumulator. Block rows are visited top to bottom whatever their shift; the
// sums are integers, so the order does not matter. The row passes of the
// whole plane are computed once, shared by the sixteen vertical shifts. Only
// the blocks and the estimates that reach a kept sample are computed.
void denoise_shift_column(const DenoisePlane& p, const ScreenKernel& screen, const DctKernel& dct, int dx,
                          DenoiseWorker& worker) {
  constexpr int margin = denoise_margin;
  const int blocks_x = (p.kept_width - dx + 15) / 16;
  double* const window = worker.window.data();
  uint8_t estimates[256];
  const double* rows[16];
  int next_row = 0;  // first work row whose row pass is not in the window yet
  for (int y = -15; y < p.kept_height; ++y) {
    // Work rows margin + y .. margin + y + 15 into the window.
    const int first = margin + y;
    if (next_row < first) next_row = first;
    for (; next_row < first + 16; ++next_row) {
      const uint8_t* src = p.work + size_t(next_row) * p.work_stride + margin + dx;
      screen_forward_rows(screen, src, blocks_x, window + size_t(next_row % 16) * p.row_stride);
    }
    // The block rows a0 .. a1 - 1 and columns i0 .. i1 - 1 that are kept.
    const int a0 = y < 0 ? -y : 0;
    const int a1 = p.kept_height - y < 16 ? p.kept_height - y : 16;
    const uint32_t row_mask = ((1u << a1) - 1u) & ~((1u << a0) - 1u);
    for (int j = 0; j < blocks_x; ++j) {
      const int x = dx + 16 * j;
      const int i0 = x < 0 ? -x : 0;
      const int i1 = p.kept_width - x < 16 ? p.kept_width - x : 16;
      const uint32_t column_mask = ((1u << i1) - 1u) & ~((1u << i0) - 1u);
      for (int n = 0; n < 16; ++n) rows[n] = window + size_t((first + n) % 16) * p.row_stride + 16 * j;
      const size_t origin = size_t(first) * p.work_stride + margin + x;
      if (!screen_block(screen, rows, p.threshold, estimates, row_mask, column_mask)) {
        denoise_block_exact(p.work + origin, p.work_stride, dct, p.threshold, estimates);
        ++worker.exact_blocks;
      }
      uint16_t* acc = worker.sum.data() + origin;
      for (int a = a0; a < a1; ++a)
        for (int i = i0; i < i1; ++i) {
          uint16_t& total = acc[size_t(a) * p.work_stride + i];
          total = static_cast<uint16_t>(total + estimates[16 * a + i]);
        }
    }
  }
}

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

// The denoiser's units of work: one horizontal shift each, with its sixteen
// vertical ones.
constexpr int denoise_units = 16;
static_assert(denoise_units <= max_denoise_threads);

int denoise_workers(int thread_count, uint64_t spare_bytes, uint64_t bytes_per_worker) {
  constexpr int units = denoise_units;
  int threads = thread_count > 0 ? thread_count : 1;
  if (threads > units) threads = units;
  const uint64_t affordable = bytes_per_worker == 0 ? uint64_t(units) : spare_bytes / bytes_per_worker + 1;
  if (uint64_t(threads) > affordable) threads = int(affordable);
  // The units take as long as the worker with the most of them: the fewest
  // workers that need no more rounds of units finish as soon, each with
  // one accumulator less to allocate and to add up (15 threads: 8 workers
  // of 2 units, as 15 workers would take 2 rounds too).
  const int rounds = (units + threads - 1) / threads;
  return (units + rounds - 1) / rounds;
}

void denoise_shifted_16x16(uint8_t* plane, int width, int height, double threshold, const CodecState& state,
                           float progress_start, float progress_share, int thread_count,
                           int64_t* exact_blocks, int kept_width, int kept_height) {
  if (width <= 0 || height <= 0) return;
  if (kept_width <= 0 || kept_width > width) kept_width = width;
  if (kept_height <= 0 || kept_height > height) kept_height = height;
  if (!(threshold > 0.0)) {
    // Nothing is cleared, so every estimate is its own sample: the inverse
    // of the whole transform is within 1.1e-11 of the sample - 128 (the
    // table's basis is orthonormal to within 2.8e-15 per entry of B^T B,
    // times 16 x 128 twice) and the exact path's rounding adds at most
    // 1.0e-9 (restore_screen.cpp), so sample + 0.5 + that truncates to the
    // sample; and the mean of 256 equal estimates is the sample again. The
    // plane stays as it is; the shifts are still reported one by one.
    if (exact_blocks != nullptr) *exact_blocks = 0;
    for (int shift = 1; shift <= 256; ++shift)
      report_progress(state, static_cast<float>(shift) * progress_share / 256.0f + progress_start);
    return;
  }
  constexpr int margin = denoise_margin;
  const int work_stride = width + 2 * margin;
  // Blocks per row at the widest shift, 16 row-pass coefficients each.
  const int max_blocks_x = (width + 15 + 15) / 16;

  const std::vector<uint8_t> work = margin_work_copy(plane, width, height);
  const DenoisePlane p{work.data(), work_stride, width, height, kept_width, kept_height, 16 * max_blocks_x,
                       threshold};

  // One worker per thread, each with its own accumulator. The first must
  // exist; the others only as far as the decode's spare memory goes, and
  // when memory runs short for more, fewer threads run. A unit of work is
  // one horizontal shift with its sixteen vertical ones, so each row pass
  // is computed once.
  const uint64_t worker_bytes =
      uint64_t(work.size()) * sizeof(uint16_t) + uint64_t(16) * uint64_t(p.row_stride) * sizeof(double);
  constexpr int units = denoise_units;
  const int threads = denoise_workers(thread_count, state.spare_memory, worker_bytes);
  std::vector<DenoiseWorker> workers;
  try {
    workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i) {
      DenoiseWorker w;
      try {
        w.sum.assign(work.size(), 0);
        w.window.resize(size_t(16) * size_t(p.row_stride));
      } catch (...) {
        if (i == 0) throw;
        break;
      }
      workers.push_back(std::move(w));
    }
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  } catch (const std::length_error&) {
    throw Error(Status::out_of_memory);
  }

  const DctKernel dct;
  const ScreenKernel screen;
  std::atomic<int> next_unit{0};
  std::mutex progress_lock;
  int shifts_done = 0;
  bool stopped = false;  // under progress_lock
  run_workers(int(workers.size()), [&](int index) {
    DenoiseWorker& worker = workers[size_t(index)];
    for (int unit = next_unit++; unit < units; unit = next_unit++) {
      denoise_shift_column(p, screen, dct, -15 + unit, worker);
      // One progress line per shift done, counted under the lock, so the
      // lines and their percentages come out as in a single-threaded run.
      // A stop answer ends the other workers' loops too, and they report
      // no more.
      const std::lock_guard<std::mutex> hold(progress_lock);
      if (stopped) return;
      for (int s = 0; s < 16; ++s) {
        ++shifts_done;
        try {
          report_progress(state, static_cast<float>(shifts_done) * progress_share / 256.0f + progress_start);
        } catch (...) {
          stopped = true;
          next_unit = units;
          throw;
        }
      }
    }
  });
  if (exact_blocks != nullptr) {
    *exact_blocks = 0;
    for (const DenoiseWorker& w : workers) *exact_blocks += w.exact_blocks;
  }

  // Rounded mean of the 256 estimates of every sample; the workers' sums
  // together hold at most 256 x 255.
  for (int y = 0; y < kept_height; ++y)
    for (int x = 0; x < kept_width; ++x) {
      const size_t at = size_t(y + margin) * work_stride + size_t(x + margin);
      int32_t total = 0;
      for (const DenoiseWorker& w : workers) total += w.sum[at];
      plane[size_t(y) * width + x] = static_cast<uint8_t>((total + 128) >> 8);
    }
}

namespace {

// The two halves of restore_planes, each on its own planes.
void restore_luma(CodecState& state, int32_t filter_qindex) {
  const int q = filter_qindex;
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
  if (q > 29) {
    // The luma threshold is used in whole units.
    const double strength = static_cast<int32_t>(luma_strength[q - 30]);
    denoise_shifted_16x16(state.plane_y, state.luma_width, state.luma_height, strength, state,
                          static_cast<float>(state.progress_luma_share), static_cast<float>(state.restore_share_y),
                          state.threads, nullptr, state.width, state.height);
  }
}

void restore_chroma(CodecState& state) {
  const int c = state.chroma_qindex >> 1;
  for (int r = 0; r < state.chroma_height; r += 8) {
    for (int x = 0; x < state.chroma_width; x += 8) {
      if (x > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 0);
      if (r > 0) smooth_chroma_step_edge(state.plane_cb, state.plane_cr, state.chroma_width, c, r, x, 1);
    }
  }
  if (state.grayscale == 0 && state.chroma_qindex > 37) {
    const double strength = restore_chroma_strength[state.chroma_qindex - 38];
    const int32_t cr_start = state.progress_luma_share + state.restore_share_y;
    // The part of a chroma plane that the output reads (the image's samples).
    const int kept_width = state.full_chroma == 1 ? state.width : (state.width + 1) / 2;
    const int kept_height = state.full_chroma == 1 ? state.height : (state.height + 1) / 2;
    denoise_shifted_16x16(state.plane_cr, state.chroma_width, state.chroma_height, strength, state,
                          static_cast<float>(cr_start), static_cast<float>(state.restore_share_cr), state.threads,
                          nullptr, kept_width, kept_height);
    denoise_shifted_16x16(state.plane_cb, state.chroma_width, state.chroma_height, strength, state,
                          static_cast<float>(cr_start + state.restore_share_cr),
                          static_cast<float>(state.restore_share_cb), state.threads, nullptr, kept_width,
                          kept_height);
  }
}

}  // namespace

void restore_planes(CodecState& state, int32_t filter_qindex) {
  // The step smoothing reports nothing, so the progress comes out as the
  // luma shifts, then the Cr and the Cb shifts, whichever plane is smoothed
  // first.
  restore_luma(state, filter_qindex);
  restore_chroma(state);
  report_progress(state, 100.0f);
}

}  // namespace rux
