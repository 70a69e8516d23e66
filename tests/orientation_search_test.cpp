// The pieces of the orientation search that decide between candidates: the
// cost comparison in extended precision against a stored double, the
// distortion over each layout's image area, and the progress shares.
#include "lib/orientation_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/encode/chroma_encoder.h"
#include "core/encode/luma_encoder.h"
#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/filter/deblock.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/transform/quantiser.h"
#include "app/image_files.h"
#include "lib/colour.h"
#include "lib/source_planes.h"

namespace rux {
namespace {

TEST(OrientationCost, StrictlyCheaperWins) {
  double best = DBL_MAX;
  EXPECT_TRUE(cheaper_than_best(1000, 100, 0.5, best));
  EXPECT_EQ(best, 1050.0);
  EXPECT_FALSE(cheaper_than_best(1000, 100, 0.5, best)) << "a tie keeps the earlier candidate";
  EXPECT_FALSE(cheaper_than_best(1040, 21, 0.5, best));
  EXPECT_TRUE(cheaper_than_best(1049, 1, 0.5, best));
}

TEST(OrientationCost, StoredCostIsRoundedToDouble) {
  const int64_t two53 = int64_t(1) << 53;
  // 2^53 + 3 is exact in extended precision and rounds up to 2^53 + 4 when
  // stored, so the same cost again is strictly below the stored best.
  double best = DBL_MAX;
  ASSERT_TRUE(cheaper_than_best(two53 + 3, 0, 1.0, best));
  EXPECT_EQ(best, double(two53 + 4));
  EXPECT_TRUE(cheaper_than_best(two53 + 3, 0, 1.0, best));
  // 2^53 + 1 rounds down to 2^53: the same cost again is not cheaper.
  best = DBL_MAX;
  ASSERT_TRUE(cheaper_than_best(two53 + 1, 0, 1.0, best));
  EXPECT_FALSE(cheaper_than_best(two53 + 1, 0, 1.0, best));
  // The sum itself is taken in extended precision: D + bits x lambda.
  best = double(two53 + 2);
  EXPECT_TRUE(cheaper_than_best(two53, 3, 0.5, best));  // 2^53 + 1.5
}

TEST(OrientationDistortion, ImageAreaOfEachLayout) {
  // 17x3 image: luma 32x16, subsampled chroma 9x2 at stride 16.
  const int lw = 32, lh = 16, w = 17, h = 3;
  const size_t luma = size_t(lw) * lh;
  std::vector<uint8_t> source(3 * luma, 0), planes(3 * luma, 0);
  planes[0] = 3;                       // inside the luma area
  planes[2 * lw + 16] = 250;           // last luma sample
  planes[2 * lw + 17] = 100;           // padding: ignored
  planes[luma + 1 * 16 + 8] = 2;       // last Cb sample (row 1, column 8)
  planes[luma + 1 * 16 + 9] = 100;     // Cb padding
  source[luma + luma / 4] = 10;        // first source Cr sample...
  planes[2 * luma] = 14;               // ...against the first reconstructed Cr sample
  planes[luma + luma / 4] = 77;        // not Cr in the plane buffer: ignored
  EXPECT_EQ(luma_distortion(source.data(), lw, lh, w, h, planes.data()), 9 + 250 * 250);
  EXPECT_EQ(chroma_distortion(source.data(), lw, lh, w, h, planes.data(), 0), 4 + 16);

  // Full chroma: both layouts put Cb at 1x and Cr at 2x the luma size.
  std::vector<uint8_t> full_source(3 * luma, 0), full_planes(3 * luma, 0);
  full_planes[luma + 2 * lw + 16] = 5;
  full_planes[2 * luma + 2 * lw + 16] = 6;
  full_planes[2 * luma + 2 * lw + 17] = 60;
  EXPECT_EQ(chroma_distortion(full_source.data(), lw, lh, w, h, full_planes.data(), 1), 25 + 36);
}

TEST(OrientationDistortion, LargeSumsDoNotOverflow) {
  const int lw = 1024, lh = 1024;
  std::vector<uint8_t> source(size_t(3) * lw * lh, 0), planes(size_t(3) * lw * lh, 255);
  EXPECT_EQ(luma_distortion(source.data(), lw, lh, lw, lh, planes.data()), int64_t(lw) * lh * 255 * 255);
}

// The search's trial configuration on the demo photograph at the best
// quality, so that the trial passes fill the coder's buffer and flush.
struct TrialSetUp {
  CodecState state;
  InputImage input;
  std::array<std::vector<uint8_t>, 4> candidates;
  const uint8_t* pointers[4];

