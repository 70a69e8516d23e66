/*
 * Chooses an orientation for the luma plane and one for the chroma planes by coding and measuring
 * candidates, then writes the stream with the winners. run_orientation_search prepares four padded
 * candidates, sets the state to the trial configuration and hands it to run_orientation_trials,
 * whose results cheaper_than_best then compares. The final settings must be back in the state
 * before the header is serialised, because the header is built from that state. The share tables
 * at the top divide the progress display between luma and the later steps.
 */
#include "lib/orientation_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/encode/chroma_encoder.h"
#include "core/encode/luma_encoder.h"
#include "core/entropy/arith_coder.h"
#include "core/numeric/extended.h"
#include "core/numeric/math_tables.h"
#include "core/entropy/models.h"
#include "core/filter/deblock.h"
#include "core/state/error.h"
#include "core/state/stream_header.h"
#include "core/state/worker_pool.h"
#include "core/state/worker_threads.h"
#include "core/syntax/coding_pass.h"

namespace rux {

namespace {

// Column of the share tables: greyscale, subsampled chroma, full chroma.
int share_column(int32_t grayscale, int32_t full_chroma) {
  if (grayscale == 1) return 0;
  return full_chroma == 1 ? 2 : 1;
}

constexpr int32_t encoder_share_mse[3] = {100, 98, 93};
constexpr int32_t encoder_share_visual[3] = {100, 95, 85};

// In every column the four shares add up to 100: subsampled chroma in the first table below gives
// 58 + 28 + 7 + 7, and greyscale 65 + 35 with nothing for chroma. Changing one number means
// changing another in the same column.
struct DecoderShares {
  int32_t luma[3], restore_y[3], restore_cr[3], restore_cb[3];
};
constexpr DecoderShares decoder_shares_mse = {{65, 58, 40}, {35, 28, 20}, {0, 7, 20}, {0, 7, 20}};
constexpr DecoderShares decoder_shares_visual = {{75, 67, 50}, {25, 23, 17}, {0, 5, 16}, {0, 5, 17}};

int64_t plane_distortion(const uint8_t* a, const uint8_t* b, size_t stride, int32_t w, int32_t h) {
  int64_t sum = 0;
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* ra = a + size_t(i) * stride;
    const uint8_t* rb = b + size_t(i) * stride;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d = int32_t(ra[x]) - int32_t(rb[x]);
      // The largest square is 255 x 255 = 65025, which an int32 holds; the sum needs 64 bits, as
      // some 33,000 such samples already pass the int32 limit.
      sum += d * d;
    }
  }
  return sum;
}

void clear_done_map(ImageBuffers& buffers) { std::fill(buffers.luma_done_map.begin(), buffers.luma_done_map.end(), 0); }

// One trial pass of the search: luma (or chroma) of one candidate, coded
// with the trial configuration on a copy of the state with buffers of its
// own, deblocked and measured. Its size is what the pass would have put in
// the file (counted, not written) plus the bits still in the coder.
struct TrialWorker {
  // A worker may run several trials in turn, so run_trial starts by resetting the coder, the
  // models and, for luma, the done map.
  CodecState state;
  ImageBuffers buffers;
};

void run_trial(TrialWorker& worker, bool chroma, const uint8_t* candidate, const InputImage& input,
               TrialResult& result) {
  CodecState& state = worker.state;
  auto pass = make_coding_pass();
  start_encoder(pass->enc);
  reset_models(pass->models);
  if (chroma) {
    ByteSink counter = counting_sink();
    encode_chroma_plane(state, *pass, candidate, counter);
  } else {
    clear_done_map(worker.buffers);
    ByteSink counter = counting_sink();
    encode_luma_plane(state, *pass, candidate, counter);
  }
  // Deblocking comes before measuring, so that the distortion compared is that of the filtered
  // picture.
  deblock_planes(state, state.quality_offset);
  result.distortion = chroma ? chroma_distortion(candidate, state.luma_width, state.luma_height, input.width,
                                                 input.height, state.plane_y, state.full_chroma)
                             : luma_distortion(candidate, state.luma_width, state.luma_height, input.width,
                                               input.height, state.plane_y);
  // Flushed bytes count 8 bits each and bits_written adds what the coder still holds, so a trial
  // needs no finishing step: 100 flushed bytes and 13 bits give 813.
  result.bits = 8 * pass->enc.flushed_bytes + bits_written(pass->enc);
}

}  // namespace

