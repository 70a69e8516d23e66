// The tools' image input and output: every PNG layout, JPEG grey, colour and
// progressive, EXIF orientations, ICC conversion, 16-bit PGM/PPM, Y4M, the
// refusals of damaged and oversized files, the comparison figures, and the
// temporary-file output. Everything goes through load_image, the entry
// point the tools use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/png_io.h"
#include "app/tool_common.h"
#include "app/tool_input.h"
#include "app/tool_metrics.h"
#include "app/tool_pnm.h"
#include "app/y4m_io.h"
#include "tests/support/tool_fixtures.h"

namespace {

using namespace rux;
using rux_test::JpegSpec;
using rux_test::PngSpec;

// Passes the string's bytes with an explicit size, so files holding zero bytes arrive whole.
// notes_out is assigned, not appended to, so a test can reuse one vector and see only the last
// load's notes. When load_image throws, notes_out keeps its old content.
CodecImage load(const std::string& file, std::vector<std::string>* notes_out = nullptr,
                const InputPolicy& policy = InputPolicy{}) {
  std::vector<std::string> notes;
  CodecImage image = load_image(reinterpret_cast<const uint8_t*>(file.data()), file.size(), policy, notes);
  if (notes_out != nullptr) *notes_out = notes;
  return image;
}

// Only ToolError is turned into text; an exception of another type escapes and fails the test. A
// file that loads gives "(no error)", which contains none of the message parts searched for and
// shows up plainly in the failure output.
std::string load_error(const std::string& file, const InputPolicy& policy = InputPolicy{}) {
  try {
    load(file, nullptr, policy);
  } catch (const ToolError& e) {
    return e.what();
  }
  return "(no error)";
}

// Substring match, so a test pins down just the telling word of a note and not its full wording.
// With no notes the answer is false.
bool has_note(const std::vector<std::string>& notes, const std::string& part) {
  for (const std::string& n : notes)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// Composited at the file's depth, then (16 bits) rounded to 8.
uint8_t over_white(uint32_t value, uint32_t alpha, uint32_t max) {
  // White is max at the file's depth, so the uncovered share (max - alpha) adds full white. At 8
  // bits, value 200 with alpha 128 gives (200 * 128 + 255 * 127) / 255 = 227.4, rounded to 227.
  // With alpha equal to max the value comes back unchanged.
  const double v = std::round((double(value) * alpha + double(max) * (max - alpha)) / max);
  // 65535 / 255 is exactly 257, so 16-bit 65535 becomes 255 and 32896 becomes 128. Rounding twice,
  // first at 16 bits and then here, is part of the expected result.
  return uint8_t(std::lround(max == 255 ? v : v / 257.0));
}

// ---- PNG ----------------------------------------------------------------

struct PngCase {
  // Also becomes the suffix of the generated test name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  int colour_type;
  // Bits per sample, or per palette index for palette images.
  int bit_depth;
  bool interlaced;
};

class PngLayouts : public ::testing::TestWithParam<PngCase> {};

// Each layout is read to the 8-bit pixels the codec takes: grey stays one
// channel, transparency is composited onto white, 16 bits are rounded.
TEST_P(PngLayouts, ReadToCodecPixels) {
  const PngCase& c = GetParam();
  // Odd sizes on purpose of coverage: 13 pixels at 1, 2 or 4 bits take 13, 26 or 52 bits, so each
  // packed row ends inside a byte, and the interlace passes have uneven sizes.
  const uint32_t w = 13, h = 7;
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.colour_type = c.colour_type;
  spec.bit_depth = c.bit_depth;
  spec.interlaced = c.interlaced;
  const bool palette = c.colour_type == PNG_COLOR_TYPE_PALETTE;
  // The palette type also has the colour bit set, so it counts as not grey here and its output is
  // expected to have three channels.
  const bool grey = (c.colour_type & PNG_COLOR_MASK_COLOR) == 0;
  // Samples per pixel in the file, not in the result: one index for a palette image, otherwise one
  // or three plus one for alpha. Grey with alpha gives 2 and RGBA gives 4.
  const int channels = palette ? 1 : (grey ? 1 : 3) + ((c.colour_type & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
  // Largest sample at this depth: 1 for 1 bit, 15 for 4 bits, 65535 for 16 bits.
  const uint32_t max = (1u << c.bit_depth) - 1;
  if (palette) {
    // The three components run at different rates, one of them downwards, so swapped channels or a
    // wrong index change the pixel.
    for (int i = 0; i < 16; ++i) spec.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)});
    // Entry 3 is fully transparent and must come out white, entry 5 is about half covered, and the
    // rest are opaque. Entry 5 has red 80, so its expected red is (80 * 128 + 255 * 127) / 255,
    // rounded to 167.
    for (int i = 0; i < 16; ++i) spec.trns.push_back(uint8_t(i == 3 ? 0 : i == 5 ? 128 : 255));
  }
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k) {
        // Palette indexes stay below 16 because the palette has 16 entries even at 8 bits. Other
        // samples are spread by unrelated multipliers and wrapped to the depth; at 1 bit this is a
        // checkerboard, since all the multipliers are odd, and at 16 bits both bytes of a sample
        // vary.
        const uint32_t v = palette ? (x + 3 * y) % 16 : (x * 977 + y * 4111 + uint32_t(k) * 20011) % (max + 1);
        samples.push_back(uint16_t(v));
      }
  std::vector<std::string> notes;
  const CodecImage image = load(rux_test::make_png(spec, samples), &notes);
  // The sizes and channel count are asserted, not just expected, because the loop below indexes
  // the pixels with them.
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  ASSERT_EQ(image.channels, grey && !palette ? 1 : 3);
  for (uint32_t p = 0; p < w * h; ++p) {
    for (int k = 0; k < image.channels; ++k) {
      uint8_t expected;
      if (palette) {
        // For a palette image the sample is an index, and it selects both the colour and the alpha
        // in trns.
        const uint16_t i = samples[p];
        const uint8_t rgb[3] = {spec.palette[i].red, spec.palette[i].green, spec.palette[i].blue};
        expected = over_white(rgb[k], spec.trns[i], 255);
      } else {
        const bool alpha = channels == 2 || channels == 4;
        // Samples are interleaved. A grey pixel has its single value at offset 0, followed by
        // alpha when there is one.
        const uint32_t value = samples[p * size_t(channels) + size_t(grey ? 0 : k)];
        // Alpha is the last sample of a pixel. Without alpha the value max stands for opaque, so
        // over_white then only reduces the depth.
        const uint32_t a = alpha ? samples[p * size_t(channels) + size_t(channels - 1)] : max;
        if (c.bit_depth < 8) {
          // The division is exact because 255 is a multiple of 1, 3 and 15: the 4-bit value 7
          // becomes 7 * 17 = 119, which is its bit pattern written twice.
          expected = uint8_t(value * 255 / max);  // libpng replicates the bits
        } else {
          expected = over_white(value, a, max);
        }
      }
      ASSERT_EQ(image.pixels[p * size_t(image.channels) + size_t(k)], expected)
          << c.name << " pixel " << p << " channel " << k;
    }
  }
  // Both notes are checked in both directions: they must appear when the conversion took place and
  // be absent when it did not. Every palette case here carries transparency, so palette alone is
  // enough for the second one.
  EXPECT_EQ(has_note(notes, "16-bit"), c.bit_depth == 16) << c.name;
  EXPECT_EQ(has_note(notes, "transparency"), palette || (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0) << c.name;
}

// The last argument builds each test's suffix from the case name, so a failure names the layout
// and not just an index. Interlacing is mixed into grey, grey with alpha, RGB and palette cases.
INSTANTIATE_TEST_SUITE_P(
    AllColourTypes, PngLayouts,
    ::testing::Values(
        PngCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false}, PngCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
        PngCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, true}, PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
        PngCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false}, PngCase{"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        PngCase{"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true}, PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
        PngCase{"rgb8_interlaced", PNG_COLOR_TYPE_RGB, 8, true}, PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
        PngCase{"rgba8", PNG_COLOR_TYPE_RGBA, 8, false}, PngCase{"rgba16", PNG_COLOR_TYPE_RGBA, 16, false},
        PngCase{"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, false},
        PngCase{"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, true}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// One channel cannot hold a red background, so the result has to widen to three. The opaque pixel
// keeps 100 in all of them, and the fully transparent one becomes exactly the background, 255, 0,
// 0.
TEST(PngInput, GreyWithAlphaOnAColouredBackgroundBecomesColour) {
  PngSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  InputPolicy policy;
  // Writes the colour into the policy. It is asserted because a failed parse would leave the rest
  // of the test checking some other background.
  ASSERT_TRUE(parse_background("#ff0000", policy.background));
  const CodecImage image = load(rux_test::make_png(spec, {100, 255, 100, 0}), nullptr, policy);
  ASSERT_EQ(image.channels, 3);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{100, 100, 100, 255, 0, 0}));
}

