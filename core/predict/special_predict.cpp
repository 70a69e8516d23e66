#include "core/predict/special_predict.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <atomic>
#include <cstddef>
#include <thread>
#include <type_traits>

#include "core/numeric/extended.h"
#include "core/predict/chroma_predict.h"
#include "core/predict/gram_update.h"

namespace rux {

namespace {

// A template of neighbour offsets relative to the top-left sample of a block:
// the left column from the bottom up, then the top row from left to right.
struct NeighbourTemplate {
  int n;
  int8_t dx[max_template];
  int8_t dy[max_template];
  int min_dx, max_dx, min_dy, max_dy;
};

constexpr NeighbourTemplate make_template(int left_count, int top_count) {
  NeighbourTemplate t{};
  t.n = left_count + top_count;
  int k = 0;
  for (int d = left_count - 1; d >= 0; --d, ++k) {
    t.dx[k] = -1;
    t.dy[k] = static_cast<int8_t>(d);
  }
  for (int d = 0; d < top_count; ++d, ++k) {
    t.dx[k] = static_cast<int8_t>(d);
    t.dy[k] = -1;
  }
  t.min_dx = -1;
  t.max_dx = top_count - 1;
  t.min_dy = -1;
  t.max_dy = left_count - 1;
  return t;
}

constexpr NeighbourTemplate special_template_8x8 = make_template(8, 11);
constexpr NeighbourTemplate special_template_8x8_short = make_template(8, 8);
constexpr NeighbourTemplate special_template_4x4 = make_template(4, 7);
constexpr NeighbourTemplate special_template_4x4_short = make_template(4, 4);
constexpr NeighbourTemplate special_template_4x4_first = make_template(3, 3);

// How far the training window reaches from the target, per block size.
constexpr int reach_8x8 = 17;
constexpr int reach_4x4 = 12;
// An origin lies at most `reach` lines above the target, and its template's
// top row one line above the origin.
static_assert(reach_8x8 + 1 <= luma_prediction_reach_above && reach_4x4 + 1 <= luma_prediction_reach_above);

struct LumaView {
  const uint8_t* p;  // plane_y
  const uint8_t* d;  // luma_done_map
  int w;
  int h;
  int32_t at(int i, int j) const { return p[j * w + i]; }
  bool done(int i, int j) const { return d[j * w + i] != 0; }
};

// One multiply-accumulate step of the normal equations: the product and the
// sum in extended precision, the result stored as a double.
inline void accumulate(double& m, double a, double b) { m = extended_mac(m, a, b); }

using NormalMatrix = double[max_template][max_template + 1];

// Gaussian elimination with partial pivoting on the n x (n + 1) normal
// matrix, then back substitution. The entries below the diagonal of a
// finished column are never read again, so they are not updated. N is n
// when it is known at compile time (the special templates), 0 otherwise;
// the operations are the same either way.
template <int N>
bool eliminate_n(NormalMatrix& m, int n_at_run_time, double* result) {
  const int n = N > 0 ? N : n_at_run_time;
  for (int i = 0; i < n; ++i) {
    int pivot = i;
    double largest = std::fabs(m[i][i]);
    for (int j = i + 1; j < n; ++j) {
      const double magnitude = std::fabs(m[j][i]);
      if (magnitude > largest) {
        largest = magnitude;
        pivot = j;
      }
    }
    if (pivot != i) {
      for (int c = i; c <= n; ++c) {
        const double t = m[i][c];
        m[i][c] = m[pivot][c];
        m[pivot][c] = t;
      }
    }
    if (std::fabs(m[i][i]) <= 1e-10) return false;
    const Extended diagonal = m[i][i];
    // Two rows a pass, sharing each value of the pivot row: with the native
    // extended type that value is loaded once for both (the x87 unit's
    // stack then holds it and both factors), which keeps the unit busier
    // than a row at a time. Each entry is still its own operation.
    int k = i + 1;
    for (; k + 1 < n; k += 2) {
      const Extended f = Extended(m[k][i]) / diagonal;
      const Extended g = Extended(m[k + 1][i]) / diagonal;
      for (int j = i + 1; j <= n; ++j) {
        const double pivot_value = m[i][j];
        m[k][j] = extended_subtract_product(m[k][j], f, pivot_value);
        m[k + 1][j] = extended_subtract_product(m[k + 1][j], g, pivot_value);
      }
    }
    if (k < n) {
      const Extended f = Extended(m[k][i]) / diagonal;
      for (int j = i + 1; j <= n; ++j) {
        m[k][j] = extended_subtract_product(m[k][j], f, m[i][j]);
      }
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    const Extended xi = Extended(m[i][n]) / Extended(m[i][i]);
    result[i] = static_cast<double>(xi);
    for (int j = 0; j < i; ++j) {
      m[j][n] = extended_subtract_product(m[j][n], xi, m[j][i]);
    }
  }
  return true;
}

bool eliminate(NormalMatrix& m, int n, double* result) {
  switch (n) {
    case 19: return eliminate_n<19>(m, n, result);
    case 16: return eliminate_n<16>(m, n, result);
    case 11: return eliminate_n<11>(m, n, result);
    case 8: return eliminate_n<8>(m, n, result);
    case 6: return eliminate_n<6>(m, n, result);
    default: return eliminate_n<0>(m, n, result);
  }
}

// Applies fitted weights to the block's own template neighbours.
int32_t apply_weights(const LumaView& v, const NeighbourTemplate& tp, int x, int y, const double* weight) {
  Extended sum = 0;
  for (int k = 0; k < tp.n; ++k) {
    sum += Extended(v.at(x + tp.dx[k], y + tp.dy[k])) * Extended(weight[k]);
  }
  sum += Extended(0.5);
  const double value = std::floor(static_cast<double>(sum));
  if (value < 0) return 0;
  if (value > 255) return 255;
  // A NaN (weights that overflowed) fails both tests; converting it to an
  // integer is undefined (x86 gives INT32_MIN, ARM 0, WebAssembly traps), so
  // it takes the x86 value explicitly.
  if (value != value) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The done map of a block's window as one bit mask per row (collect_origins
// fills it): bit b of rows[j] for the sample at (first_column + b,
// first_row + j), clear outside the plane.
struct DoneWindow {
  static constexpr int max_rows = 2 * 17 + 8 + 1;  // the 8x8 window: reach 17, left column of 8
  uint64_t rows[max_rows];
  int first_row;
  int first_column;
  // Whether the width x height box at (i, j), which lies inside the window,
  // is all done.
  bool box_done(int i, int j, int width, int height) const {
    const uint64_t bits = (uint64_t{1} << width) - 1;
    const int b = i - first_column;
    for (int r = j - first_row; r < j - first_row + height; ++r)
      if (((rows[r] >> b) & bits) != bits) return false;
    return true;
  }
};

// Collects, in training order, the virtual block origins (t - c, h - r) whose
// template box lies inside the plane and whose template samples are all
// reconstructed. These depend on the block, not on the sample: the training
// window moves with the target, and the template moves with it.
//
// A template is a left column of left_count samples and a top row of
// top_count (make_template), so an origin's samples are all reconstructed
// when the column at ox - 1 is done on rows oy .. oy + left_count - 1 and the
// row oy - 1 on columns ox .. ox + top_count - 1. The done map of the window
// is read once into one bit mask per row (bit b for column x - reach - 1 + b,
// cells outside the plane clear, which the box test rules out anyway), and
// each origin is two mask tests instead of a look-up per template sample.
int collect_origins(const LumaView& v, const NeighbourTemplate& tp, int x, int y, int reach, int32_t* positions,
                    DoneWindow& window) {
  const int left_count = tp.max_dy + 1;
  const int top_count = tp.max_dx + 1;
  const int first_column = x - reach - 1;
  const int first_row = y - reach - 1;
  static_assert(2 * 17 + 11 + 1 <= 64, "a window row fits one mask");
  uint64_t* done_rows = window.rows;
  window.first_row = first_row;
  window.first_column = first_column;
  const int rows = 2 * reach + left_count + 1;
  const int col_lo = first_column < 0 ? 0 : first_column;
  const int col_end = std::min(x + reach + top_count, v.w);
  for (int j = 0; j < rows; ++j) {
    const int row = first_row + j;
    uint64_t mask = 0;
    if (row >= 0 && row < v.h) {
      const uint8_t* d = v.d + row * v.w;
      for (int i = col_lo; i < col_end; ++i) mask |= uint64_t(d[i] != 0) << (i - first_column);
    }
    done_rows[j] = mask;
  }
  const uint64_t top_bits = (uint64_t{1} << top_count) - 1;
  int count = 0;
  auto consider = [&](int ox, int oy) {
    if (ox + tp.min_dx < 0 || ox + tp.max_dx >= v.w || oy + tp.min_dy < 0 || oy + tp.max_dy >= v.h) return;
    const int j = oy - first_row;  // the origin's own row; its top row is j - 1
    const int b = ox - first_column;
    if (((done_rows[j - 1] >> b) & top_bits) != top_bits) return;
    for (int d = 0; d < left_count; ++d)
      if (((done_rows[j + d] >> (b - 1)) & 1) == 0) return;
    positions[2 * count] = ox;
    positions[2 * count + 1] = oy;
    ++count;
  };
  for (int oy = y - reach; oy < y; ++oy)
    for (int ox = x - reach; ox <= x + reach; ++ox) consider(ox, oy);
  for (int oy = y; oy <= y + reach; ++oy)
    for (int ox = x - reach; ox < x; ++ox) consider(ox, oy);
  return count;
}

// Template rows of the 8x8 fit are padded with zeros to whole groups of 8
// (core/predict/gram_update.h).
constexpr int row_stride = gram_row_stride;

// Exact integer dot products of G byte-valued sequences (`columns`, one
// every column_stride entries) with one more (`b`), in one pass over b, so
// that b is read once for the G of them rather than once for each.
template <int G>
inline void dot_products(const int16_t* columns, const int16_t* b, int count, int32_t* sums) {
  static_assert(G >= 1 && G <= 4);
  const int16_t* c0 = columns;
  const int16_t* c1 = columns + (G > 1 ? 1 : 0) * column_stride;
  const int16_t* c2 = columns + (G > 2 ? 2 : 0) * column_stride;
  const int16_t* c3 = columns + (G > 3 ? 3 : 0) * column_stride;
  int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int o = 0; o < count; ++o) {
    const int32_t t = b[o];
    s0 += int32_t{c0[o]} * t;
    if constexpr (G > 1) s1 += int32_t{c1[o]} * t;
    if constexpr (G > 2) s2 += int32_t{c2[o]} * t;
    if constexpr (G > 3) s3 += int32_t{c3[o]} * t;
  }
  sums[0] = s0;
  if constexpr (G > 1) sums[1] = s1;
  if constexpr (G > 2) sums[2] = s2;
  if constexpr (G > 3) sums[3] = s3;
}

// The N dot products of the template columns with the targets, four
// columns a pass (the sums are exact integers, so how they are grouped does
// not matter).
template <int N>
inline void right_hand_side(const int16_t* columns, const int16_t* targets, int count, int32_t* sums) {
  constexpr int group = 4;
  int i = 0;
  for (; i + group <= N; i += group) dot_products<group>(columns + i * column_stride, targets, count, sums + i);
  if constexpr (N % group != 0) dot_products<N % group>(columns + i * column_stride, targets, count, sums + i);
}

// The 8x8 fit is unweighted and its data are bytes: every product and every
// partial sum of the normal equations is an integer below 2^31, exact in a
// double, so the normal equations are formed in integers and the order of
// their sums is free. Each sample's matrix is reached from the one before by
// the rows whose use changed, from the sum of all usable rows by the rows the
// sample leaves out, or from nothing by the rows it takes, whichever is
// least work. The right-hand side is a dot product of each template column
// with the sample's targets, which are 0 for the rows it leaves out.
//
// Samples [first, end) of the block, in order, with one worker's scratch;
// rows, columns and positions hold the block's training rows. Since every
// route gives the same exact matrix, a range may start anywhere: the
// samples split into ranges that run side by side with the same results.
// `shared_all`, when given, is the sum of all usable rows, formed once for
// the ranges of a block (else a range forms it when it first needs it).
//
// The rows split into steady ones, whose targets are reconstructed for every
// sample of the block (the 8x8 box of targets is done), and varying ones: a
// steady row is taken by every sample, so only the varying rows are looked
// up in the done map, can change their use, or be left out. The steady rows
// come first (rows 0 .. steady_count - 1; the order of the rows changes no
// sum). An origin's box of targets (ox .. ox + 7, oy .. oy + 7) lies inside
// its template box (the 8x8 templates' top rows span columns ox .. ox + 7 or
// ox + 10, their left columns rows oy .. oy + 7), which collect_origins keeps
// inside the plane, so the box test reads the same done map as the look-ups
// it saves.

template <int N>
void fit_8x8_range(const LumaView& v, const NeighbourTemplate& tp, const LeastSquaresWork& work,
                   LeastSquaresScratch& scratch, int count, int steady_count, int x, int y, int first,
                   int end, int32_t fallback, int32_t* out, double* last_fit, const int32_t* shared_all = nullptr) {
  static_assert(N <= row_stride);
  const int32_t* offsets = work.offsets.data();
  const int16_t* rows = work.rows.data();
  const int16_t* columns = work.columns.data();
  int16_t* row_targets = scratch.targets.data();
  int32_t* changes = scratch.changes.data();
  uint8_t* taken_now = scratch.taken_now.data();
  uint8_t* taken_before = scratch.taken_before.data();
  int32_t gram[N * row_stride];
  int32_t own_all[N * row_stride];
  const int32_t* gram_all = shared_all;
  bool have_before = false;
  for (int o = 0; o < steady_count; ++o) {
    taken_now[o] = 1;
    taken_before[o] = 1;
  }
  for (int s = first; s < end; ++s) {
    const int r = s / 8;
    const int c = s % 8;
    const uint8_t* done = v.d + r * v.w + c;
    const uint8_t* plane = v.p + r * v.w + c;
    // The steady rows' targets for the eight samples of a row of the block,
    // read at its first sample: eight neighbouring samples of the row's box
    // of targets, all of them coded.
    if (s == first || c == 0) gather_row_targets(v.p + r * v.w, offsets, steady_count, row_targets, column_stride);
    int16_t* targets = row_targets + c * column_stride;
    // Which varying rows the sample takes, their targets (read only where
    // coded, 0 where left out), and the rows whose use changed since the
    // sample before (all of them for the first).
    int taken = steady_count;
    int changed = 0;
    for (int o = steady_count; o < count; ++o) {
      const int32_t at = offsets[o];
      const uint8_t use = done[at] != 0;
      taken_now[o] = use;
      targets[o] = static_cast<int16_t>(use ? plane[at] : 0);
      taken += use;
      changes[changed] = o;
      changed += use != taken_before[o];
    }
    if (!have_before) changed = count;
    int32_t& sample = out[s];
    if (taken == 0) {
      sample = fallback;
      continue;
    }
    const int left_out = count - taken;
    // The rows to add and to take away are listed (in `changes`, which is
    // free once read), then summed in batches (update_gram).
    if (changed <= left_out && changed <= taken) {
      // Rows now taken to the front, rows now left out to the back.
      int added = 0;
      for (int e = 0, back = changed; e < back;) {
        const int o = changes[e];
        if (taken_now[o]) {
          ++added;
          ++e;
        } else {
          changes[e] = changes[--back];
          changes[back] = o;
        }
      }
      update_gram(gram, N, rows, changes, added, false);
      update_gram(gram, N, rows, changes + added, changed - added, true);
    } else if (left_out < taken) {
      if (gram_all == nullptr) {
        for (int i = 0; i < N * row_stride; ++i) own_all[i] = 0;
        update_gram(own_all, N, rows, nullptr, count, false);
        gram_all = own_all;
      }
      for (int i = 0; i < N * row_stride; ++i) gram[i] = gram_all[i];
      int listed = 0;
      for (int o = steady_count; o < count; ++o) {
        changes[listed] = o;
        listed += !taken_now[o];
      }
      update_gram(gram, N, rows, changes, listed, true);
    } else {
      for (int i = 0; i < N * row_stride; ++i) gram[i] = 0;
      int listed = 0;
      for (int o = 0; o < count; ++o) {
        changes[listed] = o;
        listed += taken_now[o];
      }
      update_gram(gram, N, rows, changes, listed, false);
    }
    std::swap(taken_now, taken_before);
    have_before = true;
    int32_t rhs[N];
    right_hand_side<N>(columns, targets, count, rhs);
    // The upper part converted row by row (whole vectors of integers), each
    // value stored to its mirror place too: read down a column of gram
    // instead, the conversions go one by one.
    NormalMatrix m;
    for (int i = 0; i < N; ++i) {
      for (int j = i; j < N; ++j) m[i][j] = gram[i * row_stride + j];
      for (int j = i + 1; j < N; ++j) m[j][i] = m[i][j];
      m[i][N] = rhs[i];
    }
    double weight[max_template];
    const bool solved = eliminate_n<N>(m, N, weight);
    sample = solved ? apply_weights(v, tp, x, y, weight) : fallback;
    // The last sample's weights stay in the work for inspection.
    if (solved && s == 63)
      for (int k = 0; k < N; ++k) last_fit[k] = weight[k];
  }
}

// Ranges of the 8x8 fit run side by side: each is one row of the block.
constexpr int ranges_8x8 = 8;

// The pool the block's fits share out among, with a scratch for each range
// of the 8x8 fit; null when the work has no pool of more than one thread.
WorkerPool* pool_of(LeastSquaresWork& work) {
  if (work.pool == nullptr || work.pool->size() <= 1) return nullptr;
  if (work.scratch.size() < size_t(ranges_8x8)) work.scratch.resize(size_t(ranges_8x8));
  return work.pool;
}

// The training rows of origins [begin, end) of an 8x8 block, as rows and by
// template entry, and (when `sum` is given) the sum of their rows.
template <int N>
void form_training_rows(const LumaView& v, const NeighbourTemplate& tp, const int32_t* positions, int32_t* offsets,
                        int16_t* rows, int16_t* columns, int begin, int end, int32_t* sum) {
  // The template is the left column from the bottom up, then the top row
  // (make_template): read through one pointer to the origin.
  const int left_count = tp.max_dy + 1;
  for (int o = begin; o < end; ++o) {
    const int ox = positions[2 * o];
    const int oy = positions[2 * o + 1];
    const int offset = oy * v.w + ox;
    offsets[o] = offset;
    const uint8_t* origin = v.p + offset;
    int16_t* row = rows + o * row_stride;
    for (int k = 0; k < left_count; ++k) row[k] = origin[(left_count - 1 - k) * v.w - 1];
    for (int k = left_count; k < N; ++k) row[k] = origin[k - left_count - v.w];
    for (int k = N; k < row_stride; ++k) row[k] = 0;
    for (int k = 0; k < N; ++k) columns[k * column_stride + o] = row[k];
  }
  if (sum == nullptr) return;
  for (int i = 0; i < N * row_stride; ++i) sum[i] = 0;
  update_gram(sum, N, rows + begin * row_stride, nullptr, end - begin, false);
}

template <int N>
void predict_special_8x8_samples(const LumaView& v, const NeighbourTemplate& tp, LeastSquaresWork& work, int x,
                                 int y, int32_t fallback, int32_t* out) {
  int32_t* positions = work.positions.data();
  int16_t* rows = work.rows.data();
  int16_t* columns = work.columns.data();
  DoneWindow window;
  const int count = collect_origins(v, tp, x, y, reach_8x8, positions, window);
  // The steady origins to the front, each class in its order of collection.
  int32_t varying[2 * max_training_8x8];
  int steady_count = 0, varying_count = 0;
  for (int o = 0; o < count; ++o) {
    const int32_t ox = positions[2 * o], oy = positions[2 * o + 1];
    int32_t* to = window.box_done(ox, oy, 8, 8) ? positions + 2 * steady_count++ : varying + 2 * varying_count++;
    to[0] = ox;
    to[1] = oy;
  }
  std::copy(varying, varying + 2 * varying_count, positions + 2 * steady_count);
  WorkerPool* pool = pool_of(work);
  if (pool == nullptr) {
    form_training_rows<N>(v, tp, positions, work.offsets.data(), rows, columns, 0, count, nullptr);
    fit_8x8_range<N>(v, tp, work, work.scratch[0], count, steady_count, x, y, 0, 64, fallback, out, work.fitted);
    return;
  }
  // With workers, the rows are formed in pieces side by side, each piece
  // with the sum of its rows; the ranges then start from the sum of all
  // usable rows (the pieces' sums added: exact integers, in any order),
  // formed once rather than by each range.
  int32_t piece_sums[ranges_8x8][N * row_stride];
  run_parallel(pool, ranges_8x8, [&](int32_t piece) {
    form_training_rows<N>(v, tp, positions, work.offsets.data(), rows, columns, count * piece / ranges_8x8,
                          count * (piece + 1) / ranges_8x8, piece_sums[piece]);
  });
  int32_t gram_all[N * row_stride];
  for (int i = 0; i < N * row_stride; ++i) {
    int32_t total = 0;
    for (int piece = 0; piece < ranges_8x8; ++piece) total += piece_sums[piece][i];
    gram_all[i] = total;
  }
  run_parallel(pool, ranges_8x8, [&](int32_t range) {
    fit_8x8_range<N>(v, tp, work, work.scratch[size_t(range)], count, steady_count, x, y, 8 * range, 8 * range + 8,
                     fallback, out, work.fitted, gram_all);
  });
}

// The training rows of a 4x4 block for one template: origins, training
// weights, rows as doubles and weighted rows.
struct TrainingRows {
  int32_t* positions;
  double* matrix;
  double* weighted;
  double* weights;
};

TrainingRows main_rows(LeastSquaresWork& work) {
  return {work.positions.data(), work.matrix.data(), work.weighted.data(), work.weights.data()};
}
TrainingRows first_sample_rows(LeastSquaresWork& work) {
  return {work.first_positions.data(), work.first_matrix.data(), work.first_weighted.data(),
          work.first_weights.data()};
}

// A sample (an integer from 0 to 255) times a training weight, as the rules
// form it: the product in extended precision, rounded to double. The exact
// product of an 8-bit integer and a double has at most 8 + 53 = 61
// significant bits, which the 64-bit extended significand holds, so the
// extended product is exact and its rounding to double is the one rounding
// of the plain double product.
inline double weighted_sample(int32_t a, double w) { return static_cast<double>(a) * w; }

// Usable origins of a 4x4 block for one template: their training weights,
// rows as doubles and weighted rows, all of which depend on the block only.
int prepare_rows_4x4(const LumaView& v, const NeighbourTemplate& tp, const TrainingRows& rows, int x, int y) {
  int32_t* positions = rows.positions;
  DoneWindow window;
  const int count = collect_origins(v, tp, x, y, reach_4x4, positions, window);
  const int n = tp.n;
  for (int o = 0; o < count; ++o) {
    const int ox = positions[2 * o];
    const int oy = positions[2 * o + 1];
    const int dx = x - ox;
    const int dy = y - oy;
    const double w = distance_weight_4x4[dx * dx + dy * dy];
    rows.weights[o] = w;
    for (int k = 0; k < n; ++k) {
      const int32_t a = v.at(ox + tp.dx[k], oy + tp.dy[k]);
      rows.matrix[o * n + k] = a;
      rows.weighted[o * n + k] = weighted_sample(a, w);
    }
  }
  return count;
}

constexpr int max_template_4x4 = 11;

// dst[k] = dst[k] + factor * src[k] for k < K, each product and sum in
// extended precision and stored as a double (extended_mac).
//
// With the native extended type, the factor with four src entries goes
// through the x87 unit in one asm block: the compiler, left to itself, keeps
// the factor converted to 80 bits and spills it, or stores each result through
// one stack slot to pack pairs of them, and both cost several times the
// arithmetic. The instructions are those the compiler emits for extended_mac
// (load, multiply, add the double, store rounded to double); the product is
// src * factor, which is factor * src (multiplication commutes), so the
// results are the same bits.
template <int K>
inline void scaled_add(double* dst, const double* src, const double& factor) {
#if RUX_NATIVE_EXTENDED
  constexpr int whole = K - K % 4;
  for (int j = 0; j < whole; j += 4) {
    asm("fldl %4\n\t"
        "fldl %5\n\t"
        "fmul %%st(1), %%st\n\t"
        "faddl %0\n\t"
        "fstpl %0\n\t"
        "fldl %6\n\t"
        "fmul %%st(1), %%st\n\t"
        "faddl %1\n\t"
        "fstpl %1\n\t"
        "fldl %7\n\t"
        "fmul %%st(1), %%st\n\t"
        "faddl %2\n\t"
        "fstpl %2\n\t"
        "fldl %8\n\t"
        "fmulp %%st, %%st(1)\n\t"
        "faddl %3\n\t"
        "fstpl %3"
        : "+m"(dst[j]), "+m"(dst[j + 1]), "+m"(dst[j + 2]), "+m"(dst[j + 3])
        : "m"(factor), "m"(src[j]), "m"(src[j + 1]), "m"(src[j + 2]), "m"(src[j + 3])
        : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  }
  for (int j = whole; j < K; ++j) {
    asm("fldl %1\n\t"
        "fmull %2\n\t"
        "faddl %0\n\t"
        "fstpl %0"
        : "+m"(dst[j])
        : "m"(factor), "m"(src[j])
        : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  }
#else
  for (int j = 0; j < K; ++j) dst[j] = extended_mac(dst[j], factor, src[j]);
#endif
}

// Adds one training row to rows [I0, I1) (all of them by default) of the
// n x n part of the weighted normal equations (row stride `stride`), in
// extended precision, stored as doubles. Every entry is its own sum, so the
// entries may be visited in any order, and the rows summed apart. The range
// is a template argument: a run-time range cost the one-thread fits 5%.
template <int N, int I0 = 0, int I1 = N>
inline void accumulate_row(double* m, int stride, const double* row, const double* wrow) {
  for (int i = I0; i < I1; ++i) scaled_add<N>(m + i * stride, wrow, row[i]);
}

// Samples [first_sample, end_sample) of a 4x4 block, one template. The 4x4
// fit is weighted, so its sums must run in training order; samples that have
// taken the same rows so far have equal running sums, which are formed once.
// N is the template's size (tp.n).
//
// On one thread, the samples share their running sums for as long as they
// take the same rows (see below). With workers, every sample takes all rows
// before the first one whose target it lacks; that prefix is summed once, in
// order, as the pool's first task (index 0, taken before any other and never
// waiting itself), and each sample is a later task, which waits for its
// prefix to be published and continues from the point where it first
// differs. `extra`, when given, is one more unit (the first sample's fit with
// its own template and rows).
template <int N, class Extra = std::nullptr_t>
void predict_special_4x4_samples(const LumaView& v, const NeighbourTemplate& tp, LeastSquaresWork& work,
                                 const TrainingRows& training, int x, int y, int first_sample, int end_sample,
                                 int32_t fallback, int32_t* out, Extra&& extra = nullptr) {
  constexpr int n = N;
  constexpr bool has_extra = !std::is_same_v<std::decay_t<Extra>, std::nullptr_t>;
  const int count = prepare_rows_4x4(v, tp, training, x, y);
  const int32_t* positions = training.positions;
  const double* a = training.matrix;
  const double* aw = training.weighted;
  const double* weights = training.weights;
  auto target_done = [&](int o, int r, int c) { return v.done(positions[2 * o] + c, positions[2 * o + 1] + r); };

  const int samples = end_sample - first_sample;
  // Each sample's fit reads the block's rows and prefixes and writes only its
  // own prediction, so the samples may run side by side.
  WorkerPool* pool = samples > 1 ? pool_of(work) : nullptr;
  // With workers: where each sample first lacks a target, and the samples in
  // that order.
  int diverge[16];
  int order[16];
  for (int s = first_sample, sorted = 0; pool != nullptr && s < end_sample; ++s) {
    int o = 0;
    while (o < count && target_done(o, s / 4, s % 4)) ++o;
    diverge[s] = o;
    int k = sorted++;
    while (k > 0 && diverge[order[k - 1]] > o) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = s;
  }
  double prefix[16][max_template_4x4 * max_template_4x4];
  // Prefixes published, in the order of `order`: rows [0, half) of the
  // matrices by one task, rows [half, n) by another (every entry is its own
  // sum, so the two halves run side by side).
  constexpr int half = N / 2;
  std::atomic<int> ready[2] = {0, 0};
  auto form_prefixes = [&](int part) {
    const int i0 = part == 0 ? 0 : half;
    const int i1 = part == 0 ? half : n;
    double run[max_template_4x4 * max_template_4x4] = {};
    int done_rows = 0;
    for (int k = 0; k < samples; ++k) {
      const int s = order[k];
      for (; done_rows < diverge[s]; ++done_rows) {
        if (part == 0) {
          accumulate_row<N, 0, half>(run, n, a + done_rows * n, aw + done_rows * n);
        } else {
          accumulate_row<N, half, N>(run, n, a + done_rows * n, aw + done_rows * n);
        }
      }
      for (int i = i0 * n; i < i1 * n; ++i) prefix[s][i] = run[i];
      ready[part].store(k + 1, std::memory_order_release);
    }
  };

  // Solves sample s's normal equations and predicts it.
  auto solve_sample = [&](int s, NormalMatrix& m) {
    double weight[max_template];
    const bool solved = eliminate_n<N>(m, n, weight);
    out[s] = solved ? apply_weights(v, tp, x, y, weight) : fallback;
    // The last sample's weights stay in the work for inspection.
    if (solved && s == 15)
      for (int k = 0; k < n; ++k) work.fitted[k] = weight[k];
  };
  auto fit_sample = [&](int s) {
    const int r = s / 4;
    const int c = s % 4;
    NormalMatrix m;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) m[i][j] = prefix[s][i * n + j];
    }
    double rhs[max_template_4x4] = {};
    int taken = 0;
    for (int o = 0; o < count; ++o) {
      const int t = positions[2 * o] + c;
      const int h = positions[2 * o + 1] + r;
      if (o >= diverge[s]) {
        if (!v.done(t, h)) continue;
        accumulate_row<N>(&m[0][0], max_template + 1, a + o * n, aw + o * n);
      }
      ++taken;
      // The weighted target, rounded to double as the rules store it.
      const double b = weighted_sample(v.at(t, h), weights[o]);
      scaled_add<N>(rhs, a + o * n, b);
    }
    for (int i = 0; i < n; ++i) m[i][n] = rhs[i];
    if (taken == 0) {
      out[s] = fallback;
      return;
    }
    solve_sample(s, m);
  };
  if (pool == nullptr) {
    if constexpr (has_extra) extra();
    // On one thread, the right-hand sides of all samples are summed in one
    // pass over the rows. Each entry is its own chain of roundings, still
    // summed in training order, but one sample's eleven chains alone would
    // wait on each other's latency row after row; the samples' chains side
    // by side keep the unit busy.
    uint8_t taken[16][max_training_4x4];
    double rhs[16][max_template_4x4] = {};
    int taken_count[16] = {};
    for (int o = 0; o < count; ++o) {
      const double* row = a + o * n;
      const double w = weights[o];
      const uint8_t* done = v.d + positions[2 * o + 1] * v.w + positions[2 * o];
      const uint8_t* plane = v.p + positions[2 * o + 1] * v.w + positions[2 * o];
      for (int s = first_sample; s < end_sample; ++s) {
        const int at = (s / 4) * v.w + s % 4;
        const uint8_t use = done[at] != 0;
        taken[s][o] = use;
        if (!use) continue;
        ++taken_count[s];
        // The weighted target, rounded to double as the rules store it.
        const double b = weighted_sample(plane[at], w);
        scaled_add<N>(rhs[s], row, b);
      }
    }
    // The samples' matrices: samples that have taken the same rows so far
    // have the same running sums, so they share one; where they part at a
    // row (some take it, some do not), those that skip it continue from a
    // copy. Each sample's sums still run over its own rows, in training
    // order, and every entry is the same chain of roundings as alone.
    // The running sums are n x n (row stride n), so that the copies on the
    // way down stay small.
    using Running = double[N * N];
    auto finish = [&](int s, const Running& run) {
      if (taken_count[s] == 0) {
        out[s] = fallback;
        return;
      }
      NormalMatrix m;
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) m[i][j] = run[i * n + j];
        m[i][n] = rhs[s][i];
      }
      solve_sample(s, m);
    };
    auto descend = [&](auto& self, int o, int* group, int size, Running& run) -> void {
      for (; o < count && size > 1; ++o) {
        int takers = 0;
        for (int g = 0; g < size; ++g) takers += taken[group[g]][o];
        if (takers == 0) continue;
        if (takers < size) {
          int skipping[16];
          int kept = 0;
          int skipped = 0;
          for (int g = 0; g < size; ++g) {
            if (taken[group[g]][o]) {
              group[kept++] = group[g];
            } else {
              skipping[skipped++] = group[g];
            }
          }
          Running copy;
          for (int i = 0; i < n * n; ++i) copy[i] = run[i];
          self(self, o + 1, skipping, skipped, copy);
          size = kept;
        }
        accumulate_row<N>(run, n, a + o * n, aw + o * n);
      }
      if (size == 1) {
        const uint8_t* use = taken[group[0]];
        for (; o < count; ++o)
          if (use[o]) accumulate_row<N>(run, n, a + o * n, aw + o * n);
      }
      for (int g = 0; g < size; ++g) finish(group[g], run);
    };
    int group[16];
    for (int s = first_sample; s < end_sample; ++s) group[s - first_sample] = s;
    Running run = {};
    descend(descend, 0, group, samples, run);
    return;
  }
  // Tasks 0 and 1 form the prefixes while the others take the samples (and
  // the extra fit), each waiting for its prefix. The pool hands out a
  // batch's indices in order, each to a thread that starts it at once, so
  // tasks 0 and 1 are running before any task waits for them, and they never
  // wait themselves.
  constexpr int first_fit = has_extra ? 3 : 2;
  run_parallel(pool, samples + first_fit, [&](int32_t task) {
    if (task < 2) {
      form_prefixes(task);
      return;
    }
    if (task < first_fit) {
      if constexpr (has_extra) extra();
      return;
    }
    const int k = task - first_fit;
    for (int spins = 0;
         ready[0].load(std::memory_order_acquire) <= k || ready[1].load(std::memory_order_acquire) <= k; ++spins) {
      if (spins < 4096) {
        cpu_pause();
      } else {
        std::this_thread::yield();
      }
    }
    fit_sample(order[k]);
  });
}

LumaView luma_view(const CodecState& state) {
  return {state.plane_y, state.luma_done_map, state.luma_width, state.luma_height};
}

// Rounded mean of the raw neighbours of an NxN block on its available sides.
template <int N>
int32_t fallback_value(const LumaView& v, int x, int y, bool top, bool left) {
  constexpr int log2n = N == 8 ? 3 : 2;
  int32_t sum = 0;
  if (top)
    for (int k = 0; k < N; ++k) sum += v.at(x + k, y - 1);
  if (left)
    for (int k = 0; k < N; ++k) sum += v.at(x - 1, y + k);
  if (top && left) return (sum + N) >> (log2n + 1);
  if (top || left) return (sum + N / 2) >> log2n;
  return 128;
}

}  // namespace

