/*
 * Walks the chroma planes in raster order of 8x8 positions and, at each, tries predictions,
 * settles on one and writes its flags and coefficients. Every trial runs through
 * code_chroma_component, which takes a ready prediction from the pass it is given and overwrites
 * that pass's level stores and the planes of the given state. A search must therefore copy out its
 * best candidate and put it back before the entropy coder writes what those stores hold.
 * Predictions have to be made before a position is searched, and a trial must leave the real coder
 * and its models as it found them.
 */
#include "core/encode/chroma_encoder.h"

#include "core/encode/bit_estimates.h"
#include "core/encode/block_coding.h"
#include "core/encode/block_trial.h"
#include "core/encode/level_refinement.h"
#include "core/encode/parallel_trials.h"
#include "core/encode/pass_syntax.h"
#include "core/entropy/coef_coding.h"
#include "core/predict/chroma_predict.h"
#include "core/state/progress.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"

#include <cstring>

namespace rux {

namespace {

int32_t ssd_component(const int32_t* src, const uint8_t* plane, int stride) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int32_t d = src[8 * r + c] - static_cast<int32_t>(plane[r * stride + c]);
      // With 8-bit source samples the sum is at most 64 x 255 x 255 = 4161600, which fits int32_t
      // and stays below the 5000000 that choose_chroma_params starts from.
      sum += d * d;
    }
  }
  return sum;
}

// One component: residual, integer transform, flat quantiser at q, optional
// refinement, reconstruction into the plane; returns the component's
// distortion (ssd_component of the plane afterwards).
int32_t code_chroma_component(const CodecState& state, CodingPass& pass, const int32_t* src, const int32_t* pred,
                              int32_t* levels, uint8_t* plane, int32_t q, int refine) {
  // Without refinement nothing has to happen between quantising and reconstructing, so one call
  // does the whole chain and its return value serves as the distortion.
  if (refine == 0) return trial_block_8x8_int(state, src, pred, q, q, 0, levels, plane, state.chroma_width);
  int32_t r[64];
  for (int i = 0; i < 64; ++i) r[i] = src[i] - pred[i];
  forward_transform_8x8(r);
  quantise_flat_8x8_block(r, q, levels);
  // Refinement changes the levels in place, so it has to come before the reconstruction, or the
  // plane would not match the levels that are written. Its lambda follows state.chroma_qindex, not
  // q; encode_chroma_position passes the same value for both.
  if (refine == 1) {
    const RefineBlock block{src, pred, q, 0, rd_lambda(lambda_rule::refine_chroma, state.chroma_qindex), false,
                            state.tools.refine_within_last};
    refine_levels(state, pass, RefineMember::chroma, block, levels);
  }
  reconstruct_block_8x8_int(state, pred, levels, q, 0, plane, state.chroma_width);
  return ssd_component(src, plane, state.chroma_width);
}

// The stride comes from the state passed in: with a width of 176, (16, 8) is offset 8 x 176 + 16 =
// 1424, while a trial state of width 8 addresses its own packed block at (0, 0).
uint8_t* chroma_at(uint8_t* plane, const CodecState& state, int x, int y) {
  return plane + y * state.chroma_width + x;
}

// Special chroma positions are wherever the syntax has them (not with the
// minimum-error mapping), so that the decoder reads what was written.
bool special_position(const CodecState& state, int x, int y) { return is_special_chroma(state, x, y); }

}  // namespace

int32_t ssd_chroma(const int32_t* src_cr, const int32_t* src_cb, const CodecState& state, int x, int y) {
  return ssd_component(src_cr, chroma_at(state.plane_cr, state, x, y), state.chroma_width) +
         ssd_component(src_cb, chroma_at(state.plane_cb, state, x, y), state.chroma_width);
}

