#include "core/encode/luma_encoder.h"

#include <cstring>

#include "core/encode/bit_estimates.h"
#include "core/encode/block_coding.h"
#include "core/encode/mode_decision.h"
#include "core/encode/parallel_trials.h"
#include "core/encode/pass_syntax.h"
#include "core/entropy/coef_coding.h"
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"
#include "core/state/progress.h"
#include "core/state/simd_dispatch.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"

namespace rux {

namespace {

// Copies an n x n block between plane_y (stride `stride`) and a packed
// buffer.
template <int N>
void save_block(const uint8_t* plane, int stride, uint8_t* out) {
  for (int r = 0; r < N; ++r) std::memcpy(out + N * r, plane + r * stride, N);
}
template <int N>
void load_block(uint8_t* plane, int stride, const uint8_t* in) {
  for (int r = 0; r < N; ++r) std::memcpy(plane + r * stride, in + N * r, N);
}

// Per-macroblock constants of the decision.
struct MacroblockContext {
  CodecState& state;
  CodingPass& pass;
  const MacroblockSource& src;
  MacroblockInfo& mb;
  int x, y;
  int32_t q;
  int32_t start;  // bits_written() when the macroblock began
  double lambda_mb;
  CoderSnapshot split_snapshot;  // the coder when the split trial began
};

// Slot 3 is also the scratch slot, so the two may be the same.
void take_scratch_levels(int32_t* slot, const int32_t* scratch) { std::memmove(slot, scratch, 64 * sizeof(int32_t)); }

double rd_cost(int32_t distortion, int32_t bits, double lambda) {
  return static_cast<double>(distortion) + static_cast<double>(bits) * lambda;
}

// Type 6: the DC choice closest to the source, coded with the weighted
// quantiser.
void code_inferred_quadrant(MacroblockContext& m, int k, int bx, int by) {
  m.mb.block_type[k] = 6;
  predict_luma_dc_choices(m.state, m.pass.pred, bx, by);
  const int param = choose_mode_type6(m.state, m.pass, m.src.src8[k], m.q, bx, by);
  m.mb.special_param[k] = static_cast<int8_t>(param);
  // The search left the chosen block in plane_y and the scratch slot.
  take_scratch_levels(m.pass.levels.levels8[k], m.pass.levels.levels8[scratch_slot_8x8]);
  if (has_coefficients(m.pass.levels.levels8[k], 64)) m.mb.cbf8_mask |= static_cast<uint8_t>(1 << k);
  mark_done(m.state, bx, by, 8, 1);
}

// Type 5: an 8x8 mode (or, with special 8x8 blocks, the special prediction)
// with the weighted quantiser.
void code_low_contrast_quadrant(MacroblockContext& m, int k, int bx, int by) {
  CodecState& state = m.state;
  m.mb.block_type[k] = 5;
  predict_luma_8x8(state, m.pass.pred, bx, by, pred_all);
  const ModeChoice choice = choose_mode_8x8_predicting_special(state, m.pass, m.src.src8[k], state.quality_offset, bx,
                                                               by, 0);
  int mode = choice.mode;
  if (choice.special == 1) {
    m.mb.special8_mask |= static_cast<uint8_t>(1 << k);
    mode = pred_special;
  }
  m.mb.mode8[k] = static_cast<int8_t>(mode);
  take_scratch_levels(m.pass.levels.levels8[k], m.pass.levels.levels8[scratch_slot_8x8]);
  if (has_coefficients(m.pass.levels.levels8[k], 64)) m.mb.cbf8_mask |= static_cast<uint8_t>(1 << k);
  mark_done(state, bx, by, 8, 1);
}

// Measured bits of the trial in progress, rolled back with `group`.
int32_t measured_bits_and_restore(MacroblockContext& m, ModelGroup group) {
  const int32_t bits = bits_written(m.pass.enc) - m.start;
  restore_coder(m.pass.enc, m.split_snapshot);
  restore_models(m.pass.models, m.pass.backups, group);
  return bits;
}

// Type 2 over quadrant k, its four 4x4 blocks predicted, decided and coded in
// turn into plane_y and the level stores; returns its cost.
double try_type2_quadrant(MacroblockContext& m, int k, int bx, int by) {
  CodecState& state = m.state;
  CodingPass& pass = m.pass;
  MacroblockInfo& mb = m.mb;
  const EncoderTools& tools = state.tools;
  const bool measured = tools.measured_bits;
  mb.block_type[k] = 2;
  for (int n = 0; n < 4; ++n) {
    const int j = block4_order[4 * k + n];
    const int px = m.x + 4 * (j % 4), py = m.y + 4 * (j / 4);
    const int refine4 = tools.refine_4x4 == Refinement::every ? 1 : 0;
    predict_luma_4x4(state, pass.pred, px, py, pred_all);
    const ModeChoice choice = choose_mode_4x4_predicting_special(state, pass, m.src.src4[j], m.q, px, py, refine4);
    if (tools.refine_4x4 == Refinement::kept)
      code_block_4x4(state, pass, m.src.src4[j], m.q, choice.mode, px, py, scratch_slot_4x4, 1, choice.special);
    int mode = choice.mode;
    if (choice.special == 1) {
      mb.special4_mask |= static_cast<uint16_t>(1 << j);
      mode = pred_special;
    }
    mb.mode4[j] = static_cast<int8_t>(mode);
    std::memmove(pass.levels.levels4[j], pass.levels.levels4[scratch_slot_4x4], sizeof pass.levels.levels4[j]);
    mark_done(state, px, py, 4, 1);
  }
  int32_t bits2 = 0;
  for (int n = 0; n < 4; ++n) {
    const int j = block4_order[4 * k + n];
    const int px = m.x + 4 * (j % 4), py = m.y + 4 * (j / 4);
    const int32_t* levels = pass.levels.levels4[j];
    const bool probable = mb.mode4[j] == most_probable_mode(state, px, py);
    if (!measured) {
      bits2 += (probable ? 2 : 5) + runlevel_bits_4x4(mb.mode4[j], levels);
    } else if ((mb.special4_mask >> j) & 1) {
      bits2 += 2;
      if (has_coefficients(levels, 16)) write_coef4z(pass.enc, pass.models.coef4z, levels);
    } else {
      bits2 += probable ? 3 : 6;
      if (has_coefficients(levels, 16)) write_coef4(pass.enc, pass.models.coef4, mb.mode4[j], levels);
    }
  }
  if (measured) {
    bits2 += measured_bits_and_restore(m, ModelGroup::coef4);
    restore_models(pass.models, pass.backups, ModelGroup::coef4z);
  }
  return rd_cost(ssd_8x8(m.src.src8[k], state, bx, by), bits2, m.lambda_mb);
}

void decide_compared_quadrant_parallel(MacroblockContext& m, int k, int bx, int by);

// Types 4, 3 and 2, tried in that order over the quadrant; the cheapest
// stays in plane_y and in the level stores.
void decide_compared_quadrant(MacroblockContext& m, int k, int bx, int by) {
  CodecState& state = m.state;
  CodingPass& pass = m.pass;
  MacroblockInfo& mb = m.mb;
  const int W = state.luma_width;
  const int32_t* src = m.src.src8[k];
  int32_t* slot = pass.levels.levels8[k];
  uint8_t* plane = state.plane_y + by * W + bx;
  const EncoderTools& tools = state.tools;
  const bool measured = tools.measured_bits;
  const int refine8 = tools.refine_8x8 != Refinement::none ? 1 : 0;
  if (trials_in_parallel(state)) {
    decide_compared_quadrant_parallel(m, k, bx, by);
    return;
  }

  double cost_type4 = cost_not_tried;
  uint8_t recon4[64] = {};
  int32_t levels4_saved[64] = {};
  if (special_8x8_tried(tools, src)) {
    mb.block_type[k] = 4;
    predict_special_8x8(state, pass.pred, pass.lsq, bx, by);
    code_block_8x8(state, pass, src, m.q, pred_special, bx, by, k, 1, 0, refine8);
    save_block<8>(plane, W, recon4);
    std::memcpy(levels4_saved, slot, sizeof levels4_saved);
    if (has_coefficients(slot, 64)) write_coef8(pass.enc, pass.models.coef8, slot, m.q);
    const int32_t bits = measured_bits_and_restore(m, ModelGroup::coef8);
    cost_type4 = rd_cost(ssd_8x8(src, state, bx, by), bits + 1, m.lambda_mb);
  }

  mb.block_type[k] = 3;
  predict_luma_8x8(state, pass.pred, bx, by, pred_all);
  const int mode8 =
      choose_mode_8x8(state, pass, src, m.q, bx, by, 0, tools.refine_8x8 == Refinement::every ? 1 : 0).mode;
  if (tools.refine_8x8 == Refinement::kept)
    code_block_8x8(state, pass, src, m.q, mode8, bx, by, scratch_slot_8x8, 0, 0, 1);
  take_scratch_levels(slot, pass.levels.levels8[scratch_slot_8x8]);
  mb.mode8[k] = static_cast<int8_t>(mode8);
  uint8_t recon3[64];
  save_block<8>(plane, W, recon3);
  const bool mode8_probable = mode8 == most_probable_mode(state, bx, by);
  double cost_type3;
  if (measured) {
    if (has_coefficients(slot, 64)) write_coef8(pass.enc, pass.models.coef8, slot, m.q);
    const int32_t bits = measured_bits_and_restore(m, ModelGroup::coef8);
    cost_type3 = rd_cost(ssd_8x8(src, state, bx, by), (mode8_probable ? 2 : 5) + bits, m.lambda_mb);
  } else {
    cost_type3 = rd_cost(ssd_8x8(src, state, bx, by), (mode8_probable ? 1 : 4) + runlevel_bits_8x8(slot),
                         m.lambda_mb);
  }

  const double cost_type2 = try_type2_quadrant(m, k, bx, by);

  // Type 2 is what the last trial left in place.
  const int type = compared_quadrant_type(cost_type4, cost_type3, cost_type2);
  mb.block_type[k] = static_cast<uint8_t>(type);
  if (type == 4) {
    load_block<8>(plane, W, recon4);
    std::memcpy(slot, levels4_saved, sizeof levels4_saved);
  } else if (type == 3) {
    load_block<8>(plane, W, recon3);
  }
  // Refinement of the winner only: its blocks coded once more, refined, in
  // coding order (a 4x4 block predicted from its refined neighbours).
  if (type == 3 && tools.refine_8x8 == Refinement::winner) {
    code_block_8x8(state, pass, src, m.q, mode8, bx, by, k, 0, 0, 1);
  } else if (type == 2 && tools.refine_4x4 == Refinement::winner) {
    mark_done(state, bx, by, 8, 0);  // the neighbours each block was first predicted from
    for (int n = 0; n < 4; ++n) {
      const int j = block4_order[4 * k + n];
      const int px = m.x + 4 * (j % 4), py = m.y + 4 * (j / 4);
      const int special = (mb.special4_mask >> j) & 1;
      if (special == 1) {
        predict_special_4x4(state, pass.pred, pass.lsq, px, py);
      } else {
        predict_luma_4x4(state, pass.pred, px, py, mb.mode4[j]);
      }
      code_block_4x4(state, pass, m.src.src4[j], m.q, mb.mode4[j], px, py, j, 1, special);
      mark_done(state, px, py, 4, 1);
    }
  }
}

// The copy of the done map in the trial spaces, brought up to date: the
// macroblocks coded since it was last brought up to date, up to and
// including macroblock `current`, are copied (the ones before `current`
// are final; the map changes only inside the macroblock being coded).
uint8_t* done_map_now(CodecState& state, int32_t current) {
  TrialSpaces& spaces = *state.trial_spaces;
  const int W = state.luma_width;
  const size_t size = size_t(W) * size_t(state.luma_height);
  if (spaces.done_copy.size() != size || spaces.done_copy_from > current) {
    spaces.done_copy.assign(state.luma_done_map, state.luma_done_map + size);
    spaces.done_copy_from = current;
    return spaces.done_copy.data();
  }
  const int per_row = W / 16;
  for (int32_t i = spaces.done_copy_from; i <= current; ++i) {
    const size_t at = size_t(i / per_row) * 16 * size_t(W) + size_t(i % per_row) * 16;
    for (int r = 0; r < 16; ++r) {
      std::memcpy(spaces.done_copy.data() + at + size_t(r) * W, state.luma_done_map + at + size_t(r) * W, 16);
    }
  }
  spaces.done_copy_from = current;
  return spaces.done_copy.data();
}

// decide_compared_quadrant with the three types side by side: type 4 and
// type 3 on trial spaces that start from the coder and models of the split
// trial, type 2 on the pass itself (it codes into the quadrant of the real
// plane as it goes); the cheapest is taken by the same rule.
void decide_compared_quadrant_parallel(MacroblockContext& m, int k, int bx, int by) {
  CodecState& state = m.state;
  CodingPass& pass = m.pass;
  MacroblockInfo& mb = m.mb;
  const int W = state.luma_width;
  const int32_t* src = m.src.src8[k];
  int32_t* slot = pass.levels.levels8[k];
  uint8_t* plane = state.plane_y + by * W + bx;
  const EncoderTools& tools = state.tools;
  const int refine8 = tools.refine_8x8 != Refinement::none ? 1 : 0;
  const bool try4 = special_8x8_tried(tools, src);
  TrialLease s4(*state.trial_spaces);
  TrialLease s3(*state.trial_spaces, true);
  CodingPass& p4 = *s4->pass;
  CodingPass& p3 = *s3->pass;

  // Type 3's modes are predicted here, before type 2 codes into the
  // quadrant. Type 4's special prediction, the longest, runs beside type 2:
  // it reads only samples that the done map marks as coded, and none of
  // them changes while type 2 codes (type 2 only writes the quadrant, whose
  // samples are not yet coded), so it reads the plane itself with the done
  // map as it stands now, a copy (type 2 marks its blocks as it goes).
  predict_luma_8x8(state, pass.pred, bx, by, pred_all);
  CodecState view = state;
  if (try4) view.luma_done_map = done_map_now(state, macroblock_index(state, bx, by));
  // A prediction slot whose mode is unavailable keeps what it held, so type
  // 4 predicts into a copy of the pass's slot and the result goes back.
  std::memcpy(p4.pred.pred_luma_8x8[pred_special], pass.pred.pred_luma_8x8[pred_special],
              sizeof p4.pred.pred_luma_8x8[pred_special]);

  // Everything the trial spaces start from is taken before type 2 changes
  // the pass.
  begin_block_trial(*s4, state, pass, 8, ModelGroup::coef8);
  begin_plane_trial(*s3, state, pass);
  std::memcpy(p3.pred.pred_luma_8x8, pass.pred.pred_luma_8x8, sizeof p3.pred.pred_luma_8x8);
  std::memcpy(p3.pred.mode_available_8x8, pass.pred.mode_available_8x8, sizeof p3.pred.mode_available_8x8);
  const int mpm3 = most_probable_mode(state, bx, by);

  double cost_type4 = cost_not_tried, cost_type3 = 0.0, cost_type2 = 0.0;
  uint8_t recon4[64] = {};
  int32_t levels4_saved[64] = {};
  uint8_t recon3[64];
  int32_t levels3[64];
  int mode8 = pred_dc;
  // Type 2, the longest, is task 0, which the calling thread takes at once.
  run_parallel(state.pool, 3, [&](int32_t t) {
    if (t == 0) {
      cost_type2 = try_type2_quadrant(m, k, bx, by);
    } else if (t == 1) {
      if (!try4) return;
      predict_special_8x8(view, p4.pred, p4.lsq, bx, by);
      code_block_8x8(s4->state, p4, src, m.q, pred_special, 0, 0, k, 1, 0, refine8);
      const int32_t* levels = p4.levels.levels8[k];
      save_block<8>(s4->recon, 8, recon4);
      std::memcpy(levels4_saved, levels, sizeof levels4_saved);
      if (has_coefficients(levels, 64)) write_coef8(p4.enc, p4.models.coef8, levels, m.q);
      const int32_t bits = bits_written(p4.enc) - m.start;
      cost_type4 = rd_cost(ssd_8x8(src, s4->state, 0, 0), bits + 1, m.lambda_mb);
    } else {
      CodecState& st = s3->state;
      mode8 = choose_mode_8x8(st, p3, src, m.q, bx, by, 0, tools.refine_8x8 == Refinement::every ? 1 : 0, mpm3).mode;
      if (tools.refine_8x8 == Refinement::kept)
        code_block_8x8(st, p3, src, m.q, mode8, bx, by, scratch_slot_8x8, 0, 0, 1);
      std::memcpy(levels3, p3.levels.levels8[scratch_slot_8x8], sizeof levels3);
      save_block<8>(st.plane_y + by * W + bx, W, recon3);
      if (has_coefficients(levels3, 64)) write_coef8(p3.enc, p3.models.coef8, levels3, m.q);
      const int32_t bits = bits_written(p3.enc) - m.start;
      cost_type3 = rd_cost(ssd_8x8(src, st, bx, by), (mode8 == mpm3 ? 2 : 5) + bits, m.lambda_mb);
    }
  });

  std::memcpy(pass.pred.pred_luma_8x8[pred_special], p4.pred.pred_luma_8x8[pred_special],
              sizeof p4.pred.pred_luma_8x8[pred_special]);
  // The level stores as the sequential trials leave them: type 3's levels
  // in the scratch slot and in the quadrant's slot.
  std::memcpy(pass.levels.levels8[scratch_slot_8x8], levels3, sizeof levels3);
  std::memcpy(slot, levels3, sizeof levels3);
  mb.mode8[k] = static_cast<int8_t>(mode8);
  const int type = compared_quadrant_type(cost_type4, cost_type3, cost_type2);
  mb.block_type[k] = static_cast<uint8_t>(type);
  if (type == 4) {
    load_block<8>(plane, W, recon4);
    std::memcpy(slot, levels4_saved, sizeof levels4_saved);
  } else if (type == 3) {
    load_block<8>(plane, W, recon3);
  }
}

void write_split_macroblock(MacroblockContext& m) {
  CodecState& state = m.state;
  CodingPass& pass = m.pass;
  MacroblockInfo& mb = m.mb;
  const bool full = state.variant == SyntaxVariant::full;
  write_split_flag(state, pass, m.x, m.y, 1);
  mb.cbf4_mask = 0;
  mb.cbf8_mask = 0;
  mb.mpm4_mask = 0;
  mb.mpm8_mask = 0;
  for (int k = 0; k < 4; ++k) {
    const int bx = m.x + 8 * (k % 2), by = m.y + 8 * (k / 2);
    const int type = mb.block_type[k];
    switch (type) {
      case 6:
        write_special_param(state, pass, bx, by, mb.special_param[k]);
        break;
      case 4:
        write_block_type(state, pass, bx, by, 4);
        break;
      case 3:
        write_block_type(state, pass, bx, by, 3);
        write_mode8(state, pass, bx, by, k, mb.mode8[k]);
        break;
      case 5: {
        write_block_type(state, pass, bx, by, 5);
        const int special = (mb.special8_mask >> k) & 1;
        if (full) write_special8_flag(state, pass, bx, by, special);
        if (special == 0) write_mode8(state, pass, bx, by, k, mb.mode8[k]);
        break;
      }
      default: {
        write_block_type(state, pass, bx, by, 2);
        for (int n = 0; n < 4; ++n) {
          const int j = block4_order[4 * k + n];
          const int px = m.x + 4 * (j % 4), py = m.y + 4 * (j / 4);
          const int32_t* levels = pass.levels.levels4[j];
          const int special = (mb.special4_mask >> j) & 1;
          if (full) write_special4_flag(state, pass, px, py, special);
          if (special == 0) {
            const int mode = mb.mode4[j];
            write_mode4(state, pass, px, py, j, mode);
            if (write_cbf4(state, pass, px, py, levels)) write_coef4(pass.enc, pass.models.coef4, mode, levels);
          } else if (write_cbf4(state, pass, px, py, levels)) {
            write_coef4z(pass.enc, pass.models.coef4z, levels);
          }
        }
        continue;  // type 2 has no 8x8 coded flag
      }
    }
    const int32_t* levels = pass.levels.levels8[k];
    if (write_cbf8(state, pass, bx, by, levels)) write_coef8(pass.enc, pass.models.coef8, levels, m.q);
  }
}

void write_16x16_macroblock(MacroblockContext& m, const uint8_t* recon16) {
  CodecState& state = m.state;
  CodingPass& pass = m.pass;
  m.mb.split = 0;
  load_block<16>(state.plane_y + m.y * state.luma_width + m.x, state.luma_width, recon16);
  mark_done(state, m.x, m.y, 16, 1);
  write_split_flag(state, pass, m.x, m.y, 0);
  write_mode16(state, pass, m.x, m.y, m.mb.mode16);
  if (write_cbf16(state, pass, m.x, m.y, pass.levels.levels16)) {
    write_coef16(pass.enc, pass.models.coef16, pass.levels.levels16);
  }
}

}  // namespace

int compared_quadrant_type(double cost_type4, double cost_type3, double cost_type2) {
  if (cost_type4 < cost_type3 && cost_type4 < cost_type2) return 4;
  return cost_type2 > cost_type3 ? 3 : 2;
}

bool prefers_16x16(double cost_split, double cost16) { return cost_split > cost16; }

RUX_TARGET_CLONES
int is_low_contrast(const int32_t* b, int32_t t, int32_t e) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += b[i];
  const int32_t mean = (sum + 32) >> 6;
  int32_t spread = 0;
  for (int i = 0; i < 64; ++i) spread += (b[i] - mean) * (b[i] - mean);
  if (spread >= t) return 0;

