#include "core/predict/luma_predict.h"

#include <array>
#include <cstddef>

namespace rux {

namespace {

template <int Divisor>
inline int32_t round_divide(int32_t sum) {
  // The shift equals the division because the smoothing sums are never negative. With Divisor 58,
  // a flat row of 100 gives (5800 + 29) / 58 = 100, so smoothing leaves flat areas unchanged.
  if constexpr (Divisor == 4) {
    return (sum + 2) >> 2;
  } else {
    return (sum + Divisor / 2) / Divisor;
  }
}

// Reads the raw neighbours of the NxN luma block at (x, y). A side counts as
// available when the done map marks its first sample; the continuation of the
// top row is used only when it lies wholly inside the plane and its first
// sample is reconstructed, otherwise the last top sample is repeated.
template <int N>
void read_luma_neighbours(const CodecState& state, int x, int y, BlockNeighbours<N>& nb) {
  const int w = state.luma_width;
  const uint8_t* plane = state.plane_y;
  const uint8_t* done = state.luma_done_map;
  // The position test comes first so that the map is not indexed outside the plane. Only the first
  // sample is looked up; the other N - 1 of the side are read unchecked, so the side must be
  // reconstructed as a whole.
  nb.has_top = y > 0 && done[(y - 1) * w + x] != 0;
  nb.has_left = x > 0 && done[y * w + x - 1] != 0;
  nb.corner = 0;
  if (nb.has_top) {
    const uint8_t* row = plane + (y - 1) * w + x;
    for (int k = 0; k < N; ++k) nb.top[k] = row[k];
    // The width test must precede the lookup, which could otherwise wrap into the next row. With N
    // = 8 and w = 64, x = 48 may read columns 56 to 63, while x = 56 repeats top[7].
    if (x + 2 * N <= w && done[(y - 1) * w + x + N] != 0) {
      for (int k = N; k < 2 * N; ++k) nb.top[k] = row[k];
    } else {
      for (int k = N; k < 2 * N; ++k) nb.top[k] = nb.top[N - 1];
    }
  }
  if (nb.has_left) {
    const uint8_t* column = plane + y * w + x - 1;
    for (int k = 0; k < N; ++k) nb.left[k] = column[k * w];
  }
  // Both flags imply x > 0 and y > 0, so this index stays inside the plane.
  if (nb.has_top && nb.has_left) nb.corner = plane[(y - 1) * w + x - 1];
}

// Whether a request (a mode 0..8 or pred_all) asks for mode m.
inline bool wants_mode(int mode, int m) { return mode == pred_all || mode == m; }

template <int N>
void fill(int32_t* slot, int32_t value) {
  for (int i = 0; i < N * N; ++i) slot[i] = value;
}

}  // namespace

template <int N, int Outer, int Centre, int Divisor>
void smooth_neighbours(const BlockNeighbours<N>& raw, BlockNeighbours<N>& out) {
  static_assert(2 * Outer + Centre == Divisor, "weights must sum to the divisor");
  // For weights (1,2,1) this is 3, making the first top sample (3 * a[0] + a[1] + 2) >> 2 when
  // there is no corner.
  constexpr int edge = Outer + Centre;  // a missing outer neighbour is the sample itself
  const int32_t* a = raw.top;
  const int32_t* b = raw.left;
  const int32_t q = raw.corner;
  out.has_top = raw.has_top;
  out.has_left = raw.has_left;
  out.corner = 0;
  if (raw.has_top) {
    // The corner holds a real sample only when both sides exist, so it may enter this sum only if
    // the left side is there too.
    out.top[0] = raw.has_left ? round_divide<Divisor>(Outer * q + Centre * a[0] + Outer * a[1])
                              : round_divide<Divisor>(edge * a[0] + Outer * a[1]);
    // Each step needs the unsmoothed sample before it, so out must be a different object from raw.
    for (int k = 1; k < 2 * N - 1; ++k) {
      out.top[k] = round_divide<Divisor>(Outer * a[k - 1] + Centre * a[k] + Outer * a[k + 1]);
    }
    out.top[2 * N - 1] = round_divide<Divisor>(Outer * a[2 * N - 2] + edge * a[2 * N - 1]);
  }
  if (raw.has_top && raw.has_left) {
    out.corner = round_divide<Divisor>(Outer * a[0] + Centre * q + Outer * b[0]);
  }
  if (raw.has_left) {
    out.left[0] = raw.has_top ? round_divide<Divisor>(Outer * q + Centre * b[0] + Outer * b[1])
                              : round_divide<Divisor>(edge * b[0] + Outer * b[1]);
    for (int k = 1; k < N - 1; ++k) {
      out.left[k] = round_divide<Divisor>(Outer * b[k - 1] + Centre * b[k] + Outer * b[k + 1]);
    }
    // The left column has no continuation below the block, so its last sample stands in for the
    // missing one.
    out.left[N - 1] = round_divide<Divisor>(Outer * b[N - 2] + edge * b[N - 1]);
  }
}

namespace {

// Each directional mode but vertical, horizontal and DC takes every sample
// from a few values filtered from the neighbours (two-tap averages and
// three-tap (1, 2, 1) filters along an edge), so a mode is formed as those
// values, worked out once, and a gather by a table of indices built at
// compile time from the mode's rule. t(k) and l(k) are the top and left
// neighbours, t(-1) = l(-1) = Z the corner.
//
// The edge e runs from the bottom of the left column round the corner to the
// end of the top row: e[k] = l(N - 1 - k) for k < N, e[N] = Z, e[N + 1 + j] =
// t(j). Its three-tap values g[k] (k = 1 .. 2N - 1) sit at index k of a
// source array; in it t(j - 1) is centred at N + j and l(j - 1) at N - j.
template <int N>
inline void edge_three_tap(const int32_t* t, const int32_t* l, int32_t z, int32_t* g) {
  int32_t e[2 * N + 1];
  for (int k = 0; k < N; ++k) e[k] = l[N - 1 - k];
  e[N] = z;
  for (int j = 0; j < N; ++j) e[N + 1 + j] = t[j];
  g[0] = g[2 * N] = 0;  // not used by any mode
  for (int k = 1; k < 2 * N; ++k) g[k] = (e[k - 1] + 2 * e[k] + e[k + 1] + 2) >> 2;
}

// Two-tap averages along one side from the corner: (s(j - 1) + s(j) + 1)
// >> 1 at index j, with s(-1) = Z.
template <int N>
inline void corner_two_tap(int32_t z, const int32_t* side, int32_t* out) {
  out[0] = (z + side[0] + 1) >> 1;
  for (int j = 1; j < N; ++j) out[j] = (side[j - 1] + side[j] + 1) >> 1;
}

// The top row's values for the modes that use the top alone: three-tap
// ft(k) = (t(k) + 2 t(k + 1) + t(k + 2) + 2) >> 2 for k < 2N - 2 and the last
// (t(2N - 2) + 3 t(2N - 1) + 2) >> 2 at index k, two-tap (t(k) + t(k + 1) +
// 1) >> 1 at index 2N - 1 + k.
template <int N>
inline void top_values(const int32_t* t, int32_t* out) {
  for (int k = 0; k < 2 * N - 2; ++k) out[k] = (t[k] + 2 * t[k + 1] + t[k + 2] + 2) >> 2;
  out[2 * N - 2] = (t[2 * N - 2] + 3 * t[2 * N - 1] + 2) >> 2;
  for (int k = 0; k < 2 * N - 1; ++k) out[2 * N - 1 + k] = (t[k] + t[k + 1] + 1) >> 1;
}

// The left column's values for horizontal-up: two-tap (l(i) + l(i + 1) + 1)
// >> 1 at index i (i <= N - 2), three-tap at N - 1 + i (i <= N - 3), then
// (l(N - 2) + 3 l(N - 1) + 2) >> 2 at 2N - 3 and l(N - 1) at 2N - 2.
template <int N>
inline void left_values(const int32_t* l, int32_t* out) {
  for (int i = 0; i < N - 1; ++i) out[i] = (l[i] + l[i + 1] + 1) >> 1;
  for (int i = 0; i < N - 2; ++i) out[N - 1 + i] = (l[i] + 2 * l[i + 1] + l[i + 2] + 2) >> 2;
  out[2 * N - 3] = (l[N - 2] + 3 * l[N - 1] + 2) >> 2;
  out[2 * N - 2] = l[N - 1];
}

// Where each sample of a mode comes from, by mode (the six gathered modes).
template <int N>
using GatherTable = std::array<uint8_t, N * N>;

template <int N, class Rule>
constexpr GatherTable<N> gather_table(Rule rule) {
  GatherTable<N> t{};
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) t[size_t(r * N + c)] = uint8_t(rule(r, c));
  return t;
}

// Both sides: the edge's three-tap values at 0 .. 2N, then the two-tap
// averages of the top, (t(j - 1) + t(j) + 1) >> 1, at 2N + 1 + j (vertical-
// right) or of the left column, (l(j - 1) + l(j) + 1) >> 1 (horizontal-down).
template <int N>
constexpr GatherTable<N> diag_down_right_table = gather_table<N>([](int r, int c) { return N + c - r; });

template <int N>
constexpr int vertical_right_source(int r, int c) {
  const int zz = 2 * c - r;
  const int h = r >> 1;
  if (zz >= 0 && (zz & 1) == 0) return 2 * N + 1 + (c - h);
  if (zz > 0) return N + (c - h);
  if (zz == -1) return N;
  return N + zz + 1;
}

template <int N>
constexpr GatherTable<N> vertical_right_table = gather_table<N>(vertical_right_source<N>);

// Horizontal-down is vertical-right with rows and columns, top and left
// exchanged: the edge read the other way round (index k becomes 2N - k) and
// the left column's two-tap averages in place of the top row's.
template <int N>
constexpr GatherTable<N> horizontal_down_table = gather_table<N>([](int r, int c) {
  const int k = vertical_right_source<N>(c, r);
  return k <= 2 * N ? 2 * N - k : k;
});

// Top alone (top_values).
template <int N>
constexpr GatherTable<N> diag_down_left_table = gather_table<N>([](int r, int c) { return r + c; });

template <int N>
constexpr GatherTable<N> vertical_left_table = gather_table<N>([](int r, int c) {
  const int i = c + (r >> 1);
  return (r & 1) == 0 ? 2 * N - 1 + i : i;
});

// Left alone (left_values).
template <int N>
constexpr GatherTable<N> horizontal_up_table = gather_table<N>([](int r, int c) {
  const int zz = c + 2 * r;
  const int i = r + (c >> 1);
  if (zz > 2 * N - 3) return 2 * N - 2;
  if (zz == 2 * N - 3) return 2 * N - 3;
  if ((zz & 1) == 0) return i;
  return N - 1 + i;
});

template <int N>
inline void gather(const int32_t* values, const GatherTable<N>& table, int32_t* slot) {
  for (int i = 0; i < N * N; ++i) slot[i] = values[table[size_t(i)]];
}

}  // namespace

