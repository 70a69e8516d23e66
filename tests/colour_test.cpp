// Colour conversion: the fixed-point forward transform at full and
// subsampled resolution, and the inverse with the chroma upsampling rule.
#include "lib/colour.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reference/colour_reference.h"

namespace rux {
namespace {

struct Pixel {
  uint8_t r, g, b;
};
struct Ycc {
  int y, cb, cr;
};

Ycc forward(Pixel p) {
  const uint8_t rgb[3] = {p.r, p.g, p.b};
  uint8_t image[3];
  rgb_to_ycbcr_full(rgb, image, 1, 1);
  return {image[0], image[1], image[2]};
}

// Converts one decoded pixel back through a 16x16 plane buffer.
std::array<int, 3> inverse(Ycc c) {
  std::vector<uint8_t> planes(3 * 256);
  planes[0] = uint8_t(c.y);
  planes[256] = uint8_t(c.cb);
  planes[512] = uint8_t(c.cr);
  uint8_t rgb[3];
  ycbcr_to_rgb_full(planes.data(), rgb, 16, 16, 1, 1);
  return {rgb[0], rgb[1], rgb[2]};
}

struct ColourCase {
  Pixel in;
  Ycc ycc;
  std::array<int, 3> back;
};

class ColourRoundTrip : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourRoundTrip, ForwardAndBack) {
  const ColourCase& c = GetParam();
  const Ycc got = forward(c.in);
  EXPECT_EQ(got.y, c.ycc.y);
  EXPECT_EQ(got.cb, c.ycc.cb);
  EXPECT_EQ(got.cr, c.ycc.cr);
  EXPECT_EQ(inverse(got), c.back);
}

INSTANTIATE_TEST_SUITE_P(Examples, ColourRoundTrip,
                         ::testing::Values(ColourCase{{255, 255, 255}, {255, 128, 128}, {255, 255, 255}},
                                           ColourCase{{0, 0, 0}, {0, 128, 128}, {0, 0, 0}},
                                           ColourCase{{0, 0, 255}, {29, 255, 107}, {0, 0, 254}},
                                           ColourCase{{255, 0, 0}, {76, 85, 255}, {254, 0, 0}}));

TEST(Colour, InverseClampsInsteadOfWrapping) {
  // R = 255 + 178 and B = 255 + 226 saturate; G = 255 - 134.
  EXPECT_EQ(inverse({255, 255, 255}), (std::array<int, 3>{255, 121, 255}));
  // R = 0 - 179 and B = 0 - 227 stop at 0; G = 0 + 135.
  EXPECT_EQ(inverse({0, 0, 0}), (std::array<int, 3>{0, 135, 0}));
}

TEST(Colour, TablesHoldTheFixedPointCoefficients) {
  const ColourTables& t = build_colour_tables();
  EXPECT_EQ(t.y_from_b[0], 32768);
  EXPECT_EQ(t.chroma_half[255], 32768 * 255 + 8388608);
  EXPECT_EQ(t.r_from_cr[0], -179);  // (-11728000) >> 16, rounded towards minus infinity
  EXPECT_EQ(t.g_from_cb[0], 2919680);
  EXPECT_EQ(t.b_from_cb[0], -227);
  EXPECT_EQ(t.clamp_table[0], 0);
  EXPECT_EQ(t.clamp_table[256 + 77], 77);
  EXPECT_EQ(t.clamp_table[767], 255);
}

// A 3x3 image: one chroma sample from a 2x2 block, one from a vertical pair,
// one from a horizontal pair and one from the corner pixel alone.
TEST(Colour, SubsamplingOddSizes) {
  // Pure colours chosen so that the averages are easy to follow.
  const Pixel white{255, 255, 255}, blue{0, 0, 255}, red{255, 0, 0};
  const Pixel pixels[9] = {white, blue, red,  //
                           blue,  blue, red,  //
                           red,   red,  blue};
  std::vector<uint8_t> rgb;
  for (const Pixel& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
  std::vector<uint8_t> image(9 + 8, 0xee);
  rgb_to_ycbcr_subsampled(rgb.data(), image.data(), 3, 3);

  EXPECT_EQ(image[0], 255);
  EXPECT_EQ(image[1], 29);
  EXPECT_EQ(image[2], 76);
  // Cb terms (16.16 with offset): white 8388608+... computed from the
  // coefficients; the four sums are rounded with 131071 >> 18, 65535 >> 17
  // and 32767 >> 16.
  const auto cb = [](Pixel p) { return -11059 * p.r - 21709 * p.g + 32768 * p.b + 8388608; };
  const auto cr = [](Pixel p) { return 32768 * p.r - 27439 * p.g - 5329 * p.b + 8388608; };
  const uint8_t* cb_plane = image.data() + 9;
  const uint8_t* cr_plane = cb_plane + 4;
  EXPECT_EQ(cb_plane[0], (cb(white) + 3 * cb(blue) + 131071) >> 18);
  EXPECT_EQ(cb_plane[1], (2 * cb(red) + 65535) >> 17);
  EXPECT_EQ(cb_plane[2], (2 * cb(red) + 65535) >> 17);
  EXPECT_EQ(cb_plane[3], (cb(blue) + 32767) >> 16);
  EXPECT_EQ(cr_plane[0], (cr(white) + 3 * cr(blue) + 131071) >> 18);
  EXPECT_EQ(cr_plane[3], (cr(blue) + 32767) >> 16);
  EXPECT_EQ(cr_plane[3], 107);
}

// Upsampling of one row pair of a chroma plane (stride luma_width / 2).
std::vector<int> upsampled_row(const std::vector<uint8_t>& chroma_rows, int luma_width, int width, int height,
                               int row) {
  std::vector<uint8_t> out(size_t(luma_width) * 16, 0);
  upsample_chroma_plane(chroma_rows.data(), out.data(), luma_width, width, height);
  return std::vector<int>(out.begin() + row * luma_width, out.begin() + row * luma_width + luma_width);
}

TEST(Colour, UpsamplingWidthFive) {
  // Two chroma rows, three columns used; height 4 gives H2 = 4.
  std::vector<uint8_t> plane(8 * 2, 0);
  const uint8_t top[3] = {10, 50, 200}, bottom[3] = {30, 90, 0};
  for (int m = 0; m < 3; ++m) {
    plane[m] = top[m];
    plane[8 + m] = bottom[m];
  }
  // Row 1 (odd): near row 0, far row 1: v = 3 top + bottom.
  const int v[3] = {3 * 10 + 30, 3 * 50 + 90, 3 * 200 + 0};
  const std::vector<int> row = upsampled_row(plane, 16, 5, 4, 1);
  EXPECT_EQ(row[0], (4 * v[0] + 8) >> 4);
  EXPECT_EQ(row[1], (3 * v[0] + v[1] + 7) >> 4);
  EXPECT_EQ(row[2], (v[0] + 3 * v[1] + 8) >> 4);
  EXPECT_EQ(row[3], (3 * v[1] + v[2] + 7) >> 4);
  EXPECT_EQ(row[4], (v[1] + 3 * v[2] + 8) >> 4);
  EXPECT_EQ(row[5], (4 * v[2] + 7) >> 4);
  EXPECT_EQ(row[6], 0);  // nothing is written past W2
  // Row 0 and the last row use their own chroma row alone.
  EXPECT_EQ(upsampled_row(plane, 16, 5, 4, 0)[0], (16 * 10 + 8) >> 4);
  EXPECT_EQ(upsampled_row(plane, 16, 5, 4, 3)[5], (16 * 0 + 7) >> 4);
  // Row 2 (even): near row 1, far row 0.
  EXPECT_EQ(upsampled_row(plane, 16, 5, 4, 2)[0], (4 * (3 * 30 + 10) + 8) >> 4);
}

TEST(Colour, UpsamplingSingleChromaColumn) {
  for (int width : {1, 2}) {
    std::vector<uint8_t> plane(8 * 2, 0);
    plane[0] = 100;
    plane[8] = 20;
    std::vector<uint8_t> out(16 * 16, 0xaa);
    upsample_chroma_plane(plane.data(), out.data(), 16, width, 3);
    const int v1 = 3 * 100 + 20;  // row 1: near 0, far 1
    EXPECT_EQ(out[16 + 0], (4 * v1 + 8) >> 4) << width;
    EXPECT_EQ(out[16 + 1], (4 * v1 + 7) >> 4) << width;
    EXPECT_EQ(out[16 + 2], 0xaa) << "row stays within its stride";
    EXPECT_EQ(out[0], (16 * 100 + 8) >> 4);
    EXPECT_EQ(out[3 * 16 + 1], (16 * 20 + 7) >> 4);
    EXPECT_EQ(out[4 * 16], 0xaa) << "only H2 rows are written";
  }
}

TEST(Colour, SubsampledRoundTripOfFlatColour) {
  // A 5x3 image of one colour survives subsampling and upsampling exactly
  // as its full-resolution conversion does.
  const int w = 5, h = 3;
  std::vector<uint8_t> rgb;
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  std::vector<uint8_t> image(w * h + 2 * 3 * 2);
  rgb_to_ycbcr_subsampled(rgb.data(), image.data(), w, h);
  std::vector<uint8_t> planes(3 * 256, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) planes[y * 16 + x] = image[y * w + x];
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      planes[256 + y * 8 + x] = image[w * h + y * 3 + x];
      planes[512 + y * 8 + x] = image[w * h + 6 + y * 3 + x];
    }
  std::vector<uint8_t> back(3 * 256);
  ycbcr_to_rgb_subsampled(planes.data(), back.data(), 16, 16, w, h);
  const Ycc c = forward({200, 40, 90});
  const std::array<int, 3> expected = inverse(c);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(back[3 * i], expected[0]);
    EXPECT_EQ(back[3 * i + 1], expected[1]);
    EXPECT_EQ(back[3 * i + 2], expected[2]);
  }
}