  int32_t lo = mean, hi = mean;
  for (int i = 0; i < 64; ++i) {
    if (b[i] < lo) lo = b[i];
    if (b[i] > hi) hi = b[i];
  }
  int32_t s = mean;
  if (mean - lo < hi - mean) {
    if (mean < lo + 35 && lo + 35 < hi) s = lo + 35;
  } else {
    if (lo < hi - 35 && hi - 35 < mean) s = hi - 35;
  }
  int32_t nu = 0, su = 0, nl = 0, sl = 0;
  // Counted without branches, so that the loop runs on vector lanes.
  for (int i = 0; i < 64; ++i) {
    const int32_t upper = b[i] >= s ? 1 : 0, lower = b[i] <= s ? 1 : 0;
    nu += upper;
    su += b[i] & -upper;
    nl += lower;
    sl += b[i] & -lower;
  }
  return (su + nu / 2) / nu - (sl + nl / 2) / nl < e ? 1 : 0;
}

void encode_macroblock(CodecState& state, CodingPass& pass, const MacroblockSource& src, int x, int y) {
  MacroblockContext m{state,
                      pass,
                      src,
                      state.mb_info[macroblock_index(state, x, y)],
                      x,
                      y,
                      state.luma_qindex,
                      bits_written(pass.enc),
                      rd_lambda(lambda_rule::macroblock, state.luma_qindex),
                      {}};
  MacroblockInfo& mb = m.mb;
  const bool full = state.variant == SyntaxVariant::full;

  // The 16x16 alternative, only without low-contrast syntax. Its
  // predictions read only samples outside the macroblock.
  const EncoderTools& tools = state.tools;
  const bool try16 = full && !tools.low_contrast;
  const int refine16 = tools.refine_16x16 == Refinement::every ? 1 : 0;
  double cost16 = cost_not_tried;
  uint8_t recon16[256];
  auto sixteen = [&](CodecState& st, CodingPass& ps) {
    int mode = pred_dc;
    if (tools.all_16x16_modes) {
      // Leaves the chosen mode's levels and reconstruction in place.
      mode = choose_mode_16x16(st, ps, src.src16, m.q, x, y, refine16);
    } else {
      code_block_16x16(st, ps, src.src16, m.q, mode, x, y, refine16);
    }
    mb.mode16 = static_cast<int8_t>(mode);
    save_block<16>(st.plane_y + y * st.luma_width + x, st.luma_width, recon16);
    cost16 = rd_cost(ssd_16x16(src.src16, st, x, y), estimate_bits_16x16(st, ps, x, y), m.lambda_mb);
  };
  // The split alternative. Only the measured-bits trials roll back to the
  // snapshot and backups taken here.
  auto split = [&] {
    mb.split = 1;
    if (tools.measured_bits) {
      save_coder(pass.enc, m.split_snapshot);
      save_models(pass.models, pass.backups, ModelGroup::coef4);
      save_models(pass.models, pass.backups, ModelGroup::coef4z);
      save_models(pass.models, pass.backups, ModelGroup::coef8);
    }
    mb.cbf8_mask = 0;
    mb.special4_mask = 0;
    mb.special8_mask = 0;
    for (int k = 0; k < 4; ++k) {
      const int bx = x + 8 * (k % 2), by = y + 8 * (k / 2);
      if (is_special8(state, bx, by)) {
        code_inferred_quadrant(m, k, bx, by);
      } else if (tools.low_contrast && is_low_contrast(src.src8[k], state.plc_strength, state.edge_priority) == 1) {
        code_low_contrast_quadrant(m, k, bx, by);
      } else {
        decide_compared_quadrant(m, k, bx, by);
      }
    }
  };

  if (try16) {
    mb.split = 0;
    predict_luma_16x16(state, pass.pred, x, y, tools.all_16x16_modes ? pred_all : pred_dc);
  }
  if (try16 && trials_in_parallel(state)) {
    // The two alternatives side by side: the 16x16 one on a trial space
    // (its own plane, coder and models) that starts where the split one
    // starts, on the pass itself. Neither reads what the other writes; the
    // 16x16 one only sets mode16 in the record, which the split one never
    // reads.
    TrialLease space(*state.trial_spaces, true);
    begin_plane_trial(*space, state, pass);
    CodingPass& p16 = *space->pass;
    std::memcpy(p16.pred.pred_luma_16x16, pass.pred.pred_luma_16x16, sizeof p16.pred.pred_luma_16x16);
    std::memcpy(p16.pred.mode_available_16x16, pass.pred.mode_available_16x16,
                sizeof p16.pred.mode_available_16x16);
    // The split one, the longer, is task 0, which the calling thread takes.
    run_parallel(state.pool, 2, [&](int32_t t) {
      if (t == 0) {
        split();
      } else {
        sixteen(space->state, p16);
      }
    });
    std::memcpy(pass.levels.levels16, p16.levels.levels16, sizeof pass.levels.levels16);
  } else {
    if (try16) sixteen(state, pass);
    split();
  }

  double cost_split = 0.0;
  if (try16) {
    cost_split =
        rd_cost(ssd_16x16(src.src16, state, x, y), estimate_bits_split(state, pass, x, y, m.q), m.lambda_mb);
  }
  if (prefers_16x16(cost_split, cost16)) {
    // Refinement of the kept candidate: the 16x16 block once it has won the
    // macroblock (its prediction slot is untouched by the split trial).
    if (tools.refine_16x16 == Refinement::kept || tools.refine_16x16 == Refinement::winner) {
      code_block_16x16(state, pass, src.src16, m.q, mb.mode16, x, y, 1);
      save_block<16>(state.plane_y + y * state.luma_width + x, state.luma_width, recon16);
    }
    write_16x16_macroblock(m, recon16);
  } else {
    write_split_macroblock(m);
  }
}

