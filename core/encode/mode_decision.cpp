#include "core/encode/mode_decision.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "core/encode/bit_estimates.h"
#include "core/encode/block_coding.h"
#include "core/encode/block_trial.h"
#include "core/encode/parallel_trials.h"
#include "core/entropy/coef_coding.h"
#include "core/entropy/info_bound.h"
#include "core/predict/special_predict.h"
#include "core/syntax/mode_syntax.h"

namespace rux {

namespace {

constexpr int scratch8 = scratch_slot_8x8;
constexpr int scratch4 = scratch_slot_4x4;

double cost(int32_t distortion, int32_t bits, double lambda) {
  return static_cast<double>(distortion) + static_cast<double>(bits) * lambda;
}

// Whether a candidate of distortion d, which needs at least min_bits bits,
// can still beat `best`. cost() is non-decreasing in the bits (lambda > 0,
// and rounding a product or a sum is monotonic), so when even min_bits does
// not give a cost below best, no bit count does, and the candidate loses the
// strict comparison: its bit estimate need not be formed. The run-level
// estimates are at least 1 (a block without levels costs exactly 1).
bool may_win(int32_t d, int32_t min_bits, double lambda, double best) { return cost(d, min_bits, lambda) < best; }

// The measured trials. A lower bound of the bits a block's coefficients add
// (their signs, info_bound.h), for may_win; and their bits, measured on a
// bit counter started from the coder's registers (it ends with the
// encoder's bits_written and leaves the encoder as it was; the caller rolls
// the models back).
int32_t trial_bits_lower_bound(const int32_t* levels, int n, const CoderSnapshot& snapshot) {
  return sign_bits_lower_bound(levels, n, snapshot.low, snapshot.high);
}

// The trial coding of a candidate of distortion d with `side` bits besides
// its coefficients stops once its bits show that it cannot beat `best`, and
// then gives coef_bits_lose. The limit is an estimate of where that happens;
// what decides is may_win on the bits counted, which bound the whole
// coding's from below. A count that reached the limit with may_win still
// true (the estimate too low by rounding) is done again without one.
constexpr int32_t coef_bits_lose = -1;
template <class Write>
int32_t trial_coef_bits(CodingPass& pass, const CoderSnapshot& snapshot, int32_t start, ModelGroup group, int32_t d,
                        int32_t side, double lambda, double best, Write write) {
  CappedCounter capped;
  start_counter(capped.counter, snapshot);
  const double need = (best - static_cast<double>(d)) / lambda - static_cast<double>(side);
  if (need < 1e9) {
    const int64_t limit = int64_t{start} + (need > 0.0 ? static_cast<int64_t>(need) : 0);
    if (limit < std::numeric_limits<int32_t>::max()) capped.limit = static_cast<int32_t>(limit);
  }
  write(capped);
  const int32_t counted = bits_written(capped.counter) - start;
  if (!may_win(d, side + counted, lambda, best)) return coef_bits_lose;
  if (!capped_limit_reached(capped)) return counted;
  capped.limit = std::numeric_limits<int32_t>::max();
  restore_models(pass.models, pass.backups, group);
  start_counter(capped.counter, snapshot);
  write(capped);
  return bits_written(capped.counter) - start;
}

// The levels and reconstruction of the best candidate so far, put back at
// the end of a search so that the caller need not code it again: coding the
// chosen mode once more would start from the same prediction slot, source,
// coder registers and models, and so give these same levels and samples.
template <int N>
struct KeptCandidate {
  int32_t levels[N * N];
  uint8_t recon[N * N];
  bool held = false;

