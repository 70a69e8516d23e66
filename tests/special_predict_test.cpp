// Special luma predictors: DC choices, fallbacks, the least-squares solver,
// exact recovery of a linear rule, and agreement of the predictors with a
// plain, step-by-step form of the training and fitting procedure.
#include "core/predict/special_predict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/numeric/extended.h"
#include "tests/support/reference/special_reference.h"

namespace rux {
namespace {

using reference::reference_solve;
using reference::reference_special;

struct LumaPlane {
  int w, h;
  std::vector<uint8_t> plane, done;
  CodecState state;
  LumaPlane(int width, int height) : w(width), h(height), plane(width * height, 0), done(width * height, 0) {
    state.luma_width = w;
    state.luma_height = h;
    state.plane_y = plane.data();
    state.luma_done_map = done.data();
  }
  uint8_t& p(int i, int j) { return plane[j * w + i]; }
  int pv(int i, int j) const { return plane[j * w + i]; }
  bool d(int i, int j) const { return done[j * w + i] != 0; }
  void mark(int x, int y, int bw, int bh, uint8_t v = 1) {
    for (int j = y; j < y + bh; ++j)
      for (int i = x; i < x + bw; ++i) done[j * w + i] = v;
  }
  // The done map as coding in raster order leaves it just before the block
  // of size n at (x, y): earlier macroblocks, earlier quadrants, earlier 4x4s.
  void mark_before(int x, int y, int n) {
    std::fill(done.begin(), done.end(), 0);
    const int mx = x & ~15, my = y & ~15;
    mark(0, 0, w, my);
    mark(0, my, mx, 16);
    const int qx = x & ~7, qy = y & ~7;
    for (int q = 0; q < 4; ++q) {
      const int ux = mx + (q & 1) * 8, uy = my + (q >> 1) * 8;
      if (ux == qx && uy == qy) break;
      mark(ux, uy, 8, 8);
    }
    if (n == 4) {
      for (int b = 0; b < 4; ++b) {
        const int bx = qx + (b & 1) * 4, by = qy + (b >> 1) * 4;
        if (bx == x && by == y) break;
        mark(bx, by, 4, 4);
      }
    }
  }
};

void fill_texture(LumaPlane& lp, uint32_t seed) {
  std::mt19937 rng(seed);
  const double fx = 0.15 + 0.1 * (rng() % 5), fy = 0.1 + 0.07 * (rng() % 5);
  for (int j = 0; j < lp.h; ++j)
    for (int i = 0; i < lp.w; ++i) {
      const double v = 128 + 70 * std::sin(i * fx + 0.3 * j) * std::cos(j * fy) + static_cast<int>(rng() % 31) - 15;
      lp.p(i, j) = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
    }
}

std::vector<int32_t> fast_special(const LumaPlane& lp, LeastSquaresWork& work, int x, int y, int n) {
  auto slots = std::make_unique<PredictionSlots>();
  if (n == 8) {
    predict_special_8x8(lp.state, *slots, work, x, y);
    return {slots->pred_luma_8x8[pred_special], slots->pred_luma_8x8[pred_special] + 64};
  }
  predict_special_4x4(lp.state, *slots, work, x, y);
  return {slots->pred_luma_4x4[pred_special], slots->pred_luma_4x4[pred_special] + 16};
}

// ---- Tests ----

TEST(SpecialPredict, LumaDcChoices) {
  struct Case {
    int top, left;
    int32_t flags[3];
    int32_t slot[3];  // -1: left alone
  } cases[] = {
      {0, 0, {1, 0, 1}, {0, -1, 1}},
      {255, 255, {1, 1, 0}, {255, 254, -1}},
      {10, 11, {1, 1, 1}, {11, 10, 12}},  // (80 + 88 + 8) >> 4
  };
  for (const Case& tc : cases) {
    LumaPlane lp(32, 32);
    std::fill(lp.plane.begin(), lp.plane.end(), 199);  // neither the corner nor the done map counts
    for (int k = 0; k < 8; ++k) {
      lp.p(8 + k, 7) = static_cast<uint8_t>(tc.top);
      lp.p(7, 8 + k) = static_cast<uint8_t>(tc.left);
    }
    auto slots = std::make_unique<PredictionSlots>();
    std::memset(slots.get(), 0x5a, sizeof(PredictionSlots));
    auto before = std::make_unique<PredictionSlots>(*slots);
    predict_luma_dc_choices(lp.state, *slots, 8, 8);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(slots->mode_available_8x8[s], tc.flags[s]);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(slots->pred_luma_8x8[s][i], tc.slot[s] < 0 ? before->pred_luma_8x8[s][i] : tc.slot[s]);
      }
    }
    // Nothing else is written.
    std::memcpy(before->pred_luma_8x8, slots->pred_luma_8x8, 3 * 64 * 4);
    std::memcpy(before->mode_available_8x8, slots->mode_available_8x8, 3 * 4);
    EXPECT_EQ(0, std::memcmp(slots.get(), before.get(), sizeof(PredictionSlots)));
  }
}

