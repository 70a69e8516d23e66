#include "core/encode/mode_decision.h"

#include "core/encode/bit_estimates.h"
#include "core/encode/block_coding.h"
#include "core/entropy/coef_coding.h"
#include "core/syntax/mode_syntax.h"

namespace rux {

namespace {

constexpr int scratch8 = 3;
constexpr int scratch4 = 15;

double cost(int32_t distortion, int32_t bits, double lambda) {
  return static_cast<double>(distortion) + static_cast<double>(bits) * lambda;
}

}  // namespace

int choose_mode_16x16(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int x, int y,
                      int refine) {
  const double lambda = rd_lambda(lambda_rule::search_16x16, state.luma_qindex);
  const int m = most_probable_mode(state, x, y);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, ModelGroup::coef16);
  int best_mode = pred_dc;
  double best = cost_not_tried;
  for (int i = 0; i < 9; ++i) {
    if (pass.pred.mode_available_16x16[i] == 0) continue;
    code_block_16x16(state, pass, src16, q, i, x, y, refine);
    int32_t bits = i == m ? 2 : 5;
    if (has_coefficients(pass.levels.levels16, 256)) {
      write_coef16(enc, pass.models.coef16, pass.levels.levels16);
      bits += bits_written(enc) - start;
      restore_coder(enc, snapshot);
      restore_models(pass.models, pass.backups, ModelGroup::coef16);
    }
    const double c = cost(ssd_16x16(src16, state, x, y), bits, lambda);
    if (c < best) {
      best = c;
      best_mode = i;
    }
  }
  return best_mode;
}

ModeChoice choose_mode_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int low_contrast) {
  const int m = most_probable_mode(state, x, y);
  const int32_t* scratch = pass.levels.levels8[scratch8];
  ModeChoice choice{pred_dc, 0};
  double best = cost_not_tried;

  if (state.optimised == 0) {
    const double lambda = rd_lambda(
        low_contrast == 1 ? lambda_rule::search_8x8_estimated_low_contrast : lambda_rule::search_8x8_estimated, q);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_8x8[i] == 0) continue;
      code_block_8x8(state, pass, src, q, i, x, y, scratch8, 0, low_contrast);
      const int32_t bits = runlevel_bits_8x8(scratch) + (i == m ? 1 : 4);
      const double c = cost(ssd_8x8(src, state, x, y), bits, lambda);
      if (c < best) {
        best = c;
        choice.mode = i;
      }
    }
    return choice;
  }

  const double lambda = rd_lambda(
      low_contrast == 1 ? lambda_rule::search_8x8_measured_low_contrast : lambda_rule::search_8x8_measured, q);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, ModelGroup::coef8);
  // Codes the scratch block with slot `mode`, returns its measured cost.
  auto trial = [&](int mode, int side) {
    code_block_8x8(state, pass, src, q, mode, x, y, scratch8, 0, low_contrast);
    if (has_coefficients(scratch, 64)) write_coef8(enc, pass.models.coef8, scratch, state.luma_qindex);
    const double c = cost(ssd_8x8(src, state, x, y), bits_written(enc) - start + side, lambda);
    restore_coder(enc, snapshot);
    restore_models(pass.models, pass.backups, ModelGroup::coef8);
    return c;
  };
  for (int i = 0; i < 9; ++i) {
    if (pass.pred.mode_available_8x8[i] == 0) continue;
    const double c = trial(i, i == m ? 2 : 5);
    if (c < best) {
      best = c;
      choice.mode = i;
    }
  }
  if (low_contrast == 1) choice.special = trial(pred_special, 1) < best ? 1 : 0;
  return choice;
}

int choose_mode_type6(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y) {
  // Above any 8x8 distortion (64 x 255^2).
  int32_t best = 5000000;
  int mode = 0;
  for (int i = 0; i < 3; ++i) {
    if (pass.pred.mode_available_8x8[i] == 0) continue;
    code_block_8x8(state, pass, src, q, i, x, y, scratch8, 0, 1);
    const int32_t d = ssd_8x8(src, state, x, y);
    if (d < best) {
      best = d;
      mode = i;
    }
  }
  return mode;
}

ModeChoice choose_mode_4x4(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int refine) {
  const int m = most_probable_mode(state, x, y);
  const int32_t* scratch = pass.levels.levels4[scratch4];
  ModeChoice choice{pred_dc, 0};
  double best = cost_not_tried;

  if (state.optimised == 0) {
    const double lambda = rd_lambda(lambda_rule::search_4x4_estimated, state.luma_qindex);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_4x4[i] == 0) continue;
      code_block_4x4(state, pass, src, q, i, x, y, scratch4, 0, 0);
      const int32_t bits = runlevel_bits_4x4(i, scratch) + (i == m ? 1 : 4);
      const double c = cost(ssd_4x4(src, state, x, y), bits, lambda);
      if (c < best) {
        best = c;
        choice.mode = i;
      }
    }
    return choice;
  }

  const double lambda = rd_lambda(lambda_rule::search_4x4_measured, state.luma_qindex);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  for (int i = 0; i < 9; ++i) {
    if (pass.pred.mode_available_4x4[i] == 0) continue;
    code_block_4x4(state, pass, src, q, i, x, y, scratch4, refine, 0);
    if (has_coefficients(scratch, 16)) write_coef4(enc, pass.models.coef4, i, scratch);
    const double c = cost(ssd_4x4(src, state, x, y), bits_written(enc) - start + (i == m ? 3 : 6), lambda);
    restore_coder(enc, snapshot);
    restore_models(pass.models, pass.backups, ModelGroup::coef4);
    if (c < best) {
      best = c;
      choice.mode = i;
    }
  }
  code_block_4x4(state, pass, src, q, pred_special, x, y, scratch4, refine, 1);
  if (has_coefficients(scratch, 16)) write_coef4z(enc, pass.models.coef4z, scratch);
  const double c9 = cost(ssd_4x4(src, state, x, y), bits_written(enc) - start + 2, lambda);
  restore_coder(enc, snapshot);
  restore_models(pass.models, pass.backups, ModelGroup::coef4z);
  choice.special = c9 < best ? 1 : 0;
  return choice;
}

}  // namespace rux
