// Image files and plane preparation: the programs' PGM/PPM header reader,
// raw input and checked writers; the library's source planes with their
// padding and flipped candidates, the orientation undo and the packed
// samples of a decoded image.
#include "app/image_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/messages.h"
#include "lib/colour.h"
#include "lib/decode_image.h"
#include "lib/source_planes.h"

using namespace std::string_literals;

namespace rux {
namespace {

// Puts the bytes in a temporary file, opened in binary mode, and hands it back positioned at byte
// 0, so the readers under test see exactly these bytes. The caller owns the stream and has to
// fclose it, which also deletes the file.
std::FILE* file_with(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // A stream opened for both writing and reading needs a reposition between the two; the rewind
  // also flushes what was written.
  std::rewind(f);
  return f;
}

// Reads back everything a writer put into the stream, whatever its current position. The stream is
// left open at its end, so the caller still closes it.
std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string bytes;
  // c is an int so that a 0xff byte stays distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(char(c));
  return bytes;
}

// Runs header and samples through one stream: the sample reader starts where the header reader
// stopped. The file is closed on both paths, and a failure is rethrown unchanged so that pnm_error
// can still catch it as a ProgramError.
PixelImage read_pnm(const std::string& bytes) {
  std::FILE* f = file_with(bytes);
  try {
    const PnmHeader header = read_pnm_header(f);
    PixelImage in = read_pnm_samples(f, header);
    std::fclose(f);
    return in;
  } catch (...) {
    std::fclose(f);
    throw;
  }
}

// The message of the ProgramError that reading throws, or "" when it succeeds.
std::string pnm_error(const std::string& bytes) {
  try {
    // Only the exception matters here, so the image is dropped. An exception of another type
    // passes through and fails the test.
    read_pnm(bytes);
  } catch (const ProgramError& e) {
    return e.what();
  }
  return "";
}

TEST(PnmReader, CommentBetweenMagicAndWidth) {
  const PixelImage in = read_pnm("P5\n# a comment line\n3\n2\n255\nabcdef");
  EXPECT_EQ(in.width, 3);
  EXPECT_EQ(in.height, 2);
  EXPECT_EQ(in.layout, PixelLayout::gray);
  EXPECT_EQ(std::string(in.pixels.begin(), in.pixels.end()), "abcdef");
}

TEST(PnmReader, CommentRightAfterDigitsEndsTheNumber) {
  // The 9 belongs to the comment, which runs to the line feed, so the height is 2. The tab is the
  // single separator before the six samples.
  const PixelImage in = read_pnm("P5 3#x 9\n2 255\tuvwxyz");
  EXPECT_EQ(in.width, 3);
  EXPECT_EQ(in.height, 2);
  EXPECT_EQ(std::string(in.pixels.begin(), in.pixels.end()), "uvwxyz");
}

TEST(PnmReader, OneByteAfterMaxvalThenSamples) {
  // The byte after the maxval is consumed even when it is a line feed that
  // looks like more whitespace; a sample byte of "\n" follows.
  const PixelImage in = read_pnm("P5 2 1 65535\n\n\x7f");
  // Three bytes follow the maxval: the separator, then two samples. Even with a maxval of 65535 a
  // sample is one byte, so 2x1 needs just two.
  ASSERT_EQ(in.pixels.size(), 2u);
  EXPECT_EQ(in.pixels[0], '\n');
  EXPECT_EQ(in.pixels[1], 0x7f);
}

TEST(PnmReader, PpmGivesRgbThatTheLibraryConverts) {
  // The reader hands the samples over as read; the library's conversion of
  // them gives the planes the codec starts from.
  const PixelImage sub = read_pnm("P6 1 1 255 \x00\x00\xff"s);
  EXPECT_EQ(sub.layout, PixelLayout::rgb);
  // The s suffix on the input keeps its zero bytes; as a plain C string it would end at the first
  // one and lose the samples.
  ASSERT_EQ(sub.pixels, (std::vector<uint8_t>{0, 0, 255}));
  uint8_t planes[3] = {};
  // The output is planar: one byte each of Y, Cb and Cr for a 1x1 image.
  rgb_to_ycbcr_subsampled(sub.pixels.data(), planes, 1, 1);
  EXPECT_EQ(planes[0], 29);   // Y
  EXPECT_EQ(planes[1], 255);  // Cb
  EXPECT_EQ(planes[2], 107);  // Cr
  const PixelImage full = read_pnm("P6 2 1 255 \x00\x00\xff\xff\x00\x00"s);
  ASSERT_EQ(full.pixels, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
  uint8_t full_planes[6] = {};
  rgb_to_ycbcr_full(full.pixels.data(), full_planes, 2, 1);
  // Two samples per plane, blue then red: Y 29 and 76, Cb 255 and 85, Cr 107 and 255.
  EXPECT_EQ(std::vector<int>(full_planes, full_planes + 6), (std::vector<int>{29, 76, 255, 85, 107, 255}));
}

// The input is a C string, so a case cannot contain a zero byte.
struct ErrorCase {
  const char* bytes;
  const char* message;
};

class PnmReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PnmReaderError, Refused) { EXPECT_EQ(pnm_error(GetParam().bytes), GetParam().message); }

// The magic must stand at byte 0. A number that does not fit a 32-bit int is corrupt input:
// 2147483648 is refused that way, whereas 2147483647 still parses and fails the dimension check
// instead. The last two cases are one sample byte short: 5 of 6, and 2 of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PnmReaderError,
    ::testing::Values(ErrorCase{"P3 1 1 255 0 0 0", msg_not_pnm}, ErrorCase{"Q5 1 1 255 x", msg_not_pnm},
                      ErrorCase{" P5 1 1 255 x", msg_not_pnm}, ErrorCase{"P 5 1 1 255 x", msg_not_pnm},
                      ErrorCase{"", msg_not_pnm}, ErrorCase{"P5", msg_corrupt_input},
                      ErrorCase{"P5 3 ", msg_corrupt_input}, ErrorCase{"P5 3 2 ", msg_corrupt_input},
                      ErrorCase{"P5 -3 2 255 ", msg_corrupt_input}, ErrorCase{"P5 3 x 255 ", msg_corrupt_input},
                      ErrorCase{"P5 3 2 # comment to the end", msg_corrupt_input},
                      ErrorCase{"P5 2147483648 1 255 ", msg_corrupt_input},
                      ErrorCase{"P5 1 1 99999999999 x", msg_corrupt_input},
                      ErrorCase{"P5 0 1 255 ", msg_bad_dimensions}, ErrorCase{"P5 1 0 255 ", msg_bad_dimensions},
                      ErrorCase{"P5 65536 1 255 ", msg_bad_dimensions},
                      ErrorCase{"P5 2147483647 1 255 ", msg_bad_dimensions},
                      ErrorCase{"P5 3 2 255 abcde", msg_corrupt_input},
                      ErrorCase{"P6 1 1 255 ab", msg_corrupt_input}));

