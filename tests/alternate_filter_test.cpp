#include "core/filter/alternate_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/state/error.h"
#include "core/syntax/image_buffers.h"

namespace rux {
namespace {

using Line = std::array<int, 6>;  // p2 p1 p0 | q0 q1 q2

struct StepCase {
  const char* name;
  int c;
  Line before;
  Line after;
};

class ChromaStepTest : public testing::TestWithParam<StepCase> {};

// The line across the vertical edge at column 8 (rows 8..15) or the
// horizontal edge at row 8 (columns 8..15) of two 16x16 planes.
TEST_P(ChromaStepTest, SmoothsBothPlanesInBothDirections) {
  const StepCase& t = GetParam();
  for (int horizontal = 0; horizontal < 2; ++horizontal) {
    std::vector<uint8_t> cb(256, 77), cr(256, 77);
    auto at = [&](std::vector<uint8_t>& p, int i, int k) -> uint8_t& {
      return horizontal ? p[(5 + k) * 16 + 8 + i] : p[(8 + i) * 16 + 5 + k];
    };
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 6; ++k) at(cb, i, k) = at(cr, i, k) = uint8_t(t.before[k]);
    smooth_chroma_step_edge(cb.data(), cr.data(), 16, t.c, 8, 8, horizontal);
    for (int i = 0; i < 8; ++i) {
      Line got_cb, got_cr;
      for (int k = 0; k < 6; ++k) {
        got_cb[k] = at(cb, i, k);
        got_cr[k] = at(cr, i, k);
      }
      EXPECT_EQ(got_cb, t.after) << t.name << " Cb horizontal " << horizontal << " line " << i;
      EXPECT_EQ(got_cr, t.after) << t.name << " Cr horizontal " << horizontal << " line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AlternateFilter, ChromaStepTest,
    testing::Values(
        // d = 8: f = 10 / 5 = 2, g = 18 / 5 = 3.
        StepCase{"up", 30, {50, 50, 50, 58, 58, 58}, {50, 52, 53, 55, 56, 58}},
        // d = -8: the divisions truncate towards zero (-18 / 5 = -3).
        StepCase{"down", 30, {58, 58, 58, 50, 50, 50}, {58, 56, 55, 53, 52, 50}},
        // c = 23 is the weakest strength that smooths, with threshold 8.
        StepCase{"weakest", 23, {50, 50, 50, 57, 57, 57}, {50, 51, 53, 54, 56, 57}},
        StepCase{"c22_off", 22, {50, 50, 50, 52, 52, 52}, {50, 50, 50, 52, 52, 52}},
        StepCase{"step_at_threshold", 30, {50, 50, 50, 61, 61, 61}, {50, 50, 50, 61, 61, 61}},
        StepCase{"p_run_not_exact", 30, {50, 51, 50, 58, 58, 58}, {50, 51, 50, 58, 58, 58}},
        StepCase{"q_run_not_exact", 30, {50, 50, 50, 58, 58, 59}, {50, 50, 50, 58, 58, 59}}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

struct ConstantCase {
  int value;
  double strength;
  int expected;
};

// A constant block transforms to its DC 16 v alone, which survives when it
// is not below t0 = (int)(v / 2.5 + 0.5) and then reconstructs v exactly.
TEST(Denoise4x4, ConstantPlaneKeepsOrLosesItsDc) {
  const ConstantCase cases[] = {
      {100, 13.0, 100}, {3, 148.0, 0},   {4, 148.0, 4},
      {3, 120.0, 3},  // t0 = 48 = 16 v: not strictly below
      {3, 121.3, 0},  // t0 = 49
      {255, 148.0, 255},
  };
  for (const ConstantCase& c : cases) {
    std::vector<uint8_t> plane(20 * 12, uint8_t(c.value));
    denoise_shifted_4x4(plane.data(), 20, 12, c.strength);
    EXPECT_EQ(plane, std::vector<uint8_t>(20 * 12, uint8_t(c.expected)))
        << "value " << c.value << " strength " << c.strength;
  }
}

// Columns alternating 100, 50: every 4x4 block holds DC 1200 (class 0) and
// coefficients 200 at (0, 1) and 600 at (0, 3) (class 2, threshold t2).
TEST(Denoise4x4, ThresholdsAndScalesByPositionClass) {
  struct StripeCase {
    double strength;
    int even, odd;  // interior result on even and odd columns
  };
  const StripeCase cases[] = {
      {900.0, 98, 53},   // t2 = 563 clears (0, 1) only; (0, 3) comes back scaled by 13
      {1000.0, 75, 75},  // t2 = 625 clears both: the DC alone, 1200 x 16, gives 75
  };
  for (const StripeCase& c : cases) {
    std::vector<uint8_t> plane(16 * 8);
    for (int i = 0; i < 16 * 8; ++i) plane[i] = uint8_t(i % 2 ? 50 : 100);
    denoise_shifted_4x4(plane.data(), 16, 8, c.strength);
    // Columns 3..12 lie in blocks that never reach into the side margins.
    for (int y = 0; y < 8; ++y)
      for (int x = 3; x <= 12; ++x)
        EXPECT_EQ(plane[y * 16 + x], x % 2 ? c.odd : c.even) << "strength " << c.strength << " at " << y << "," << x;
  }
}

TEST(Denoise4x4, ReportsAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of throwing";
#endif
  uint8_t dummy[16] = {};
  try {
    denoise_shifted_4x4(dummy, 1 << 30, 1 << 30, 13.0);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), Status::out_of_memory);
  }
}

// 32x32 luma, 16x16 chroma in luma-sized regions: every plane constant 3,
// and the rest of each chroma region a sentinel the filter must not touch.
struct AlternateFilterFixture : testing::Test {
  CodecState state;
  ImageBuffers buffers;
  void SetUp() override {
    state.luma_width = state.luma_height = 32;
    state.chroma_width = state.chroma_height = 16;
    allocate_image_buffers(state, buffers);
    std::fill(buffers.planes.begin(), buffers.planes.end(), uint8_t(200));
    std::fill(state.plane_y, state.plane_y + 32 * 32, uint8_t(3));
    std::fill(state.plane_cb, state.plane_cb + 16 * 16, uint8_t(3));
    std::fill(state.plane_cr, state.plane_cr + 16 * 16, uint8_t(3));
  }
  bool all(const uint8_t* p, int n, uint8_t v) const { return std::all_of(p, p + n, [v](uint8_t s) { return s == v; }); }
};

// Constant 3 is cleared by the strongest strengths (t0 = 59 at filter index
// 100, 61 at chroma_qindex 80) and kept by the weakest.
TEST_F(AlternateFilterFixture, DenoisesEachPlaneOnlyFromItsLowestIndex) {
  struct GateCase {
    int filter_qindex, chroma_qindex;
    int luma, chroma;
  };
  const GateCase cases[] = {{29, 80, 3, 0}, {100, 37, 0, 3}, {100, 80, 0, 0}, {30, 38, 3, 3}};
  for (const GateCase& c : cases) {
    SetUp();
    state.chroma_qindex = c.chroma_qindex;
    alternate_filter_planes(state, c.filter_qindex);
    EXPECT_TRUE(all(state.plane_y, 32 * 32, uint8_t(c.luma))) << c.filter_qindex;
    EXPECT_TRUE(all(state.plane_cr, 16 * 16, uint8_t(c.chroma))) << c.chroma_qindex;
    EXPECT_TRUE(all(state.plane_cb, 16 * 16, uint8_t(c.chroma))) << c.chroma_qindex;
    EXPECT_TRUE(all(state.plane_cr + 16 * 16, 32 * 32 - 16 * 16, 200));
    EXPECT_TRUE(all(state.plane_cb + 16 * 16, 32 * 32 - 16 * 16, 200));
  }
}

TEST_F(AlternateFilterFixture, SmoothsChromaStepsAtInnerBlockEdges) {
  // c = 23: threshold 8, and the chroma denoiser runs with strength 32.4
  // after the smoother. One row of blocks keeps the horizontal edges out.
  state.chroma_qindex = 46;
  state.chroma_height = 8;
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) state.plane_cb[r * 16 + x] = state.plane_cr[r * 16 + x] = uint8_t(x < 8 ? 50 : 57);
  std::vector<uint8_t> expected(state.plane_cr, state.plane_cr + 128);
  for (int r = 0; r < 8; ++r) {
    const uint8_t ramp[6] = {50, 51, 53, 54, 56, 57};
    for (int k = 0; k < 6; ++k) expected[r * 16 + 5 + k] = ramp[k];
  }
  denoise_shifted_4x4(expected.data(), 16, 8, 32.4);
  alternate_filter_planes(state, 0);
  EXPECT_EQ(std::vector<uint8_t>(state.plane_cr, state.plane_cr + 128), expected);
  EXPECT_EQ(std::vector<uint8_t>(state.plane_cb, state.plane_cb + 128), expected);
}

}  // namespace
}  // namespace rux