// The two inputs differ by one step in one sample, 200 against 201, and that is enough to keep
// three channels: there is no tolerance for nearly neutral pixels. The last check shows that
// neutral pixels alone do not trigger the reduction without the policy flag.
TEST(PngInput, AutoGreyOnlyWhenEveryPixelIsNeutral) {
  InputPolicy policy;
  policy.auto_grey = true;
  const CodecImage neutral = load(rux_test::make_png8(2, 1, 3, {7, 7, 7, 200, 200, 200}), nullptr, policy);
  EXPECT_EQ(neutral.channels, 1);
  EXPECT_EQ(neutral.pixels, (std::vector<uint8_t>{7, 200}));
  const CodecImage tinted = load(rux_test::make_png8(2, 1, 3, {7, 7, 7, 200, 200, 201}), nullptr, policy);
  EXPECT_EQ(tinted.channels, 3);
  EXPECT_EQ(load(rux_test::make_png8(2, 1, 3, {7, 7, 7, 200, 200, 200})).channels, 3);  // not asked for
}

// ---- orientation ------------------------------------------------------

// A 3x2 image "abc/def" in every EXIF orientation, as the viewer should see it.
TEST(Orientation, EveryExifOrientation) {
  // Width and height are those expected after turning; rows holds the expected pixels row by row,
  // one letter each.
  struct Case {
    int orientation;
    uint32_t width, height;
    const char* rows;
  };
  // Orientations 1 to 4 keep the 3x2 shape, and 5 to 8 swap the sides. For 6 the left column, read
  // from the bottom up, becomes the first row: "da", then "eb", then "fc".
  const Case cases[] = {{1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
                        {5, 2, 3, "adbecf"}, {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"}};
  const std::vector<uint8_t> source = {'a', 'b', 'c', 'd', 'e', 'f'};
  for (const Case& c : cases) {
    // apply_orientation updates both sizes through references, so they must be set afresh for each
    // case.
    uint32_t w = 3, h = 2;
    const std::vector<uint8_t> out = apply_orientation(source, w, h, 1, c.orientation);
    EXPECT_EQ(w, c.width) << c.orientation;
    EXPECT_EQ(h, c.height) << c.orientation;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.rows) << "orientation " << c.orientation;
  }
}

TEST(Orientation, AppliedFromJpegAndPngExif) {
  // 16x8 halves: left dark, right light. Orientation 6 (turn clockwise)
  // puts the dark half on top.
  const uint32_t w = 16, h = 8;
  std::vector<uint8_t> grey(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) grey[y * w + x] = x < w / 2 ? 20 : 230;
  // Full quality, and an edge at x = 8 that falls on the border between two 8x8 JPEG blocks. Each
  // block is therefore flat, which keeps the result within the tolerance of 4 used below.
  JpegSpec js;
  js.width = w;
  js.height = h;
  js.components = 1;
  js.quality = 100;
  js.orientation = 6;
  PngSpec ps;
  ps.width = w;
  ps.height = h;
  ps.colour_type = PNG_COLOR_TYPE_GRAY;
  ps.exif = rux_test::exif_block(6);
  // The same pixels and orientation go through both containers, so the EXIF path of each reader
  // has to give the same turned picture.
  for (const std::string& file :
       {rux_test::make_jpeg(js, grey), rux_test::make_png(ps, std::vector<uint16_t>(grey.begin(), grey.end()))}) {
    std::vector<std::string> notes;
    const CodecImage image = load(file, &notes);
    // The sides are swapped: the result is 8 wide and 16 high, so from here on a row is h samples
    // long.
    ASSERT_EQ(image.width, h);
    ASSERT_EQ(image.height, w);
    // Output row 1 comes from source column 1, in the dark half, and row 14 from column 14, in the
    // light half. A turn the other way would exchange the two values.
    EXPECT_NEAR(image.pixels[1 * h + 4], 20, 4);    // top half
    EXPECT_NEAR(image.pixels[14 * h + 4], 230, 4);  // bottom half
    EXPECT_TRUE(has_note(notes, "orientation 6"));
  }
}

// ---- JPEG ---------------------------------------------------------------

TEST(JpegInput, GreyColourAndProgressiveReadCloseToTheirPixels) {
  const uint32_t w = 40, h = 24;
  // All four combinations of channel count and scan type share one tolerance.
  for (const int components : {1, 3})
    for (const bool progressive : {false, true}) {
      JpegSpec spec;
      spec.width = w;
      spec.height = h;
      spec.components = components;
      spec.progressive = progressive;
      spec.quality = 100;
      std::vector<uint8_t> pixels;  // smooth, so that chroma subsampling loses little
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (int k = 0; k < components; ++k) pixels.push_back(uint8_t(40 + x * 3 + y * (2 + k) + 30 * k));
      const CodecImage image = load(rux_test::make_jpeg(spec, pixels));
      ASSERT_EQ(image.channels, components);
      // Must hold before the loop below, which indexes both vectors with the same i.
      ASSERT_EQ(image.pixels.size(), pixels.size());
      double error = 0;
      for (size_t i = 0; i < pixels.size(); ++i) error += std::abs(int(pixels[i]) - int(image.pixels[i]));
      // JPEG is lossy, so the mean absolute difference over all samples is bounded instead of
      // comparing for equality.
      EXPECT_LT(error / double(pixels.size()), 3.0) << components << " progressive " << progressive;
    }
}

// Four components make the file CMYK; 8 * 8 * 4 gives the 256 samples. The message has to name the
// reason, so a general decoding failure would not pass.
TEST(JpegInput, CmykIsRefusedWithAMessage) {
  JpegSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.components = 4;
  EXPECT_NE(load_error(rux_test::make_jpeg(spec, std::vector<uint8_t>(256, 90))).find("CMYK"), std::string::npos);
}

// ---- ICC ----------------------------------------------------------------

TEST(IccInput, DisplayP3IsConvertedToSrgbUnlessIgnored) {
  PngSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.icc = rux_test::display_p3_profile();
  // Two pixels: a neutral grey, which the conversion should leave alone, and a red, which it
  // should change.
  const std::string file = rux_test::make_png(spec, {128, 128, 128, 200, 60, 60});
  std::vector<std::string> notes;
  const CodecImage converted = load(file, &notes);
  // Grey stays grey (same white point and tone curve); a P3 red is more
  // saturated than the same numbers in sRGB.
  EXPECT_NEAR(converted.pixels[0], 128, 1);
  EXPECT_NEAR(converted.pixels[1], 128, 1);
  EXPECT_NEAR(converted.pixels[2], 128, 1);
  // Red must rise from 200 to at least 212 and green fall from 60 to below 55. Samples passed
  // through unconverted would fail both checks, so the grey pixel's unchanged values cannot hide a
  // missing conversion.
  EXPECT_GE(converted.pixels[3], 212);
  EXPECT_LT(converted.pixels[4], 55);
  EXPECT_TRUE(has_note(notes, "Display P3 (test)"));

  // With the profile dropped the samples must match the file exactly, as PNG is lossless. The
  // notes vector is reused, and load replaces its content, so "ignored" has to come from this
  // second load.
  InputPolicy ignore;
  ignore.ignore_icc = true;
  const CodecImage ignored = load(file, &notes, ignore);
  EXPECT_EQ(ignored.pixels, (std::vector<uint8_t>{128, 128, 128, 200, 60, 60}));
  EXPECT_TRUE(has_note(notes, "ignored"));
}

// ---- PGM/PPM and Y4M --------------------------------------------------

TEST(PnmInput, SixteenBitAndOddMaxvalsAreScaled) {
  // The length 6 is needed because the samples begin with zero bytes, where a plain C string would
  // end. Samples are big-endian: 0, 0x8080 and 65535, which divided by 257 give 0, 128 and 255.
  const std::string p16 = std::string("P5\n3 1\n65535\n") + std::string("\x00\x00\x80\x80\xff\xff", 6);
  std::vector<std::string> notes;
  EXPECT_EQ(load(p16, &notes).pixels, (std::vector<uint8_t>{0, 128, 255}));
  EXPECT_TRUE(has_note(notes, "16-bit"));
  // A maxval of 15 scales by 255 / 15 = 17, so 7 becomes 119. The header is 10 bytes and the
  // samples 3, hence the length 13; its fields are separated by spaces here and by line ends
  // above.
  EXPECT_EQ(load(std::string("P5 3 1 15\n\x00\x07\x0f", 13)).pixels, (std::vector<uint8_t>{0, 119, 255}));
  // A comment line between the header fields has to be skipped. There are no zero bytes, so no
  // explicit length is needed.
  const std::string ppm = "P6\n# comment\n1 1\n255\n\x01\x02\x03";
  const CodecImage colour = load(ppm);
  EXPECT_EQ(colour.channels, 3);
  EXPECT_EQ(colour.pixels, (std::vector<uint8_t>{1, 2, 3}));
}

// Odd sizes make the chroma planes round up: 5x3 luma needs 3x2 chroma, so the planes hold 15, 6
// and 6 samples. Cb runs from 100 upwards and Cr from 200 downwards, so exchanged planes would be
// noticed.
TEST(Y4mInput, FirstFrameRoundTripsThroughTheWriter) {
  Yuv420Image yuv;
  yuv.width = 5;
  yuv.height = 3;
  for (int i = 0; i < 15; ++i) yuv.y.push_back(uint8_t(i * 10));
  for (int i = 0; i < 6; ++i) {
    yuv.cb.push_back(uint8_t(100 + i));
    yuv.cr.push_back(uint8_t(200 - i));
  }
  const std::vector<uint8_t> bytes = write_y4m(yuv);
  std::string file(bytes.begin(), bytes.end());
  std::vector<std::string> notes;
  // Adds a second complete frame of 15 + 6 + 6 = 27 bytes. The planes must still be those of the
  // first frame, and a note must say that only that one was used.
  CodecImage image = load(file + "FRAME\n" + std::string(27, 'x'), &notes);
  ASSERT_TRUE(image.is_yuv420);
  EXPECT_EQ(image.yuv.y, yuv.y);
  EXPECT_EQ(image.yuv.cb, yuv.cb);
  EXPECT_EQ(image.yuv.cr, yuv.cr);
  EXPECT_TRUE(has_note(notes, "first frame"));
  // The frame has its full 4 * 4 * 3 = 48 bytes, so the refusal can only be about the chroma
  // format and not about missing data.
  EXPECT_NE(load_error("YUV4MPEG2 W4 H4 C444\nFRAME\n" + std::string(48, 'x')).find("C444"), std::string::npos);
}

// ---- bad input ----------------------------------------------------------

TEST(BadInput, DamagedAndOversizedFilesAreRefusedWithMessages) {
  const std::vector<uint8_t> pixels = rux_test::test_pixels(32, 32, 3);
  const std::string png = rux_test::make_png8(32, 32, 3, pixels);
  JpegSpec js;
  js.width = 32;
  js.height = 32;
  const std::string jpeg = rux_test::make_jpeg(js, pixels);
  js.progressive = true;
  const std::string progressive = rux_test::make_jpeg(js, pixels);
  // The file is a std::string because some cases contain zero bytes; message_part is the text that
  // the error has to contain.
  struct Case {
    const char* name;
    std::string file;
    const char* message_part;
  };
  // The PNG cuts hit different stages: 20 bytes end inside the IHDR chunk, after the width, and
  // dropping 12 bytes removes just the IEND chunk, so a file with all its pixels is still refused.
  // The PGM needs 16 samples and has 2; the Y4M frame needs 24 bytes and has 3. The WebP case
  // gives its length because of the zero bytes in it.
  const Case cases[] = {
      {"png cut in its header", png.substr(0, 20), "PNG"},
      {"png cut in its pixels", png.substr(0, png.size() / 2), "PNG"},
      {"png without its end", png.substr(0, png.size() - 12), "PNG"},
      {"jpeg cut in its header", jpeg.substr(0, 100), "JPEG"},
      {"jpeg cut in its pixels", jpeg.substr(0, jpeg.size() / 2), "JPEG"},
      {"progressive jpeg cut", progressive.substr(0, progressive.size() / 2), "JPEG"},
      {"png claiming 100000x100000", rux_test::png_claiming(100000, 100000), "65535"},
      {"png claiming 0 rows", rux_test::png_claiming(10, 0), "PNG"},
      {"pgm cut short", "P5 4 4 255\n\x01\x02", "cut short"},
      {"pgm sample above maxval", "P5 2 1 100\n\x05\xff", "maxval"},
      {"ascii pgm", "P2 1 1 255 7", "binary"},
      {"text", "hello, world\n", "not a PNG, JPEG"},
      {"empty", "", "empty"},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP"},
      {"y4m cut short", "YUV4MPEG2 W4 H4\nFRAME\nabc", "cut short"},
  };
  // The second call to load_error is evaluated only when the check fails, to show the message that
  // was really given.
  for (const Case& c : cases)
    EXPECT_NE(load_error(c.file).find(c.message_part), std::string::npos) << c.name << ": " << load_error(c.file);
}

TEST(BadInput, PixelAndMemoryLimitsAreCheckedFromTheHeader) {
  InputPolicy policy;
  // The image is complete and valid, and its 40 * 40 = 1600 pixels exceed the limit, so nothing
  // else can be the cause of the refusal.
  policy.limits.max_pixels = 1000;
  const std::string png = rux_test::make_png8(40, 40, 1, std::vector<uint8_t>(1600, 9));
  EXPECT_NE(load_error(png, policy).find("limit of 1000 pixels"), std::string::npos);
  InputPolicy small_memory;
  // One mebibyte. The claimed sides of 60000 stay below the 65535 that the size refusal names, so
  // the message has to be the one about memory.
  small_memory.limits.max_bytes = 1 << 20;
  EXPECT_NE(load_error(rux_test::png_claiming(60000, 60000), small_memory).find("memory"), std::string::npos);
}

// ---- comparison figures ---------------------------------------------------

TEST(Metrics, EqualImagesAndAKnownError) {
  // Comparing an image with itself gives a squared error of zero, hence an infinite PSNR, and an
  // SSIM of exactly 1.
  ComparedImage a{16, 16, 3, rux_test::test_pixels(16, 16, 3)};
  Comparison same = compare_images(a, a);
  EXPECT_TRUE(std::isinf(same.psnr_y));
  EXPECT_TRUE(std::isinf(same.psnr_rgb));
  EXPECT_DOUBLE_EQ(same.ssim_y, 1.0);
  EXPECT_EQ(same.max_difference, 0);
  ComparedImage b = a;
  // Flips the lowest bit of every odd-numbered sample, a difference of exactly 1 in either
  // direction.
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = uint8_t(i % 2 ? b.pixels[i] ^ 1 : b.pixels[i]);
  // Replaces the flip on sample 5 with a difference of 40 measured from the original. The
  // direction depends on the value so that the result stays within 0 to 255 and does not wrap.
  b.pixels[5] = uint8_t(a.pixels[5] > 128 ? a.pixels[5] - 40 : a.pixels[5] + 40);
  const Comparison c = compare_images(a, b);
  double sum = 0;
  // The expected figure is worked out independently of compare_images. Of 768 samples, 383 differ
  // by 1 and one by 40, so the sum is 383 + 1600 = 1983 and the PSNR about 44.0 dB.
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::pow(double(a.pixels[i]) - double(b.pixels[i]), 2);
  EXPECT_NEAR(c.psnr_rgb, 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / sum), 1e-9);
  EXPECT_EQ(c.max_difference, 40);
  EXPECT_LT(c.ssim_y, 1.0);
  EXPECT_GT(c.ssim_y, 0.9);
  // A grey image equals the colour image with R = G = B.
  ComparedImage grey{4, 1, 1, {0, 50, 100, 250}};
  // The channel counts differ here, which compare_images has to accept.
  ComparedImage colour{4, 1, 3, {0, 0, 0, 50, 50, 50, 100, 100, 100, 250, 250, 250}};
  EXPECT_TRUE(std::isinf(compare_images(grey, colour).psnr_rgb));
}

// ---- output files ---------------------------------------------------------

class OutputFiles : public ::testing::Test {
 protected:
  // The process id in the name keeps test programs running at the same time apart. Tests in one
  // process reuse the same path, so TearDown has to remove it for the exact counts from entries()
  // to hold.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("rux-tool-io-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Counts direct entries only, with subfolders and links as one each, so a forgotten temporary
  // file raises the number.
  size_t entries() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }
  std::filesystem::path dir_;
};

