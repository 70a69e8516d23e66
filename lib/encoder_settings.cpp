/*
 * Turns the option values a caller has set into the settings that one encode runs with.
 * resolve_encoder_options lets an effort level or tune decide the search, rejects combinations
 * that contradict each other or the format, and then settles low-contrast coding, tools, chroma
 * layout and chroma quantiser index. That order matters, because later steps read what earlier
 * ones decided. effort_tools supplies the tool set when a level or tune psnr is in use. The tables
 * are indexed by quality offset, 100 - quality, so entry 0 belongs to quality 100 and a quality
 * outside 0..100 would read past them.
 */
#include "lib/encoder_settings.h"

#include "core/state/error.h"

namespace rux {

// Used by the full format with low-contrast preservation. Quality 40 is offset 60 and gives index
// 56.
const int8_t chroma_qindex_visual_table[101] = {
    25, 25, 26, 26, 27, 27, 28, 28, 29, 29,  //
    30, 30, 31, 31, 32, 32, 33, 33, 34, 34,  //
    35, 35, 36, 36, 37, 37, 38, 38, 39, 39,  //
    40, 40, 41, 41, 42, 42, 43, 43, 44, 44,  //
    45, 45, 46, 46, 47, 47, 48, 48, 49, 49,  //
    50, 51, 51, 52, 52, 53, 54, 54, 55, 55,  //
    56, 57, 57, 58, 58, 59, 60, 60, 61, 61,  //
    62, 63, 63, 64, 64, 65, 66, 66, 67, 67,  //
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77,  //
    78, 79, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

const int8_t chroma_qindex_mse_table[101] = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  //
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  //
    30, 31, 32, 33, 34, 35, 36, 36, 37, 38,  //
    38, 39, 40, 40, 41, 42, 42, 43, 44, 44,  //
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54,  //
    55, 55, 56, 57, 58, 58, 59, 60, 61, 61,  //
    62, 63, 64, 64, 65, 66, 67, 67, 68, 69,  //
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,  //
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,  //
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

// Lower than the table without full chroma up to offset 66 and equal to it from 67 on: offset 60
// gives 60 here and 62 there.
const int8_t chroma_qindex_mse_full_table[101] = {
    0,  0,  0,  0,  0,  0,  1,  2,  3,  4,   //
    5,  7,  9,  11, 13, 15, 16, 17, 18, 19,  //
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  //
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39,  //
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49,  //
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59,  //
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69,  //
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,  //
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,  //
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

// The drop from 66 at offset 50 to 51 at offset 51 falls where the basic format's default changes
// from full to subsampled chroma. From offset 51 on the entries equal the visual table.
const int8_t chroma_qindex_basic_table[101] = {
    45, 45, 46, 46, 46, 46, 47, 47, 47, 48,  //
    48, 48, 49, 49, 49, 49, 50, 50, 50, 51,  //
    51, 51, 52, 52, 53, 53, 53, 54, 54, 55,  //
    55, 55, 56, 56, 57, 57, 58, 58, 59, 59,  //
    60, 61, 61, 62, 62, 63, 64, 64, 65, 65,  //
    66, 51, 51, 52, 52, 53, 54, 54, 55, 55,  //
    56, 57, 57, 58, 58, 59, 60, 60, 61, 61,  //
    62, 63, 63, 64, 64, 65, 66, 66, 67, 67,  //
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77,  //
    78, 79, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

int32_t plc_strength_of(int32_t n) {
  // 32-bit product, wrapping as the codec's integers do.
  const int32_t strength = int32_t(uint32_t(n) * 64u);
  // Zero means off in EncodeSettings, so an enabled strength must never come out as 0. N = 500
  // gives 32000, N = 0 gives 1, and N = 33554432 wraps to a negative product and also gives 1.
  return strength <= 0 ? 1 : strength;
}

// The default 57 becomes 43 and 100 becomes 0. Zero is a special case that yields 256, not 100.
int32_t edge_priority_of(int32_t n) { return n == 0 ? 256 : 100 - n; }

int32_t search_effort(Tune tune) { return tune == Tune::psnr ? max_effort : max_effort - 1; }

// Starts from the plain tools and applies the step of each level up to `effort`, so later steps
// may overwrite earlier ones and their order must be kept. Visual level 5 in the full format, for
// example, ends with measured bits, the floating-point 8x8 path and refinement of the chosen
// blocks of all sizes.
EncoderTools effort_tools(int32_t effort, Tune tune, SyntaxVariant variant) {
  const bool psnr = tune == Tune::psnr;
  const bool full = variant == SyntaxVariant::full;
  EncoderTools t = plain_tools();
  t.low_contrast = !psnr;
  t.mse_mapping = psnr;
  if (psnr) {
    // Refinement first, cheapest per gain first; the optimised flag only
    // once the plain streams have nothing more to give.
    if (effort >= 1) t.refine_4x4 = Refinement::winner;
    if (effort >= 2) t.refine_4x4 = t.refine_chroma = Refinement::kept;
    if (effort >= 3) {
      t.refine_8x8 = Refinement::kept;
      t.refine_8x8_nonzero = true;
    }
    if (effort >= 4) t.measured_bits = true;
    if (effort >= 5) {
      t.all_16x16_modes = true;
      t.preselect_16x16 = 3;
      t.refine_16x16 = Refinement::kept;
      // Clears the restriction set at level 3; otherwise 8x8 refinement would stay limited to
      // non-zero levels.
      t.refine_8x8_nonzero = false;
      t.refine_within_last = true;
      t.refine_4x4 = Refinement::every;
      t.preselect_4x4 = 2;
    }
    if (effort >= 6 && full) t.float_8x8 = true;
    // Level 7 passes over the flattest quadrants (about three in ten of a
    // photograph's, where a plain mode predicts nearly as well): 30% off
    // the fits' time for about an eighth of their gain.
    if (effort >= 7 && full) {
      t.special_8x8 = true;
      // Level 8 and above set the threshold to 0, which ends the skipping of flat quadrants.
      t.special_8x8_min_variance = effort == 7 ? 10 : 0;
    }
    if (effort >= 8 && full) t.special_4x4 = true;
  } else {
    // Refinement buys little on the perceptual metric and the floating-point
    // path (with its restoration at decode) much, so it comes early.
    if (effort >= 1) t.measured_bits = true;
    if (effort >= 2) t.refine_4x4 = t.refine_chroma = Refinement::kept;
    if (effort >= 3) {
      t.refine_8x8 = Refinement::kept;
      t.refine_8x8_nonzero = true;
    }
    if (effort >= 4 && full) t.float_8x8 = true;
    if (effort >= 5) {
      t.refine_16x16 = Refinement::kept;
      t.refine_8x8_nonzero = false;
    }
    if (effort >= 6 && full) t.special_8x8 = true;
    if (effort >= 7 && full) t.special_4x4 = true;
    // With the search (from level 8), refinement of every luma candidate.
    if (effort >= 8) {
      t.refine_16x16 = t.refine_8x8 = t.refine_4x4 = Refinement::every;
      t.refine_8x8_nonzero = false;
    }
  }
  // The top level refines every candidate (and searches).
  if (effort >= max_effort) {
    // Lifts the limits that level 5 of tune psnr put on the candidates, 3 modes for 16x16 and 2
    // for 4x4. This must come last to override both branches.
    t.preselect_16x16 = t.preselect_4x4 = 0;
    t.refine_within_last = false;
    t.refine_16x16 = t.refine_8x8 = t.refine_4x4 = t.refine_chroma = Refinement::every;
    t.refine_8x8_nonzero = false;
  }
  return t;
}

EncodeSettings resolve_encoder_options(const EncoderOptions& given, bool grayscale) {
  EncoderOptions o = given;
  EncodeSettings s;
  s.variant = o.variant;
  s.quality_offset = 100 - o.quality;
  s.threads = o.threads;
  const bool basic = o.variant == SyntaxVariant::basic;
  // Tune psnr alone counts as a level: with effort unset at -1 it runs as effort 0.
  const bool levelled = o.effort >= 0 || o.tune == Tune::psnr;
  const int32_t effort = o.effort >= 0 ? o.effort : 0;
  const bool psnr = o.tune == Tune::psnr;
  if (levelled) {
    if (o.search != SearchMode::off)
      throw Error(Status::invalid_argument, "an effort level or tune chooses the search itself");
    if (!psnr && o.low_contrast < 0)
      throw Error(Status::invalid_argument, "tune visual codes with low-contrast preservation");
    if (basic && psnr) throw Error(Status::unsupported, "the basic format has no tune psnr");
    // Must follow the check that the caller set no search, and precede the reads of o.search
    // below. Tune psnr starts searching at level 9, tune visual at 8; the basic format never does.
    if (effort >= search_effort(o.tune) && !basic) o.search = psnr ? SearchMode::mse : SearchMode::visual;
  }
  if (basic && o.search != SearchMode::off)
    throw Error(Status::unsupported, "the basic format has no orientation search");
  s.search = o.search != SearchMode::off;
  s.mse_search = o.search == SearchMode::mse;

  // The least-squared-error search and tune psnr code without low-contrast
  // preservation.
  const bool low_contrast = o.low_contrast >= 0 && !s.mse_search && !psnr;
  if (basic && !low_contrast)
    throw Error(Status::unsupported, "the basic format always codes with low-contrast preservation");
  s.plc_strength = low_contrast ? plc_strength_of(o.low_contrast) : 0;
  s.edge_priority = edge_priority_of(o.edge_priority);

  if (levelled) {
    s.tools = effort_tools(effort, o.tune, o.variant);
  } else if (s.search) {
    s.tools = s.mse_search ? mse_tools() : visual_tools();
  } else {
    s.tools = plain_tools();
  }
  // Overrides what the chosen tool set says, so that the tools agree with plc_strength, which is 0
  // exactly when preservation is off.
  s.tools.low_contrast = low_contrast;

  if (o.full_chroma >= 0) {
    s.full_chroma = o.full_chroma;
  } else {
    // Basic streams keep full chroma at quality 50 and above.
    s.full_chroma = basic && s.quality_offset <= 50 ? 1 : 0;
  }
  // Only an explicit request can trigger this, since the default for the full format is 0.
  if (!basic && grayscale && s.full_chroma == 1)
    throw Error(Status::unsupported, "full chroma needs a colour image");

  // An explicit chroma quality bypasses the tables and runs the opposite way to the index: 80
  // gives index 0, and 24 gives 56.
  if (o.chroma_quality >= 0) {
    s.chroma_qindex = 80 - o.chroma_quality;
  } else if (basic) {
    s.chroma_qindex = chroma_qindex_basic_table[s.quality_offset];
  } else if (!low_contrast) {
    // Needs s.full_chroma, which is why the chroma layout is settled first.
    s.chroma_qindex = s.full_chroma == 1 ? chroma_qindex_mse_full_table[s.quality_offset]
                                         : chroma_qindex_mse_table[s.quality_offset];
  } else {
    s.chroma_qindex = chroma_qindex_visual_table[s.quality_offset];
  }
  return s;
}

}  // namespace rux