void LeastSquaresWork::prepare() {
  if (!positions.empty()) return;
  positions.resize(2 * max_training_8x8);
  offsets.resize(max_training_8x8);
  matrix.resize(max_training_8x8 * max_template);
  weighted.resize(max_training_8x8 * max_template);
  target.resize(max_training_8x8);
  weights.resize(max_training_8x8);
  rows.resize(max_training_8x8 * row_stride);
  columns.resize(max_template * column_stride);
  if (scratch.empty()) scratch.resize(1);
  first_positions.resize(2 * max_training_4x4);
  first_matrix.resize(max_training_4x4 * special_template_4x4_first.n);
  first_weighted.resize(max_training_4x4 * special_template_4x4_first.n);
  first_weights.resize(max_training_4x4);
}

LeastSquaresScratch::LeastSquaresScratch()
    : targets(8 * column_stride), taken_now(max_training_8x8), taken_before(max_training_8x8), changes(max_training_8x8) {}

void predict_luma_dc_choices(const CodecState& state, PredictionSlots& slots, int x, int y) {
  form_dc_choices_8x8(state.plane_y, state.luma_width, x, y, slots.pred_luma_8x8, slots.mode_available_8x8);
}

void predict_special_8x8(const CodecState& state, PredictionSlots& slots, LeastSquaresWork& work, int x, int y) {
  const LumaView v = luma_view(state);
  work.prepare();
  // The fits share out among the run's pool (the encoder's, when its
  // trials have one), also from inside a trial running on it.
  if (work.pool == nullptr) work.pool = state.pool;
  int32_t* out = slots.pred_luma_8x8[pred_special];
  const bool top = y > 0 && v.done(x, y - 1);
  const bool left = x > 0 && v.done(x - 1, y);
  const int32_t fallback = fallback_value<8>(v, x, y, top, left);
  if (!(top && left)) {
    for (int i = 0; i < 64; ++i) out[i] = fallback;
    return;
  }
  if (x != v.w - 8 && v.done(x + 8, y - 1)) {
    predict_special_8x8_samples<19>(v, special_template_8x8, work, x, y, fallback, out);
  } else {
    predict_special_8x8_samples<16>(v, special_template_8x8_short, work, x, y, fallback, out);
  }
}

