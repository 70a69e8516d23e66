#include "core/predict/chroma_predict.h"

#include "core/predict/luma_predict.h"

namespace rux {

namespace {

// Raw neighbours of the 8x8 block at (x, y) of one chroma plane. Chroma
// blocks are coded in raster order, so every block above and to the left
// exists: availability depends on the position alone.
void read_chroma_neighbours(const uint8_t* plane, int w, int x, int y, BlockNeighbours<8>& nb) {
  nb.has_top = y > 0;
  nb.has_left = x > 0;
  nb.corner = 0;
  if (nb.has_top) {
    const uint8_t* row = plane + (y - 1) * w + x;
    for (int k = 0; k < 8; ++k) nb.top[k] = row[k];
    if (x + 16 <= w) {
      for (int k = 8; k < 16; ++k) nb.top[k] = row[k];
    } else {
      for (int k = 8; k < 16; ++k) nb.top[k] = nb.top[7];
    }
  }
  if (nb.has_left) {
    const uint8_t* column = plane + y * w + x - 1;
    for (int k = 0; k < 8; ++k) nb.left[k] = column[k * w];
  }
  if (nb.has_top && nb.has_left) nb.corner = plane[(y - 1) * w + x - 1];
}

void predict_chroma_plane(const uint8_t* plane, int w, int x, int y, int mode, int32_t (*slots)[64],
                          int32_t* flags) {
  BlockNeighbours<8> raw;
  BlockNeighbours<8> smoothed;
  read_chroma_neighbours(plane, w, x, y, raw);
  smooth_neighbours<8, 9, 10, 28>(raw, smoothed);
  form_directional_modes(smoothed, mode, slots, flags);
}

}  // namespace

void form_dc_choices_8x8(const uint8_t* plane, int w, int x, int y, int32_t (*slots)[64], int32_t* flags) {
  int32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += plane[(y - 1) * w + x + k];
  for (int k = 0; k < 8; ++k) sum += plane[(y + k) * w + x - 1];
  const int32_t dc = (sum + 8) >> 4;
  for (int i = 0; i < 64; ++i) slots[0][i] = dc;
  flags[0] = 1;
  if (dc >= 1) {
    for (int i = 0; i < 64; ++i) slots[1][i] = dc - 1;
    flags[1] = 1;
  } else {
    flags[1] = 0;
  }
  if (dc <= 254) {
    for (int i = 0; i < 64; ++i) slots[2][i] = dc + 1;
    flags[2] = 1;
  } else {
    flags[2] = 0;
  }
}

void predict_chroma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode) {
  if (!is_prediction_request(mode)) return;
  const int w = state.chroma_width;
  // Both planes set the same flags; their availability is the same.
  predict_chroma_plane(state.plane_cr, w, x, y, mode, slots.pred_cr_8x8, slots.mode_available_chroma);
  predict_chroma_plane(state.plane_cb, w, x, y, mode, slots.pred_cb_8x8, slots.mode_available_chroma);
}

void predict_chroma_dc_choices(const CodecState& state, PredictionSlots& slots, int x, int y) {
  const int w = state.chroma_width;
  form_dc_choices_8x8(state.plane_cr, w, x, y, slots.pred_cr_8x8, slots.mode_available_chroma);
  form_dc_choices_8x8(state.plane_cb, w, x, y, slots.pred_cb_8x8, slots.mode_available_chroma + 3);
}

}  // namespace rux