TEST(PnmReader, LargestDimensionsAreAccepted) {
  EXPECT_EQ(pnm_error("P5 65535 1 255 " + std::string(65535, 'a')), "");
}

TEST(RawReader, SizesAndShortFiles) {
  // A 3x2 YUV 4:2:0 image has 6 luma bytes and two chroma planes of 2x1, since odd sizes round up:
  // 10 bytes in all.
  std::FILE* f = file_with(std::string(6 + 2 * 2 * 1, 'y'));
  const PixelImage yuv = read_raw_image(f, 3, 2, 0);
  EXPECT_EQ(yuv.layout, PixelLayout::yuv420);
  EXPECT_EQ(yuv.pixels, std::vector<uint8_t>(10, 'y'));
  std::fclose(f);

  f = file_with(std::string(6, 'y'));
  const PixelImage y = read_raw_image(f, 3, 2, 1);
  EXPECT_EQ(y.layout, PixelLayout::gray);
  EXPECT_EQ(y.pixels, std::vector<uint8_t>(6, 'y'));
  // The read above consumed all six bytes; from the start again, the YUV read finds 6 of the 10 it
  // needs.
  std::rewind(f);
  try {
    read_raw_image(f, 3, 2, 0);  // YUV needs 10 bytes
    ADD_FAILURE() << "short YUV file accepted";
  } catch (const ProgramError& e) {
    EXPECT_STREQ(e.what(), msg_corrupt_input);
  }
  // The dimensions are checked before the file size counts: 65536x1 would also run out of data
  // here, yet the error has to be the one for bad dimensions.
  for (auto [w, h] : {std::pair{0, 2}, {3, -1}, {65536, 1}}) {
    std::rewind(f);
    try {
      read_raw_image(f, w, h, 1);
      ADD_FAILURE() << w << "x" << h;
    } catch (const ProgramError& e) {
      EXPECT_STREQ(e.what(), msg_bad_dimensions);
    }
  }
  std::fclose(f);
}