void predict_special_4x4(const CodecState& state, PredictionSlots& slots, LeastSquaresWork& work, int x, int y) {
  const LumaView v = luma_view(state);
  work.prepare();
  if (work.pool == nullptr) work.pool = state.pool;  // as for the 8x8 fits
  int32_t* out = slots.pred_luma_4x4[pred_special];
  const bool top = y > 0 && v.done(x, y - 1);
  const bool left = x > 0 && v.done(x - 1, y);
  const int32_t fallback = fallback_value<4>(v, x, y, top, left);
  if (!(top && left)) {
    for (int i = 0; i < 16; ++i) out[i] = fallback;
    return;
  }
  const bool top_right = x != v.w - 4 && v.done(x + 4, y - 1);
  if (top_right) {
    // The first sample sees only three top-row neighbours in its training rows.
    // Its fit has rows of its own, so it can run beside the others'.
    auto first = [&] {
      predict_special_4x4_samples<special_template_4x4_first.n>(v, special_template_4x4_first, work,
                                                                 first_sample_rows(work), x, y, 0, 1, fallback, out);
    };
    predict_special_4x4_samples<special_template_4x4.n>(v, special_template_4x4, work, main_rows(work), x, y, 1, 16,
                                                         fallback, out, first);
  } else {
    predict_special_4x4_samples<special_template_4x4_short.n>(v, special_template_4x4_short, work,
                                                               main_rows(work), x, y, 0, 16, fallback, out);
  }
}

bool solve_least_squares(const double* a, double* b, const double* w, int count, int n, bool weighted,
                         double* weighted_rows, double* result) {
  const double* aw = a;
  if (weighted) {
    for (int i = 0; i < count; ++i) {
      b[i] = static_cast<double>(Extended(b[i]) * Extended(w[i]));
      for (int j = 0; j < n; ++j) {
        weighted_rows[i * n + j] =
            static_cast<double>(Extended(w[i]) * Extended(a[i * n + j]));
      }
    }
    aw = weighted_rows;
  }
  NormalMatrix m;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= n; ++j) m[i][j] = 0;
  for (int k = 0; k < count; ++k) {
    const double* row = a + k * n;
    const double* wrow = aw + k * n;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) accumulate(m[i][j], row[i], wrow[j]);
      accumulate(m[i][n], row[i], b[k]);
    }
  }
  return eliminate(m, n, result);
}

}  // namespace rux
