// The directional luma and chroma modes in their plain form: every sample
// of the six diagonal modes worked out from its own rule, one at a time,
// with its branches. The fast forms (core/predict/luma_predict.cpp: each of
// them a gather from the few filtered neighbour values it uses) must write
// exactly these slots and flags; their tests use it.
#pragma once

#include <cstdint>

#include "core/predict/luma_predict.h"
#include "core/predict/prediction_slots.h"

namespace rux::reference {

template <int N>
inline void form_directional_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags) {
  const bool all = mode == pred_all;
  const bool top = nb.has_top;
  const bool left = nb.has_left;
  const bool both = top && left;
  const int32_t* tr = nb.top;
  const int32_t* lr = nb.left;
  const int32_t z = nb.corner;

  // t(k) and l(k) for k >= -1, with t(-1) = l(-1) = Z.
  int32_t t_ext[2 * N + 1];
  int32_t l_ext[N + 1];
  t_ext[0] = z;
  l_ext[0] = z;
  if (top) {
    for (int k = 0; k < 2 * N; ++k) t_ext[k + 1] = tr[k];
  }
  if (left) {
    for (int k = 0; k < N; ++k) l_ext[k + 1] = lr[k];
  }
  const int32_t* t = t_ext + 1;
  const int32_t* l = l_ext + 1;

  auto wants = [&](int m) { return all || mode == m; };

  // Vertical, horizontal and DC copy or average the neighbours as they are,
  // in one form for both.
  rux::form_copy_and_dc_modes<N>(nb, mode, slots, flags);
  // Mode m, where its neighbours are there, sample by sample from its rule.
  auto form = [&](int m, bool available, auto rule) {
    if (!wants(m)) return;
    flags[m] = available;
    if (!available) return;
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) slots[m][r * N + c] = rule(r, c);
  };
  form(pred_diag_down_left, top, [&](int r, int c) {
    if (r == N - 1 && c == N - 1) return (t[2 * N - 2] + 3 * t[2 * N - 1] + 2) >> 2;
    return (t[r + c] + 2 * t[r + c + 1] + t[r + c + 2] + 2) >> 2;
  });
  form(pred_diag_down_right, both, [&](int r, int c) {
    if (c > r) return (t[c - r - 2] + 2 * t[c - r - 1] + t[c - r] + 2) >> 2;
    if (c < r) return (l[r - c - 2] + 2 * l[r - c - 1] + l[r - c] + 2) >> 2;
    return (t[0] + 2 * z + l[0] + 2) >> 2;
  });
  // Vertical-right by its rule; horizontal-down is the same rule with rows
  // and columns, top and left exchanged.
  auto right_or_down = [&](int r, int c, const int32_t* a, const int32_t* b) {
    const int zz = 2 * c - r;
    const int h = r >> 1;
    if (zz >= 0 && (zz & 1) == 0) return (a[c - h - 1] + a[c - h] + 1) >> 1;
    if (zz > 0) return (a[c - h - 2] + 2 * a[c - h - 1] + a[c - h] + 2) >> 2;
    if (zz == -1) return (b[0] + 2 * z + a[0] + 2) >> 2;
    return (b[-zz - 1] + 2 * b[-zz - 2] + b[-zz - 3] + 2) >> 2;
  };
  form(pred_vertical_right, both, [&](int r, int c) { return right_or_down(r, c, t, l); });
  form(pred_horizontal_down, both, [&](int r, int c) { return right_or_down(c, r, l, t); });
  form(pred_vertical_left, top, [&](int r, int c) {
    const int i = c + (r >> 1);
    return (r & 1) == 0 ? (t[i] + t[i + 1] + 1) >> 1 : (t[i] + 2 * t[i + 1] + t[i + 2] + 2) >> 2;
  });
  form(pred_horizontal_up, left, [&](int r, int c) {
    const int zz = c + 2 * r;
    const int i = r + (c >> 1);
    if (zz > 2 * N - 3) return l[N - 1];
    if (zz == 2 * N - 3) return (l[N - 2] + 3 * l[N - 1] + 2) >> 2;
    if ((zz & 1) == 0) return (l[i] + l[i + 1] + 1) >> 1;
    return (l[i] + 2 * l[i + 1] + l[i + 2] + 2) >> 2;
  });
}

}  // namespace rux::reference
