/*
 * Codes luma blocks for the encoder and prices the result. Each coder subtracts a prediction slot
 * from the source, transforms and quantises the residual into the pass's level store, optionally
 * refines those levels, and writes the reconstruction into plane_y. The prediction slots therefore
 * have to be filled before a call, and a later call for the same position or slot overwrites what
 * the earlier one left. Quantisation takes the caller's q, while reconstruction and the refinement
 * multiplier read state.luma_qindex. The distortion helpers compare the source with whatever
 * plane_y holds at that moment, so they are meaningful only after a coder has run.
 */
#include "core/encode/block_coding.h"

#include <cmath>

#include "core/encode/block_trial.h"
#include "core/encode/level_refinement.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"

namespace rux {

namespace {

// src is packed N to a row while plane advances by stride. With 8-bit sample values the largest
// sum, for N = 16, is 256 x 255 x 255 = 16646400, well inside int32_t.
template <int N>
int32_t ssd_block(const int32_t* src, const uint8_t* plane, int stride) {
  int32_t sum = 0;
  for (int r = 0; r < N; ++r) {
    const uint8_t* row = plane + r * stride;
    for (int c = 0; c < N; ++c) {
      const int32_t d = src[N * r + c] - static_cast<int32_t>(row[c]);
      sum += d * d;
    }
  }
  return sum;
}

// With luma_width 64, (16, 8) gives offset 8 x 64 + 16 = 528. The caller keeps the whole block
// inside the plane.
uint8_t* luma_at(const CodecState& state, int x, int y) { return state.plane_y + y * state.luma_width + x; }

}  // namespace

// At q = 24 the result is the factor itself, and every `divisor` steps of q double it: {0.5, 6.0}
// gives 0.5 at 24 and 1.0 at 30.
double rd_lambda(LambdaRule rule, int32_t q) {
  return rule.factor * power_of_two_ratio(q - 24, rule.divisor);
}

int32_t ssd_16x16(const int32_t* src, const CodecState& state, int x, int y) {
  return ssd_block<16>(src, luma_at(state, x, y), state.luma_width);
}
int32_t ssd_8x8(const int32_t* src, const CodecState& state, int x, int y) {
  return ssd_block<8>(src, luma_at(state, x, y), state.luma_width);
}
int32_t ssd_4x4(const int32_t* src, const CodecState& state, int x, int y) {
  return ssd_block<4>(src, luma_at(state, x, y), state.luma_width);
}

void code_block_16x16(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int mode, int x, int y,
                      int refine) {
  const int32_t* pred = pass.pred.pred_luma_16x16[mode];
  int32_t* levels = pass.levels.levels16;
  double coef[256];
  for (int i = 0; i < 256; ++i) coef[i] = static_cast<double>(src16[i] - pred[i]);
  forward_dct_16x16(coef);
  const double step = flat_step(q);
  for (int i = 0; i < 256; ++i) levels[i] = quantise_float(coef[i], step);
  // The decoder reconstructs at luma_qindex; callers pass it as q.
  const int32_t rq = state.luma_qindex;
  if (refine == 1) {
    // Refinement edits levels in place, so it has to come before the reconstruction, or plane_y
    // would no longer match the stored levels.
    const RefineBlock block{src16, pred, rq, mode, rd_lambda(lambda_rule::refine_16x16, state.luma_qindex), false,
                            state.tools.refine_within_last};
    refine_levels(state, pass, RefineMember::luma_16x16, block, levels);
  }
  reconstruct_block_16x16(pred, levels, rq, luma_at(state, x, y), state.luma_width);
}

void code_block_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                    int slot, int mode9_multiplier, int weighted, int refine) {
  const int32_t* pred = pass.pred.pred_luma_8x8[mode];
  int32_t* levels = pass.levels.levels8[slot];
  const int32_t rq = state.luma_qindex;
  uint8_t* dst = luma_at(state, x, y);
  if (!state.tools.float_8x8) {
    // Weighted blocks are not refined, even with refine 1. The fused trial already leaves both
    // levels and samples, and its returned distortion is dropped here.
    if (refine != 1 || weighted == 1) {
      trial_block_8x8_int(state, src, pred, q, rq, weighted, levels, dst, state.luma_width);
      return;
    }
    // Refined levels: the stages one by one, the refinement between the
    // quantiser and the reconstruction.
    int32_t r[64];
    for (int i = 0; i < 64; ++i) r[i] = src[i] - pred[i];
    forward_transform_8x8(r);
    quantise_flat_8x8_block(r, q, levels);
    // At luma_qindex 24 the mode9 rule gives 0.6 and the other 0.67, so ten bits weigh 6.0 instead
    // of 6.7.
    const LambdaRule rule = mode9_multiplier == 1 ? lambda_rule::refine_8x8_mode9 : lambda_rule::refine_8x8;
    const RefineBlock block{src, pred, rq, mode, rd_lambda(rule, state.luma_qindex), state.tools.refine_8x8_nonzero,
                            state.tools.refine_within_last};
    refine_levels(state, pass, RefineMember::luma_8x8_int, block, levels);
    reconstruct_block_8x8_int(state, pred, levels, rq, weighted, dst, state.luma_width);
    return;
  }
  double coef[64];
  for (int i = 0; i < 64; ++i) coef[i] = static_cast<double>(src[i] - pred[i]);
  forward_dct_8x8(coef);
  if (weighted == 1) {
    // Each position has its own step from the state, so q plays no part in weighted levels.
    for (int i = 0; i < 64; ++i) levels[i] = quantise_float_weighted(coef[i], state.weighted_step_8x8[i]);
  } else {
    const double step = flat_step(q);
    for (int i = 0; i < 64; ++i) levels[i] = quantise_float(coef[i], step);
    if (refine == 1) {
      const LambdaRule rule = mode9_multiplier == 1 ? lambda_rule::refine_8x8_mode9 : lambda_rule::refine_8x8;
      const RefineBlock block{src, pred, rq, mode, rd_lambda(rule, state.luma_qindex),
                              state.tools.refine_8x8_nonzero, state.tools.refine_within_last};
      refine_levels(state, pass, RefineMember::luma_8x8, block, levels);
    }
  }
  // weighted must be the flag the levels were quantised with, because it also selects the
  // dequantisation.
  reconstruct_block_8x8_float(state, pred, levels, rq, weighted, dst, state.luma_width);
}

