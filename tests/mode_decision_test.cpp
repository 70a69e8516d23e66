// Intra mode decision: the cheapest available mode wins, the most probable
// mode's side bits count, equal costs keep the lowest mode, the special
// alternatives must be strictly cheaper, type-6 candidates are judged by
// distortion alone, and measured searches leave coder and models as found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <random>

#include "core/encode/mode_decision.h"
#include "core/state/stream_header.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "core/transform/quantiser.h"

namespace rux {
namespace {

// A 32x32 plane of four macroblocks; the searches run on the blocks whose
// top-left sample is (16, 16). The macroblocks above and to the left are
// unsplit with mode16 5, so every block there has most probable mode 5.
struct SearchFixture : ::testing::TestWithParam<int> {
  CodecState state;
  ImageBuffers buffers;
  std::unique_ptr<CodingPass> pass = make_coding_pass();
  std::mt19937 rng{99};
  int32_t src[256];

  void SetUp() override {
    state.luma_width = state.luma_height = 32;
    state.chroma_width = state.chroma_height = 16;
    state.quality_offset = 40;
    state.luma_qindex = luma_qindex_table[40];
    state.optimised = GetParam();
    state.tools = GetParam() == 1 ? visual_tools() : plain_tools();
    set_weighted_quantiser(state, state.quality_offset);
    allocate_image_buffers(state, buffers);
    for (int i : {1, 2}) {
      state.mb_info[i].split = 0;
      state.mb_info[i].mode16 = 5;
    }
    state.mb_info[3].split = 1;
    reset_models(pass->models);
    start_encoder(pass->enc);
    for (int i = 0; i < 256; ++i) src[i] = static_cast<int32_t>(rng() % 256);
    // The measured 4x4 search restores from the split trial's backups.
    save_models(pass->models, pass->backups, ModelGroup::coef4);
    save_models(pass->models, pass->backups, ModelGroup::coef4z);
  }

  // Every mode predicts `far` (a flat block far from the source) except
  // those listed, which predict the source itself.
  template <int N, int S>
  void predict(int32_t (&slots)[S][N * N], int32_t (&flags)[9], std::initializer_list<int> exact) {
    for (int m = 0; m < S; ++m) {
      for (int i = 0; i < N * N; ++i) slots[m][i] = src[i] < 128 ? 255 : 0;
      if (m < 9) flags[m] = 1;
    }
    for (int m : exact) std::memcpy(slots[m], src, sizeof(int32_t) * N * N);
  }

  void expect_rolled_back(const ModelSets& models, int32_t bits) {
    EXPECT_EQ(bits, bits_written(pass->enc));
    EXPECT_EQ(0, std::memcmp(&models, &pass->models, sizeof models));
  }
};

TEST_P(SearchFixture, CheapestModeWinsAndTiesKeepTheLowest) {
  const ModelSets models = pass->models;
  const int32_t bits = bits_written(pass->enc);
  PredictionSlots& p = pass->pred;
  // Modes 3 and 7 both predict exactly: equal cost, mode 3 wins. Without
  // measured bits, mode 7's cost with the fewest bits an estimate can have
  // equals mode 3's cost: the bound that skips a losing candidate's
  // estimate sits exactly at this tie.
  predict<8>(p.pred_luma_8x8, p.mode_available_8x8, {3, 7});
  EXPECT_EQ(3, choose_mode_8x8(state, *pass, src, state.luma_qindex, 16, 16, 0, state.optimised).mode);
  // With the most probable mode exact as well, its cheaper side bits win.
  predict<8>(p.pred_luma_8x8, p.mode_available_8x8, {3, 5, 7});
  EXPECT_EQ(5, choose_mode_8x8(state, *pass, src, state.luma_qindex, 16, 16, 0, state.optimised).mode);
  // An unavailable mode is never chosen.
  predict<8>(p.pred_luma_8x8, p.mode_available_8x8, {3, 7});
  p.mode_available_8x8[3] = 0;
  EXPECT_EQ(7, choose_mode_8x8(state, *pass, src, state.luma_qindex, 16, 16, 0, state.optimised).mode);

  predict<4>(p.pred_luma_4x4, p.mode_available_4x4, {6, 8});
  EXPECT_EQ(6, choose_mode_4x4(state, *pass, src, state.luma_qindex, 16, 16, state.optimised).mode);
  predict<4>(p.pred_luma_4x4, p.mode_available_4x4, {5, 6});
  EXPECT_EQ(5, choose_mode_4x4(state, *pass, src, state.luma_qindex, 16, 16, state.optimised).mode);
  expect_rolled_back(models, bits);
}

TEST_P(SearchFixture, SixteenBySixteen) {
  if (state.optimised == 0) GTEST_SKIP() << "the 16x16 search runs only in -or passes";
  const ModelSets models = pass->models;
  const int32_t bits = bits_written(pass->enc);
  PredictionSlots& p = pass->pred;
  for (int m = 0; m < 9; ++m) {
    for (int i = 0; i < 256; ++i) p.pred_luma_16x16[m][i] = src[i] < 128 ? 255 : 0;
    p.mode_available_16x16[m] = 1;
  }
  std::memcpy(p.pred_luma_16x16[8], src, sizeof src);
  EXPECT_EQ(8, choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1));
  // Only DC available (the first macroblock of a plane): DC whatever it costs.
  for (int m = 0; m < 9; ++m) p.mode_available_16x16[m] = m == 2;
  EXPECT_EQ(2, choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1));
  expect_rolled_back(models, bits);
}

