// The encoder's configuration: which tools a pass uses. Three switches
// change the stream and so go into its header (low-contrast syntax, the
// floating-point 8x8 path, the minimum-error mappings); the rest change only
// the encoder's decisions. The plain encoder, the orientation search's trial
// and final passes and every effort level are values of this one struct,
// and the mode decisions and block coders read it instead of header flags.
#pragma once

#include <cstdint>

namespace rux {

// Which candidates of a search have their levels refined, from the fewest
// to the most: none; only the one that also wins its quadrant (8x8 and 4x4
// blocks of a quadrant that compares block types: the types are compared
// unrefined, then the winner's blocks are coded once more, refined;
// elsewhere as kept); only the one the search keeps (coded once more,
// refined, after the choice; a 16x16 block only once it has won its
// macroblock); or every candidate before the choice.
enum class Refinement : int32_t { none, winner, kept, every };

struct EncoderTools {
  // Stream-defining switches.
  bool low_contrast = true;  // detail_mode 4: every macroblock split, quadrant types 5 and 6
  bool float_8x8 = false;    // the optimised flag: 8x8 luma blocks through the floating-point
                             // path, the restoration filter after decoding
  bool mse_mapping = false;  // the minimum-error flag: luma_qindex = quality_offset, no special
                             // chroma positions
  // Decisions only.
  bool measured_bits = false;    // mode and block-type decisions on trial-coded bits, not estimates
  bool special_8x8 = false;      // least-squares special 8x8 blocks tried (type 4 quadrants, the
                                 // special form of type 5); needs measured_bits
  int32_t special_8x8_min_variance = 0;  // with special_8x8: 0, tried in every quadrant; V > 0, only
                                         // where the quadrant's source varies by at least V (the mean
                                         // squared deviation from its mean, in squared sample units)
  bool special_4x4 = false;      // least-squares special 4x4 blocks tried; needs measured_bits
  bool all_16x16_modes = false;  // the 16x16 alternative searches every mode, not only DC
  int32_t preselect_16x16 = 0;   // with all_16x16_modes: 0, every available mode is trial-coded;
                                 // N > 0, only the N whose predictions lie closest to the source
  int32_t preselect_4x4 = 0;     // measured 4x4 searches: 0, every available mode is trial-coded;
                                 // N > 0, only the N of lowest estimated cost
  Refinement refine_16x16 = Refinement::none;
  Refinement refine_8x8 = Refinement::none;  // on the integer or the floating-point path
  bool refine_8x8_nonzero = false;           // the 8x8 refinement visits only non-zero levels
  bool refine_within_last = false;  // the refinements visit a zero level only before the block's
                                    // last non-zero level in scan order
  Refinement refine_4x4 = Refinement::none;
  Refinement refine_chroma = Refinement::none;

  bool operator==(const EncoderTools&) const = default;
};

// The configurations of the two programs: the plain encoder, the trial
// passes of the orientation search, and its final passes for visual
// quality and for minimum squared error.
constexpr EncoderTools plain_tools() { return EncoderTools{}; }

// Whether the special 8x8 prediction is tried for a quadrant whose 64
// source samples are `src`. The variance test is on integers,
// 64 * sum(x^2) - sum(x)^2 >= 4096 V, so it is the same on every machine;
// flat quadrants, where a plain mode predicts nearly as well, are passed over.
bool special_8x8_tried(const EncoderTools& tools, const int32_t* src);

constexpr EncoderTools trial_tools() {
  EncoderTools t;
  t.low_contrast = false;
  t.mse_mapping = true;
  return t;
}

constexpr EncoderTools visual_tools() {
  EncoderTools t;
  t.float_8x8 = true;
  t.measured_bits = true;
  t.special_8x8 = true;
  t.special_4x4 = true;
  t.refine_16x16 = t.refine_8x8 = t.refine_4x4 = t.refine_chroma = Refinement::every;
  return t;
}

constexpr EncoderTools mse_tools() {
  EncoderTools t = visual_tools();
  t.low_contrast = false;
  t.mse_mapping = true;
  t.all_16x16_modes = true;
  return t;
}

// Whether the tools are a combination the encoder can code: special blocks
// only with measured bits, and in the basic syntax low-contrast syntax on and no stream-defining
// switch beyond it.
bool tools_are_valid(const EncoderTools& tools, bool basic);

struct CodecState;
// Puts the tools into the state with the header fields that follow from them
// (detail_mode for the full syntax, optimised, mse_optimised) and luma_qindex
// for the state's quality_offset.
void use_encoder_tools(CodecState& state, const EncoderTools& tools);

}  // namespace rux
