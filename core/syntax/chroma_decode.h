// The chroma decoding loop: 8x8 chroma positions in raster order, Cr and Cb
// together.
#pragma once

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

void decode_chroma(CodecState& state, CodingPass& pass);

}  // namespace rux
