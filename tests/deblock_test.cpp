#include "core/filter/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "tests/support/reference/deblock_reference.h"

namespace rux {
namespace {

using Line = std::array<int, 6>;  // p2 p1 p0 | q0 q1 q2

// A 32x32 luma / 16x16 chroma image (2x2 macroblocks), all macroblocks unsplit.
struct DeblockFixture : testing::Test {
  CodecState state;
  ImageBuffers buffers;

  void SetUp() override {
    state.luma_width = state.luma_height = 32;
    state.chroma_width = state.chroma_height = 16;
    allocate_image_buffers(state, buffers);
  }
  uint8_t& y_at(int row, int col) { return state.plane_y[row * state.luma_width + col]; }
  uint8_t& cr_at(int row, int col) { return state.plane_cr[row * state.chroma_width + col]; }
  uint8_t& cb_at(int row, int col) { return state.plane_cb[row * state.chroma_width + col]; }
  std::vector<uint8_t> luma() const {
    return {state.plane_y, state.plane_y + state.luma_width * state.luma_height};
  }
  std::vector<uint8_t> chroma(const uint8_t* plane) const {
    return {plane, plane + state.chroma_width * state.chroma_height};
  }
};

struct LineCase {
  const char* name;
  int strength;  // the luma filter index (quality offset) or chroma_qindex
  Line before;
  Line after;
};

// Writes the line across the vertical edge at column 16 (rows 0..7) or the
// horizontal edge at row 16 (columns 0..7), filters, and checks every line.
class LumaLineTest : public DeblockFixture, public testing::WithParamInterface<LineCase> {};

TEST_P(LumaLineTest, FiltersEachLineOfTheSegment) {
  const LineCase& c = GetParam();
  for (int horizontal = 0; horizontal < 2; ++horizontal) {
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 6; ++k) (horizontal ? y_at(13 + k, i) : y_at(i, 13 + k)) = uint8_t(c.before[k]);
    filter_luma_edge(state, c.strength, horizontal ? 0 : 0, horizontal ? 0 : 16, horizontal, horizontal ? 4 : 0);
    for (int i = 0; i < 8; ++i) {
      Line got;
      for (int k = 0; k < 6; ++k) got[k] = horizontal ? y_at(13 + k, i) : y_at(i, 13 + k);
      EXPECT_EQ(got, c.after) << c.name << " horizontal " << horizontal << " line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deblock, LumaLineTest,
    testing::Values(
        // |p2 - p0| = 4 fails the side test; delta 2 clipped to the edge clip 1.
        LineCase{"ramp_s30", 60, {96, 98, 100, 110, 112, 114}, {96, 98, 101, 109, 112, 114}},
        // Both side tests pass: tc grows to 3, side clip 0 keeps p1 and q1.
        LineCase{"flat_s30", 60, {100, 100, 100, 110, 110, 110}, {100, 100, 103, 107, 110, 110}},
        // s = 22 (filter index 44) is the weakest filtered strength.
        LineCase{"weakest", 44, {100, 100, 100, 110, 110, 110}, {100, 100, 101, 109, 110, 110}},
        LineCase{"below_44", 43, {100, 100, 100, 110, 110, 110}, {100, 100, 100, 110, 110, 110}},
        // |q1 - q0| = 13 reaches the step threshold 13 at s = 22.
        LineCase{"step_kept", 44, {100, 100, 100, 110, 123, 123}, {100, 100, 100, 110, 123, 123}},
        // At s = 50 the step threshold 256 admits any line; side clip 2 moves p1 and q1.
        LineCase{"strong", 100, {0, 0, 0, 255, 255, 255}, {0, 2, 15, 240, 253, 255}},
        // p0 + 13 is clamped to 255.
        LineCase{"clamped", 100, {0, 255, 254, 255, 0, 0}, {0, 255, 255, 242, 0, 0}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

class ChromaLineTest : public DeblockFixture, public testing::WithParamInterface<LineCase> {};

TEST_P(ChromaLineTest, FiltersBothChromaPlanes) {
  const LineCase& c = GetParam();
  state.chroma_qindex = c.strength;
  for (int horizontal = 0; horizontal < 2; ++horizontal) {
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 6; ++k) {
        (horizontal ? cr_at(5 + k, 8 + i) : cr_at(8 + i, 5 + k)) = uint8_t(c.before[k]);
        (horizontal ? cb_at(5 + k, 8 + i) : cb_at(8 + i, 5 + k)) = uint8_t(c.before[k]);
      }
    filter_chroma_edge(state, 8, 8, state.chroma_width, horizontal);
    for (int i = 0; i < 8; ++i) {
      Line cr, cb;
      for (int k = 0; k < 6; ++k) {
        cr[k] = horizontal ? cr_at(5 + k, 8 + i) : cr_at(8 + i, 5 + k);
        cb[k] = horizontal ? cb_at(5 + k, 8 + i) : cb_at(8 + i, 5 + k);
      }
      EXPECT_EQ(cr, c.after) << c.name << " Cr horizontal " << horizontal << " line " << i;
      EXPECT_EQ(cb, c.after) << c.name << " Cb horizontal " << horizontal << " line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deblock, ChromaLineTest,
    testing::Values(
        // Flat at c = 30 (|p0 - q0| = 4 < 11): a straight ramp from p2 to q2.
        LineCase{"flat_ramp", 60, {10, 10, 10, 14, 14, 14}, {10, 11, 12, 12, 13, 14}},
        // Sides within the flatness limit 2 of c = 30 still count as flat.
        LineCase{"nearly_flat", 60, {10, 11, 11, 14, 13, 14}, {10, 11, 12, 12, 13, 14}},
        // |p0 - q0| = 11 is not below the flat threshold: edge correction, clip 3.
        LineCase{"step_too_big", 60, {10, 10, 10, 21, 21, 21}, {10, 10, 13, 18, 21, 21}},
        // c = 18..22 has flat threshold 0: never flat, correction clipped to 1.
        LineCase{"weakest", 36, {10, 10, 10, 14, 14, 14}, {10, 10, 11, 13, 14, 14}},
        LineCase{"below_36", 35, {10, 10, 10, 14, 14, 14}, {10, 10, 10, 14, 14, 14}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Pictures of which edge segments deblock_planes filters on the 32x32 luma
// plane. Vertical: one string per 8-row band, one character per edge column
// 0, 4, .., 28. Horizontal: one string per edge row 0, 4, .., 28, one
// character per 8-column band.
struct EdgeMap {
  std::array<const char*, 4> vertical;
  std::array<const char*, 8> horizontal;
};

void set_macroblock(MacroblockInfo& mb, int split, std::array<int, 4> types) {
  mb.split = uint8_t(split);
  for (int q = 0; q < 4; ++q) mb.block_type[q] = uint8_t(types[q]);
}

TEST_F(DeblockFixture, FiltersInnerEdgesOnlyInFour4x4Quadrants) {
  // Unsplit (its block types are ignored); split with four-4x4 quadrants 0
  // and 2; split with four-4x4 quadrants 1 and 3; split without any.
  set_macroblock(state.mb_info[0], 0, {2, 2, 2, 2});
  set_macroblock(state.mb_info[1], 1, {2, 3, 2, 5});
  set_macroblock(state.mb_info[2], 1, {4, 2, 6, 2});
  set_macroblock(state.mb_info[3], 1, {3, 3, 3, 3});
  const EdgeMap expected = {
      {"..X.XXX.", "..X.XXX.", "..XXX.X.", "..XXX.X."},
      {"....", "..X.", "XXXX", "..X.", "XXXX", ".X..", "XXXX", ".X.."},
  };
  // s = 28: side threshold 0, so a filtered edge moves only its p0 and q0
  // samples, and no other edge reaches them.
  const int32_t filter_qindex = 56;

  // Vertical stripes 4 samples wide: only vertical edges have steps. Rows 1
  // and 2 of every 4 are out of reach of the horizontal edges that the
  // vertical filtering may create.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) y_at(r, c) = uint8_t((c / 4) % 2 ? 110 : 100);
  std::vector<uint8_t> before = luma();
  deblock_planes(state, filter_qindex);
  for (int band = 0; band < 4; ++band)
    for (int e = 0; e < 8; ++e) {
      bool moved = false;
      for (int r = band * 8; r < band * 8 + 8; ++r)
        for (int c = e * 4 - 1; r % 4 != 0 && r % 4 != 3 && c <= e * 4; ++c)
          if (c >= 0 && y_at(r, c) != before[r * 32 + c]) moved = true;
      EXPECT_EQ(moved, expected.vertical[band][e] == 'X') << "vertical edge column " << e * 4 << " rows " << band * 8;
    }

  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) y_at(r, c) = uint8_t((r / 4) % 2 ? 110 : 100);
  before = luma();
  deblock_planes(state, filter_qindex);
  for (int e = 0; e < 8; ++e)
    for (int band = 0; band < 4; ++band) {
      bool moved = false;
      for (int c = band * 8; c < band * 8 + 8; ++c)
        for (int r = e * 4 - 1; c % 4 != 0 && c % 4 != 3 && r <= e * 4; ++r)
          if (r >= 0 && y_at(r, c) != before[r * 32 + c]) moved = true;
      EXPECT_EQ(moved, expected.horizontal[e][band] == 'X') << "horizontal edge row " << e * 4 << " columns "
                                                             << band * 8;
    }
}

TEST_F(DeblockFixture, FiltersChromaEdgesInsideThePlaneOnly) {
  state.chroma_qindex = 60;
  // Steps between 8-sample bands of both planes; the wrap-around neighbours
  // of column 0 and row 0 differ, so filtering there would show. One block
  // row (then one block column) keeps the two edge directions apart.
  const std::array<int, 16> filtered = {10, 10, 10, 10, 10, 10, 11, 12, 12, 13, 14, 14, 14, 14, 14, 14};
  for (int horizontal = 0; horizontal < 2; ++horizontal) {
    state.chroma_width = horizontal ? 8 : 16;
    state.chroma_height = horizontal ? 16 : 8;
    for (int r = 0; r < state.chroma_height; ++r)
      for (int c = 0; c < state.chroma_width; ++c) {
        const int k = horizontal ? r : c;
        cr_at(r, c) = uint8_t(k < 8 ? 10 : 14);
        cb_at(r, c) = uint8_t(k < 8 ? 20 : 24);
      }
    deblock_planes(state, 0);
    for (int r = 0; r < state.chroma_height; ++r)
      for (int c = 0; c < state.chroma_width; ++c) {
        const int k = horizontal ? r : c;
        EXPECT_EQ(cr_at(r, c), filtered[k]) << "Cr row " << r << " column " << c;
        EXPECT_EQ(cb_at(r, c), filtered[k] + 10) << "Cb row " << r << " column " << c;
      }
  }
}

TEST_F(DeblockFixture, LeavesPlanesAloneBelowTheFilteredStrengths) {
  state.chroma_qindex = 35;
  for (int i = 0; i < 32 * 32; ++i) state.plane_y[i] = uint8_t(i * 37 % 251);
  for (int i = 0; i < 16 * 16; ++i) state.plane_cr[i] = state.plane_cb[i] = uint8_t(i * 53 % 241);
  const std::vector<uint8_t> y = luma(), cr = chroma(state.plane_cr), cb = chroma(state.plane_cb);
  deblock_planes(state, 43);
  EXPECT_EQ(luma(), y);
  EXPECT_EQ(chroma(state.plane_cr), cr);
  EXPECT_EQ(chroma(state.plane_cb), cb);
}

// Planes of luma_width x luma_height with 4:2:0 chroma, and macroblocks of
// random split flags and block types.
void random_picture(CodecState& state, ImageBuffers& buffers, int luma_width, int luma_height, std::mt19937& rng) {
  state.luma_width = luma_width;
  state.luma_height = luma_height;
  state.chroma_width = luma_width / 2;
  state.chroma_height = luma_height / 2;
  allocate_image_buffers(state, buffers);
  for (MacroblockInfo& mb : buffers.mb_info) {
    mb.split = uint8_t(rng() % 2);
    for (int q = 0; q < 4; ++q) mb.block_type[q] = uint8_t(2 + rng() % 4);
  }
}

// The filter against its plain form on 64x48 images with random
// macroblock layouts, at every filtered luma index and chroma index (up to
// the 100 and 80 that headers allow): smooth
// planes with small steps (most lines filtered, side conditions both ways),
// planes near 0 and 255 (the clamps, and the 8-bit wrap of p1 and q1), and
// noise (most lines kept).
TEST(Deblock, MatchesThePlainFilter) {
  std::mt19937 rng(7);
  for (int kind = 0; kind < 3; ++kind) {
    for (int32_t index = 40; index <= 100; ++index) {
      CodecState state;
      ImageBuffers buffers;
      state.chroma_qindex = std::min<int32_t>(index - 4, 80);
      random_picture(state, buffers, 64, 48, rng);
      const size_t luma = 64 * 48, chroma = 32 * 24;
      for (size_t i = 0; i < luma + 2 * chroma; ++i) {
        uint8_t* p = i < luma ? state.plane_y + i : i < luma + chroma ? state.plane_cb + (i - luma)
                                                                      : state.plane_cr + (i - luma - chroma);
        const int base = kind == 1 ? ((i / 97) % 2 ? 252 : 2) : 100 + int((i % 64) / 8) * 3;
        const int v = kind == 2 ? int(rng() % 256) : base + int(rng() % 9) - 4;
        *p = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      std::vector<uint8_t> planes(buffers.planes.begin(), buffers.planes.end());
      CodecState plain = state;
      plain.plane_y = planes.data();
      plain.plane_cb = planes.data() + (state.plane_cb - state.plane_y);
      plain.plane_cr = planes.data() + (state.plane_cr - state.plane_y);
      deblock_planes(state, index);
      reference::deblock_planes(plain, index);
      for (size_t i = 0; i < planes.size(); ++i) {
        ASSERT_EQ(int(buffers.planes[i]), int(planes[i]))
            << "kind " << kind << ", index " << index << ": first difference at byte " << i;
      }
    }
  }
}

// The threaded decode filters luma a few macroblock rows at a time behind
// the rebuilding: any split of the rows into consecutive pieces, filtered in
// order, gives the plane of one pass over all of them.
TEST(Deblock, LumaRowsInPiecesMatchTheWholePlane) {
  std::mt19937 rng(11);
  const std::vector<std::vector<int>> splits = {{0, 1, 2, 3, 4, 5}, {0, 3, 5}, {0, 2, 2, 5}};
  for (const int32_t index : {60, 80, 100}) {
    CodecState state;
    ImageBuffers buffers;
    random_picture(state, buffers, 48, 80, rng);
    for (int i = 0; i < 48 * 80; ++i) state.plane_y[i] = uint8_t(90 + (i % 48) / 8 * 4 + int(rng() % 7));
    const std::vector<uint8_t> source(state.plane_y, state.plane_y + 48 * 80);
    deblock_luma(state, index);
    const std::vector<uint8_t> whole(state.plane_y, state.plane_y + 48 * 80);
    ASSERT_FALSE(whole == source) << "index " << index << " filtered nothing";
    for (const std::vector<int>& split : splits) {
      std::copy(source.begin(), source.end(), state.plane_y);
      for (size_t k = 0; k + 1 < split.size(); ++k) deblock_luma_rows(state, index, split[k], split[k + 1]);
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), state.plane_y))
          << "index " << index << ", " << split.size() - 1 << " pieces";
    }
  }
}

}  // namespace
}  // namespace rux
