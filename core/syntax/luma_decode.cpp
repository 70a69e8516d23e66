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

// The coded flag and levels of an 8x8 quadrant (into levels that are all
// zero, as every record's are before it is read).
void read_quadrant_levels(CodecState& s, CodingPass& pass, int u, int v, int32_t* coef) {
  if (read_cbf8(s, pass, u, v)) read_coef8(pass.dec, pass.models.coef8, coef, s.luma_qindex);
}

void set_quadrant(MacroblockRecord::Quadrant& q, QuadrantPredictor predictor, int slot, int weighted) {
  q.predictor = predictor;
  q.slot = uint8_t(slot);
  q.weighted = uint8_t(weighted);
}

// The four 4x4 blocks of a type-2 quadrant, in coding order. The basic
// syntax has no special 4x4 blocks and so no special flag.
void read_quadrant_4x4(CodecState& s, CodingPass& pass, int x, int y, int q, MacroblockRecord& r) {
  const bool may_be_special = s.variant != SyntaxVariant::basic;
  MacroblockRecord::Quadrant& quadrant = r.quadrant[q];
  quadrant.predictor = predict_four_4x4;
  for (int i = 0; i < 4; ++i) {
    const int n = block4_order[4 * q + i];
    const int bx = x + 4 * (n % 4), by = y + 4 * (n / 4);
    const bool special = may_be_special && read_special4_flag(s, pass, bx, by);
    const int mode = special ? int(pred_special) : read_mode4(s, pass, bx, by, n);
    quadrant.special4[i] = special ? 1 : 0;
    quadrant.mode4[i] = uint8_t(mode);
    int32_t* coef = r.coef + 64 * q + 16 * i;
    if (read_cbf4(s, pass, bx, by)) {
      if (special)
        read_coef4z(pass.dec, pass.models.coef4z, coef);
      else
        read_coef4(pass.dec, pass.models.coef4, mode, coef);
    }
  }
}

void read_split(CodecState& s, CodingPass& pass, int x, int y, MacroblockRecord& r) {
  MacroblockInfo& mb = s.mb_info[macroblock_index(s, x, y)];
  mb.cbf4_mask = 0;
  mb.cbf8_mask = 0;
  mb.mpm4_mask = 0;
  mb.mpm8_mask = 0;
  mb.special4_mask = 0;
  for (int q = 0; q < 4; ++q) {
    const int u = x + 8 * (q % 2), v = y + 8 * (q / 2);
    MacroblockRecord::Quadrant& quadrant = r.quadrant[q];
    int32_t* coef = r.coef + 64 * q;
    // This test takes no coding pass, so it consumes no syntax: such a quadrant has no block type
    // in the stream, and type 6 is set here instead.
    if (is_special8(s, u, v)) {
      mb.block_type[q] = 6;
      // Here the slot field carries the parameter read; rebuilding hands it to
      // reconstruct_luma_8x8, not to the prediction.
      set_quadrant(quadrant, predict_dc_choices, read_special_param(s, pass, u, v), 1);
      read_quadrant_levels(s, pass, u, v, coef);
      continue;
    }
    switch (read_block_type(s, pass, u, v)) {
      case 4:
        set_quadrant(quadrant, predict_special, pred_special, 0);
        read_quadrant_levels(s, pass, u, v, coef);
        break;
      case 3:
        set_quadrant(quadrant, predict_directional, read_mode8(s, pass, u, v, q), 0);
        read_quadrant_levels(s, pass, u, v, coef);
        break;
      case 2: read_quadrant_4x4(s, pass, x, y, q, r); break;
      default: {  // type 5; its special flag exists only in the full syntax
        const bool special = s.variant != SyntaxVariant::basic && read_special8_flag(s, pass, u, v);
        if (special)
          set_quadrant(quadrant, predict_special, pred_special, 1);
        else
          set_quadrant(quadrant, predict_directional, read_mode8(s, pass, u, v, q), 1);
        read_quadrant_levels(s, pass, u, v, coef);
        break;
      }
    }
  }
}

