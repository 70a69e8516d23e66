// The orientation search of -ov / -or: the luma plane and the chroma planes
// are trial-encoded in four orientations each (as read, flipped vertically,
// mirrored, both) with the cheap encoder configuration, deblocked and
// measured; the cheapest of each by distortion + lambda x bits is then coded
// for good with the optimised configuration, its orientation code in the
// header. Also the progress shares of optimised runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "core/entropy/byte_sink.h"
#include "core/state/codec_state.h"
#include "core/syntax/image_buffers.h"
#include "lib/encode_image.h"
#include "lib/source_planes.h"

namespace rux {

// Percentage of the encoder's progress display covered by its luma pass.
int32_t encoder_progress_share(bool mse_search, int32_t grayscale, int32_t full_chroma);
// progress_luma_share and the three restore shares of the state, for
// decoding an optimised stream of the state's kind.
void set_decoder_progress_shares(CodecState& state);

// Sums of squared differences over the image area, 64-bit. `source` is laid
// out as source planes; `planes` is the plane buffer (Y, Cb, Cr, each in a
// luma-sized region).
int64_t luma_distortion(const uint8_t* source, int32_t luma_width, int32_t luma_height, int32_t width,
                        int32_t height, const uint8_t* planes);
int64_t chroma_distortion(const uint8_t* source, int32_t luma_width, int32_t luma_height, int32_t width,
                          int32_t height, const uint8_t* planes, int32_t full_chroma);

// Which of two costs wins: the cost of a trial in extended precision against
// the best so far as stored (a double); strictly cheaper only.
bool cheaper_than_best(int64_t distortion, int64_t bits, double lambda, double& best_cost);

// Size and distortion of one trial pass: the bits the pass would have put in
// the output (8 x bytes + the bits left in the coder) and the sum of squared
// differences after deblocking.
struct TrialResult {
  int64_t distortion = 0;
  int64_t bits = 0;
};

// The trial passes of the search on the four candidates (laid out as source
// planes): results 0..3 are the luma trials, 4..7 the chroma trials (colour
// images only). `state` holds the trial configuration and the padded
// dimensions; every trial runs on a copy of it with buffers of its own,
// side by side on thread_count threads (at most one per trial; 0 or less:
// one), on the state's pool when it has one that large. The results do not
// depend on the count.
std::array<TrialResult, 8> run_orientation_trials(const CodecState& state, const uint8_t* const* candidates,
                                                  const InputImage& input, int thread_count);

// The search and the final pass, the stream (header included) into `out`.
// The state holds the encode fields (grayscale, full_chroma,
// progress, progress_luma_share, threads) and the padded dimensions.
void run_orientation_search(CodecState& state, ImageBuffers& buffers, const InputImage& input,
                            const EncodeSettings& settings, ByteSink& out);

}  // namespace rux
