// Chroma prediction of 8x8 Cr and Cb blocks: nine directional modes on
// (9,10,9)-smoothed neighbours, and the three DC choices of type-6 blocks.
#pragma once

#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"

namespace rux {

void predict_chroma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
// Only for x >= 8 and y >= 8. Cr flags in entries 0..2, Cb in 3..5.
void predict_chroma_dc_choices(const CodecState& state, PredictionSlots& slots, int x, int y);

}  // namespace rux
