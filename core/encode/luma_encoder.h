// The luma plane encoder: every macroblock decided by rate-distortion cost
// and coded for good, the coder flushed between macroblocks.
//
// A macroblock is tried as one 16x16 block (without low-contrast syntax)
// and as four 8x8 quadrants, each of type 6 or 5 when the rules say
// so, else the cheapest of types 4, 3 and 2. Every trial is rolled back
// (coder registers and coefficient models), so only the final write of the
// macroblock reaches the stream; plane_y is left holding exactly the
// decoder's reconstruction. The basic variant keeps only the split path.
// With parallel trials (parallel_trials.h) the two alternatives of a
// macroblock, the three types of a quadrant and the candidates of every
// measured search run side by side on the state's pool; the decisions and
// the stream are exactly those of the sequential order.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// The 256 source samples of one macroblock in three orders.
struct MacroblockSource {
  int32_t src16[256];    // raster: 16 x row + column
  int32_t src8[4][64];   // by quadrant, raster inside it
  int32_t src4[16][16];  // by block4_index, raster inside it
};

// `source` is laid out as source_planes (luma at its start, stride
// luma_width). Needs the models reset and the encoder started. Codes with
// detail_mode 4 syntax when the tools have low-contrast syntax, else 0;
// state.detail_mode is restored on return.
void encode_luma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, ByteSink& sink);

// Decides and codes the macroblock at (x, y): its syntax goes to the coder,
// its reconstruction to plane_y, its record to mb_info.
void encode_macroblock(CodecState& state, CodingPass& pass, const MacroblockSource& src, int x, int y);

// 1 when the 64 samples of a quadrant are low contrast: their spread is
// below plc_strength and the means of their upper and lower groups differ by
// less than edge_priority.
int is_low_contrast(const int32_t* block, int32_t plc_strength, int32_t edge_priority);

// The tie rules of the decisions: type 4 only when strictly cheapest of the
// three, type 3 only when strictly cheaper than type 2; the 16x16 block only
// when strictly cheaper than the split.
int compared_quadrant_type(double cost_type4, double cost_type3, double cost_type2);
bool prefers_16x16(double cost_split, double cost16);

}  // namespace rux