// Without both sides the block is the fallback F: 128, or the rounded mean
// of the raw samples of the one available side.
TEST(SpecialPredict, FallbackWithoutBothSides) {
  struct Case {
    int n, x, y;
    bool top_done, left_done;
    int32_t expected;
  } cases[] = {
      {8, 0, 0, true, true, 128},   {8, 8, 0, false, true, 190},  {8, 0, 8, true, false, 24},
      {8, 8, 8, false, true, 190},  {8, 8, 8, true, false, 24},   {4, 0, 0, true, true, 128},
      {4, 4, 0, false, true, 196},  {4, 0, 4, true, false, 16},   {4, 4, 4, false, true, 196},
  };
  LeastSquaresWork work;
  for (const Case& tc : cases) {
    LumaPlane lp(32, 32);
    fill_texture(lp, 1);
    for (int k = 0; k < tc.n; ++k) {
      if (tc.y > 0) lp.p(tc.x + k, tc.y - 1) = static_cast<uint8_t>(10 + 4 * k);  // sums 192 / 64
      if (tc.x > 0) lp.p(tc.x - 1, tc.y + k) = static_cast<uint8_t>(200 - 3 * k);  // sums 1516 / 782
    }
    std::fill(lp.done.begin(), lp.done.end(), 1);
    lp.mark(tc.x, tc.y, tc.n, tc.n, 0);
    if (!tc.top_done && tc.y > 0) lp.done[(tc.y - 1) * lp.w + tc.x] = 0;
    if (!tc.left_done && tc.x > 0) lp.done[tc.y * lp.w + tc.x - 1] = 0;
    const auto got = fast_special(lp, work, tc.x, tc.y, tc.n);
    for (int32_t v : got) ASSERT_EQ(v, tc.expected) << "N=" << tc.n << " at " << tc.x << "," << tc.y;
  }
}

// A constant neighbourhood makes every normal matrix singular: each sample
// falls back to F, which is the constant.
TEST(SpecialPredict, ConstantNeighbourhoodFallsBack) {
  LeastSquaresWork work;
  for (int n : {8, 4}) {
    for (int v : {0, 93, 255}) {
      LumaPlane lp(48, 48);
      std::fill(lp.plane.begin(), lp.plane.end(), static_cast<uint8_t>(v));
      lp.mark_before(16 + n, 16 + n, n);
      for (int32_t got : fast_special(lp, work, 16 + n, 16 + n, n)) ASSERT_EQ(got, v) << "N=" << n;
    }
  }
}

// P(i, j) = f(i + j) + g(j) obeys P(c, r) = P(-1, r) + P(c + r + 1, -1) - P(r, -1)
// relative to any block origin, so every sample whose three terms lie in the
// template is predicted exactly once the fit recovers the rule.
TEST(SpecialPredict, RecoversAnExactLinearRule) {
  std::mt19937 rng(11);
  std::vector<int> f(160), g(80);
  for (int& v : f) v = static_cast<int>(rng() % 128);
  for (int& v : g) v = static_cast<int>(rng() % 128);
  LumaPlane lp(64, 64);
  for (int j = 0; j < 64; ++j)
    for (int i = 0; i < 64; ++i) lp.p(i, j) = static_cast<uint8_t>(f[i + j] + g[j]);
  LeastSquaresWork work;
  struct Case {
    int n, x, y;
    int top_count;  // top-row neighbours in the template of the samples after the first
  } cases[] = {{8, 32, 32, 11}, {8, 56, 32, 8}, {4, 32, 32, 7}, {4, 60, 32, 4}};
  for (const Case& tc : cases) {
    std::fill(lp.done.begin(), lp.done.end(), 1);
    lp.mark(tc.x, tc.y, tc.n, tc.n, 0);
    const auto got = fast_special(lp, work, tc.x, tc.y, tc.n);
    int exact = 0;
    for (int r = 0; r < tc.n; ++r)
      for (int c = 0; c < tc.n; ++c) {
        if (c + r + 1 >= tc.top_count && !(r == 0 && c == 0)) continue;
        EXPECT_EQ(got[r * tc.n + c], lp.pv(tc.x + c, tc.y + r)) << "N=" << tc.n << " r=" << r << " c=" << c;
        ++exact;
      }
    EXPECT_GE(exact, 3);
  }
}

