#include "core/syntax/luma_decode.h"

#include <algorithm>

#include "core/entropy/coef_coding.h"
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"
#include "core/state/progress.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/reconstruct.h"

namespace rux {
namespace {

// How an 8x8 quadrant is predicted once its side information is known.
enum class Predictor8 { directional, special, dc_choices };

void decode_unsplit(CodecState& s, CodingPass& pass, int x, int y) {
  const int mode = read_mode16(s, pass, x, y);
  int32_t* coef = pass.coef.coef_16x16;
  std::fill_n(coef, 256, 0);
  if (read_cbf16(s, pass, x, y)) read_coef16(pass.dec, pass.models.coef16, coef);
  predict_luma_16x16(s, pass.pred, x, y, mode);
  reconstruct_luma_16x16(s, pass.pred, coef, x, y, mode);
  mark_done(s, x, y, 16, 1);
}

// The coded flag and levels of an 8x8 quadrant, then its prediction and
// reconstruction from `slot`.
void finish_quadrant(CodecState& s, CodingPass& pass, int u, int v, Predictor8 predictor, int slot, int weighted) {
  int32_t* coef = pass.coef.coef_8x8;
  std::fill_n(coef, 64, 0);
  if (read_cbf8(s, pass, u, v)) read_coef8(pass.dec, pass.models.coef8, coef, s.luma_qindex);
  switch (predictor) {
    case Predictor8::directional: predict_luma_8x8(s, pass.pred, u, v, slot); break;
    case Predictor8::special: predict_special_8x8(s, pass.pred, pass.lsq, u, v); break;
    case Predictor8::dc_choices: predict_luma_dc_choices(s, pass.pred, u, v); break;
  }
  reconstruct_luma_8x8(s, pass.pred, coef, u, v, slot, weighted);
  mark_done(s, u, v, 8, 1);
}

// The four 4x4 blocks of a type-2 quadrant, in coding order. The basic
// syntax has no special 4x4 blocks and so no special flag.
void decode_quadrant_4x4(CodecState& s, CodingPass& pass, int x, int y, int q) {
  const bool may_be_special = s.variant != SyntaxVariant::basic;
  int32_t* coef = pass.coef.coef_4x4;
  for (int i = 0; i < 4; ++i) {
    const int n = block4_order[4 * q + i];
    const int bx = x + 4 * (n % 4), by = y + 4 * (n / 4);
    const bool special = may_be_special && read_special4_flag(s, pass, bx, by);
    const int mode = special ? int(pred_special) : read_mode4(s, pass, bx, by, n);
    std::fill_n(coef, 16, 0);
    if (read_cbf4(s, pass, bx, by)) {
      if (special)
        read_coef4z(pass.dec, pass.models.coef4z, coef);
      else
        read_coef4(pass.dec, pass.models.coef4, mode, coef);
    }
    if (special)
      predict_special_4x4(s, pass.pred, pass.lsq, bx, by);
    else
      predict_luma_4x4(s, pass.pred, bx, by, mode);
    reconstruct_luma_4x4(s, pass.pred, coef, bx, by, mode);
    mark_done(s, bx, by, 4, 1);
  }
}

void decode_split(CodecState& s, CodingPass& pass, int x, int y) {
  MacroblockInfo& mb = s.mb_info[macroblock_index(s, x, y)];
  mb.cbf4_mask = 0;
  mb.cbf8_mask = 0;
  mb.mpm4_mask = 0;
  mb.mpm8_mask = 0;
  mb.special4_mask = 0;
  for (int q = 0; q < 4; ++q) {
    const int u = x + 8 * (q % 2), v = y + 8 * (q / 2);
    if (is_special8(s, u, v)) {
      mb.block_type[q] = 6;
      const int param = read_special_param(s, pass, u, v);
      finish_quadrant(s, pass, u, v, Predictor8::dc_choices, param, 1);
      continue;
    }
    switch (read_block_type(s, pass, u, v)) {
      case 4: finish_quadrant(s, pass, u, v, Predictor8::special, pred_special, 0); break;
      case 3: finish_quadrant(s, pass, u, v, Predictor8::directional, read_mode8(s, pass, u, v, q), 0); break;
      case 2: decode_quadrant_4x4(s, pass, x, y, q); break;
      default: {  // type 5; its special flag exists only in the full syntax
        const bool special = s.variant != SyntaxVariant::basic && read_special8_flag(s, pass, u, v);
        if (special)
          finish_quadrant(s, pass, u, v, Predictor8::special, pred_special, 1);
        else
          finish_quadrant(s, pass, u, v, Predictor8::directional, read_mode8(s, pass, u, v, q), 1);
        break;
      }
    }
  }
}

}  // namespace

void decode_luma(CodecState& state, CodingPass& pass) {
  // The per-sample fits of special blocks may share the decoder's pool.
  pass.lsq.pool = state.pool;
  const double mb_count = double(state.luma_width) * double(state.luma_height) / 256.0;
  int32_t k = 0;
  for (int y = 0; y < state.luma_height; y += 16) {
    for (int x = 0; x < state.luma_width; x += 16, ++k) {
      if (read_split_flag(state, pass, x, y))
        decode_split(state, pass, x, y);
      else
        decode_unsplit(state, pass, x, y);
      if (state.progress != nullptr)
        report_progress(state, float(double(k + 1) * double(state.progress_luma_share) / mb_count));
    }
  }
}

}  // namespace rux