// Predicts and reconstructs the macroblock from its record.
void rebuild_from_record(CodecState& s, PredictionSlots& pred, LeastSquaresWork& lsq, const MacroblockRecord& r) {
  const int x = r.x, y = r.y;
  if (!r.split) {
    predict_luma_16x16(s, pred, x, y, r.mode16);
    reconstruct_luma_16x16(s, pred, r.coef, x, y, r.mode16);
    mark_done(s, x, y, 16, 1);
    return;
  }
  for (int q = 0; q < 4; ++q) {
    const int u = x + 8 * (q % 2), v = y + 8 * (q / 2);
    const MacroblockRecord::Quadrant& quadrant = r.quadrant[q];
    if (quadrant.predictor == predict_four_4x4) {
      for (int i = 0; i < 4; ++i) {
        const int n = block4_order[4 * q + i];
        const int bx = x + 4 * (n % 4), by = y + 4 * (n / 4);
        const int mode = quadrant.mode4[i];
        if (quadrant.special4[i])
          predict_special_4x4(s, pred, lsq, bx, by);
        else
          predict_luma_4x4(s, pred, bx, by, mode);
        reconstruct_luma_4x4(s, pred, r.coef + 64 * q + 16 * i, bx, by, mode);
        mark_done(s, bx, by, 4, 1);
      }
      continue;
    }
    switch (quadrant.predictor) {
      case predict_directional: predict_luma_8x8(s, pred, u, v, quadrant.slot); break;
      case predict_special: predict_special_8x8(s, pred, lsq, u, v); break;
      default: predict_luma_dc_choices(s, pred, u, v); break;
    }
    reconstruct_luma_8x8(s, pred, r.coef + 64 * q, u, v, quadrant.slot, quadrant.weighted);
    mark_done(s, u, v, 8, 1);
  }
}

}  // namespace

void read_macroblock(CodecState& s, CodingPass& pass, int x, int y, MacroblockRecord& r) {
  r.x = x;
  r.y = y;
  r.split = read_split_flag(s, pass, x, y) ? 1 : 0;
  if (r.split) {
    read_split(s, pass, x, y, r);
    return;
  }
  r.mode16 = uint8_t(read_mode16(s, pass, x, y));
  if (read_cbf16(s, pass, x, y)) read_coef16(pass.dec, pass.models.coef16, r.coef);
}

void rebuild_macroblock(CodecState& s, PredictionSlots& pred, LeastSquaresWork& lsq, MacroblockRecord& r) {
  rebuild_from_record(s, pred, lsq, r);
  // The record's levels go back to zero here, where they were just read,
  // rather than before the next reading: on the reading thread, the critical
  // path, the clearing cost a write to every cache line of them.
  std::fill_n(r.coef, 256, 0);
}

void decode_luma(CodecState& state, CodingPass& pass) {
  // The per-sample fits of special blocks may share the decoder's pool.
  pass.lsq.pool = state.pool;
  // Both sizes are multiples of 16, so the count is whole: 32 x 48 gives 6.
  const double mb_count = double(state.luma_width) * double(state.luma_height) / 256.0;
  MacroblockRecord& record = pass.macroblock;
  int32_t k = 0;
  for (int y = 0; y < state.luma_height; y += 16) {
    for (int x = 0; x < state.luma_width; x += 16, ++k) {
      read_macroblock(state, pass, x, y, record);
      rebuild_macroblock(state, pass.pred, pass.lsq, record);
      // Progress counts finished macroblocks, scaled to luma's share: with 6 macroblocks and a
      // share of 0.5, k = 2 reports 3 * 0.5 / 6 = 0.25.
      if (state.progress != nullptr)
        report_progress(state, float(double(k + 1) * double(state.progress_luma_share) / mb_count));
    }
  }
}

}  // namespace rux