int32_t encoder_progress_share(bool mse_search, int32_t grayscale, int32_t full_chroma) {
  const int column = share_column(grayscale, full_chroma);
  return mse_search ? encoder_share_mse[column] : encoder_share_visual[column];
}

void set_decoder_progress_shares(CodecState& state) {
  const DecoderShares& t = state.mse_optimised == 1 ? decoder_shares_mse : decoder_shares_visual;
  const int column = share_column(state.grayscale, state.full_chroma);
  state.progress_luma_share = t.luma[column];
  state.restore_share_y = t.restore_y[column];
  state.restore_share_cr = t.restore_cr[column];
  state.restore_share_cb = t.restore_cb[column];
}

int64_t luma_distortion(const uint8_t* source, int32_t luma_width, int32_t /*luma_height*/, int32_t width,
                        int32_t height, const uint8_t* planes) {
  return plane_distortion(source, planes, size_t(luma_width), width, height);
}

int64_t chroma_distortion(const uint8_t* source, int32_t luma_width, int32_t luma_height, int32_t width,
                          int32_t height, const uint8_t* planes, int32_t full_chroma) {
  const size_t luma = size_t(luma_width) * size_t(luma_height);
  if (full_chroma == 1) {
    return plane_distortion(source + luma, planes + luma, size_t(luma_width), width, height) +
           plane_distortion(source + 2 * luma, planes + 2 * luma, size_t(luma_width), width, height);
  }
  // The two buffers place subsampled Cr differently: source planes pack it right behind Cb, while
  // the plane buffer starts each component at a multiple of the luma size. For 48 x 32 luma that
  // is 1536 + 384 = 1920 against 3072. Odd image sizes round up, 33 x 29 giving 17 x 15.
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t stride = size_t(luma_width / 2);
  return plane_distortion(source + luma, planes + luma, stride, cw, ch) +
         plane_distortion(source + luma + luma / 4, planes + 2 * luma, stride, cw, ch);
}

// Returns true and lowers best_cost when the new trial wins: a distortion of 1000 with 200 bits at
// lambda 0.5 costs 1100. The stored best has been rounded to double but the new cost has not, so
// callers must offer the trials in a fixed order to get a repeatable choice.
bool cheaper_than_best(int64_t distortion, int64_t bits, double lambda, double& best_cost) {
  const Extended cost = Extended(distortion) + Extended(bits) * Extended(lambda);
  if (cost < Extended(best_cost)) {
    best_cost = double(cost);
    return true;
  }
  return false;
}

std::array<TrialResult, 8> run_orientation_trials(const CodecState& state, const uint8_t* const* candidates,
                                                  const InputImage& input, int thread_count) {
  // The trials are independent: nothing but the candidates is shared, and
  // the caller compares the results in candidate order, as if the trials
  // had run one after the other. Each worker takes trials until none is
  // left; when memory runs short for more workers, fewer run.
  const int trial_count = state.grayscale == 0 ? 8 : 4;
  const int threads = thread_count > 0 ? std::min(thread_count, trial_count) : 1;
  std::vector<TrialWorker> workers;
  try {
    workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i) {
      TrialWorker w;
      w.state = state;
      w.state.progress = nullptr;  // only the final pass reports
      w.state.pool = nullptr;      // the trials run whole on their own threads
      w.state.trial_spaces = nullptr;
      try {
        allocate_image_buffers(w.state, w.buffers);
      } catch (const Error&) {
        // Without a first worker nothing could run, so its failure goes to the caller. With four
        // threads wanted and memory for two, those two take all the trials.
        if (i == 0) throw;
        break;
      }
      workers.push_back(std::move(w));
    }
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  }
  // For greyscale, entries 4 to 7 keep their zero defaults and must not be read as trials that
  // cost nothing.
  std::array<TrialResult, 8> results;
  std::atomic<int> next_trial{0};
  // The atomic increment hands out each index once. Trials 0 to 3 are luma and 4 to 7 chroma, so t
  // = 6 codes the chroma of candidate 2 into results[6]; no two trials share a slot, so the
  // results need no lock.
  auto worker = [&](int index) {
    for (int t = next_trial++; t < trial_count; t = next_trial++)
      run_trial(workers[size_t(index)], t >= 4, candidates[t % 4], input, results[size_t(t)]);
  };
  // On the run's pool when there is one, else on threads of their own.
  if (state.pool != nullptr && state.pool->size() >= int32_t(workers.size())) {
    run_parallel(state.pool, int32_t(workers.size()), worker);
  } else {
    run_workers(int(workers.size()), worker);
  }
  return results;
}