  explicit TrialSetUp(int32_t full_chroma) {
    const std::string path = std::string(RUX_SOURCE_DIR) + "/tests/data/demo/sample.ppm";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error(path);
    const PnmHeader header = read_pnm_header(f);
    const PixelImage rgb = read_pnm_samples(f, header);
    std::fclose(f);
    input.width = rgb.width;
    input.height = rgb.height;
    input.grayscale = 0;
    const size_t pixels = size_t(rgb.width) * size_t(rgb.height);
    const size_t chroma = full_chroma ? pixels : size_t((rgb.width + 1) / 2) * size_t((rgb.height + 1) / 2);
    input.image.assign(pixels + 2 * chroma, 0);
    if (full_chroma)
      rgb_to_ycbcr_full(rgb.pixels.data(), input.image.data(), rgb.width, rgb.height);
    else
      rgb_to_ycbcr_subsampled(rgb.pixels.data(), input.image.data(), rgb.width, rgb.height);
    state.full_chroma = full_chroma;
    state.grayscale = input.grayscale;
    set_weighted_quantiser(state, 0);
    set_padded_dimensions(state, input.width, input.height);
    uint8_t* out[4];
    for (int k = 0; k < 4; ++k) {
      candidates[k].assign(3 * size_t(state.luma_width) * size_t(state.luma_height), 0);
      out[k] = candidates[k].data();
      pointers[k] = out[k];
    }
    prepare_source_planes(input.image.data(), input.width, input.height, out, state.luma_width, state.luma_height,
                          1, full_chroma);
    state.quality_offset = state.luma_qindex = 0;
    state.chroma_qindex = 0;
    state.edge_priority = 57;
  }
};

// The trials one after the other into a byte buffer on one set of
// buffers: the size is 8 x the bytes written + the bits left in the coder.
std::array<TrialResult, 8> trials_through_a_buffer(const TrialSetUp& t) {
  CodecState state = t.state;
  ImageBuffers buffers;
  allocate_image_buffers(state, buffers);
  std::array<TrialResult, 8> results;
  for (int k = 0; k < 8; ++k) {
    const bool chroma = k >= 4;
    const uint8_t* source = t.pointers[k % 4];
    std::vector<uint8_t> written;
    ByteSink sink = vector_sink(written);
    std::fill(buffers.luma_done_map.begin(), buffers.luma_done_map.end(), 0);
    auto pass = make_coding_pass();
    start_encoder(pass->enc);
    reset_models(pass->models);
    if (chroma)
      encode_chroma_plane(state, *pass, source, sink);
    else
      encode_luma_plane(state, *pass, source, sink);
    deblock_planes(state, state.quality_offset);
    results[k].distortion =
        chroma ? chroma_distortion(source, state.luma_width, state.luma_height, t.input.width, t.input.height,
                                   state.plane_y, state.full_chroma)
               : luma_distortion(source, state.luma_width, state.luma_height, t.input.width, t.input.height,
                                 state.plane_y);
    results[k].bits = 8 * int64_t(written.size()) + bits_written(pass->enc);
  }
  return results;
}

// The trials run side by side, each on buffers of its own, and count their
// bytes instead of writing them: the figures must be those of the trials
// written out, on any number of threads.
TEST(OrientationTrials, MatchTrialsWrittenOutOnAnyNumberOfThreads) {
  for (const int32_t full_chroma : {0, 1}) {
    const TrialSetUp t(full_chroma);
    const std::array<TrialResult, 8> expected = trials_through_a_buffer(t);
    int64_t largest = 0;
    for (const TrialResult& r : expected) largest = std::max(largest, r.bits);
    ASSERT_GT(largest, 8 * int64_t(coder_flush_threshold)) << "no trial flushed";
    for (const int threads : {1, 3, 8}) {
      const std::array<TrialResult, 8> got = run_orientation_trials(t.state, t.pointers, t.input, threads);
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(got[k].distortion, expected[k].distortion) << "trial " << k << " threads " << threads;
        EXPECT_EQ(got[k].bits, expected[k].bits) << "trial " << k << " threads " << threads;
      }
    }
  }
}

TEST(ProgressShares, EncoderAndDecoderTables) {
  EXPECT_EQ(encoder_progress_share(true, 1, 0), 100);
  EXPECT_EQ(encoder_progress_share(true, 0, 0), 98);
  EXPECT_EQ(encoder_progress_share(true, 0, 1), 93);
  EXPECT_EQ(encoder_progress_share(false, 0, 0), 95);
  EXPECT_EQ(encoder_progress_share(false, 0, 1), 85);

  struct Row {
    int mse, grayscale, full_chroma, luma, y, cr, cb;
  } rows[] = {{1, 1, 0, 65, 35, 0, 0}, {1, 0, 0, 58, 28, 7, 7}, {1, 0, 1, 40, 20, 20, 20},
              {0, 1, 1, 75, 25, 0, 0}, {0, 0, 0, 67, 23, 5, 5}, {0, 0, 1, 50, 17, 16, 17}};
  for (const Row& r : rows) {
    CodecState s;
    s.mse_optimised = r.mse;
    s.grayscale = r.grayscale;
    s.full_chroma = r.full_chroma;
    set_decoder_progress_shares(s);
    EXPECT_EQ(s.progress_luma_share, r.luma);
    EXPECT_EQ(s.restore_share_y, r.y);
    EXPECT_EQ(s.restore_share_cr, r.cr);
    EXPECT_EQ(s.restore_share_cb, r.cb);
    EXPECT_EQ(r.luma + r.y + r.cr + r.cb, 100);
  }
}

}  // namespace
}  // namespace rux