template <int N>
void form_copy_and_dc_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags) {
  const int32_t* t = nb.top;
  const int32_t* l = nb.left;
  if (wants_mode(mode, pred_vertical)) {
    flags[pred_vertical] = nb.has_top;
    if (nb.has_top) {
      int32_t* s = slots[pred_vertical];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) s[r * N + c] = t[c];
    }
  }
  if (wants_mode(mode, pred_horizontal)) {
    flags[pred_horizontal] = nb.has_left;
    if (nb.has_left) {
      int32_t* s = slots[pred_horizontal];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) s[r * N + c] = l[r];
    }
  }
  if (wants_mode(mode, pred_dc)) {
    constexpr int log2n = N == 16 ? 4 : N == 8 ? 3 : 2;
    int32_t value = 128;
    int32_t sum = 0;
    if (nb.has_top)
      for (int k = 0; k < N; ++k) sum += t[k];
    if (nb.has_left)
      for (int k = 0; k < N; ++k) sum += l[k];
    if (nb.has_top && nb.has_left) {
      value = (sum + N) >> (log2n + 1);
    } else if (nb.has_top || nb.has_left) {
      value = (sum + N / 2) >> log2n;
    }
    fill<N>(slots[pred_dc], value);
    flags[pred_dc] = 1;
  }
}