int32_t code_chroma_blocks(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb,
                           int32_t q, int mode_cr, int mode_cb, int x, int y, int refine) {
  // Both predictions are read from pass.pred and not from the planes, so coding one position
  // repeatedly starts from the same samples although each call overwrites the last result.
  const int32_t d_cr = code_chroma_component(state, pass, src_cr, pass.pred.pred_cr_8x8[mode_cr], pass.levels.levels_cr,
                                             chroma_at(state.plane_cr, state, x, y), q, refine);
  const int32_t d_cb = code_chroma_component(state, pass, src_cb, pass.pred.pred_cb_8x8[mode_cb], pass.levels.levels_cb,
                                             chroma_at(state.plane_cb, state, x, y), q, refine);
  return d_cr + d_cb;
}

namespace {

// The levels and blocks of both components of a candidate.
struct ChromaCandidate {
  int32_t levels_cr[64];
  int32_t levels_cb[64];
  // Packed with a stride of 8, whatever the stride of the plane the samples came from.
  uint8_t recon_cr[64];
  uint8_t recon_cb[64];

  // Has to run before the next candidate is coded, which overwrites both the level stores and the
  // planes.
  void keep(const CodecState& state, const CodingPass& pass, int x, int y) {
    std::memcpy(levels_cr, pass.levels.levels_cr, sizeof levels_cr);
    std::memcpy(levels_cb, pass.levels.levels_cb, sizeof levels_cb);
    const uint8_t* cr = chroma_at(state.plane_cr, state, x, y);
    const uint8_t* cb = chroma_at(state.plane_cb, state, x, y);
    for (int r = 0; r < 8; ++r) {
      std::memcpy(recon_cr + 8 * r, cr + r * state.chroma_width, 8);
      std::memcpy(recon_cb + 8 * r, cb + r * state.chroma_width, 8);
    }
  }
  // The state and position may differ from those given to keep: the parallel search keeps from (0,
  // 0) of a trial space and puts back at (x, y) of the real plane. Coder registers and models are
  // not part of a candidate.
  void put_back(CodecState& state, CodingPass& pass, int x, int y) const {
    std::memcpy(pass.levels.levels_cr, levels_cr, sizeof levels_cr);
    std::memcpy(pass.levels.levels_cb, levels_cb, sizeof levels_cb);
    uint8_t* cr = chroma_at(state.plane_cr, state, x, y);
    uint8_t* cb = chroma_at(state.plane_cb, state, x, y);
    for (int r = 0; r < 8; ++r) {
      std::memcpy(cr + r * state.chroma_width, recon_cr + 8 * r, 8);
      std::memcpy(cb + r * state.chroma_width, recon_cb + 8 * r, 8);
    }
  }
};

// The measured search with the modes coded side by side, each on a trial
// space whose chroma planes are its own two 8x8 blocks; the coded flags'
// contexts are read from the real record.
int choose_chroma_mode_parallel(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb,
                                int32_t q, int x, int y, int refine) {
  const int m = most_probable_chroma_mode(state, x, y);
  const double lambda = rd_lambda(lambda_rule::search_chroma_measured, q);
  const int32_t start = bits_written(pass.enc);
  // Packs the available modes in ascending order, so task t codes modes[t]: if only 0, 2 and 5 are
  // available, n is 3 and task 2 codes mode 5. Each task writes only its own entries of cost and
  // candidate, so these need no lock.
  int modes[9];
  int n = 0;
  for (int i = 0; i < 9; ++i)
    if (pass.pred.mode_available_chroma[i] != 0) modes[n++] = i;
  double cost[9];
  ChromaCandidate candidate[9];
  run_parallel(state.pool, n, [&](int32_t t) {
    const int i = modes[t];
    TrialLease space(*state.trial_spaces);
    TrialSpace& s = *space;
    // The whole state is copied first and the plane fields are then redirected; in the other order
    // the copy would bring back the real planes, and the tasks would write over each other's
    // samples.
    s.state = state;
    s.state.plane_cr = s.recon;
    s.state.plane_cb = s.recon + 64;
    s.state.chroma_width = 8;
    s.state.chroma_height = 8;
    CodingPass& tp = *s.pass;
    // The trial coder begins as a copy of the real one, which is what makes subtracting start,
    // read from pass.enc, give the bits of this trial alone.
    copy_coder(tp.enc, pass.enc);
    copy_model_group(tp.models, pass.models, ModelGroup::chroma);
    // Only slot i is copied, because this task's coding reads no other prediction.
    std::memcpy(tp.pred.pred_cr_8x8[i], pass.pred.pred_cr_8x8[i], sizeof tp.pred.pred_cr_8x8[i]);
    std::memcpy(tp.pred.pred_cb_8x8[i], pass.pred.pred_cb_8x8[i], sizeof tp.pred.pred_cb_8x8[i]);
    code_chroma_blocks(s.state, tp, src_cr, src_cb, q, i, i, 0, 0, refine);
    const int cbf_cr = write_cbf_cr(state, tp, x, y, tp.levels.levels_cr);
    const int cbf_cb = write_cbf_cb(tp, cbf_cr, tp.levels.levels_cb);
    // The flags go through the trial coder itself, but the coefficients are only counted, starting
    // from the coder as the flags left it.
    const int32_t coef_bits = counted_trial_bits(tp.enc, [&](BitCounter& c) {
      if (cbf_cr) write_coef_chroma(c, tp.models.chroma.coef_chroma, tp.levels.levels_cr);
      if (cbf_cb) write_coef_chroma(c, tp.models.chroma.coef_chroma, tp.levels.levels_cb);
    });
    // The mode is charged a flat 1 or 4 bits and not trial-coded. With start 1000, 1003 bits after
    // the flags, 40 coefficient bits and a mode other than m, this gives 1003 + 40 + 4 - 1000 =
    // 47.
    const int32_t bits = bits_written(tp.enc) + coef_bits + (i == m ? 1 : 4) - start;
    cost[t] = static_cast<double>(ssd_chroma(src_cr, src_cb, s.state, 0, 0)) + bits * lambda;
    candidate[t].keep(s.state, tp, 0, 0);
  });
  int best_mode = pred_dc;
  int best_t = -1;
  double best = cost_not_tried;
  for (int t = 0; t < n; ++t) {
    // Scanning by t with a strict comparison gives the lowest mode on ties, as in the serial
    // search, whatever order the tasks finished in.
    if (cost[t] < best) {
      best = cost[t];
      best_mode = modes[t];
      best_t = t;
    }
  }
  if (best_t >= 0) {
    candidate[best_t].put_back(state, pass, x, y);
  } else {
    // With no candidate chosen, pred_dc is coded here so that the level stores and planes still
    // hold a result for the caller to write.
    code_chroma_blocks(state, pass, src_cr, src_cb, q, best_mode, best_mode, x, y, refine);
  }
  return best_mode;
}

}  // namespace

