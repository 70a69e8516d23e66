// Intra mode decision: each search codes the block with every available
// mode through the block coders, measures distortion plus lambda times bits
// (measured by rolled-back trial coding with the measured_bits tool,
// estimated otherwise) and returns the cheapest mode, the lowest mode on
// ties. With the special_8x8 and special_4x4 tools the 8x8 low-contrast and
// the 4x4 searches also say whether the special prediction beats the best
// directional mode.
// `refine` 1 refines the levels of every candidate. Every search leaves the coder and the models as
// it found them, and the chosen candidate's reconstruction in plane_y and
// its levels in the scratch slot (levels16, levels8[3], levels4[15]): coding
// the chosen mode again (with the same q, refinement and special flag) would
// give exactly these, so callers take them from there. With parallel trials
// (parallel_trials.h) the measured searches code their candidates side by
// side on trial spaces and compare them afterwards in mode order.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// The scratch slots the searches code their candidates into.
inline constexpr int scratch_slot_8x8 = 3;
inline constexpr int scratch_slot_4x4 = 15;

struct ModeChoice {
  int mode;     // 0..8 (0..2 for a type-6 quadrant)
  int special;  // 1 when the special prediction is cheaper
};

// Needs predict_luma_16x16 with pred_all at (x, y).
int choose_mode_16x16(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int x, int y,
                      int refine);
// Needs predict_luma_8x8 with pred_all (and, for a low-contrast block with
// special 8x8 blocks, predict_special_8x8). low_contrast 1: a type-5 block, q is
// quality_offset; 0: a type-3 block, q is luma_qindex.
ModeChoice choose_mode_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int low_contrast, int refine);
// The same with the block's most probable mode given, for a search that
// runs while other trials change the macroblock's record.
ModeChoice choose_mode_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int low_contrast, int refine, int most_probable);
// Needs predict_luma_dc_choices; by distortion alone, returns 0, 1 or 2.
int choose_mode_type6(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y);
// Needs predict_luma_4x4 with pred_all (and predict_special_4x4 with special
// 4x4 blocks). With measured bits it restores the coefficient groups
// from the backups the macroblock's split trial made.
ModeChoice choose_mode_4x4(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int refine);

// The low-contrast (type 5) 8x8 search and the 4x4 search with the special
// prediction made inside (predict_special_8x8 / predict_special_4x4 into the
// pass's slot, when the tools try special blocks): with parallel trials it
// runs beside the directional candidates. Need the directional predictions
// as above.
ModeChoice choose_mode_8x8_predicting_special(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q,
                                              int x, int y, int refine);
ModeChoice choose_mode_4x4_predicting_special(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q,
                                              int x, int y, int refine);

}  // namespace rux