// Four 3 x luma_width x luma_height source buffers.
struct Candidates {
  explicit Candidates(int lw, int lh) : size(3 * size_t(lw) * size_t(lh)) {
    // 0xee marks bytes that the preparation has not written.
    for (auto& b : buffers) b.assign(size, 0xee);
    // ptrs point into this object's own buffers, so a copy of the struct would still point at the
    // original's, and resizing a buffer would leave its pointer dangling.
    for (int k = 0; k < 4; ++k) ptrs[k] = buffers[k].data();
  }
  size_t size;
  std::vector<uint8_t> buffers[4];
  uint8_t* ptrs[4];
};

TEST(SourcePlanes, SinglePixelFillsTheWholePlanes) {
  const uint8_t image[3] = {11, 22, 33};  // Y, Cb, Cr of a 1x1 image
  Candidates c(16, 16);
  // The last two arguments ask for the flipped candidates and for full chroma; here neither is
  // set.
  prepare_source_planes(image, 1, 1, c.ptrs, 16, 16, 0, 0);
  const std::vector<uint8_t>& s = c.buffers[0];
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s[i], 11) << i;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(s[256 + i], 22) << i;  // Cb, 8x8
  for (int i = 0; i < 64; ++i) ASSERT_EQ(s[256 + 64 + i], 33) << i;  // Cr right after
  EXPECT_EQ(c.buffers[1][0], 0xee) << "no candidates asked for";
}

TEST(SourcePlanes, CandidatesFlipThenPad) {
  // Luma 3x2: rows (10 20 30) and (40 50 60); full chroma of the same shape.
  std::vector<uint8_t> image = {10, 20, 30, 40, 50, 60,   // Y
                                1,  2,  3,  4,  5,  6,    // Cb
                                7,  8,  9,  10, 11, 12};  // Cr
  Candidates c(16, 16);
  prepare_source_planes(image.data(), 3, 2, c.ptrs, 16, 16, 1, 1);
  // Reads n samples of row r in candidate k, from the plane starting at offset: 0 for Y, 256 for
  // Cb, 512 for Cr. The stride of 16 fits the chroma only because it is full size here.
  const auto row = [&](int k, size_t offset, int r, int n) {
    return std::vector<int>(c.buffers[k].begin() + offset + r * 16, c.buffers[k].begin() + offset + r * 16 + n);
  };
  EXPECT_EQ(row(0, 0, 0, 5), (std::vector<int>{10, 20, 30, 30, 30}));
  // Bit 0 of the candidate number flips the rows and bit 1 mirrors the columns, so candidate 3
  // does both. Padding comes after the flip: candidate 2 repeats 10, its new right edge, and not
  // 30.
  EXPECT_EQ(row(1, 0, 0, 5), (std::vector<int>{40, 50, 60, 60, 60}));
  EXPECT_EQ(row(2, 0, 0, 5), (std::vector<int>{30, 20, 10, 10, 10}));
  EXPECT_EQ(row(3, 0, 0, 5), (std::vector<int>{60, 50, 40, 40, 40}));
  EXPECT_EQ(row(3, 0, 15, 5), (std::vector<int>{30, 20, 10, 10, 10})) << "bottom rows repeat the flipped last row";
  EXPECT_EQ(row(3, 256, 0, 4), (std::vector<int>{6, 5, 4, 4}));    // Cb of candidate 3
  EXPECT_EQ(row(2, 512, 1, 4), (std::vector<int>{12, 11, 10, 10}));  // Cr of candidate 2
}

