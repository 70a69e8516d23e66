// The luma decoding loop: macroblocks in raster order, each block's syntax
// read, predicted and reconstructed before the next.
#pragma once

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// Needs the models reset and the decoder started; the done map cleared.
void decode_luma(CodecState& state, CodingPass& pass);

}  // namespace rux
