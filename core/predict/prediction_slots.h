// Prediction modes and the prediction slots and availability flags that the
// predictors fill for one coding pass. A pass owns one PredictionSlots,
// zeroed when the pass starts; a mode whose neighbours are missing leaves its
// slot as it was.
#pragma once

#include <cstdint>

namespace rux {

enum PredMode : int32_t {
  pred_vertical = 0,
  pred_horizontal = 1,
  pred_dc = 2,
  pred_diag_down_left = 3,
  pred_diag_down_right = 4,
  pred_vertical_right = 5,
  pred_horizontal_down = 6,
  pred_vertical_left = 7,
  pred_horizontal_up = 8,
  pred_special = 9,
  pred_all = 10,
};

struct PredictionSlots {
  int32_t pred_luma_16x16[9][256];
  int32_t pred_luma_8x8[10][64];
  int32_t pred_luma_4x4[10][16];
  int32_t mode_available_16x16[9];
  int32_t mode_available_8x8[9];
  int32_t mode_available_4x4[9];
  int32_t pred_cr_8x8[9][64];
  int32_t pred_cb_8x8[9][64];
  int32_t mode_available_chroma[9];
};

}  // namespace rux