int choose_chroma_mode(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb, int32_t q,
                       int x, int y, int refine) {
  if (state.tools.measured_bits && trials_in_parallel(state)) {
    return choose_chroma_mode_parallel(state, pass, src_cr, src_cb, q, x, y, refine);
  }
  const int m = most_probable_chroma_mode(state, x, y);
  // These point into the live level stores, so after each code_chroma_blocks call they show the
  // levels of the candidate just coded.
  const int32_t* levels_cr = pass.levels.levels_cr;
  const int32_t* levels_cb = pass.levels.levels_cb;
  int best_mode = pred_dc;
  double best = cost_not_tried;
  // The best candidate so far, put back at the end: coding the chosen mode
  // once more (with the same refinement) starts from the same prediction,
  // source, coder registers and models, and so gives these same levels and
  // samples.
  ChromaCandidate kept;
  bool held = false;
  if (state.tools.measured_bits) {
    const double lambda = rd_lambda(lambda_rule::search_chroma_measured, q);
    ArithEncoder& enc = pass.enc;
    const int32_t start = bits_written(enc);
    CoderSnapshot snapshot;
    save_coder(enc, snapshot);
    // Refinement saves the chroma models into this same backup. That does no harm, since it runs
    // before the candidate's flags and coefficients are written, when the models still equal the
    // saved ones.
    save_models(pass.models, pass.backups, ModelGroup::chroma);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_chroma[i] == 0) continue;
      code_chroma_blocks(state, pass, src_cr, src_cb, q, i, i, x, y, refine);
      const int cbf_cr = write_cbf_cr(state, pass, x, y, levels_cr);
      const int cbf_cb = write_cbf_cb(pass, cbf_cr, levels_cb);
      if (cbf_cr) write_coef_chroma(enc, pass.models.chroma.coef_chroma, levels_cr);
      if (cbf_cb) write_coef_chroma(enc, pass.models.chroma.coef_chroma, levels_cb);
      // The bit count must be read before the coder is restored below, which takes the trial's
      // bits away again.
      const int32_t bits = bits_written(enc) + (i == m ? 1 : 4) - start;
      const double c = static_cast<double>(ssd_chroma(src_cr, src_cb, state, x, y)) + bits * lambda;
      // Rolling back here lets every mode start from the same registers and models. The levels and
      // samples are untouched by it, so keep can still copy them afterwards.
      restore_coder(enc, snapshot);
      restore_models(pass.models, pass.backups, ModelGroup::chroma);
      if (c < best) {
        best = c;
        best_mode = i;
        kept.keep(state, pass, x, y);
        held = true;
      }
    }
  } else {
    const double lambda = rd_lambda(lambda_rule::search_chroma_estimated, q);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_chroma[i] == 0) continue;
      const int32_t d = code_chroma_blocks(state, pass, src_cr, src_cb, q, i, i, x, y, refine);
      // Each estimate is at least 1, and the cost grows with the bits (see
      // may_win in mode_decision.cpp): a candidate that loses with 2 + side
      // bits loses with its own.
      const int32_t side = i == m ? 1 : 4;
      // With lambda 10, best 500 and distortion 450, a mode with side 4 reaches at least 450 + 6 x
      // 10 = 510 and is skipped; with side 1 the bound is 480 and the estimate is made.
      if (!(static_cast<double>(d) + (2 + side) * lambda < best)) continue;
      const int32_t bits = runlevel_bits_8x8(levels_cr) + runlevel_bits_8x8(levels_cb) + side;
      const double c = static_cast<double>(d) + bits * lambda;
      if (c < best) {
        best = c;
        best_mode = i;
        kept.keep(state, pass, x, y);
        held = true;
      }
    }
  }
  // The stores and planes now hold the mode tried last, which need not be the chosen one.
  if (held) {
    kept.put_back(state, pass, x, y);
  } else {
    code_chroma_blocks(state, pass, src_cr, src_cb, q, best_mode, best_mode, x, y, refine);
  }
  return best_mode;
}

