// Directional luma prediction: availability, top-right continuation,
// smoothing, the mode formulas, and request handling.
#include "core/predict/luma_predict.h"

#include "tests/support/reference/luma_predict_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace rux {
namespace {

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
  void mark(int x, int y, int bw, int bh, uint8_t v = 1) {
    for (int j = y; j < y + bh; ++j)
      for (int i = x; i < x + bw; ++i) done[j * w + i] = v;
  }
};

using Predictor = void (*)(const CodecState&, PredictionSlots&, int, int, int);

struct SizeView {
  int n;
  Predictor predict;
  int32_t* slot(PredictionSlots& s, int m) const {
    return n == 16 ? s.pred_luma_16x16[m] : n == 8 ? s.pred_luma_8x8[m] : s.pred_luma_4x4[m];
  }
  int32_t* flags(PredictionSlots& s) const {
    return n == 16 ? s.mode_available_16x16 : n == 8 ? s.mode_available_8x8 : s.mode_available_4x4;
  }
};

const SizeView sizes[] = {{16, predict_luma_16x16}, {8, predict_luma_8x8}, {4, predict_luma_4x4}};

std::unique_ptr<PredictionSlots> filled_slots(uint32_t seed) {
  auto s = std::make_unique<PredictionSlots>();
  std::mt19937 rng(seed);
  auto* words = reinterpret_cast<int32_t*>(s.get());
  for (size_t i = 0; i < sizeof(PredictionSlots) / sizeof(int32_t); ++i) words[i] = static_cast<int32_t>(rng());
  return s;
}

TEST(LumaPredict, FirstBlockFormsOnlyDc128) {
  for (const SizeView& sz : sizes) {
    LumaPlane lp(32, 32);
    std::fill(lp.plane.begin(), lp.plane.end(), 77);
    std::fill(lp.done.begin(), lp.done.end(), 1);  // position alone rules out both sides
    auto slots = filled_slots(1);
    auto before = std::make_unique<PredictionSlots>(*slots);
    sz.predict(lp.state, *slots, 0, 0, pred_all);
    for (int m = 0; m < 9; ++m) {
      EXPECT_EQ(sz.flags(*slots)[m], m == pred_dc ? 1 : 0) << "N=" << sz.n << " mode " << m;
      if (m == pred_dc) {
        for (int i = 0; i < sz.n * sz.n; ++i) ASSERT_EQ(sz.slot(*slots, m)[i], 128);
      } else {
        EXPECT_EQ(0, std::memcmp(sz.slot(*slots, m), sz.slot(*before, m), sz.n * sz.n * 4));
      }
    }
  }
}

TEST(LumaPredict, TopRowBlockUsesLeftOnly) {
  for (const SizeView& sz : sizes) {
    const int n = sz.n;
    LumaPlane lp(4 * n, 2 * n);
    std::mt19937 rng(n);
    for (auto& v : lp.plane) v = rng() & 255;
    lp.mark(0, 0, n, n);
    auto slots = filled_slots(2);
    sz.predict(lp.state, *slots, n, 0, pred_all);
    const int32_t expected_flags[9] = {0, 1, 1, 0, 0, 0, 0, 0, 1};
    for (int m = 0; m < 9; ++m) EXPECT_EQ(sz.flags(*slots)[m], expected_flags[m]) << "N=" << n << " mode " << m;
    // Horizontal shows the (smoothed) left column; DC is its rounded mean.
    int32_t sum = 0;
    for (int r = 0; r < n; ++r) sum += sz.slot(*slots, pred_horizontal)[r * n];
    const int32_t dc = (sum + n / 2) / n;
    for (int i = 0; i < n * n; ++i) ASSERT_EQ(sz.slot(*slots, pred_dc)[i], dc);
  }
}

