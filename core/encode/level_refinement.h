// Level refinement: a greedy rate-distortion pass over a quantised block
// that tries each level (or each non-zero level) one up and one down, measuring every candidate by a
// full reconstruction and a real trial coding of the block (left out when a
// lower bound of its cost already loses), and keeps the cheapest. The
// results are those of measuring every candidate in full, whatever work the
// members reuse. One algorithm with six members (16x16, 8x8 on the
// floating-point and on the integer path, 4x4, special 4x4 and chroma
// blocks), which differ in position order, reconstruction, coefficient
// writer and model group.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

enum class RefineMember { luma_16x16, luma_8x8, luma_8x8_int, luma_4x4, special_4x4, chroma };

// What a member needs to know about the block besides its levels.
struct RefineBlock {
  const int32_t* src;   // source samples, raster order of the block
  const int32_t* pred;  // the prediction slot the block is coded with
  int32_t q;            // quantiser index of the reconstruction
  int mode;             // 4x4 prediction mode (scan of write_coef4)
  double lambda;        // the member's multiplier
  bool nonzero_only = false;  // only the positions whose level is not zero are visited
  bool within_last = false;   // a zero level is visited only before the last non-zero one in
                              // the block's scan order
};

// Refines `levels` in place. Leaves the coder registers and the member's
// model group as they were; the block's reconstruction is left to the
// caller.
void refine_levels(const CodecState& state, CodingPass& pass, RefineMember member, const RefineBlock& block,
                   int32_t* levels);

}  // namespace rux
