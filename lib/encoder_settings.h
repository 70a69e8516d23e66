// The encoder's options as the library takes them, and their resolution into
// the settings the codec uses: the quality offset, the chroma quantiser
// index from its table (visual, least-squared-error, least-squared-error
// with full chroma, basic), the chroma layout, the low-contrast strength and
// the edge priority.
#pragma once

#include <cstdint>

#include "lib/encode_image.h"

namespace rux {

extern const int8_t chroma_qindex_visual_table[101];
extern const int8_t chroma_qindex_mse_table[101];
extern const int8_t chroma_qindex_mse_full_table[101];
extern const int8_t chroma_qindex_basic_table[101];

enum class SearchMode : int32_t { off = 0, visual = 1, mse = 2 };
enum class Tune : int32_t { visual = 0, psnr = 1 };

// Effort levels 0..max_effort. Each level adds tools to the one below, in an
// order of its own for each tune. Tune psnr:
//   0  one pass with the plain decisions
//   1  refinement of the 4x4 blocks of the quadrants that code 4x4 blocks
//   2  refinement of every 4x4 block chosen, and of the chroma blocks
//   3  refinement of the non-zero levels of the 8x8 blocks chosen
//   4  measured bits in the mode decisions
//   5  refinement of the 8x8 blocks chosen and of the 16x16 blocks that win
//      their macroblock, and of every 4x4 candidate, of the two modes with
//      the lowest estimated cost; the 16x16 modes tried, the three whose
//      predictions lie closest to the source; every refinement (from here
//      on) up to the block's last non-zero level (the top level trial-codes
//      every mode and refines every level)
//   6  the floating-point 8x8 path (an optimised stream: restoration at
//      decode)
//   7  least-squares special 8x8 blocks
//   8  least-squares special 4x4 blocks
//   9  the orientation search and refinement of every candidate: -or
// Tune visual:
//   0  one pass with the plain decisions: the default encoder
//   1  measured bits in the mode decisions
//   2  refinement of every 4x4 block chosen, and of the chroma blocks
//   3  refinement of the non-zero levels of the 8x8 blocks chosen
//   4  the floating-point 8x8 path (optimised)
//   5  refinement of every level of the 8x8 blocks chosen
//   6  least-squares special 8x8 blocks
//   7  least-squares special 4x4 blocks
//   8  the orientation search and refinement of every luma candidate
//   9  refinement of every chroma candidate: -ov
// Tune visual codes with low-contrast preservation and the visual chroma
// table, tune psnr without it and with the minimum-error mappings. The basic
// format has no optimised streams, special blocks, search or tune psnr:
// there the levels without their tool are the level below.
inline constexpr int32_t max_effort = 9;

// The option values as set (their ranges are checked by the setters).
struct EncoderOptions {
  SyntaxVariant variant = SyntaxVariant::full;
  int32_t quality = 40;          // 0..100
  int32_t chroma_quality = -1;   // 0..80, -1: from the table
  int32_t full_chroma = -1;      // 0, 1, -1: the format's rule
  int32_t low_contrast = 500;    // strength N (any N >= 0), -1: off
  int32_t edge_priority = 57;    // 0..100
  SearchMode search = SearchMode::off;
  int32_t effort = -1;           // 0..max_effort, -1: not set
  Tune tune = Tune::visual;
  int32_t threads = 1;           // resolved: at least 1
};

// Low-contrast strength N as N x 64 in 32-bit wrapping arithmetic, at least 1.
int32_t plc_strength_of(int32_t n);
// Edge priority N as 100 - N, or 256 for N = 0.
int32_t edge_priority_of(int32_t n);

// The tools of an effort level: in the full format, those of the search's
// final pass from search_effort on (at the top level visual_tools or
// mse_tools, which these equal).
EncoderTools effort_tools(int32_t effort, Tune tune, SyntaxVariant variant);
// The first level that runs the orientation search (full format).
int32_t search_effort(Tune tune);

// The settings for an image (greyscale or colour). An effort level or tune
// psnr chooses the search and low-contrast preservation itself: with either
// set, a search option other than off, or tune visual with low-contrast
// preservation off, is a contradiction (Error(Status::invalid_argument));
// tune psnr turns low-contrast preservation off. Without them the search and
// low-contrast options apply as set. Throws Error(Status::unsupported) for a
// combination the format cannot code: the search, tune psnr or low-contrast
// preservation off in the basic format, full chroma for a greyscale image in
// the full format.
EncodeSettings resolve_encoder_options(const EncoderOptions& options, bool grayscale);

}  // namespace rux