TEST(SourcePlanes, SubsampledChromaMirrorsHalfTheWidth) {
  // Width 5 gives three chroma columns; the middle one stays.
  std::vector<uint8_t> image(5 + 3 + 3, 0);
  for (int i = 0; i < 5; ++i) image[i] = uint8_t(i);
  image[5] = 1, image[6] = 2, image[7] = 3;
  image[8] = 4, image[9] = 5, image[10] = 6;
  Candidates c(16, 16);
  prepare_source_planes(image.data(), 5, 1, c.ptrs, 16, 16, 1, 0);
  const std::vector<uint8_t>& s = c.buffers[2];
  EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 6), (std::vector<int>{4, 3, 2, 1, 0, 0}));
  // The mirror runs over the three chroma columns, not the padded eight: 1 2 3 becomes 3 2 1, and
  // then the 1 is repeated.
  EXPECT_EQ(std::vector<int>(s.begin() + 256, s.begin() + 256 + 4), (std::vector<int>{3, 2, 1, 1}));
  EXPECT_EQ(std::vector<int>(s.begin() + 256 + 64, s.begin() + 256 + 64 + 4), (std::vector<int>{6, 5, 4, 4}));
  EXPECT_EQ(c.buffers[2][256 + 7 * 8], 3) << "chroma rows padded down to the plane's 8 rows";
}

// A decoded 3x2 colour image with full chroma in a 16x16 plane buffer.
struct Decoded {
  // The three planes start 256 bytes apart even when the chroma is subsampled, unlike the source
  // planes, where Cr directly follows a 64-byte Cb. The state points into planes, so a copied
  // object would still refer to the original's samples.
  Decoded(int32_t code, int32_t full_chroma) : planes(3 * 256, 0) {
    state.width = 3;
    state.height = 2;
    state.luma_width = state.luma_height = 16;
    state.full_chroma = full_chroma;
    state.chroma_width = full_chroma == 1 ? 16 : 8;
    state.orientation_code = code;
    state.plane_y = planes.data();
    state.plane_cb = planes.data() + 256;
    state.plane_cr = planes.data() + 512;
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 3; ++x) {
        // Luma counts 10 to 60, Cb 1 to 6 and Cr 101 to 106. With subsampled chroma just the first
        // two of row 0 belong to the image; the others show whether an operation strays outside
        // it.
        state.plane_y[r * 16 + x] = uint8_t(10 * (3 * r + x + 1));
        state.plane_cb[r * state.chroma_width + x] = uint8_t(3 * r + x + 1);
        state.plane_cr[r * state.chroma_width + x] = uint8_t(100 + 3 * r + x + 1);
      }
    state.plane_y[3] = 99;  // padding, never touched
  }
  // Takes four samples of a three-wide image, so the padding column is compared too.
  std::vector<int> y_row(int r) const {
    return std::vector<int>(state.plane_y + r * 16, state.plane_y + r * 16 + 4);
  }
  std::vector<int> cb_row(int r, int n) const {
    return std::vector<int>(state.plane_cb + r * state.chroma_width, state.plane_cb + r * state.chroma_width + n);
  }
  std::vector<uint8_t> planes;
  CodecState state;
};

TEST(OrientationUndo, CodeTwelveTurnsLumaOnly) {
  // 12 is 4 + 8: bit 4 flips the luma rows and bit 8 mirrors the luma columns. Bits 1 and 2 do the
  // same for chroma and are clear here.
  Decoded d(12, 1);
  undo_luma_orientation(d.state);
  undo_chroma_orientation(d.state);
  EXPECT_EQ(d.y_row(0), (std::vector<int>{60, 50, 40, 99}));
  EXPECT_EQ(d.y_row(1), (std::vector<int>{30, 20, 10, 0}));
  EXPECT_EQ(d.cb_row(0, 3), (std::vector<int>{1, 2, 3}));
}

TEST(OrientationUndo, ChromaBitsFlipAndMirrorBothPlanes) {
  Decoded d(1, 1);
  undo_luma_orientation(d.state);
  undo_chroma_orientation(d.state);
  EXPECT_EQ(d.y_row(0), (std::vector<int>{10, 20, 30, 99}));
  EXPECT_EQ(d.cb_row(0, 3), (std::vector<int>{4, 5, 6}));
  // Cr held 101 here; 104 comes from row 1, so Cr was flipped along with Cb.
  EXPECT_EQ(d.state.plane_cr[0], 104);

  Decoded m(2 + 4, 0);  // subsampled: chroma area 2x1 at stride 8
  undo_luma_orientation(m.state);
  undo_chroma_orientation(m.state);
  EXPECT_EQ(m.y_row(0), (std::vector<int>{40, 50, 60, 99}));
  // Only the two image samples swap; the 3 beside them lies outside the 2x1 area and stays.
  EXPECT_EQ(m.cb_row(0, 3), (std::vector<int>{2, 1, 3}));
}

