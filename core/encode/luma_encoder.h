// The luma plane encoder: every macroblock decided by rate-distortion cost
// and coded for good, the coder flushed between macroblocks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// `source` is laid out as source_planes (luma at its start, stride
// luma_width). Needs the models reset and the encoder started.
void encode_luma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, std::FILE* file);

}  // namespace rux
