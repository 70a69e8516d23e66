// The chroma plane encoder: every 8x8 chroma position (Cr and Cb together)
// decided and coded, the coder flushed between positions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// `source` is laid out as source_planes: Cb after the luma plane, Cr after Cb,
// each chroma_width x chroma_height.
void encode_chroma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, std::FILE* file);

}  // namespace rux
