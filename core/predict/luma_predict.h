// Directional luma prediction of 16x16, 8x8 and 4x4 blocks (nine modes) from
// reconstructed neighbours; availability comes from luma_done_map alone.
#pragma once

#include "core/predict/prediction_slots.h"
#include "core/state/codec_state.h"

namespace rux {

// mode 0..8 computes that mode, pred_all all nine; any other value nothing.
void predict_luma_16x16(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
void predict_luma_8x8(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);
void predict_luma_4x4(const CodecState& state, PredictionSlots& slots, int x, int y, int mode);

}  // namespace rux
