// What the reading of a macroblock or of a chroma position leaves for its
// rebuilding (prediction and reconstruction): its side information and
// levels. The decoding loops hand these records from reading to rebuilding.
#pragma once

#include <cstdint>

namespace rux {

// What the reading of one macroblock leaves for its rebuilding.
struct MacroblockRecord {
  int32_t x = 0, y = 0;
  uint8_t split = 0;
  uint8_t mode16 = 0;
  struct Quadrant {
    uint8_t predictor = 0;  // QuadrantPredictor
    uint8_t slot = 0;
    uint8_t weighted = 0;
    uint8_t special4[4] = {};
    uint8_t mode4[4] = {};
  } quadrant[4];
  // The levels: the 16x16 block; or quadrant q's 8x8 block at 64 q, its 4x4
  // block i (in coding order) at 64 q + 16 i.
  int32_t coef[256];
};

// How an 8x8 quadrant is predicted once its side information is known.
enum QuadrantPredictor : uint8_t { predict_directional, predict_special, predict_dc_choices, predict_four_4x4 };

// One chroma position: Cr and Cb levels; its modes and parameters stay in
// chroma_info[index], where the reading put them.
struct ChromaRecord {
  int32_t x = 0, y = 0;
  int32_t index = 0;  // into chroma_info, which holds the modes and parameters read
  uint8_t special = 0;
  int32_t coef_cr[64];
  int32_t coef_cb[64];
};

}  // namespace rux
