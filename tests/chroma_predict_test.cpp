// Chroma prediction: position-only availability, (9,10,9)/28 smoothing,
// continuation, independence of the two planes, and the DC choices.
#include "core/predict/chroma_predict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace rux {
namespace {

// Tests the chroma predictor on its own: neighbour samples are written straight into small planes,
// the predictor runs for one block, and the prediction slots are inspected. The slots are filled
// with random words beforehand, so a slot or flag that should be left alone can be told from one
// that was written. The state holds pointers into the two vectors, so they must not be resized,
// nor a ChromaPlanes copied, while the state is in use.
struct ChromaPlanes {
  int w, h;
  std::vector<uint8_t> cr, cb;
  CodecState state;
  ChromaPlanes(int width, int height) : w(width), h(height), cr(width * height, 0), cb(width * height, 0) {
    state.chroma_width = w;
    state.chroma_height = h;
    state.plane_cr = cr.data();
    state.plane_cb = cb.data();
  }
  // Takes the column i before the row j, without a bounds check.
  uint8_t& at(std::vector<uint8_t>& p, int i, int j) { return p[j * w + i]; }
};

// Overwrites the whole structure, availability flags included, with words fixed by the seed. A
// flag later found to be 0 or 1 was therefore almost surely set by the predictor.
std::unique_ptr<PredictionSlots> filled_slots(uint32_t seed) {
  auto s = std::make_unique<PredictionSlots>();
  std::mt19937 rng(seed);
  auto* words = reinterpret_cast<int32_t*>(s.get());
  for (size_t i = 0; i < sizeof(PredictionSlots) / sizeof(int32_t); ++i) words[i] = static_cast<int32_t>(rng());
  return s;
}

// Checks the 64 values of one 8x8 slot. ASSERT_EQ leaves just this helper on a failure, so the
// calling test goes on.
void expect_filled(const int32_t* slot, int32_t v, const char* what) {
  for (int i = 0; i < 64; ++i) ASSERT_EQ(slot[i], v) << what << " i=" << i;
}

TEST(ChromaPredict, FirstBlockFormsOnlyDc128) {
  ChromaPlanes cp(32, 32);
  // The block at (0, 0) has no neighbours, so 128 must appear whatever the planes hold; 10 and 240
  // would show up if their samples were read.
  std::fill(cp.cr.begin(), cp.cr.end(), 10);
  std::fill(cp.cb.begin(), cp.cb.end(), 240);
  auto slots = filled_slots(1);
  auto before = std::make_unique<PredictionSlots>(*slots);
  predict_chroma_8x8(cp.state, *slots, 0, 0, pred_all);
  for (int m = 0; m < 9; ++m) {
    EXPECT_EQ(slots->mode_available_chroma[m], m == pred_dc ? 1 : 0) << m;
    if (m != pred_dc) {
      // 256 bytes are the 64 int32_t values of one slot.
      EXPECT_EQ(0, std::memcmp(slots->pred_cr_8x8[m], before->pred_cr_8x8[m], 256));
      EXPECT_EQ(0, std::memcmp(slots->pred_cb_8x8[m], before->pred_cb_8x8[m], 256));
    }
  }
  expect_filled(slots->pred_cr_8x8[pred_dc], 128, "cr dc");
  expect_filled(slots->pred_cb_8x8[pred_dc], 128, "cb dc");
}

// Cr carries hand-worked neighbours, Cb is flat: Cr shows the (9,10,9)/28
// filter, Cb stays flat, so each plane is predicted from its own samples.
TEST(ChromaPredict, SmoothingHandComputedPerPlane) {
  // The 16 samples above the block: 8 over it and 8 continuing to the right. The last filtered
  // value needs a[8]: (9 * 108 + 10 * 147 + 9 * 192 + 14) / 28 = 149.
  const int a[16] = {0, 3, 12, 27, 48, 75, 108, 147, 192, 243, 49, 112, 181, 5, 86, 173};
  const int b[8] = {11, 16, 31, 56, 91, 136, 191, 15};
  struct Case {
    // A corner of -1 means the block has none, and the first edge sample stands in for it. In the
    // vertical cases a[0] is 0, so the first value is (9 * 0 + 10 * 0 + 9 * 3 + 14) / 28 = 1,
    // while a corner of 200 makes it (1800 + 0 + 27 + 14) / 28 = 65. Down the left column the last
    // sample is repeated: (9 * 191 + 10 * 15 + 9 * 15 + 14) / 28 = 72.
    int x, y, mode, corner;
    int32_t expected[8];
  } cases[] = {
      {0, 8, pred_vertical, -1, {1, 5, 14, 29, 50, 77, 110, 149}},
      {8, 8, pred_vertical, 200, {65, 5, 14, 29, 50, 77, 110, 149}},
      {8, 0, pred_horizontal, -1, {13, 19, 34, 59, 94, 139, 117, 72}},
  };
  for (const Case& tc : cases) {
    ChromaPlanes cp(32, 24);
    std::fill(cp.cb.begin(), cp.cb.end(), 90);
    if (tc.y > 0)
      for (int k = 0; k < 16; ++k) cp.at(cp.cr, tc.x + k, tc.y - 1) = static_cast<uint8_t>(a[k]);
    if (tc.x > 0 && tc.y == 0)
      for (int k = 0; k < 8; ++k) cp.at(cp.cr, tc.x - 1, tc.y + k) = static_cast<uint8_t>(b[k]);
    if (tc.corner >= 0) cp.at(cp.cr, tc.x - 1, tc.y - 1) = static_cast<uint8_t>(tc.corner);
    auto slots = filled_slots(2);
    predict_chroma_8x8(cp.state, *slots, tc.x, tc.y, tc.mode);
    ASSERT_EQ(slots->mode_available_chroma[tc.mode], 1);
    for (int k = 0; k < 8; ++k) {
      // Vertical prediction varies along the first row and horizontal along the first column, so
      // those eight entries show the filtered edge.
      const int i = tc.mode == pred_vertical ? k : k * 8;
      EXPECT_EQ(slots->pred_cr_8x8[tc.mode][i], tc.expected[k]) << "x=" << tc.x << " y=" << tc.y << " k=" << k;
    }
    expect_filled(slots->pred_cb_8x8[tc.mode], 90, "flat cb");
  }
}

TEST(ChromaPredict, FlatNeighbourhoodPredictsItsValue) {
  for (int v : {0, 77, 255}) {
    ChromaPlanes cp(32, 32);
    std::fill(cp.cr.begin(), cp.cr.end(), static_cast<uint8_t>(v));
    std::fill(cp.cb.begin(), cp.cb.end(), static_cast<uint8_t>(255 - v));
    // In turn: neighbours on both sides, above only, left only, and a block at the right border
    // with nothing above and to the right. The filter weights sum to 28, so flat input must come
    // back unchanged.
    for (auto [x, y] : {std::pair{8, 8}, std::pair{0, 8}, std::pair{8, 0}, std::pair{24, 16}}) {
      auto slots = filled_slots(3);
      predict_chroma_8x8(cp.state, *slots, x, y, pred_all);
      for (int m = 0; m < 9; ++m) {
        if (!slots->mode_available_chroma[m]) continue;
        expect_filled(slots->pred_cr_8x8[m], v, "cr");
        expect_filled(slots->pred_cb_8x8[m], 255 - v, "cb");
      }
    }
  }
}

// Top row 100 over the block and corner, 200 elsewhere: diagonal-down-left
// is flat exactly when the continuation is the repeated last top sample.
TEST(ChromaPredict, TopRightContinuation) {
  const struct {
    int x;
    // In a plane 32 wide, the block at 24 has no samples above and to the right, so the last 100
    // is repeated. At 16 and 0 they exist and hold 200, which breaks the flatness.
    bool expect_real;
  } cases[] = {{24, false}, {16, true}, {0, true}};
  for (const auto& tc : cases) {
    ChromaPlanes cp(32, 24);
    std::fill(cp.cr.begin(), cp.cr.end(), 200);
    // Starts one column early to cover the corner, which does not exist for x = 0.
    for (int i = tc.x - 1; i < tc.x + 8; ++i)
      if (i >= 0) cp.at(cp.cr, i, 7) = 100;
    auto slots = filled_slots(4);
    predict_chroma_8x8(cp.state, *slots, tc.x, 8, pred_diag_down_left);
    bool flat = true;
    for (int i = 0; i < 64; ++i) flat = flat && slots->pred_cr_8x8[pred_diag_down_left][i] == 100;
    EXPECT_EQ(flat, !tc.expect_real) << "x=" << tc.x;
  }
}

TEST(ChromaPredict, AllModesMatchSingleRequests) {
  std::mt19937 rng(5);
  ChromaPlanes cp(40, 32);
  for (auto& v : cp.cr) v = rng() & 255;
  for (auto& v : cp.cb) v = rng() & 255;
  for (int y = 0; y < 32; y += 8) {
    for (int x = 0; x < 40; x += 8) {
      // The seeds 6 and 7 differ, so a slot that the single request fails to write cannot match
      // the combined result by chance.
      auto all = filled_slots(6);
      predict_chroma_8x8(cp.state, *all, x, y, pred_all);
      for (int m = 0; m < 9; ++m) {
        auto one = filled_slots(7);
        // Starts as a copy of the untouched slots and receives just what mode m may change: its
        // flag, and its two blocks if it is available. Comparing the whole structure then also
        // catches stray writes to other modes.
        auto expected = std::make_unique<PredictionSlots>(*one);
        predict_chroma_8x8(cp.state, *one, x, y, m);
        expected->mode_available_chroma[m] = all->mode_available_chroma[m];
        if (all->mode_available_chroma[m]) {
          std::memcpy(expected->pred_cr_8x8[m], all->pred_cr_8x8[m], 256);
          std::memcpy(expected->pred_cb_8x8[m], all->pred_cb_8x8[m], 256);
        }
        ASSERT_EQ(0, std::memcmp(one.get(), expected.get(), sizeof(PredictionSlots))) << x << "," << y << " m" << m;
      }
    }
  }
}

TEST(ChromaPredict, OtherRequestsLeaveEverythingUntouched) {
  ChromaPlanes cp(32, 32);
  // Block (8, 8) has neighbours on both sides, so nothing is left out for lack of samples; these
  // request values themselves must have no effect, not even on the flags.
  for (int mode : {-1, int{pred_special}, 11}) {
    auto slots = filled_slots(8);
    auto before = std::make_unique<PredictionSlots>(*slots);
    predict_chroma_8x8(cp.state, *slots, 8, 8, mode);
    EXPECT_EQ(0, std::memcmp(slots.get(), before.get(), sizeof(PredictionSlots))) << mode;
  }
}

// DC choices from raw neighbours; Cr and Cb each from their own plane.
TEST(ChromaPredict, DcChoices) {
  struct Case {
    int cr_top, cr_left, cb_top, cb_left;  // neighbour values (-1: ramp 0, 3, ..., 21 on the top)
    // Flags 0 to 2 belong to the Cr slots and 3 to 5 to the Cb slots. Slot 0 holds the DC value,
    // slot 1 one less and slot 2 one more; a choice outside 0 to 255 is flagged 0 and its slot is
    // not written. A DC of 0 thus loses slot 1 and a DC of 255 loses slot 2.
    int32_t flags[6];
    int32_t cr[3], cb[3];  // expected slot values, -1 for "left alone"
  } cases[] = {
      {0, 0, 255, 255, {1, 0, 1, 1, 1, 0}, {0, -1, 1}, {255, 254, -1}},
      {255, 255, 0, 0, {1, 1, 0, 1, 0, 1}, {255, 254, -1}, {0, -1, 1}},
      {-1, 100, 10, 11, {1, 1, 1, 1, 1, 1}, {55, 54, 56}, {11, 10, 12}},  // (84 + 800 + 8) >> 4, (80 + 88 + 8) >> 4
  };
  for (const Case& tc : cases) {
    ChromaPlanes cp(32, 32);
    std::fill(cp.cr.begin(), cp.cr.end(), 199);  // corner and everything else must not count
    std::fill(cp.cb.begin(), cp.cb.end(), 199);
    for (int k = 0; k < 8; ++k) {
      cp.at(cp.cr, 8 + k, 7) = static_cast<uint8_t>(tc.cr_top < 0 ? 3 * k : tc.cr_top);
      cp.at(cp.cr, 7, 8 + k) = static_cast<uint8_t>(tc.cr_left);
      cp.at(cp.cb, 8 + k, 7) = static_cast<uint8_t>(tc.cb_top);
      cp.at(cp.cb, 7, 8 + k) = static_cast<uint8_t>(tc.cb_left);
    }
    auto slots = filled_slots(9);
    auto before = std::make_unique<PredictionSlots>(*slots);
    // Uses the same flags and the same first three slots as the ordinary modes, so a later call
    // replaces what an earlier one left there.
    predict_chroma_dc_choices(cp.state, *slots, 8, 8);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(slots->mode_available_chroma[f], tc.flags[f]) << "flag " << f;
    for (int s = 0; s < 3; ++s) {
      if (tc.cr[s] < 0) {
        EXPECT_EQ(0, std::memcmp(slots->pred_cr_8x8[s], before->pred_cr_8x8[s], 256));
      } else {
        expect_filled(slots->pred_cr_8x8[s], tc.cr[s], "cr choice");
      }
      if (tc.cb[s] < 0) {
        EXPECT_EQ(0, std::memcmp(slots->pred_cb_8x8[s], before->pred_cb_8x8[s], 256));
      } else {
        expect_filled(slots->pred_cb_8x8[s], tc.cb[s], "cb choice");
      }
    }
  }
}

}  // namespace
}  // namespace rux
