// The basic stream header: the 14 bytes written, the optional ten-byte
// extension on reading, and every rejection (an end of file anywhere in the
// header included).
#include "basic/basic_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace rux {
namespace {

// Returns a stream positioned at byte 0, which the caller must close; an empty vector gives an
// empty file, so the first read meets the end of file.
std::FILE* file_with(const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

int read_header(const std::vector<uint8_t>& bytes, CodecState& state, long* end = nullptr) {
  std::FILE* f = file_with(bytes);
  const int result = read_basic_header(state, f);
  // The position has to be taken before the close; it shows how many bytes the reader consumed.
  if (end) *end = std::ftell(f);
  std::fclose(f);
  return result;
}

// Multi-byte fields are big-endian: 0x02 0x80 is width 640 and 0x01 0xe0 is height 480.
const std::vector<uint8_t> valid = {'R', 'U', 'X', 60, 56, 0, 0x02, 0x80, 0x01, 0xe0, 0, 0, 0x12, 0x34};

TEST(BasicHeader, WritesFourteenBytes) {
  std::FILE* f = std::tmpfile();
  write_basic_header(1, 1, 100, 80, 65535, 3, 0x01020304, f);
  std::rewind(f);
  std::vector<uint8_t> bytes;
  // c is an int so that a 0xff byte, present here in the width 65535, is not mistaken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  // The two flags go in the top bits: 0x80 | 100 = 0xe4 and 0x80 | 80 = 0xd0.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'R', 'U', 'X', 0xe4, 0xd0, 0, 0xff, 0xff, 0, 3, 1, 2, 3, 4}));
  std::fclose(f);
}

TEST(BasicHeader, ReadsTheFieldsAndStopsAtThePayload) {
  CodecState s;
  long end = 0;
  ASSERT_EQ(read_header(valid, s, &end), 0);
  EXPECT_EQ(end, 14);
  EXPECT_EQ(s.grayscale, 0);
  EXPECT_EQ(s.quality_offset, 60);
  // No header byte holds 64; the luma index is derived from quality offset 60.
  EXPECT_EQ(s.luma_qindex, 64);
  EXPECT_EQ(s.full_chroma, 0);
  EXPECT_EQ(s.chroma_qindex, 56);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
}

TEST(BasicHeader, ExtensionFlagSkipsTenBytes) {
  std::vector<uint8_t> bytes(valid.begin(), valid.begin() + 6);
  bytes[5] = 1;
  // The extension sits between the flags byte and the width, so the header ends at 6 + 10 + 8 =
  // 24; unskipped filler would show up as a width of 0xabab.
  bytes.insert(bytes.end(), 10, 0xab);
  bytes.insert(bytes.end(), {0, 17, 0, 9, 0, 0, 0, 0});
  CodecState s;
  long end = 0;
  ASSERT_EQ(read_header(bytes, s, &end), 0);
  EXPECT_EQ(end, 24);
  EXPECT_EQ(s.width, 17);
  EXPECT_EQ(s.height, 9);
}

struct ByteCase {
  int index;
  uint8_t value;
  bool accepted;
};

class BasicHeaderByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(BasicHeaderByte, AcceptsOrRejects) {
  std::vector<uint8_t> bytes = valid;
  bytes[GetParam().index] = GetParam().value;
  CodecState s;
  EXPECT_EQ(read_header(bytes, s), GetParam().accepted ? 0 : 1);
}

// The low seven bits are limited to 100 in byte 3 and 80 in byte 4, so 0x65 (101) and 0x51 (81)
// fail, while 0xe4 and 0xd0 pass with the top bit set.
INSTANTIATE_TEST_SUITE_P(Rules, BasicHeaderByte,
                         ::testing::Values(ByteCase{0, 'r', false}, ByteCase{1, 'Y', false}, ByteCase{2, 'x', false},
                                           ByteCase{3, 0x65, false}, ByteCase{3, 0xe4, true},
                                           ByteCase{4, 0x51, false}, ByteCase{4, 0xd0, true},
                                           ByteCase{5, 4, false}, ByteCase{5, 0x80, false},
                                           ByteCase{5, 2, true},  // reserved flag: ignored
                                           ByteCase{13, 0xff, true}));

TEST(BasicHeader, EndOfFileAnywhereInsideIsRejected) {
  for (size_t n = 0; n < valid.size(); ++n) {
    CodecState s;
    EXPECT_EQ(read_header(std::vector<uint8_t>(valid.begin(), valid.begin() + n), s), 1) << n << " bytes";
  }
  std::vector<uint8_t> extended(valid.begin(), valid.begin() + 6);
  extended[5] = 1;
  extended.insert(extended.end(), 18, 0);
  for (size_t n = 6; n < extended.size(); ++n) {
    CodecState s;
    EXPECT_EQ(read_header(std::vector<uint8_t>(extended.begin(), extended.begin() + n), s), 1) << n << " bytes";
  }
  // The complete 24 bytes are accepted even with zero dimensions, so the failures above come from
  // truncation alone.
  CodecState s;
  EXPECT_EQ(read_header(extended, s), 0);
}

}  // namespace
}  // namespace rux
