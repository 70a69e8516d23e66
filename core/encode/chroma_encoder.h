// The chroma plane encoder: every 8x8 chroma position (Cr and Cb together)
// decided and coded, the coder flushed between positions.
//
// A position is type 6 (a flat parameter per component, inferred from its
// neighbours' coded flags and chosen by distortion) when special chroma is
// possible, else type 3 with one shared mode chosen by rate-distortion cost.
// Chroma always uses the integer 8x8 transform and the flat quantiser at
// chroma_qindex; the tools add measured-bits decisions and level refinement
// of type-3 positions.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// `source` is laid out as source_planes: Cb after the luma plane, Cr after Cb,
// each chroma_width x chroma_height.
void encode_chroma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, ByteSink& sink);

// Decides, codes and writes the position at chroma sample (x, y).
void encode_chroma_position(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb, int x,
                            int y);

// Codes the Cr block with prediction slot mode_cr into levels_cr and
// plane_cr, then the Cb block with slot mode_cb into levels_cb and plane_cb;
// returns their distortion (ssd_chroma afterwards).
int32_t code_chroma_blocks(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb,
                           int32_t q, int mode_cr, int mode_cb, int x, int y, int refine);

// Needs predict_chroma_8x8 with pred_all; returns the cheapest shared mode
// (the lowest on ties) and leaves it coded in the level stores and planes,
// as code_chroma_blocks with it and the same `refine` would.
int choose_chroma_mode(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb, int32_t q,
                       int x, int y, int refine);

struct ChromaParams {
  int param_cr;
  int param_cb;
};
// Needs predict_chroma_dc_choices; each component's parameter by distortion.
ChromaParams choose_chroma_params(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb,
                                  int32_t q, int x, int y);

// Squared differences of both components against the planes at (x, y).
int32_t ssd_chroma(const int32_t* src_cr, const int32_t* src_cb, const CodecState& state, int x, int y);

}  // namespace rux