// "" when equal, else the first position where they differ.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i])
      return "at " + std::to_string(i) + ": " + std::to_string(got[i]) + ", plain form " + std::to_string(want[i]);
  }
  return "";
}

// The vectorised kernels against their plain forms: random samples, and
// samples at 0 and 255 (where the terms reach the clamps, and the tents their
// largest sums), at widths around the vector and block sizes.
TEST(Colour, KernelsMatchThePlainForms) {
  std::mt19937 rng(14);
  for (int kind = 0; kind < 4; ++kind) {
    for (int32_t width : {1, 2, 3, 15, 16, 17, 63, 64, 65, 200, 513}) {
      const auto sample = [&] { return uint8_t(kind == 0 ? rng() : kind == 1 ? 0 : kind == 2 ? 255 : (rng() & 1) * 255); };
      const size_t count = static_cast<size_t>(width);
      std::vector<uint8_t> y(count), cb(count), cr(count);
      for (size_t i = 0; i < y.size(); ++i) y[i] = sample(), cb[i] = sample(), cr[i] = sample();
      std::vector<uint8_t> got(3 * size_t(width) + 1, 0x5a), want(3 * size_t(width) + 1, 0x5a);
      ycbcr_row_to_rgb(y.data(), cb.data(), cr.data(), got.data(), width);
      reference::ycbcr_row_to_rgb(y.data(), cb.data(), cr.data(), want.data(), width);
      ASSERT_EQ(first_difference(got, want), "") << "RGB, width " << width << ", kind " << kind;

      const int32_t columns = (width + 1) / 2, h2 = 6;
      const size_t stride = size_t(columns) + 3;
      std::vector<uint8_t> plane(stride * 3);
      for (uint8_t& p : plane) p = sample();
      std::vector<int16_t> v(static_cast<size_t>(columns));
      for (int32_t j = 0; j < h2; ++j) {
        std::vector<uint8_t> up(2 * size_t(columns) + 1, 0x5a), up_want(2 * size_t(columns) + 1, 0x5a);
        upsample_chroma_row(plane.data(), stride, j, h2, columns, v.data(), up.data());
        reference::upsample_chroma_row(plane.data(), stride, j, h2, columns, up_want.data());
        ASSERT_EQ(first_difference(up, up_want), "") << "upsampling, width " << width << ", row " << j;
      }
    }
  }
}

}  // namespace
}  // namespace rux