  void keep(const CodecState& state, int x, int y, const int32_t* from) {
    held = true;
    std::memcpy(levels, from, sizeof levels);
    const uint8_t* p = state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x;
    for (int r = 0; r < N; ++r) std::memcpy(recon + N * r, p + r * state.luma_width, N);
  }
  void put_back(CodecState& state, int x, int y, int32_t* to) const {
    std::memcpy(to, levels, sizeof levels);
    uint8_t* p = state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x;
    for (int r = 0; r < N; ++r) std::memcpy(p + r * state.luma_width, recon + N * r, N);
  }
};

// The outcome of one candidate coded on a trial space: its cost and what
// the sequential search would have kept of it.
template <int N>
struct TrialOutcome {
  double cost;
  int32_t levels[N * N];
  uint8_t recon[N * N];
};

// Copies the winner's levels and block back as KeptCandidate::put_back does.
template <int N>
void put_back_outcome(CodecState& state, int x, int y, const TrialOutcome<N>& o, int32_t* to) {
  std::memcpy(to, o.levels, sizeof o.levels);
  uint8_t* p = state.plane_y + static_cast<std::ptrdiff_t>(y) * state.luma_width + x;
  for (int r = 0; r < N; ++r) std::memcpy(p + r * state.luma_width, o.recon + N * r, N);
}

// The available modes of a search, in the order it tries them.
int available_modes(const int32_t* flags, int* modes) {
  int n = 0;
  for (int i = 0; i < 9; ++i)
    if (flags[i] != 0) modes[n++] = i;
  return n;
}

// Keeps, in place and in their order, the `keep` of modes[0 .. n - 1] with
// the lowest scores (the earlier on equal scores); returns how many remain.
template <class Score>
int keep_lowest(const Score* score, int n, int keep, int* modes) {
  if (keep <= 0 || n <= keep) return n;
  int kept = 0;
  for (int t = 0; t < n; ++t) {
    int lower = 0;
    for (int u = 0; u < n; ++u) lower += score[u] < score[t] || (score[u] == score[t] && u < t) ? 1 : 0;
    if (lower < keep) modes[kept++] = modes[t];
  }
  return kept;
}

// The modes a 16x16 search trial-codes, in ascending order: every available
// one, or with preselect_16x16 = N > 0 only the N whose predictions have the
// smallest sums of absolute differences from the source (the lower mode on
// equal sums). A trial coding costs two transforms of 256 samples and a
// count of the levels' bits; a sum of differences, 256 subtractions.
int searched_modes_16x16(const CodecState& state, const CodingPass& pass, const int32_t* src16, int* modes) {
  const int n = available_modes(pass.pred.mode_available_16x16, modes);
  const int keep = state.tools.preselect_16x16;
  if (keep <= 0 || n <= keep) return n;
  int32_t sad[9];
  for (int t = 0; t < n; ++t) {
    const int32_t* pred = pass.pred.pred_luma_16x16[modes[t]];
    int32_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += src16[i] > pred[i] ? src16[i] - pred[i] : pred[i] - src16[i];
    sad[t] = sum;
  }
  return keep_lowest(sad, n, keep, modes);
}

// The directional modes a measured 4x4 search trial-codes, in ascending
// order: every available one, or with preselect_4x4 = N > 0 only the N of
// lowest estimated cost, as the estimated search counts it (the block
// coded without refinement, its run-level bit estimate and side bits; the
// lower mode on equal costs). The estimates code into a block of their own
// and leave the pass as it was.
int searched_modes_4x4(const CodecState& state, const CodingPass& pass, const int32_t* src, int32_t q, int m,
                       int* modes) {
  const int n = available_modes(pass.pred.mode_available_4x4, modes);
  const int keep = state.tools.preselect_4x4;
  if (keep <= 0 || n <= keep) return n;
  const double lambda = rd_lambda(lambda_rule::search_4x4_estimated, state.luma_qindex);
  double estimate[9];
  for (int t = 0; t < n; ++t) {
    const int i = modes[t];
    int32_t levels[16];
    uint8_t recon[16];
    const int32_t d = trial_block_4x4(src, pass.pred.pred_luma_4x4[i], q, state.luma_qindex, levels, recon, 4);
    estimate[t] = cost(d, runlevel_bits_4x4(i, levels) + (i == m ? 1 : 4), lambda);
  }
  return keep_lowest(estimate, n, keep, modes);
}

// choose_mode_16x16 with the modes coded side by side.
int choose_mode_16x16_parallel(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int x, int y,
                               int refine) {
  const double lambda = rd_lambda(lambda_rule::search_16x16, state.luma_qindex);
  const int m = most_probable_mode(state, x, y);
  const int32_t start = bits_written(pass.enc);
  int modes[9];
  const int n = searched_modes_16x16(state, pass, src16, modes);
  TrialOutcome<16> outcome[9];
  run_parallel(state.pool, n, [&](int32_t t) {
    const int i = modes[t];
    TrialLease space(*state.trial_spaces);
    begin_block_trial(*space, state, pass, 16, ModelGroup::coef16);
    CodingPass& tp = *space->pass;
    std::memcpy(tp.pred.pred_luma_16x16[i], pass.pred.pred_luma_16x16[i], sizeof tp.pred.pred_luma_16x16[i]);
    code_block_16x16(space->state, tp, src16, q, i, 0, 0, refine);
    int32_t bits = i == m ? 2 : 5;
    if (has_coefficients(tp.levels.levels16, 256)) {
      bits += bits_written(tp.enc) - start + counted_trial_bits(tp.enc, [&](BitCounter& c) {
                write_coef16(c, tp.models.coef16, tp.levels.levels16);
              });
    }
    outcome[t].cost = cost(ssd_16x16(src16, space->state, 0, 0), bits, lambda);
    std::memcpy(outcome[t].levels, tp.levels.levels16, sizeof outcome[t].levels);
    std::memcpy(outcome[t].recon, space->recon, sizeof outcome[t].recon);
  });
  int best_mode = pred_dc;
  int best_t = -1;
  double best = cost_not_tried;
  for (int t = 0; t < n; ++t) {
    if (outcome[t].cost < best) {
      best = outcome[t].cost;
      best_mode = modes[t];
      best_t = t;
    }
  }
  if (best_t >= 0) {
    put_back_outcome(state, x, y, outcome[best_t], pass.levels.levels16);
  } else {
    code_block_16x16(state, pass, src16, q, best_mode, x, y, refine);
  }
  return best_mode;
}

// The cheapest of the directional candidates outcome[0 .. n - 1] (the last
// is the special one when `special`), the earlier on a tie, then the special
// candidate when it is cheaper still; best_t is its index, -1 when none was
// tried.
template <int N>
ModeChoice cheapest_outcome(const TrialOutcome<N>* outcome, const int* modes, int n, bool special, int& best_t) {
  ModeChoice choice{pred_dc, 0};
  double best = cost_not_tried;
  best_t = -1;
  const int directional = special ? n - 1 : n;
  for (int t = 0; t < directional; ++t) {
    if (outcome[t].cost < best) {
      best = outcome[t].cost;
      choice.mode = modes[t];
      best_t = t;
    }
  }
  if (special) {
    choice.special = outcome[n - 1].cost < best ? 1 : 0;
    if (choice.special == 1) best_t = n - 1;
  }
  return choice;
}

// The measured branch of choose_mode_8x8 with the candidates coded side by
// side: the available modes, then (try_special: a low-contrast block whose
// quadrant the tools try special 8x8 blocks in) the special prediction,
// formed here when predict_special says so.
ModeChoice choose_mode_8x8_parallel(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                                    int low_contrast, int refine, int m, bool try_special, bool predict_special) {
  const double lambda = rd_lambda(
      low_contrast == 1 ? lambda_rule::search_8x8_measured_low_contrast : lambda_rule::search_8x8_measured, q);
  const int32_t start = bits_written(pass.enc);
  int modes[10];
  int n = available_modes(pass.pred.mode_available_8x8, modes);
  if (try_special) modes[n++] = pred_special;
  TrialOutcome<8> outcome[10];
  int32_t special_pred[64];
  run_parallel(state.pool, n, [&](int32_t task) {
    // The special candidate, the longest, is started first.
    const int32_t t = try_special ? (task == 0 ? n - 1 : task - 1) : task;
    const int i = modes[t];
    TrialLease space(*state.trial_spaces);
    begin_block_trial(*space, state, pass, 8, ModelGroup::coef8);
    CodingPass& tp = *space->pass;
    std::memcpy(tp.pred.pred_luma_8x8[i], pass.pred.pred_luma_8x8[i], sizeof tp.pred.pred_luma_8x8[i]);
    if (i == pred_special && predict_special) {
      // Reads only the real plane, which no trial writes.
      predict_special_8x8(state, tp.pred, tp.lsq, x, y);
      std::memcpy(special_pred, tp.pred.pred_luma_8x8[i], sizeof special_pred);
    }
    code_block_8x8(space->state, tp, src, q, i, 0, 0, scratch8, 0, low_contrast, refine);
    const int32_t* levels = tp.levels.levels8[scratch8];
    const int32_t coef_bits = has_coefficients(levels, 64) ? counted_trial_bits(tp.enc, [&](BitCounter& c) {
      write_coef8(c, tp.models.coef8, levels, state.luma_qindex);
    }) : 0;
    const int side = i == pred_special ? 1 : i == m ? 2 : 5;
    outcome[t].cost =
        cost(ssd_8x8(src, space->state, 0, 0), bits_written(tp.enc) - start + coef_bits + side, lambda);
    std::memcpy(outcome[t].levels, levels, sizeof outcome[t].levels);
    std::memcpy(outcome[t].recon, space->recon, sizeof outcome[t].recon);
  });
  if (try_special && predict_special)
    std::memcpy(pass.pred.pred_luma_8x8[pred_special], special_pred, sizeof special_pred);
  int best_t;
  const ModeChoice choice = cheapest_outcome(outcome, modes, n, try_special, best_t);
  if (best_t >= 0) {
    put_back_outcome(state, x, y, outcome[best_t], pass.levels.levels8[scratch8]);
  } else {
    code_block_8x8(state, pass, src, q, choice.mode, x, y, scratch8, 0, low_contrast, refine);
  }
  return choice;
}

// The measured branch of choose_mode_4x4 with the candidates coded side by
// side: the available modes, then (with special 4x4 blocks) the special
// prediction.
ModeChoice choose_mode_4x4_parallel(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                                    int refine, bool predict_special) {
  const int m = most_probable_mode(state, x, y);
  const double lambda = rd_lambda(lambda_rule::search_4x4_measured, state.luma_qindex);
  const int32_t start = bits_written(pass.enc);
  int modes[10];
  int n = searched_modes_4x4(state, pass, src, q, m, modes);
  const bool special = state.tools.special_4x4;
  if (special) modes[n++] = pred_special;
  TrialOutcome<4> outcome[10];
  int32_t special_pred[16];
  run_parallel(state.pool, n, [&](int32_t task) {
    // The special candidate, the longest, is started first.
    const int32_t t = special ? (task == 0 ? n - 1 : task - 1) : task;
    const int i = modes[t];
    const bool is_special = i == pred_special;
    TrialLease space(*state.trial_spaces);
    begin_block_trial(*space, state, pass, 4, is_special ? ModelGroup::coef4z : ModelGroup::coef4);
    CodingPass& tp = *space->pass;
    std::memcpy(tp.pred.pred_luma_4x4[i], pass.pred.pred_luma_4x4[i], sizeof tp.pred.pred_luma_4x4[i]);
    if (is_special && predict_special) {
      // Reads only the real plane, which no trial writes.
      predict_special_4x4(state, tp.pred, tp.lsq, x, y);
      std::memcpy(special_pred, tp.pred.pred_luma_4x4[i], sizeof special_pred);
    }
    const int32_t* levels = tp.levels.levels4[scratch4];
    int32_t side;
    int32_t coef_bits = 0;
    if (is_special) {
      code_block_4x4(space->state, tp, src, q, i, 0, 0, scratch4, refine, 1);
      if (has_coefficients(levels, 16))
        coef_bits = counted_trial_bits(tp.enc, [&](BitCounter& c) { write_coef4z(c, tp.models.coef4z, levels); });
      side = 2;
    } else {
      code_block_4x4(space->state, tp, src, q, i, 0, 0, scratch4, refine, 0);
      if (has_coefficients(levels, 16))
        coef_bits = counted_trial_bits(tp.enc, [&](BitCounter& c) { write_coef4(c, tp.models.coef4, i, levels); });
      side = i == m ? 3 : 6;
    }
    outcome[t].cost =
        cost(ssd_4x4(src, space->state, 0, 0), bits_written(tp.enc) - start + coef_bits + side, lambda);
    std::memcpy(outcome[t].levels, levels, sizeof outcome[t].levels);
    std::memcpy(outcome[t].recon, space->recon, sizeof outcome[t].recon);
  });
  if (special && predict_special)
    std::memcpy(pass.pred.pred_luma_4x4[pred_special], special_pred, sizeof special_pred);
  int best_t;
  const ModeChoice choice = cheapest_outcome(outcome, modes, n, special, best_t);
  if (best_t >= 0) {
    put_back_outcome(state, x, y, outcome[best_t], pass.levels.levels4[scratch4]);
  } else {
    code_block_4x4(state, pass, src, q, choice.mode, x, y, scratch4, refine, 0);
  }
  return choice;
}

}  // namespace

int choose_mode_16x16(CodecState& state, CodingPass& pass, const int32_t* src16, int32_t q, int x, int y,
                      int refine) {
  if (trials_in_parallel(state)) return choose_mode_16x16_parallel(state, pass, src16, q, x, y, refine);
  const double lambda = rd_lambda(lambda_rule::search_16x16, state.luma_qindex);
  const int m = most_probable_mode(state, x, y);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, ModelGroup::coef16);
  int best_mode = pred_dc;
  double best = cost_not_tried;
  KeptCandidate<16> kept;
  int modes[9];
  const int n = searched_modes_16x16(state, pass, src16, modes);
  for (int t = 0; t < n; ++t) {
    const int i = modes[t];
    code_block_16x16(state, pass, src16, q, i, x, y, refine);
    int32_t bits = i == m ? 2 : 5;
    const int32_t d = ssd_16x16(src16, state, x, y);
    if (!may_win(d, bits + trial_bits_lower_bound(pass.levels.levels16, 256, snapshot), lambda, best)) continue;
    if (has_coefficients(pass.levels.levels16, 256)) {
      const int32_t coef = trial_coef_bits(pass, snapshot, start, ModelGroup::coef16, d, bits, lambda, best,
                                           [&](CappedCounter& counter) {
                                             write_coef16(counter, pass.models.coef16, pass.levels.levels16);
                                           });
      restore_models(pass.models, pass.backups, ModelGroup::coef16);
      if (coef == coef_bits_lose) continue;
      bits += coef;
    }
    const double c = cost(d, bits, lambda);
    if (c < best) {
      best = c;
      best_mode = i;
      kept.keep(state, x, y, pass.levels.levels16);
    }
  }
  if (kept.held) {
    kept.put_back(state, x, y, pass.levels.levels16);
  } else {
    code_block_16x16(state, pass, src16, q, best_mode, x, y, refine);
  }
  return best_mode;
}