void code_block_4x4(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                    int slot, int refine, int special) {
  // special changes only the slot read here; mode still reaches the refinement unchanged.
  const int32_t* pred = pass.pred.pred_luma_4x4[special == 1 ? pred_special : mode];
  int32_t* levels = pass.levels.levels4[slot];
  // Only 0 takes the fused trial. A value other than 0 or 1 runs the separate stages below without
  // refining.
  if (refine == 0) {
    trial_block_4x4(src, pred, q, state.luma_qindex, levels, luma_at(state, x, y), state.luma_width);
    return;
  }
  int32_t r[16];
  for (int i = 0; i < 16; ++i) r[i] = src[i] - pred[i];
  forward_transform_4x4(r);
  quantise_4x4_block(r, q, levels);
  const int32_t rq = state.luma_qindex;
  if (refine == 1) {
    const LambdaRule rule = special == 1 ? lambda_rule::refine_special_4x4 : lambda_rule::refine_4x4;
    const RefineBlock block{src, pred, rq, mode, rd_lambda(rule, state.luma_qindex), false,
                            state.tools.refine_within_last};
    refine_levels(state, pass, special == 1 ? RefineMember::special_4x4 : RefineMember::luma_4x4, block, levels);
  }
  reconstruct_block_4x4(pred, levels, rq, luma_at(state, x, y), state.luma_width);
}

int32_t code_block_8x8_ssd(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                           int slot, int mode9_multiplier, int weighted, int refine) {
  if (!state.tools.float_8x8) {
    return trial_block_8x8_int(state, src, pass.pred.pred_luma_8x8[mode], q, state.luma_qindex, weighted,
                               pass.levels.levels8[slot], luma_at(state, x, y), state.luma_width);
  }
  // The coder must finish first, since the distortion is then measured from the samples it wrote
  // to plane_y.
  code_block_8x8(state, pass, src, q, mode, x, y, slot, mode9_multiplier, weighted, refine);
  return ssd_8x8(src, state, x, y);
}

int32_t code_block_4x4_ssd(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int mode, int x, int y,
                           int slot, int refine, int special) {
  if (refine == 0) {
    return trial_block_4x4(src, pass.pred.pred_luma_4x4[special == 1 ? pred_special : mode], q, state.luma_qindex,
                           pass.levels.levels4[slot], luma_at(state, x, y), state.luma_width);
  }
  // Refinement may change levels after quantisation, so the distortion is measured on the final
  // reconstruction.
  code_block_4x4(state, pass, src, q, mode, x, y, slot, refine, special);
  return ssd_4x4(src, state, x, y);
}

}  // namespace rux