// With a preselection of N, the search trial-codes only the N modes whose
// predictions lie closest to the source (the lower mode on equal sums of
// differences) and chooses among them as a full search over those N alone.
TEST_P(SearchFixture, SixteenBySixteenPreselection) {
  if (state.optimised == 0) GTEST_SKIP() << "the 16x16 search runs only in -or passes";
  const ModelSets models = pass->models;
  const int32_t bits = bits_written(pass->enc);
  PredictionSlots& p = pass->pred;
  // Mode m predicts the source off by offset[m] at every sample: its sum of
  // differences is 256 x offset[m] (modes 1 and 6 tie). Mode 0 is off by the
  // same amount everywhere, a residual of one coefficient, so a full search
  // takes it; the others are off up or down at random.
  const int32_t offset[9] = {40, 9, 30, 6, 50, 20, 9, 25, 15};
  for (int m = 0; m < 9; ++m)
    for (int i = 0; i < 256; ++i)
      p.pred_luma_16x16[m][i] = src[i] + (m == 0 || rng() % 2 == 0 ? offset[m] : -offset[m]);
  for (int m = 0; m < 9; ++m) p.mode_available_16x16[m] = 1;
  state.tools.preselect_16x16 = 0;
  EXPECT_EQ(0, choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1));
  const struct {
    int32_t keep;
    std::vector<int> closest;
  } cases[] = {{1, {3}}, {2, {1, 3}}, {3, {1, 3, 6}}, {5, {1, 3, 6, 7, 8}}};
  for (const auto& c : cases) {
    for (int m = 0; m < 9; ++m) p.mode_available_16x16[m] = 1;
    state.tools.preselect_16x16 = c.keep;
    const int chosen = choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1);
    for (int m = 0; m < 9; ++m) p.mode_available_16x16[m] = 0;
    for (int m : c.closest) p.mode_available_16x16[m] = 1;
    state.tools.preselect_16x16 = 0;
    EXPECT_EQ(choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1), chosen) << c.keep;
    EXPECT_NE(std::find(c.closest.begin(), c.closest.end(), chosen), c.closest.end()) << c.keep;
  }
  // An unavailable mode is never among them, however close.
  for (int m = 0; m < 9; ++m) p.mode_available_16x16[m] = m != 3;
  state.tools.preselect_16x16 = 1;
  EXPECT_EQ(1, choose_mode_16x16(state, *pass, src, state.luma_qindex, 16, 16, 1));
  state.tools.preselect_16x16 = 0;
  expect_rolled_back(models, bits);
}