namespace {

// choose_mode_8x8 with try_special saying whether the special prediction
// (already formed) is a candidate.
ModeChoice choose_mode_8x8_trying(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                                  int low_contrast, int refine, int m, bool try_special) {
  const int32_t* scratch = pass.levels.levels8[scratch8];
  ModeChoice choice{pred_dc, 0};
  double best = cost_not_tried;
  KeptCandidate<8> kept;
  auto finish = [&] {
    if (kept.held) {
      kept.put_back(state, x, y, pass.levels.levels8[scratch8]);
    } else {
      code_block_8x8(state, pass, src, q, choice.mode, x, y, scratch8, 0, low_contrast, refine);
    }
    return choice;
  };

  if (!state.tools.measured_bits) {
    const double lambda = rd_lambda(
        low_contrast == 1 ? lambda_rule::search_8x8_estimated_low_contrast : lambda_rule::search_8x8_estimated, q);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_8x8[i] == 0) continue;
      const int32_t d = code_block_8x8_ssd(state, pass, src, q, i, x, y, scratch8, 0, low_contrast, refine);
      const int32_t side = i == m ? 1 : 4;
      if (!may_win(d, 1 + side, lambda, best)) continue;
      const int32_t bits = runlevel_bits_8x8(scratch) + side;
      const double c = cost(d, bits, lambda);
      if (c < best) {
        best = c;
        choice.mode = i;
        kept.keep(state, x, y, scratch);
      }
    }
    return finish();
  }

  if (trials_in_parallel(state))
    return choose_mode_8x8_parallel(state, pass, src, q, x, y, low_contrast, refine, m, try_special, false);
  const double lambda = rd_lambda(
      low_contrast == 1 ? lambda_rule::search_8x8_measured_low_contrast : lambda_rule::search_8x8_measured, q);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, ModelGroup::coef8);
  // Codes the scratch block with slot `mode`, returns its measured cost.
  auto trial = [&](int mode, int side) {
    code_block_8x8(state, pass, src, q, mode, x, y, scratch8, 0, low_contrast, refine);
    const int32_t d = ssd_8x8(src, state, x, y);
    if (!may_win(d, side + trial_bits_lower_bound(scratch, 64, snapshot), lambda, best)) return cost_not_tried;
    int32_t bits = 0;
    if (has_coefficients(scratch, 64)) {
      bits = trial_coef_bits(pass, snapshot, start, ModelGroup::coef8, d, side, lambda, best,
                             [&](CappedCounter& counter) {
                               write_coef8(counter, pass.models.coef8, scratch, state.luma_qindex);
                             });
      restore_models(pass.models, pass.backups, ModelGroup::coef8);
      if (bits == coef_bits_lose) return cost_not_tried;
    }
    return cost(d, bits + side, lambda);
  };
  for (int i = 0; i < 9; ++i) {
    if (pass.pred.mode_available_8x8[i] == 0) continue;
    const double c = trial(i, i == m ? 2 : 5);
    if (c < best) {
      best = c;
      choice.mode = i;
      kept.keep(state, x, y, scratch);
    }
  }
  if (try_special) {
    choice.special = trial(pred_special, 1) < best ? 1 : 0;
    if (choice.special == 1) kept.keep(state, x, y, scratch);
  }
  return finish();
}

}  // namespace