ChromaParams choose_chroma_params(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb,
                                  int32_t q, int x, int y) {
  // Each component is judged on its own plane, so only that component is
  // coded per candidate; the caller codes both again with the result.
  ChromaParams params{0, 0};
  uint8_t* plane_cr = chroma_at(state.plane_cr, state, x, y);
  uint8_t* plane_cb = chroma_at(state.plane_cb, state, x, y);
  // Higher than any distortion of 8-bit samples, so the first available slot is taken, later ones
  // must be strictly better, and 0 remains if none is available.
  int32_t best = 5000000;
  for (int t = 0; t < 3; ++t) {
    if (pass.pred.mode_available_chroma[t] == 0) continue;
    const int32_t d =
        code_chroma_component(state, pass, src_cr, pass.pred.pred_cr_8x8[t], pass.levels.levels_cr, plane_cr, q, 0);
    if (d < best) {
      best = d;
      params.param_cr = t;
    }
  }
  best = 5000000;
  for (int t = 0; t < 3; ++t) {
    // For these positions the availability flags are split by component, 0 to 2 for Cr and 3 to 5
    // for Cb, while the Cb predictions themselves sit in slots 0 to 2.
    if (pass.pred.mode_available_chroma[3 + t] == 0) continue;
    const int32_t d =
        code_chroma_component(state, pass, src_cb, pass.pred.pred_cb_8x8[t], pass.levels.levels_cb, plane_cb, q, 0);
    if (d < best) {
      best = d;
      params.param_cb = t;
    }
  }
  return params;
}