void run_orientation_search(CodecState& state, ImageBuffers& buffers, const InputImage& input,
                            const EncodeSettings& options, ByteSink& out) {
  const size_t candidate_size = 3 * size_t(state.luma_width) * size_t(state.luma_height);
  std::array<std::vector<uint8_t>, 4> candidates;
  for (auto& c : candidates) c = allocate_bytes(candidate_size);
  uint8_t* const candidate_ptrs[4] = {candidates[0].data(), candidates[1].data(), candidates[2].data(),
                                      candidates[3].data()};
  prepare_source_planes(input.image.data(), input.width, input.height, candidate_ptrs, state.luma_width,
                        state.luma_height, 1, state.full_chroma);

  // The trials code with the cheap tools (luma_qindex is the quality offset
  // itself, no special chroma); only the final pass uses the settings' tools.
  state.quality_offset = options.quality_offset;
  use_encoder_tools(state, trial_tools());
  state.chroma_qindex = options.chroma_qindex;
  state.plc_strength = 0;
  state.edge_priority = options.edge_priority;
  allocate_image_buffers(state, buffers);

  // The lambdas turn bits into units of distortion. Luma's follows quality_offset and chroma's
  // follows chroma_qindex, so the two kinds of trial are weighed separately.
  const double lambda_y = power_of_two_ratio(options.quality_offset - 24, 6.0) * 0.5;
  const double lambda_c = power_of_two_ratio(options.chroma_qindex - 24, 6.6) * 0.65;

  const std::array<TrialResult, 8> results = run_orientation_trials(state, candidate_ptrs, input, state.threads);

  int32_t best_luma = 0;
  double best_luma_cost = DBL_MAX;
  for (int32_t k = 0; k < 4; ++k)
    if (cheaper_than_best(results[k].distortion, results[k].bits, lambda_y, best_luma_cost)) best_luma = k;

  // Stays 0 for greyscale, which leaves the two low bits of the orientation code clear.
  int32_t best_chroma = 0;
  if (state.grayscale == 0) {
    double best_chroma_cost = DBL_MAX;
    for (int32_t l = 0; l < 4; ++l)
      if (cheaper_than_best(results[4 + l].distortion, results[4 + l].bits, lambda_c, best_chroma_cost))
        best_chroma = l;
  }

  state.plc_strength = options.plc_strength;
  use_encoder_tools(state, options.tools);

  auto pass = make_coding_pass();
  clear_done_map(buffers);
  start_encoder(pass->enc);
  reset_models(pass->models);
  // Luma takes the upper two bits and chroma the lower two: best_luma 2 and best_chroma 1 give 9.
  // The code has to be in the state before the header is made from it.
  state.orientation_code = 4 * best_luma + best_chroma;
  const auto header_bytes = serialise_header(full_header_of(state));
  put_bytes(out, header_bytes.data(), header_bytes.size());
  encode_luma_plane(state, *pass, candidate_ptrs[best_luma], out);
  if (state.grayscale == 0) encode_chroma_plane(state, *pass, candidate_ptrs[best_chroma], out);
  finish_encoder(pass->enc, out);
}

}  // namespace rux