ModeChoice choose_mode_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int low_contrast, int refine) {
  return choose_mode_8x8(state, pass, src, q, x, y, low_contrast, refine, most_probable_mode(state, x, y));
}

ModeChoice choose_mode_8x8(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int low_contrast, int refine, int m) {
  return choose_mode_8x8_trying(state, pass, src, q, x, y, low_contrast, refine, m,
                                low_contrast == 1 && special_8x8_tried(state.tools, src));
}

int choose_mode_type6(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y) {
  // Above any 8x8 distortion (64 x 255^2).
  int32_t best = 5000000;
  int mode = 0;
  KeptCandidate<8> kept;
  for (int i = 0; i < 3; ++i) {
    if (pass.pred.mode_available_8x8[i] == 0) continue;
    const int32_t d = code_block_8x8_ssd(state, pass, src, q, i, x, y, scratch8, 0, 1, 0);
    if (d < best) {
      best = d;
      mode = i;
      kept.keep(state, x, y, pass.levels.levels8[scratch8]);
    }
  }
  if (kept.held) {
    kept.put_back(state, x, y, pass.levels.levels8[scratch8]);
  } else {
    code_block_8x8(state, pass, src, q, mode, x, y, scratch8, 0, 1, 0);
  }
  return mode;
}

ModeChoice choose_mode_4x4(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q, int x, int y,
                           int refine) {
  const int m = most_probable_mode(state, x, y);
  const int32_t* scratch = pass.levels.levels4[scratch4];
  ModeChoice choice{pred_dc, 0};
  double best = cost_not_tried;
  KeptCandidate<4> kept;
  auto finish = [&] {
    if (kept.held) {
      kept.put_back(state, x, y, pass.levels.levels4[scratch4]);
    } else {
      code_block_4x4(state, pass, src, q, choice.mode, x, y, scratch4, refine, 0);
    }
    return choice;
  };

  if (!state.tools.measured_bits) {
    const double lambda = rd_lambda(lambda_rule::search_4x4_estimated, state.luma_qindex);
    for (int i = 0; i < 9; ++i) {
      if (pass.pred.mode_available_4x4[i] == 0) continue;
      const int32_t d = code_block_4x4_ssd(state, pass, src, q, i, x, y, scratch4, refine, 0);
      const int32_t side = i == m ? 1 : 4;
      if (!may_win(d, 1 + side, lambda, best)) continue;
      const int32_t bits = runlevel_bits_4x4(i, scratch) + side;
      const double c = cost(d, bits, lambda);
      if (c < best) {
        best = c;
        choice.mode = i;
        kept.keep(state, x, y, scratch);
      }
    }
    return finish();
  }

  if (trials_in_parallel(state)) return choose_mode_4x4_parallel(state, pass, src, q, x, y, refine, false);
  const double lambda = rd_lambda(lambda_rule::search_4x4_measured, state.luma_qindex);
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  int modes[9];
  const int n = searched_modes_4x4(state, pass, src, q, m, modes);
  for (int t = 0; t < n; ++t) {
    const int i = modes[t];
    code_block_4x4(state, pass, src, q, i, x, y, scratch4, refine, 0);
    const int32_t side = i == m ? 3 : 6;
    const int32_t d = ssd_4x4(src, state, x, y);
    if (!may_win(d, side + trial_bits_lower_bound(scratch, 16, snapshot), lambda, best)) continue;
    int32_t bits = 0;
    if (has_coefficients(scratch, 16)) {
      bits = trial_coef_bits(pass, snapshot, start, ModelGroup::coef4, d, side, lambda, best,
                             [&](CappedCounter& counter) { write_coef4(counter, pass.models.coef4, i, scratch); });
      restore_models(pass.models, pass.backups, ModelGroup::coef4);
      if (bits == coef_bits_lose) continue;
    }
    const double c = cost(d, bits + side, lambda);
    if (c < best) {
      best = c;
      choice.mode = i;
      kept.keep(state, x, y, scratch);
    }
  }
  if (!state.tools.special_4x4) return finish();
  code_block_4x4(state, pass, src, q, pred_special, x, y, scratch4, refine, 1);
  const int32_t d9 = ssd_4x4(src, state, x, y);
  bool special = may_win(d9, 2 + trial_bits_lower_bound(scratch, 16, snapshot), lambda, best);
  if (special) {
    int32_t bits = 0;
    if (has_coefficients(scratch, 16)) {
      bits = trial_coef_bits(pass, snapshot, start, ModelGroup::coef4z, d9, 2, lambda, best,
                             [&](CappedCounter& counter) { write_coef4z(counter, pass.models.coef4z, scratch); });
      restore_models(pass.models, pass.backups, ModelGroup::coef4z);
    }
    special = bits != coef_bits_lose && cost(d9, bits + 2, lambda) < best;
  }
  choice.special = special ? 1 : 0;
  if (choice.special == 1) kept.keep(state, x, y, scratch);
  return finish();
}

ModeChoice choose_mode_8x8_predicting_special(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q,
                                              int x, int y, int refine) {
  const bool special = special_8x8_tried(state.tools, src);
  const int m = most_probable_mode(state, x, y);
  if (trials_in_parallel(state)) return choose_mode_8x8_parallel(state, pass, src, q, x, y, 1, refine, m, special, true);
  if (special) predict_special_8x8(state, pass.pred, pass.lsq, x, y);
  return choose_mode_8x8_trying(state, pass, src, q, x, y, 1, refine, m, special);
}

ModeChoice choose_mode_4x4_predicting_special(CodecState& state, CodingPass& pass, const int32_t* src, int32_t q,
                                              int x, int y, int refine) {
  if (trials_in_parallel(state)) return choose_mode_4x4_parallel(state, pass, src, q, x, y, refine, true);
  if (state.tools.special_4x4) predict_special_4x4(state, pass.pred, pass.lsq, x, y);
  return choose_mode_4x4(state, pass, src, q, x, y, refine);
}

}  // namespace rux