// Neighbours T (eight above, the four above-right included), L (four to the
// left) and the corner Z of a 4x4 block, unsmoothed as 4x4 neighbours are,
// and the nine predictions worked out by hand from this codec's mode
// formulas: vertical and horizontal copy T and L, DC is the rounded mean of
// T0..T3 and L0..L3, and the six diagonal modes take rounded two- and
// three-tap averages of the neighbours along their direction, such as
// (a + b + 1) >> 1 and (a + 2b + c + 2) >> 2.
TEST(LumaPredict, FourByFourModesHandComputed) {
  LumaPlane lp(16, 16);
  const int t[8] = {10, 20, 30, 40, 52, 66, 70, 90};
  const int l[4] = {15, 25, 37, 45};
  for (int k = 0; k < 8; ++k) lp.p(4 + k, 3) = static_cast<uint8_t>(t[k]);
  for (int k = 0; k < 4; ++k) lp.p(3, 4 + k) = static_cast<uint8_t>(l[k]);
  lp.p(3, 3) = 5;
  lp.mark(0, 0, 16, 4);
  lp.mark(0, 4, 4, 4);
  const int32_t expected[9][16] = {
      {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40},
      {15, 15, 15, 15, 25, 25, 25, 25, 37, 37, 37, 37, 45, 45, 45, 45},
      {28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
      {20, 30, 41, 53, 30, 41, 53, 64, 41, 53, 64, 74, 53, 64, 74, 85},
      {9, 11, 20, 30, 15, 9, 11, 20, 26, 15, 9, 11, 36, 26, 15, 9},
      {8, 15, 25, 35, 9, 11, 20, 30, 15, 8, 15, 25, 26, 9, 11, 20},
      {10, 9, 11, 20, 20, 15, 10, 9, 31, 26, 20, 15, 41, 36, 31, 26},
      {15, 25, 35, 46, 20, 30, 41, 53, 25, 35, 46, 59, 30, 41, 53, 64},
      {20, 26, 31, 36, 31, 36, 41, 43, 41, 43, 45, 45, 45, 45, 45, 45},
  };
  auto slots = filled_slots(3);
  predict_luma_4x4(lp.state, *slots, 4, 4, pred_all);
  for (int m = 0; m < 9; ++m) {
    EXPECT_EQ(slots->mode_available_4x4[m], 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(slots->pred_luma_4x4[m][i], expected[m][i]) << "mode " << m << " i " << i;
  }
}

// Smoothed neighbours seen through the vertical (row 0 = T) and horizontal
// (column 0 = L) modes, against values worked out by hand from the filters.
struct SmoothingCase {
  int n;
  bool top;        // which side is given (the other is missing) ...
  bool both;       // ... or both, with the corner
  int corner;
  std::vector<int> raw;
  std::vector<int> expected;
};

TEST(LumaPredict, SmoothingHandComputed) {
  const std::vector<int> a8 = {0, 3, 12, 27, 48, 75, 108, 147, 192, 243, 49, 112, 181, 5, 86, 173};
  const std::vector<int> a16 = {0,  10, 34,  72,  124, 190, 14, 108, 216, 82, 218, 112, 20, 198, 134, 84,
                                48, 26, 18,  24,  44,  78,  126, 188, 8,  98, 202, 64,  196, 86, 246, 164};
  const SmoothingCase cases[] = {
      {8, true, false, 0, a8, {1, 5, 14, 29, 50, 77, 110, 149}},
      {8, true, true, 200, a8, {51, 5, 14, 29, 50, 77, 110, 149}},
      {8, false, false, 0, {11, 16, 31, 56, 91, 136, 191, 15}, {12, 19, 34, 59, 94, 139, 133, 59}},
      {16, true, false, 0, a16, {3, 15, 39, 77, 129, 111, 102, 113, 137, 170, 139, 117, 108, 119, 139, 89}},
      {16, false, false, 0, {3, 21, 61, 123, 207, 57, 185, 79, 251, 189, 149, 131, 135, 161, 209, 23},
       {9, 28, 68, 130, 130, 148, 108, 170, 174, 196, 156, 138, 142, 168, 132, 84}},
  };
  for (const SmoothingCase& tc : cases) {
    const int n = tc.n;
    const SizeView& sz = n == 16 ? sizes[0] : sizes[1];
    LumaPlane lp(4 * n, 3 * n);
    const bool top = tc.top || tc.both;
    const bool left = !tc.top || tc.both;
    const int x = left ? n : 0;
    const int y = top ? n : 0;
    if (top) {
      for (int k = 0; k < 2 * n; ++k) lp.p(x + k, y - 1) = static_cast<uint8_t>(tc.raw[k]);
      lp.mark(0, y - 1, 4 * n, 1);
    }
    if (left) {
      if (!tc.both)
        for (int k = 0; k < n; ++k) lp.p(x - 1, y + k) = static_cast<uint8_t>(tc.raw[k]);
      lp.mark(x - 1, y, 1, n);
    }
    if (tc.both) lp.p(x - 1, y - 1) = static_cast<uint8_t>(tc.corner);
    auto slots = filled_slots(4);
    sz.predict(lp.state, *slots, x, y, tc.top ? pred_vertical : pred_horizontal);
    for (int k = 0; k < n; ++k) {
      const int32_t got = tc.top ? sz.slot(*slots, pred_vertical)[k] : sz.slot(*slots, pred_horizontal)[k * n];
      EXPECT_EQ(got, tc.expected[k]) << "N=" << n << " k=" << k << (tc.top ? " top" : " left");
    }
  }
}

TEST(LumaPredict, FlatNeighbourhoodPredictsItsValue) {
  for (const SizeView& sz : sizes) {
    for (int v : {0, 1, 128, 254, 255}) {
      LumaPlane lp(64, 64);
      std::fill(lp.plane.begin(), lp.plane.end(), static_cast<uint8_t>(v));
      std::fill(lp.done.begin(), lp.done.end(), 1);
      for (auto [x, y] : {std::pair{16, 16}, std::pair{0, 16}, std::pair{16, 0}, std::pair{64 - sz.n, 32}}) {
        auto slots = filled_slots(5);
        sz.predict(lp.state, *slots, x, y, pred_all);
        for (int m = 0; m < 9; ++m) {
          if (!sz.flags(*slots)[m]) continue;
          for (int i = 0; i < sz.n * sz.n; ++i)
            ASSERT_EQ(sz.slot(*slots, m)[i], v) << "N=" << sz.n << " mode " << m << " at " << x << "," << y;
        }
      }
    }
  }
}

// The top row is 100 over the block and the corner, 200 everywhere else, so
// diagonal-down-left is flat 100 exactly when the continuation is repeated.
struct ContinuationCase {
  int n, x, y;
  bool clear_continuation;  // done map says the first continuation sample is missing
  bool raster;              // done map as left by coding in raster order (else all done)
  bool expect_real;
};

TEST(LumaPredict, TopRightContinuation) {
  const ContinuationCase cases[] = {
      {16, 48, 16, false, false, false},  // last macroblock column: repeated even though "done"
      {16, 32, 16, false, false, true},   // x = W - 32: real continuation
      {16, 32, 16, true, false, false},   // continuation not yet reconstructed
      {8, 24, 24, false, true, false},    // fourth 8x8 block of a macroblock
      {8, 16, 16, false, true, true},     // first 8x8 block: continuation in the row above
      {8, 56, 16, false, false, false},   // x + 16 > W
      {4, 60, 16, false, false, false},   // x + 8 > W
      {4, 56, 16, false, false, true},    // x + 8 = W
  };
  for (const ContinuationCase& tc : cases) {
    const SizeView& sz = tc.n == 16 ? sizes[0] : tc.n == 8 ? sizes[1] : sizes[2];
    LumaPlane lp(64, 48);
    std::fill(lp.plane.begin(), lp.plane.end(), 200);
    for (int i = tc.x - 1; i < tc.x + tc.n; ++i) lp.p(i, tc.y - 1) = 100;
    for (int k = 0; k < tc.n; ++k) lp.p(tc.x - 1, tc.y + k) = 100;
    if (tc.raster) {
      const int mx = tc.x & ~15, my = tc.y & ~15;
      lp.mark(0, 0, 64, my);
      lp.mark(0, my, mx, 16);
      for (int q = 0; q < 4; ++q) {
        const int qx = mx + (q & 1) * 8, qy = my + (q >> 1) * 8;
        if (qx == tc.x && qy == tc.y) break;
        lp.mark(qx, qy, 8, 8);
      }
    } else {
      std::fill(lp.done.begin(), lp.done.end(), 1);
      lp.mark(tc.x, tc.y, tc.n, tc.n, 0);
      if (tc.clear_continuation) lp.done[(tc.y - 1) * 64 + tc.x + tc.n] = 0;
    }
    auto slots = filled_slots(6);
    sz.predict(lp.state, *slots, tc.x, tc.y, pred_diag_down_left);
    ASSERT_EQ(sz.flags(*slots)[pred_diag_down_left], 1);
    bool flat = true;
    for (int i = 0; i < tc.n * tc.n; ++i) flat = flat && sz.slot(*slots, pred_diag_down_left)[i] == 100;
    EXPECT_EQ(flat, !tc.expect_real) << "N=" << tc.n << " x=" << tc.x << " y=" << tc.y;
  }
}

// After pred_all every slot and flag equals what a single-mode request
// gives, and a single-mode request touches nothing else.
TEST(LumaPredict, AllModesMatchSingleRequests) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3; ++trial) {
    LumaPlane lp(64, 48);
    for (auto& v : lp.plane) v = rng() & 255;
    for (int j = 0; j < 48; j += 4)
      for (int i = 0; i < 64; i += 4)
        if (rng() % 10 < 7) lp.mark(i, j, 4, 4);
    for (const SizeView& sz : sizes) {
      for (int y = 0; y < 48; y += sz.n) {
        for (int x = 0; x < 64; x += sz.n) {
          auto all = filled_slots(trial);
          sz.predict(lp.state, *all, x, y, pred_all);
          for (int m = 0; m < 9; ++m) {
            auto one = filled_slots(trial + 100);
            auto before = std::make_unique<PredictionSlots>(*one);
            sz.predict(lp.state, *one, x, y, m);
            ASSERT_EQ(sz.flags(*one)[m], sz.flags(*all)[m]);
            if (sz.flags(*one)[m]) {
              ASSERT_EQ(0, std::memcmp(sz.slot(*one, m), sz.slot(*all, m), sz.n * sz.n * 4)) << "mode " << m;
            }
            // Restore the requested entries; the rest must be untouched.
            std::memcpy(sz.slot(*before, m), sz.slot(*one, m), sz.n * sz.n * 4);
            sz.flags(*before)[m] = sz.flags(*one)[m];
            ASSERT_EQ(0, std::memcmp(one.get(), before.get(), sizeof(PredictionSlots)))
                << "N=" << sz.n << " mode " << m << " wrote outside its slot";
          }
        }
      }
    }
  }
}