// The fast predictors against the step-by-step procedure, on textures with
// done maps from raster coding and with random holes, including blocks at
// the plane's borders and in its last columns.
TEST(SpecialPredict, MatchesStepByStepProcedure) {
  LeastSquaresWork work;
  // The same fits shared out among workers give the same samples.
  WorkerPool pool(4);
  LeastSquaresWork threaded;
  threaded.pool = &pool;
  std::mt19937 rng(3);
  int fitted = 0;
  for (int trial = 0; trial < 6; ++trial) {
    LumaPlane lp(64, 48);
    fill_texture(lp, 100 + trial);
    for (int n : {8, 4}) {
      for (int b = 0; b < (n == 8 ? 6 : 24); ++b) {
        const int x = b == 0 ? lp.w - n : static_cast<int>(rng() % (lp.w / n)) * n;
        const int y = b == 1 ? n : static_cast<int>(rng() % (lp.h / n)) * n;
        if (trial % 3 == 0) {
          lp.mark_before(x, y, n);
        } else if (trial % 3 == 1) {
          for (auto& d : lp.done) d = 0;
          for (int j = 0; j < lp.h; j += 4)
            for (int i = 0; i < lp.w; i += 4)
              if (rng() % 10 < 8) lp.mark(i, j, 4, 4);
          lp.mark(x, y, n, n, 0);
        } else {
          // Sparse: full lines every 4 samples keep some templates whole,
          // while most targets are missing.
          for (int j = 0; j < lp.h; ++j)
            for (int i = 0; i < lp.w; ++i)
              lp.done[j * lp.w + i] = (i % 4 == 3 || j % 4 == 3 || rng() % 100 < 45) ? 1 : 0;
        }
        std::vector<double> last_fit;
        const auto expected = reference_special(lp, x, y, n, false, &last_fit);
        const auto got = fast_special(lp, work, x, y, n);
        ASSERT_EQ(got, expected) << "N=" << n << " at " << x << "," << y << " trial " << trial;
        ASSERT_EQ(fast_special(lp, threaded, x, y, n), expected) << "threaded, N=" << n << " at " << x << "," << y;
        // The weights themselves agree to the last bit, not only the rounded samples.
        if (!last_fit.empty()) {
          ++fitted;
          ASSERT_EQ(0, std::memcmp(last_fit.data(), work.fitted, last_fit.size() * sizeof(double)))
              << "N=" << n << " at " << x << "," << y << " trial " << trial;
        }
      }
    }
  }
  EXPECT_GT(fitted, 30);
}

// With its top-right neighbour reconstructed, a 4x4 block fits its first
// sample on six neighbours and the others on eleven.
TEST(SpecialPredict, FourByFourTemplateChoice) {
  LeastSquaresWork work;
  int first_differs = 0;
  const int positions[][2] = {{16, 16}, {20, 16}, {24, 16}, {16, 20}, {36, 24}, {48, 32}};
  for (int trial = 0; trial < 6; ++trial) {
    LumaPlane lp(64, 48);
    fill_texture(lp, 200 + trial);
    const int x = positions[trial][0], y = positions[trial][1];
    lp.mark_before(x, y, 4);
    ASSERT_TRUE(lp.d(x + 4, y - 1));
    const auto got = fast_special(lp, work, x, y, 4);
    ASSERT_EQ(got, reference_special(lp, x, y, 4));
    if (reference_special(lp, x, y, 4, true)[0] != got[0]) ++first_differs;
  }
  EXPECT_GT(first_differs, 0) << "the test cannot tell the first sample's template apart";
}

