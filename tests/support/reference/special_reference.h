// The plain form of the least-squares special predictors: for every sample
// of the block, its training rows gathered one by one, the weighted normal
// equations summed row after row, solved by elimination, and applied, every
// product and sum in extended precision and every stored value rounded to
// double exactly as the format defines them. The predictors' test compares
// the fast forms with it on random planes; the prediction benchmark times
// both.
//
// Plane is any type with w, h, pv(i, j) (the sample) and d(i, j) (whether it
// is reconstructed).
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/numeric/extended.h"

namespace rux::reference {

struct Template {
  std::vector<std::pair<int, int>> offsets;
  int min_dx, max_dx, min_dy, max_dy;
};

inline Template make_template(int left_count, int top_count) {
  Template t;
  for (int d = left_count - 1; d >= 0; --d) t.offsets.push_back({-1, d});
  for (int d = 0; d < top_count; ++d) t.offsets.push_back({d, -1});
  t.min_dx = -1;
  t.max_dx = top_count - 1;
  t.min_dy = -1;
  t.max_dy = left_count - 1;
  return t;
}

// The solver written plainly: every product and sum in extended precision, every
// stored value rounded to double, elimination over columns i..n.
inline bool reference_solve(const std::vector<double>& a, std::vector<double> b, const std::vector<double>& w, int count,
                     int n, bool weighted, double* result) {
  using LD = Extended;
  std::vector<double> aw = a;
  if (weighted) {
    for (int i = 0; i < count; ++i) {
      b[i] = static_cast<double>(static_cast<LD>(b[i]) * static_cast<LD>(w[i]));
      for (int j = 0; j < n; ++j) aw[i * n + j] = static_cast<double>(static_cast<LD>(w[i]) * static_cast<LD>(a[i * n + j]));
    }
  }
  std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= n; ++j) {
        const double other = j < n ? aw[k * n + j] : b[k];
        m[i][j] = static_cast<double>(static_cast<LD>(m[i][j]) + static_cast<LD>(a[k * n + i]) * static_cast<LD>(other));
      }
  for (int i = 0; i < n; ++i) {
    int pivot = i;
    for (int j = i + 1; j < n; ++j)
      if (std::fabs(m[j][i]) > std::fabs(m[pivot][i])) pivot = j;
    for (int c = i; c <= n; ++c) std::swap(m[i][c], m[pivot][c]);
    if (std::fabs(m[i][i]) <= 1e-10) return false;
    for (int k = i + 1; k < n; ++k) {
      const LD f = static_cast<LD>(m[k][i]) / static_cast<LD>(m[i][i]);
      for (int j = i; j <= n; ++j) m[k][j] = static_cast<double>(static_cast<LD>(m[k][j]) - f * static_cast<LD>(m[i][j]));
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    const LD x = static_cast<LD>(m[i][n]) / static_cast<LD>(m[i][i]);
    result[i] = static_cast<double>(x);
    for (int j = 0; j < i; ++j) m[j][n] = static_cast<double>(static_cast<LD>(m[j][n]) - x * static_cast<LD>(m[j][i]));
  }
  return true;
}

// Fills `fitted` with the weights when the fit succeeds.
template <class Plane>
int32_t reference_sample(const Plane& lp, const Template& tp, int x, int y, int r, int c, int reach,
                         bool weighted, int32_t fallback, std::vector<double>* fitted) {
  const int n = static_cast<int>(tp.offsets.size());
  const int X = x + c, Y = y + r;
  std::vector<std::pair<int, int>> taken;
  auto consider = [&](int t, int h) {
    const int ox = t - c, oy = h - r;
    if (ox + tp.min_dx < 0 || ox + tp.max_dx >= lp.w || oy + tp.min_dy < 0 || oy + tp.max_dy >= lp.h) return;
    if (!lp.d(t, h)) return;
    for (auto [dx, dy] : tp.offsets)
      if (!lp.d(ox + dx, oy + dy)) return;
    taken.push_back({t, h});
  };
  for (int h = Y - reach; h <= Y - 1; ++h)
    for (int t = X - reach; t <= X + reach; ++t) consider(t, h);
  for (int h = Y; h <= Y + reach; ++h)
    for (int t = X - reach; t <= X - 1; ++t) consider(t, h);
  if (taken.empty()) return fallback;
  const int count = static_cast<int>(taken.size());
  std::vector<double> a(count * n), b(count), w(count);
  for (int i = 0; i < count; ++i) {
    auto [t, h] = taken[i];
    for (int k = 0; k < n; ++k) a[i * n + k] = lp.pv(t - c + tp.offsets[k].first, h - r + tp.offsets[k].second);
    b[i] = lp.pv(t, h);
    w[i] = std::pow(0.9, std::sqrt(static_cast<double>((X - t) * (X - t) + (Y - h) * (Y - h))));
  }
  double weight[19];
  if (!reference_solve(a, b, w, count, n, weighted, weight)) return fallback;
  if (fitted) fitted->assign(weight, weight + n);
  Extended v = 0;
  for (int k = 0; k < n; ++k)
    v += Extended(lp.pv(x + tp.offsets[k].first, y + tp.offsets[k].second)) * Extended(weight[k]);
  v += Extended(0.5);
  const double f = std::floor(static_cast<double>(v));
  return f < 0 ? 0 : f > 255 ? 255 : static_cast<int32_t>(f);
}

template <class Plane>
int32_t reference_fallback(const Plane& lp, int x, int y, int n, bool top, bool left) {
  int32_t sum = 0;
  for (int k = 0; k < n; ++k) sum += (top ? lp.pv(x + k, y - 1) : 0) + (left ? lp.pv(x - 1, y + k) : 0);
  const int shift = n == 8 ? 3 : 2;
  if (top && left) return (sum + n) >> (shift + 1);
  if (top || left) return (sum + n / 2) >> shift;
  return 128;
}

// `last_fit` receives the weights of the last sample when that sample is fitted.
template <class Plane>
std::vector<int32_t> reference_special(const Plane& lp, int x, int y, int n, bool first_uses_full = false,
                                       std::vector<double>* last_fit = nullptr) {
  const bool top = y > 0 && lp.d(x, y - 1);
  const bool left = x > 0 && lp.d(x - 1, y);
  const int32_t f = reference_fallback(lp, x, y, n, top, left);
  std::vector<int32_t> out(n * n, f);
  if (!(top && left)) return out;
  const bool top_right = x != lp.w - n && lp.d(x + n, y - 1);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      Template tp;
      if (n == 8) {
        tp = top_right ? make_template(8, 11) : make_template(8, 8);
      } else if (!top_right) {
        tp = make_template(4, 4);
      } else {
        tp = (r == 0 && c == 0 && !first_uses_full) ? make_template(3, 3) : make_template(4, 7);
      }
      const bool last = r == n - 1 && c == n - 1;
      out[r * n + c] = reference_sample(lp, tp, x, y, r, c, n == 8 ? 17 : 12, n == 4, f, last ? last_fit : nullptr);
    }
  return out;
}

}  // namespace rux::reference
