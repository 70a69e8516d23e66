// Directional luma prediction of 16x16, 8x8 and 4x4 blocks (nine modes) from
// reconstructed neighbours; availability comes from luma_done_map alone.
// The neighbours are smoothed per block size (none for 4x4, (1,2,1) for 8x8,
// (19,20,19)/58 for 16x16), then one set of mode formulas, parameterised by the
// block size, forms the requested modes. The chroma predictor reuses both.
#pragma once

#include <cstdint>

#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"

namespace rux {

// mode 0..8 computes that mode, pred_all all nine; any other value nothing.
void predict_luma_16x16(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
void predict_luma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
void predict_luma_4x4(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);

// True for the requests that compute something: a mode 0..8 or pred_all.
inline bool is_prediction_request(int mode) { return (mode >= 0 && mode <= 8) || mode == pred_all; }

// The neighbours of an NxN block: the top row with its continuation (2N),
// the left column (N) and the corner. Only the entries of an available side
// are meaningful; the corner only when both sides are.
template <int N>
struct BlockNeighbours {
  int32_t top[2 * N];
  int32_t left[N];
  int32_t corner;
  bool has_top;
  bool has_left;
};

// Three-tap smoothing (outer, centre, outer) with rounding, divided by the
// weight sum Divisor; a missing outer neighbour counts as the sample itself.
template <int N, int Outer, int Centre, int Divisor>
void smooth_neighbours(const BlockNeighbours<N>& raw, BlockNeighbours<N>& out);

// The vertical, horizontal and DC modes of form_directional_modes (with the
// same slots and flags), which copy or average the neighbours as they are.
template <int N>
void form_copy_and_dc_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags);

// Forms mode `mode` (0..8) or all nine (pred_all) on the given neighbours:
// writes slots[m] and sets flags[m] to 1 for each formed mode m, sets flags[m]
// to 0 (slot untouched) for a requested mode whose neighbours are missing.
template <int N>
void form_directional_modes(const BlockNeighbours<N>& nb, int mode, int32_t (*slots)[N * N], int32_t* flags);

}  // namespace rux