void encode_chroma_position(CodecState& state, CodingPass& pass, const int32_t* src_cr, const int32_t* src_cb, int x,
                            int y) {
  const int32_t q = state.chroma_qindex;
  const int index = chroma_block_index(state, x, y);
  ChromaBlockInfo& info = state.chroma_info[index];
  if (special_position(state, x, y)) {
    info.chroma_type = 6;
    predict_chroma_dc_choices(state, pass.pred, x, y);
    const ChromaParams params = choose_chroma_params(state, pass, src_cr, src_cb, q, x, y);
    code_chroma_blocks(state, pass, src_cr, src_cb, q, params.param_cr, params.param_cb, x, y, 0);
    info.param_cr = static_cast<uint8_t>(params.param_cr);
    info.param_cb = static_cast<uint8_t>(params.param_cb);
    write_chroma_params(state, pass, x, y, index, params.param_cr, params.param_cb);
    info.chroma_mpm_flag = 0;
  } else {
    info.chroma_type = 3;
    predict_chroma_8x8(state, pass.pred, x, y, pred_all);
    const Refinement refine = state.tools.refine_chroma;
    // Refinement::every refines each mode before the costs are compared; otherwise the search
    // compares unrefined codings.
    const int mode = choose_chroma_mode(state, pass, src_cr, src_cb, q, x, y, refine == Refinement::every ? 1 : 0);
    // The search leaves the chosen mode coded with its own refinement; only
    // refinement of the kept candidate codes it once more.
    if (refine == Refinement::kept) code_chroma_blocks(state, pass, src_cr, src_cb, q, mode, mode, x, y, 1);
    info.chroma_mode = static_cast<uint8_t>(mode);
    info.chroma_mpm_flag = static_cast<uint8_t>(write_chroma_mode(state, pass, x, y, mode));
  }
  const int32_t* levels_cr = pass.levels.levels_cr;
  const int32_t* levels_cb = pass.levels.levels_cb;
  // Both branches arrive with the final levels in the stores, and from here the writing is for
  // real: the Cr flag, then the Cb flag, which depends on it, then the coefficients of each
  // component whose flag is set.
  info.cbf_cr = static_cast<uint8_t>(write_cbf_cr(state, pass, x, y, levels_cr));
  info.cbf_cb = static_cast<uint8_t>(write_cbf_cb(pass, info.cbf_cr, levels_cb));
  if (info.cbf_cr) write_coef_chroma(pass.enc, pass.models.chroma.coef_chroma, levels_cr);
  if (info.cbf_cb) write_coef_chroma(pass.enc, pass.models.chroma.coef_chroma, levels_cb);
}

void encode_chroma_plane(CodecState& state, CodingPass& pass, const uint8_t* source, ByteSink& sink) {
  PassSyntaxScope syntax(state);
  const int CW = state.chroma_width, CH = state.chroma_height;
  // For a 16x16 luma plane with 8x8 chroma, Cb starts at byte 256 and Cr at 256 + 64 = 320.
  const uint8_t* cb = source + state.luma_width * state.luma_height;
  const uint8_t* cr = cb + CW * CH;
  const int32_t count = CW * CH / 64;
  const bool progress = state.variant == SyntaxVariant::full && state.progress != nullptr;
  const int32_t share = state.progress_luma_share;
  int32_t src_cr[64], src_cb[64];
  int32_t done = 0;
  // Both chroma dimensions must be multiples of 8, since each step copies a full 8x8 block.
  for (int y = 0; y < CH; y += 8) {
    for (int x = 0; x < CW; x += 8) {
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          src_cr[8 * r + c] = cr[(y + r) * CW + x + c];
          src_cb[8 * r + c] = cb[(y + r) * CW + x + c];
        }
      }
      encode_chroma_position(state, pass, src_cr, src_cb, x, y);
      ++done;
      // Output is flushed only between positions, when no search still holds a coder snapshot to
      // return to.
      flush_output(pass.enc, sink);
      if (progress) {
        // Chroma fills the range from share to 100: with share 60 and 4 positions, the first
        // reports 60 + 1 x 40 / 4 = 70 and the last 100.
        report_progress(state, static_cast<float>(share + static_cast<double>(done) * (100 - share) / count));
      }
    }
  }
}

}  // namespace rux