// With a preselection of N, the measured 4x4 search trial-codes only the N
// modes of lowest estimated cost: the estimated search's choice, then its
// choice without that mode, and so on.
TEST_P(SearchFixture, FourByFourPreselection) {
  if (state.optimised == 0) GTEST_SKIP() << "the preselection is of measured searches";
  const ModelSets models = pass->models;
  const int32_t bits = bits_written(pass->enc);
  PredictionSlots& p = pass->pred;
  state.tools.special_4x4 = false;
  auto search = [&](bool measured, int32_t keep) {
    state.tools.measured_bits = measured;
    state.tools.preselect_4x4 = keep;
    return choose_mode_4x4(state, *pass, src, state.luma_qindex, 16, 16, 0).mode;
  };
  for (int round = 0; round < 40; ++round) {
    // Every mode the source plus noise of nearly the same amplitude, so
    // that estimates and measurements often rank the modes differently.
    for (int m = 0; m < 9; ++m) {
      const int amplitude = 8 + int(rng() % 3);
      for (int i = 0; i < 16; ++i) p.pred_luma_4x4[m][i] = src[i] + int(rng() % (2 * amplitude + 1)) - amplitude;
      p.mode_available_4x4[m] = 1;
    }
    std::vector<int> lowest;
    for (int k = 0; k < 3; ++k) {
      lowest.push_back(search(false, 0));
      p.mode_available_4x4[lowest.back()] = 0;
    }
    for (int32_t keep = 1; keep <= 3; ++keep) {
      for (int m = 0; m < 9; ++m) p.mode_available_4x4[m] = 1;
      const int chosen = search(true, keep);
      for (int m = 0; m < 9; ++m) p.mode_available_4x4[m] = 0;
      for (int k = 0; k < keep; ++k) p.mode_available_4x4[lowest[size_t(k)]] = 1;
      EXPECT_EQ(search(true, 0), chosen) << "round " << round << " keep " << keep;
    }
  }
  state.tools = visual_tools();
  expect_rolled_back(models, bits);
}

TEST_P(SearchFixture, SpecialAlternatives) {
  const ModelSets models = pass->models;
  const int32_t bits = bits_written(pass->enc);
  PredictionSlots& p = pass->pred;
  const int expected = state.optimised;  // the estimated branches never choose special
  // The special 8x8 prediction is exact and the directional ones are not.
  predict<8>(p.pred_luma_8x8, p.mode_available_8x8, {9});
  ModeChoice c = choose_mode_8x8(state, *pass, src, state.quality_offset, 16, 16, 1, state.optimised);
  EXPECT_EQ(expected, c.special);
  // A type-3 search never reports special.
  EXPECT_EQ(0, choose_mode_8x8(state, *pass, src, state.luma_qindex, 16, 16, 0, state.optimised).special);
  // Mode 9 and the most probable mode both exact: 1 side bit against 2.
  predict<8>(p.pred_luma_8x8, p.mode_available_8x8, {5, 9});
  c = choose_mode_8x8(state, *pass, src, state.quality_offset, 16, 16, 1, state.optimised);
  EXPECT_EQ(5, c.mode);
  EXPECT_EQ(expected, c.special);

  predict<4>(p.pred_luma_4x4, p.mode_available_4x4, {5, 9});  // 2 side bits against 3
  c = choose_mode_4x4(state, *pass, src, state.luma_qindex, 16, 16, state.optimised);
  EXPECT_EQ(5, c.mode);
  EXPECT_EQ(expected, c.special);
  predict<4>(p.pred_luma_4x4, p.mode_available_4x4, {2});
  EXPECT_EQ(0, choose_mode_4x4(state, *pass, src, state.luma_qindex, 16, 16, state.optimised).special);
  expect_rolled_back(models, bits);
}

TEST_P(SearchFixture, TypeSixByDistortionAlone) {
  // Steps so coarse that differences of one code nothing: distortions are
  // exact counts.
  set_weighted_quantiser(state, 100);
  PredictionSlots& p = pass->pred;
  auto set_candidates = [&](int dc, std::initializer_list<int> flags) {
    int t = 0;
    for (int f : flags) p.mode_available_8x8[t++] = f;
    for (int i = 0; i < 64; ++i) {
      p.pred_luma_8x8[0][i] = dc;
      p.pred_luma_8x8[1][i] = dc - 1;
      p.pred_luma_8x8[2][i] = dc + 1;
    }
  };
  // Samples at DC and DC + 1, half each: candidates 0 and 2 tie, 0 stays.
  for (int i = 0; i < 64; ++i) src[i] = 100 + (i % 2);
  set_candidates(100, {1, 1, 1});
  EXPECT_EQ(0, choose_mode_type6(state, *pass, src, state.luma_qindex, 16, 16));
  // A source one below DC: candidate 1, unless it is unavailable.
  for (int i = 0; i < 64; ++i) src[i] = 99;
  EXPECT_EQ(1, choose_mode_type6(state, *pass, src, state.luma_qindex, 16, 16));
  set_candidates(100, {1, 0, 1});
  EXPECT_EQ(0, choose_mode_type6(state, *pass, src, state.luma_qindex, 16, 16));
}

INSTANTIATE_TEST_SUITE_P(Bits, SearchFixture, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "measured" : "estimated"; });

}  // namespace
}  // namespace rux
