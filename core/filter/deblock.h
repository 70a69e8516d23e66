// The default post-filter: deblocking of luma block edges (4x4 inner edges
// only inside four-4x4 quadrants) and chroma 8x8 edges, strength from
// the luma filter index (the quality offset) and chroma_qindex. Works in place on the
// reconstructed planes; every edge sees the edges filtered before it.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

// Chroma strengths c = chroma_qindex >> 1 that are filtered at all.
inline constexpr int chroma_strength_min = 18;
inline constexpr int chroma_strength_max = 40;
// Largest |p0 - q0| (exclusive) of a chroma line treated as a flat step, by
// c - chroma_strength_min; shared with the chroma step smoother.
extern const int8_t chroma_flat_threshold[chroma_strength_max - chroma_strength_min + 1];

// filter_qindex: the luma filter strength index (a stream's quality offset).
void deblock_planes(CodecState& state, int32_t filter_qindex);
// Its two halves, luma then chroma: each touches only its own planes, so the
// two may run side by side.
void deblock_luma(CodecState& state, int32_t filter_qindex);
// Macroblock rows [first_row, end_row) of deblock_luma (rows of 16 lines).
// Filtering row r reads and writes lines 16r - 4 .. 16r + 15 only, and
// deblock_luma is the rows in order, so a plane filtered in consecutive
// pieces of rows, in order, comes out the same.
void deblock_luma_rows(CodecState& state, int32_t filter_qindex, int first_row, int end_row);
void deblock_chroma(CodecState& state);
void filter_luma_edge(CodecState& state, int32_t filter_qindex, int row, int column, int horizontal, int edge_index);
void filter_chroma_edge(CodecState& state, int row, int column, int stride, int horizontal);

}  // namespace rux