void encode_luma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, ByteSink& sink) {
  PassSyntaxScope syntax(state);
  // A new pass: the copy of the done map starts afresh.
  if (state.trial_spaces != nullptr) state.trial_spaces->done_copy.clear();
  const int W = state.luma_width, H = state.luma_height;
  const int32_t count = W * H / 256;
  const bool progress = state.variant == SyntaxVariant::full && state.progress != nullptr;
  MacroblockSource src;
  int32_t done = 0;
  for (int y = 0; y < H; y += 16) {
    for (int x = 0; x < W; x += 16) {
      for (int r = 0; r < 16; ++r) {
        const uint8_t* row = source + (y + r) * W + x;
        for (int c = 0; c < 16; ++c) {
          const int32_t v = row[c];
          src.src16[16 * r + c] = v;
          src.src8[(r / 8) * 2 + c / 8][8 * (r % 8) + c % 8] = v;
          src.src4[(r / 4) * 4 + c / 4][4 * (r % 4) + c % 4] = v;
        }
      }
      encode_macroblock(state, pass, src, x, y);
      ++done;
      flush_output(pass.enc, sink);
      if (progress) {
        report_progress(state, static_cast<float>(static_cast<double>(done) * state.progress_luma_share / count));
      }
    }
  }
}

}  // namespace rux