TEST_F(OutputFiles, ReplacedWholeOrNotAtAll) {
  const std::string target = (dir_ / "out.bin").string();
  write_output_file(target, std::vector<uint8_t>{'o', 'l', 'd'});
  // The size afterwards must be 100000; appending to the old content would give 100003.
  write_output_file(target, std::vector<uint8_t>(100000, 'n'));
  EXPECT_EQ(std::filesystem::file_size(target), 100000u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
  // A target that is a directory, or in a directory that does not exist.
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_THROW(write_output_file((dir_ / "sub").string(), std::vector<uint8_t>{1}), ToolError);
  EXPECT_THROW(write_output_file((dir_ / "none" / "x").string(), std::vector<uint8_t>{1}), ToolError);
  // Just out.bin and sub: the two failed writes must not leave a temporary file behind either.
  EXPECT_EQ(entries(), 2u);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // A new output file should have the permissions an ordinary create would give, for example 0644
  // with a umask of 022, and not the tighter ones usual for temporary files.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

// Renaming a temporary file over the target would replace a device node or a symbolic link itself.
// The checks look at what the name is after writing: still a character device, and still a link
// whose target received the three bytes.
TEST_F(OutputFiles, DevicesAreWrittenInPlaceAndLinksKept) {
  write_output_file("/dev/null", std::vector<uint8_t>(1000, 7));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  const std::filesystem::path real = dir_ / "real.bin", link = dir_ / "link.bin";
  write_output_file(real.string(), std::vector<uint8_t>{1});
  std::filesystem::create_symlink(real, link);
  write_output_file(link.string(), std::vector<uint8_t>{1, 2, 3});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::file_size(real), 3u);
  EXPECT_EQ(entries(), 2u);
}

// A hard link gives one file two unrelated names, so comparing the paths as text would miss it. An
// output that does not exist yet and "-" must both pass.
TEST_F(OutputFiles, TheSameFileIsRecognisedThroughALink) {
  const std::string a = (dir_ / "a.png").string(), b = (dir_ / "b.png").string();
  write_output_file(a, std::vector<uint8_t>{1, 2, 3});
  std::filesystem::create_hard_link(a, b);
  EXPECT_THROW(check_not_same_file(a, b), ToolError);
  EXPECT_NO_THROW(check_not_same_file(a, (dir_ / "c.png").string()));
  EXPECT_NO_THROW(check_not_same_file(a, "-"));
}

TEST(Options, StrictIntegersAndForms) {
  EXPECT_EQ(parse_integer_option("-q", "75", 0, 100), 75);
  // In turn: nothing, a sign alone, trailing text, above the range, below it, an exponent, a
  // leading space, and a number too large for 64 bits. The value must be refused, not clamped or
  // cut.
  for (const char* bad : {"", "-", "7x", "101", "-1", "1e2", " 5", "99999999999999999999"})
    EXPECT_THROW(parse_integer_option("-q", bad, 0, 100), ToolUsageError) << bad;
  // Covers a value joined with "=", a value in the next argument, a lone "-" as a file name, and
  // "--", after which even "--odd" is a file name.
  const char* argv[] = {"tool", "--quality=9", "-j", "2", "in", "-", "--", "--odd"};
  ArgumentReader args(8, const_cast<char**>(argv));
  std::string option;
  ASSERT_TRUE(args.next(option));
  EXPECT_EQ(option, "--quality");
  EXPECT_EQ(args.value(), "9");
  ASSERT_TRUE(args.next(option));
  EXPECT_EQ(option, "-j");
  EXPECT_EQ(args.value(), "2");
  // The positional arguments are compared only after next() has returned false, when the whole
  // command line has been read. The "--" itself is not among them.
  EXPECT_FALSE(args.next(option));
  EXPECT_EQ(args.positional(), (std::vector<std::string>{"in", "-", "--odd"}));
}

}  // namespace
