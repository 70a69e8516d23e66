/*
 * Predicts luma blocks from the reconstructed samples around them. Each public entry point turns
 * away requests that compute nothing, gathers the raw neighbours of its block, smooths them for
 * the two larger sizes, and hands them to one set of mode formulas that writes the caller's slots
 * and flags. Availability is settled once, while reading, and travels with the neighbours, so the
 * later stages consult neither the plane nor the done map. The smoothing and the formulas are
 * templates defined here and instantiated explicitly for use elsewhere.
 */
#include "core/predict/luma_predict.h"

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

template <int N>
void form_directional_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags) {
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
  // Entries of a missing side stay uninitialised; every mode below that reads t or l first checks
  // the matching flag.
  if (top) {
    for (int k = 0; k < 2 * N; ++k) t_ext[k + 1] = tr[k];
  }
  if (left) {
    for (int k = 0; k < N; ++k) l_ext[k + 1] = lr[k];
  }
  // Shifting by one makes index -1 valid, so the formulas reach the corner without a special case.
  const int32_t* t = t_ext + 1;
  const int32_t* l = l_ext + 1;

  auto wants = [&](int m) { return all || mode == m; };

  if (wants(pred_vertical)) {
    flags[pred_vertical] = top;
    if (top) {
      int32_t* s = slots[pred_vertical];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) s[r * N + c] = t[c];
    }
  }
  if (wants(pred_horizontal)) {
    flags[pred_horizontal] = left;
    if (left) {
      int32_t* s = slots[pred_horizontal];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) s[r * N + c] = l[r];
    }
  }
  if (wants(pred_dc)) {
    constexpr int log2n = N == 16 ? 4 : N == 8 ? 3 : 2;
    // DC can be formed without any neighbours: 128 then stands, and its flag is always 1.
    int32_t value = 128;
    int32_t sum = 0;
    if (top)
      for (int k = 0; k < N; ++k) sum += t[k];
    if (left)
      for (int k = 0; k < N; ++k) sum += l[k];
    if (both) {
      // The sum covers 2N samples here. For N = 4, four tops of 10 and four lefts of 20 give (120
      // + 4) >> 3 = 15; the top alone gives (40 + 2) >> 2 = 10.
      value = (sum + N) >> (log2n + 1);
    } else if (top || left) {
      value = (sum + N / 2) >> log2n;
    }
    fill<N>(slots[pred_dc], value);
    flags[pred_dc] = 1;
  }
  if (wants(pred_diag_down_left)) {
    flags[pred_diag_down_left] = top;
    if (top) {
      int32_t* s = slots[pred_diag_down_left];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // At the bottom-right sample, r + c + 2 is 2N, one past the top row, so the last entry
          // is counted three times instead.
          s[r * N + c] = (r == N - 1 && c == N - 1) ? (t[2 * N - 2] + 3 * t[2 * N - 1] + 2) >> 2
                                                   : (t[r + c] + 2 * t[r + c + 1] + t[r + c + 2] + 2) >> 2;
        }
    }
  }
  if (wants(pred_diag_down_right)) {
    flags[pred_diag_down_right] = both;
    if (both) {
      int32_t* s = slots[pred_diag_down_right];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          int32_t v;
          // Just off the diagonal the lowest index is -1, the corner: r = 0, c = 1 gives (z + 2 *
          // t[0] + t[1] + 2) >> 2.
          if (c > r) {
            v = (t[c - r - 2] + 2 * t[c - r - 1] + t[c - r] + 2) >> 2;
          } else if (c < r) {
            v = (l[r - c - 2] + 2 * l[r - c - 1] + l[r - c] + 2) >> 2;
          } else {
            v = (t[0] + 2 * z + l[0] + 2) >> 2;
          }
          s[r * N + c] = v;
        }
    }
  }
  if (wants(pred_vertical_right)) {
    flags[pred_vertical_right] = both;
    if (both) {
      int32_t* s = slots[pred_vertical_right];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // zz selects the filter: even and non-negative averages two top samples, odd and
          // positive filters three, -1 centres on the corner, and anything lower runs down the
          // left column. For r = 2, c = 0, zz = -2 uses l[1], l[0] and the corner.
          const int zz = 2 * c - r;
          const int h = r >> 1;
          int32_t v;
          if (zz >= 0 && (zz & 1) == 0) {
            v = (t[c - h - 1] + t[c - h] + 1) >> 1;
          } else if (zz > 0) {
            v = (t[c - h - 2] + 2 * t[c - h - 1] + t[c - h] + 2) >> 2;
          } else if (zz == -1) {
            v = (l[0] + 2 * z + t[0] + 2) >> 2;
          } else {
            v = (l[-zz - 1] + 2 * l[-zz - 2] + l[-zz - 3] + 2) >> 2;
          }
          s[r * N + c] = v;
        }
    }
  }
  if (wants(pred_horizontal_down)) {
    flags[pred_horizontal_down] = both;
    if (both) {
      int32_t* s = slots[pred_horizontal_down];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // This is the vertical-right formula with r and c, and t and l, exchanged; a change to
          // one normally needs the same change in the other.
          const int zz = 2 * r - c;
          const int h = c >> 1;
          int32_t v;
          if (zz >= 0 && (zz & 1) == 0) {
            v = (l[r - h - 1] + l[r - h] + 1) >> 1;
          } else if (zz > 0) {
            v = (l[r - h - 2] + 2 * l[r - h - 1] + l[r - h] + 2) >> 2;
          } else if (zz == -1) {
            v = (l[0] + 2 * z + t[0] + 2) >> 2;
          } else {
            v = (t[-zz - 1] + 2 * t[-zz - 2] + t[-zz - 3] + 2) >> 2;
          }
          s[r * N + c] = v;
        }
    }
  }
  if (wants(pred_vertical_left)) {
    flags[pred_vertical_left] = top;
    if (top) {
      int32_t* s = slots[pred_vertical_left];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // The highest index read is N - 1 + (N - 1) / 2 + 2, which is 6 for N = 4 and 24 for N =
          // 16, so the 2N top entries suffice.
          const int i = c + (r >> 1);
          s[r * N + c] = (r & 1) == 0 ? (t[i] + t[i + 1] + 1) >> 1 : (t[i] + 2 * t[i + 1] + t[i + 2] + 2) >> 2;
        }
    }
  }
  if (wants(pred_horizontal_up)) {
    flags[pred_horizontal_up] = left;
    if (left) {
      int32_t* s = slots[pred_horizontal_up];
      for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
          // The index i equals zz >> 1, and zz decides when the left column runs out. For N = 4,
          // zz = 4 averages l[2] and l[3], zz = 5 weights l[3] three times, and larger values copy
          // l[3].
          const int zz = c + 2 * r;
          const int i = r + (c >> 1);
          int32_t v;
          if (zz > 2 * N - 3) {
            v = l[N - 1];
          } else if (zz == 2 * N - 3) {
            v = (l[N - 2] + 3 * l[N - 1] + 2) >> 2;
          } else if ((zz & 1) == 0) {
            v = (l[i] + l[i + 1] + 1) >> 1;
          } else {
            v = (l[i] + 2 * l[i + 1] + l[i + 2] + 2) >> 2;
          }
          s[r * N + c] = v;
        }
    }
  }
}

// Other source files see only the declarations of these templates, so each combination they use
// needs a line here or linking fails; the (9,10,9) one serves the chroma predictor.
template void smooth_neighbours<8, 1, 2, 4>(const BlockNeighbours<8>&, BlockNeighbours<8>&);
template void smooth_neighbours<16, 19, 20, 58>(const BlockNeighbours<16>&, BlockNeighbours<16>&);
template void smooth_neighbours<8, 9, 10, 28>(const BlockNeighbours<8>&, BlockNeighbours<8>&);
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
