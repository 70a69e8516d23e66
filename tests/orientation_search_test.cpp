// The pieces of the orientation search that decide between candidates: the
// cost comparison in extended precision against a stored double, the
// distortion over each layout's image area, and the progress shares.
#include "full/orientation_search.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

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