// The gathered modes against every sample's own rule, on random neighbours
// and on the extremes (all 0, all 255, alternating), with each side present
// or missing, for every mode alone and all at once: the same slots and
// flags, and nothing else written.
template <int N>
void check_against_plain_rules(std::mt19937& rng) {
  for (int trial = 0; trial < 400; ++trial) {
    BlockNeighbours<N> nb{};
    const int kind = trial % 8;
    for (int k = 0; k < 2 * N; ++k)
      nb.top[k] = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 255 * (k & 1) : int32_t(rng() & 255);
    for (int k = 0; k < N; ++k)
      nb.left[k] = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 255 * ((k + 1) & 1) : int32_t(rng() & 255);
    nb.corner = kind == 1 ? 255 : kind == 0 ? 0 : int32_t(rng() & 255);
    nb.has_top = (trial / 8) % 4 != 1;
    nb.has_left = (trial / 8) % 4 != 2;
    for (int mode = 0; mode <= 10; ++mode) {
      if (mode == 9) continue;
      int32_t fast[9][N * N], plain[9][N * N];
      int32_t fast_flags[10], plain_flags[10];
      for (int m = 0; m < 9; ++m)
        for (int i = 0; i < N * N; ++i) fast[m][i] = plain[m][i] = -7 - i;
      for (int m = 0; m < 10; ++m) fast_flags[m] = plain_flags[m] = 5;
      form_directional_modes<N>(nb, mode, fast, fast_flags);
      reference::form_directional_modes<N>(nb, mode, plain, plain_flags);
      ASSERT_EQ(0, std::memcmp(fast_flags, plain_flags, sizeof fast_flags)) << "N=" << N << " mode " << mode;
      for (int m = 0; m < 9; ++m)
        for (int i = 0; i < N * N; ++i)
          ASSERT_EQ(fast[m][i], plain[m][i]) << "N=" << N << " request " << mode << " mode " << m << " sample " << i
                                             << " trial " << trial;
    }
  }
}

TEST(LumaPredict, GatheredModesMatchThePlainRules) {
  std::mt19937 rng(31);
  check_against_plain_rules<4>(rng);
  check_against_plain_rules<8>(rng);
  check_against_plain_rules<16>(rng);
}

TEST(LumaPredict, OtherRequestsLeaveEverythingUntouched) {
  LumaPlane lp(32, 32);
  std::fill(lp.plane.begin(), lp.plane.end(), 50);
  std::fill(lp.done.begin(), lp.done.end(), 1);
  for (const SizeView& sz : sizes) {
    for (int mode : {-1, int{pred_special}, 11, 255}) {
      auto slots = filled_slots(8);
      auto before = std::make_unique<PredictionSlots>(*slots);
      sz.predict(lp.state, *slots, 16, 16, mode);
      EXPECT_EQ(0, std::memcmp(slots.get(), before.get(), sizeof(PredictionSlots))) << "mode " << mode;
    }
  }
}

}  // namespace
}  // namespace rux