TEST(SpecialPredict, SolveLeastSquares) {
  double scratch[16], result[2];
  {  // Unweighted, overdetermined: normal equations [[2,1],[1,2]] x = [4.5,5.5].
    const double a[] = {1, 0, 0, 1, 1, 1};
    double b[] = {1, 2, 3.5};
    ASSERT_TRUE(solve_least_squares(a, b, nullptr, 3, 2, false, scratch, result));
    EXPECT_NEAR(result[0], 7.0 / 6, 1e-15);
    EXPECT_NEAR(result[1], 13.0 / 6, 1e-15);
  }
  {  // Needs a row exchange: [[1,2],[2,5]] x = [1,3].
    const double a[] = {1, 2, 0, 1};
    double b[] = {1, 1};
    ASSERT_TRUE(solve_least_squares(a, b, nullptr, 2, 2, false, scratch, result));
    EXPECT_NEAR(result[0], -1, 1e-15);
    EXPECT_NEAR(result[1], 1, 1e-15);
  }
  {  // Weighted: b is scaled in place; x = (1 + 1.5) / (1 + 0.5).
    const double a[] = {1, 1};
    double b[] = {1, 3};
    const double w[] = {1, 0.5};
    ASSERT_TRUE(solve_least_squares(a, b, w, 2, 1, true, scratch, result));
    EXPECT_DOUBLE_EQ(b[1], 1.5);
    EXPECT_DOUBLE_EQ(result[0], 2.5 / 1.5);
  }
  {  // Fewer rows than unknowns: singular, the pivot test rejects it.
    const double a[] = {1, 2};
    double b[] = {3};
    EXPECT_FALSE(solve_least_squares(a, b, nullptr, 1, 2, false, scratch, result));
  }
}

// The solver against its plain form on random systems: same success, and
// the same weights to the last bit. Some systems have entries so large that
// the normal equations overflow (infinities, then NaNs in the elimination),
// or so small that the pivots fall below the test's bound.
TEST(SpecialPredict, SolveLeastSquaresMatchesPlainForm) {
  std::mt19937 rng(21);
  int solved = 0;
  constexpr double scales[] = {1, 1, 1, 1, 1e160, 1e-8, 1e100};
  for (int trial = 0; trial < 280; ++trial) {
    const int n = 1 + static_cast<int>(rng() % max_template);
    const int count = static_cast<int>(rng() % (3 * n)) + 1;
    const bool weighted = trial % 2 == 1;
    const double scale = scales[trial % 7];
    std::vector<double> a(count * n), b(count), w(count), scratch(count * n);
    for (double& v : a) v = static_cast<double>(rng() % 256) * scale;
    for (double& v : b) v = rng() % 256;
    for (double& v : w) v = std::pow(0.9, std::sqrt(static_cast<double>(rng() % 289)));
    double expected[max_template], got[max_template];
    const bool ok = reference_solve(a, b, w, count, n, weighted, expected);
    std::vector<double> b_copy = b;
    ASSERT_EQ(solve_least_squares(a.data(), b_copy.data(), w.data(), count, n, weighted, scratch.data(), got), ok);
    if (ok) {
      ++solved;
      ASSERT_EQ(0, std::memcmp(expected, got, n * sizeof(double))) << "trial " << trial;
    }
  }
  EXPECT_GT(solved, 100);
}

// The 4x4 fit forms each weighted sample as a plain double product: a sample
// (0 to 255) times a weight has at most 8 + 53 significant bits, so the
// extended product is exact and rounding it to double is the double product.
// Checked for every sample with every training weight, and at the edge of the
// argument: weights whose significands are all ones or end in a single one,
// across exponents.
TEST(SpecialPredict, WeightedSampleIsAPlainDoubleProduct) {
  std::vector<double> weights(distance_weight_4x4, distance_weight_4x4 + max_distance2_4x4 + 1);
  for (int e = -30; e <= 30; e += 3) {
    weights.push_back(std::ldexp(std::nextafter(2.0, 0.0), e));  // 53 ones
    weights.push_back(std::ldexp(1.0 + std::ldexp(1.0, -52), e));
    weights.push_back(std::ldexp(1.0 + std::ldexp(1.0, -52) * 0x1555555555555, e));
  }
  std::mt19937_64 rng(5);
  for (int k = 0; k < 200; ++k) weights.push_back(std::ldexp(1.0 + double(rng() >> 12) * 0x1p-52, int(rng() % 9) - 6));
  for (const double w : weights)
    for (int a = 0; a <= 255; ++a) {
      const double extended = static_cast<double>(Extended(a) * Extended(w));
      const double plain = static_cast<double>(a) * w;
      ASSERT_EQ(0, std::memcmp(&extended, &plain, sizeof(double))) << a << " * " << w;
    }
}

}  // namespace
}  // namespace rux
