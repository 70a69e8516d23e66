// The luma decoding loop: macroblocks in raster order. Each macroblock's
// syntax and levels are read into a record (read_macroblock), then its
// blocks are predicted and reconstructed from it (rebuild_macroblock). The
// reading never looks at samples: the two halves could run on two threads,
// the rebuilding trailing the reading in the same order.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/block_records.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// The reading uses the pass's decoder and models only, the rebuilding its
// prediction slots and least-squares work only. The reading writes only the
// levels that are not zero, into a record whose levels are all zero; the
// rebuilding clears them again, so a record that starts zeroed can go round
// from reading to rebuilding for good.
void read_macroblock(CodecState& state, CodingPass& pass, int x, int y, MacroblockRecord& record);
void rebuild_macroblock(CodecState& state, PredictionSlots& pred, LeastSquaresWork& lsq, MacroblockRecord& record);

// Needs the models reset and the decoder started; the done map cleared.
void decode_luma(CodecState& state, CodingPass& pass);

}  // namespace rux