TEST(DecodedSamples, ImageAreasOnly) {
  // Y 3x2, then Cb and Cr 2x1 each (stride 8); rows at the caller's strides.
  Decoded d(0, 0);
  uint8_t y[2 * 4], cb[3], cr[3];
  std::fill(std::begin(y), std::end(y), 0xee);
  std::fill(std::begin(cb), std::end(cb), 0xee);
  std::fill(std::begin(cr), std::end(cr), 0xee);
  // The strides exceed the row widths for y (4 against 3) and cr (3 against 2); those gap bytes
  // have to keep their 0xee.
  write_yuv420(d.state, y, 4, cb, 2, cr, 3);
  EXPECT_EQ(std::vector<int>(y, y + 8), (std::vector<int>{10, 20, 30, 0xee, 40, 50, 60, 0xee}));
  EXPECT_EQ(std::vector<int>(cb, cb + 3), (std::vector<int>{1, 2, 0xee}));
  EXPECT_EQ(std::vector<int>(cr, cr + 3), (std::vector<int>{101, 102, 0xee}));

  // Greyscale: the Y plane, and neutral chroma for YUV 4:2:0.
  d.state.grayscale = 1;
  uint8_t grey[6];
  write_gray(d.state, grey, 3);
  EXPECT_EQ(std::vector<int>(grey, grey + 6), (std::vector<int>{10, 20, 30, 40, 50, 60}));
  write_yuv420(d.state, y, 3, cb, 2, cr, 2);
  // The state's chroma planes still hold 1, 2 and 101, 102, so the 128s show that a greyscale
  // image ignores them.
  EXPECT_EQ(std::vector<int>(cb, cb + 2), (std::vector<int>{128, 128}));
  EXPECT_EQ(std::vector<int>(cr, cr + 2), (std::vector<int>{128, 128}));
  uint8_t rgb[18];
  // Nine bytes per row is three pixels without a gap; each pixel repeats its luma in R, G and B,
  // so the last byte is the last luma sample, 60.
  write_rgb(d.state, rgb, 9);
  EXPECT_EQ(std::vector<int>(rgb, rgb + 6), (std::vector<int>{10, 10, 10, 20, 20, 20}));
  EXPECT_EQ(rgb[17], 60);
}

TEST(ImageWriter, PnmHeaderThenSamples) {
  std::FILE* f = std::tmpfile();
  write_pnm_header(f, 1, 3, 2);
  const uint8_t samples[6] = {10, 20, 30, 40, 50, 60};
  write_bytes(f, samples, 6);
  // The first sample, 10, is itself a line feed, so the header must end with exactly one. The flag
  // 1 selects P5, and 0 below selects P6.
  EXPECT_EQ(contents(f), std::string("P5\n3 2\n255\n\x0a\x14\x1e\x28\x32\x3c"));
  std::fclose(f);
  f = std::tmpfile();
  write_pnm_header(f, 0, 65535, 1);
  EXPECT_EQ(contents(f), "P6\n65535 1\n255\n");
  std::fclose(f);
}

TEST(ImageWriter, FailedWriteIsAnError) {
  // On Linux each write to this device fails as if the disk were full.
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (!f) GTEST_SKIP() << "no /dev/full";
  // Without buffering the failure appears inside write_bytes; six buffered bytes could seem
  // written until a later flush.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const uint8_t samples[6] = {};
  try {
    write_bytes(f, samples, 6);
    ADD_FAILURE() << "write to a full device accepted";
  } catch (const ProgramError& e) {
    EXPECT_STREQ(e.what(), msg_write_failed);
  }
  EXPECT_THROW(write_pnm_header(f, 1, 3, 2), ProgramError);
  std::fclose(f);
}

}  // namespace
}  // namespace rux