template <int N>
void form_directional_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags) {
  form_copy_and_dc_modes<N>(nb, mode, slots, flags);

  const bool top = nb.has_top;
  const bool left = nb.has_left;
  const bool both = top && left;
  const int32_t* t = nb.top;
  const int32_t* l = nb.left;
  const int32_t z = nb.corner;
  auto wants = [&](int m) { return wants_mode(mode, m); };

  // The values each family of modes gathers from, formed when one of them
  // is asked for and its neighbours are there.
  int32_t values[4 * N + 2];
  if (wants(pred_diag_down_left) || wants(pred_vertical_left)) {
    if (wants(pred_diag_down_left)) flags[pred_diag_down_left] = top;
    if (wants(pred_vertical_left)) flags[pred_vertical_left] = top;
    if (top) {
      top_values<N>(t, values);
      if (wants(pred_diag_down_left)) gather<N>(values, diag_down_left_table<N>, slots[pred_diag_down_left]);
      if (wants(pred_vertical_left)) gather<N>(values, vertical_left_table<N>, slots[pred_vertical_left]);
    }
  }
  const bool down_right = wants(pred_diag_down_right), vertical_right = wants(pred_vertical_right),
             horizontal_down = wants(pred_horizontal_down);
  if (down_right || vertical_right || horizontal_down) {
    if (down_right) flags[pred_diag_down_right] = both;
    if (vertical_right) flags[pred_vertical_right] = both;
    if (horizontal_down) flags[pred_horizontal_down] = both;
    if (both) {
      edge_three_tap<N>(t, l, z, values);
      if (down_right) gather<N>(values, diag_down_right_table<N>, slots[pred_diag_down_right]);
      if (vertical_right) {
        corner_two_tap<N>(z, t, values + 2 * N + 1);
        gather<N>(values, vertical_right_table<N>, slots[pred_vertical_right]);
      }
      if (horizontal_down) {
        corner_two_tap<N>(z, l, values + 2 * N + 1);
        gather<N>(values, horizontal_down_table<N>, slots[pred_horizontal_down]);
      }
    }
  }
  if (wants(pred_horizontal_up)) {
    flags[pred_horizontal_up] = left;
    if (left) {
      left_values<N>(l, values);
      gather<N>(values, horizontal_up_table<N>, slots[pred_horizontal_up]);
    }
  }
}

