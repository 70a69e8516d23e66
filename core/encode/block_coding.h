// Rate-distortion block coding of luma blocks: residual against one
// prediction slot, transform, quantisation into the pass's level stores,
// optional level refinement, and the reconstruction written into plane_y
// with the decoder's own kernels. Also the cost model every encoder decision
// uses: distortion (sum of squared differences) plus bits times a Lagrange
// multiplier from rd_lambda.
#pragma once

#include <cstdint>
#include <limits>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// lambda = factor * 2^((q - 24) / divisor), the division in floating point.
struct LambdaRule {
  double factor;
  double divisor;
};

namespace lambda_rule {
inline constexpr LambdaRule macroblock{0.5, 6.0};  // lambda_mb, luma_qindex
inline constexpr LambdaRule refine_16x16{0.65, 6.0};
inline constexpr LambdaRule refine_8x8{0.67, 6.2};
inline constexpr LambdaRule refine_8x8_mode9{0.6, 6.2};
inline constexpr LambdaRule refine_4x4{0.57, 6.0};
inline constexpr LambdaRule refine_special_4x4{0.5, 6.0};
inline constexpr LambdaRule refine_chroma{0.7, 6.6};  // chroma_qindex
inline constexpr LambdaRule search_16x16{0.8, 6.0};
inline constexpr LambdaRule search_8x8_measured{0.67, 6.2};
inline constexpr LambdaRule search_8x8_measured_low_contrast{0.51, 6.8};  // quality_offset
inline constexpr LambdaRule search_8x8_estimated{0.4, 6.0};
inline constexpr LambdaRule search_8x8_estimated_low_contrast{0.2, 7.2};  // quality_offset
inline constexpr LambdaRule search_4x4_measured{0.65, 6.0};
inline constexpr LambdaRule search_4x4_estimated{0.375, 5.7};
inline constexpr LambdaRule search_chroma_measured{0.65, 6.6};   // chroma_qindex
inline constexpr LambdaRule search_chroma_estimated{0.55, 6.6};  // chroma_qindex
}  // namespace lambda_rule

double rd_lambda(LambdaRule rule, int32_t q);

// An alternative that is not tried.
inline constexpr double cost_not_tried = std::numeric_limits<double>::max();

// Sum over the block of (src[i] - plane_y sample)^2; src in raster order of
// the block, (x, y) its top-left luma sample.
int32_t ssd_16x16(const int32_t* src, const CodecState& state, int x, int y);
int32_t ssd_8x8(const int32_t* src, const CodecState& state, int x, int y);
int32_t ssd_4x4(const int32_t* src, const CodecState& state, int x, int y);

// Codes the 16x16 block into levels16 with prediction slot `mode`
// (floating-point DCT and quantiser, refinement when `refine` is 1).
void code_block_16x16(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int mode, int x, int y,
                      int refine);
// Codes an 8x8 block into levels8[slot] with prediction slot `mode` (0..9).
// Integer path without the float_8x8 tool, floating-point path with it; on
// either, `refine` 1 refines the levels of flat-quantised blocks. `weighted` selects
// the weighted quantiser (types 5 and 6); `mode9_multiplier` the refinement
// multiplier of special blocks.
void code_block_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                    int slot, int mode9_multiplier, int weighted, int refine);
// Codes a 4x4 block into levels4[slot]; `special` 1 uses prediction slot 9
// and the special refinement member.
void code_block_4x4(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                    int slot, int refine, int special);

// The same coders returning the distortion of the block they leave in
// plane_y (what ssd_8x8 / ssd_4x4 then measure): on the integer paths
// without refinement it is summed while the block is reconstructed.
int32_t code_block_8x8_ssd(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                           int slot, int mode9_multiplier, int weighted, int refine);
int32_t code_block_4x4_ssd(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                           int slot, int refine, int special);

}  // namespace rux
