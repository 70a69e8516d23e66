// The chroma decoding loop: 8x8 chroma positions in raster order, Cr and Cb
// together; as for luma, each position's syntax and levels are read into a
// record and the position is then rebuilt from it.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/block_records.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// As for luma: the reading uses the decoder and models, the rebuilding the
// prediction slots; the reading writes the levels that are not zero into a
// record whose levels are zero, and the rebuilding clears them again.
void read_chroma_block(CodecState& state, CodingPass& pass, int x, int y, int index, ChromaRecord& record);
void rebuild_chroma_block(CodecState& state, PredictionSlots& pred, ChromaRecord& record);

void decode_chroma(CodecState& state, CodingPass& pass);

}  // namespace rux