template void smooth_neighbours<8, 1, 2, 4>(const BlockNeighbours<8>&, BlockNeighbours<8>&);
template void smooth_neighbours<16, 19, 20, 58>(const BlockNeighbours<16>&, BlockNeighbours<16>&);
template void smooth_neighbours<8, 9, 10, 28>(const BlockNeighbours<8>&, BlockNeighbours<8>&);
template void form_copy_and_dc_modes<4>(const BlockNeighbours<4>&, int, int32_t (*)[16], int32_t*);
template void form_copy_and_dc_modes<8>(const BlockNeighbours<8>&, int, int32_t (*)[64], int32_t*);
template void form_copy_and_dc_modes<16>(const BlockNeighbours<16>&, int, int32_t (*)[256], int32_t*);
template void form_directional_modes<4>(const BlockNeighbours<4>&, int, int32_t (*)[16], int32_t*);
template void form_directional_modes<8>(const BlockNeighbours<8>&, int, int32_t (*)[64], int32_t*);
template void form_directional_modes<16>(const BlockNeighbours<16>&, int, int32_t (*)[256], int32_t*);

void predict_luma_16x16(const CodecState& state, PredictionSlots& slots, int x, int y, int mode) {
  if (!is_prediction_request(mode)) return;
  BlockNeighbours<16> raw;
  BlockNeighbours<16> smoothed;
  read_luma_neighbours(state, x, y, raw);
  smooth_neighbours<16, 19, 20, 58>(raw, smoothed);
  form_directional_modes(smoothed, mode, slots.pred_luma_16x16, slots.mode_available_16x16);
}

void predict_luma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode) {
  // pred_special is refused here as well: slot 9 is filled by the special predictor, and the flag
  // array has no entry for it.
  if (!is_prediction_request(mode)) return;
  BlockNeighbours<8> raw;
  BlockNeighbours<8> smoothed;
  read_luma_neighbours(state, x, y, raw);
  smooth_neighbours<8, 1, 2, 4>(raw, smoothed);
  form_directional_modes(smoothed, mode, slots.pred_luma_8x8, slots.mode_available_8x8);
}

void predict_luma_4x4(const CodecState& state, PredictionSlots& slots, int x, int y, int mode) {
  if (!is_prediction_request(mode)) return;
  BlockNeighbours<4> raw;
  read_luma_neighbours(state, x, y, raw);
  // The raw neighbours can go in directly because reading already sets the flags and the corner in
  // the form the mode formulas expect.
  form_directional_modes(raw, mode, slots.pred_luma_4x4, slots.mode_available_4x4);
}

}  // namespace rux
