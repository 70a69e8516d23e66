// Chroma prediction of 8x8 Cr and Cb blocks: nine directional modes on
// (9,10,9)-smoothed neighbours, and the three DC choices of type-6 blocks.
#pragma once

#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"

namespace rux {

void predict_chroma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
// Only for x >= 8 and y >= 8. Cr flags in entries 0..2, Cb in 3..5.
void predict_chroma_dc_choices(const CodecState& state, PredictionSlots& slots, int x, int y);

// The DC choices of the 8x8 block at (x, y) of one plane of stride w: the
// rounded mean D of the eight raw samples above and the eight to the left in
// slot 0, D - 1 in slot 1 if D >= 1, D + 1 in slot 2 if D <= 254; flags[0..2]
// say which were formed. Shared with the type-6 luma quadrants.
void form_dc_choices_8x8(const uint8_t* plane, int w, int x, int y, int32_t (*slots)[64], int32_t* flags);

}  // namespace rux
