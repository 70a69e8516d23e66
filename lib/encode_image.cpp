#include "lib/encode_image.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/encode/chroma_encoder.h"
#include "core/encode/luma_encoder.h"
#include "core/encode/parallel_trials.h"
#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/state/error.h"
#include "core/state/stream_header.h"
#include "core/state/worker_pool.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/transform/quantiser.h"
#include "lib/orientation_search.h"
#include "lib/processors.h"

namespace rux {

namespace {

// The payload of a plain pass: luma, then chroma for colour images.
void encode_payload(CodecState& state, const uint8_t* source, ByteSink& out) {
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic) {
    reset_models_basic(pass->models);
  } else {
    reset_models(pass->models);
  }
  start_encoder(pass->enc);
  encode_luma_plane(state, *pass, source, out);
  if (state.grayscale == 0) encode_chroma_plane(state, *pass, source, out);
  finish_encoder(pass->enc, out);
}

// The run's pool and trial spaces, put into the state for the encode and
// taken out again when it ends (the state outlives them).
class ParallelTrialsScope {
 public:
  ParallelTrialsScope(CodecState& state, int32_t threads)
      : state_(state), pool_(threads, WorkerPool::default_spin_rounds, usable_processors()) {
    state.pool = &pool_;
    state.trial_spaces = &spaces_;
  }
  ~ParallelTrialsScope() {
    state_.pool = nullptr;
    state_.trial_spaces = nullptr;
  }
  ParallelTrialsScope(const ParallelTrialsScope&) = delete;
  ParallelTrialsScope& operator=(const ParallelTrialsScope&) = delete;

 private:
  CodecState& state_;
  TrialSpaces spaces_;
  WorkerPool pool_;
};

}  // namespace

void encode_image(const EncodeSettings& s, const InputImage& input, ByteSink& out) {
  EncodedImage encoded;
  encode_image(s, input, out, encoded);
}

void encode_image(const EncodeSettings& s, const InputImage& input, ByteSink& out, EncodedImage& encoded) {
  CodecState& state = encoded.state;
  state = CodecState{};
  state.variant = s.variant;
  state.full_chroma = s.full_chroma;
  state.grayscale = input.grayscale;
  state.threads = s.threads;
  state.width = input.width;
  state.height = input.height;
  set_weighted_quantiser(state, s.quality_offset);
  set_padded_dimensions(state, input.width, input.height);

  ImageBuffers& buffers = encoded.buffers;
  // Only the passes that measure bits have searches long enough to share
  // out; the plain encoder starts no threads.
  // A macroblock rarely has more than about sixteen trials going at once,
  // and each further worker only watches for work, so the pool stops there.
  constexpr int32_t max_pool_threads = 16;
  std::unique_ptr<ParallelTrialsScope> parallel;
  if (s.threads > 1 && (s.search || s.tools.measured_bits)) {
    parallel = std::make_unique<ParallelTrialsScope>(state, std::min(s.threads, max_pool_threads));
  }
  if (s.search) {
    state.progress = s.progress;
    state.progress_luma_share = encoder_progress_share(s.mse_search, state.grayscale, state.full_chroma);
    run_orientation_search(state, buffers, input, s, out);
    return;
  }

  std::vector<uint8_t> source = allocate_bytes(3 * size_t(state.luma_width) * size_t(state.luma_height));
  uint8_t* const candidates[1] = {source.data()};
  prepare_source_planes(input.image.data(), input.width, input.height, candidates, state.luma_width,
                        state.luma_height, 0, state.full_chroma);
  state.quality_offset = s.quality_offset;
  use_encoder_tools(state, s.tools);
  state.chroma_qindex = s.chroma_qindex;
  state.plc_strength = s.plc_strength;
  state.edge_priority = s.edge_priority;
  // Passes that measure bits take seconds, so they report progress.
  if (s.tools.measured_bits) {
    state.progress = s.progress;
    state.progress_luma_share = encoder_progress_share(s.tools.mse_mapping, state.grayscale, state.full_chroma);
  }
  allocate_image_buffers(state, buffers);

  if (s.variant == SyntaxVariant::full) {
    const auto bytes = serialise_header(full_header_of(state));
    put_bytes(out, bytes.data(), bytes.size());
    encode_payload(state, source.data(), out);
    return;
  }

  // The basic header states the payload length, so the payload is made
  // first. The length field holds 32 bits.
  std::vector<uint8_t> payload;
  ByteSink payload_sink = vector_sink(payload);
  encode_payload(state, source.data(), payload_sink);
  if (payload.size() > UINT32_MAX) throw Error(Status::unsupported, "the payload is too long for a basic stream");
  const auto bytes = serialise_header(basic_header_of(state, uint32_t(payload.size())));
  put_bytes(out, bytes.data(), bytes.size());
  put_bytes(out, payload.data(), payload.size());
}

}  // namespace rux
