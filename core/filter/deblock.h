// The default post-filter: deblocking of luma block edges (4x4 inner edges
// only inside four-4x4 quadrants) and chroma 8x8 edges, strength from
// luma_qindex (the quality offset) and chroma_qindex.
#pragma once

#include "core/state/codec_state.h"

namespace rux {

void deblock_planes(CodecState& state);
void filter_luma_edge(CodecState& state, int row, int column, int horizontal, int edge_index);
void filter_chroma_edge(CodecState& state, int row, int column, int stride, int horizontal);

}  // namespace rux
