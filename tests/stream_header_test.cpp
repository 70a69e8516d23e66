// The nine-byte full stream header: what is written, what is accepted, and
// that every rejection rule (an end of file anywhere included) holds.
#include "core/state/stream_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace rux {
namespace {

std::FILE* file_with(const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

std::vector<uint8_t> contents(std::FILE* f) {
  std::rewind(f);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  return bytes;
}

int read_header(const std::vector<uint8_t>& bytes, CodecState& state) {
  std::FILE* f = file_with(bytes);
  const int result = read_stream_header(state, f);
  std::fclose(f);
  return result;
}

TEST(StreamHeader, WritesTheNineBytes) {
  std::FILE* f = std::tmpfile();
  write_stream_header(4, 1, 1, 13, 0, 60, 1, 56, 640, 480, f);
  EXPECT_EQ(contents(f), (std::vector<uint8_t>{'R', 'Y', 0x3d, 60, 0x80 | 56, 0x02, 0x80, 0x01, 0xe0}));
  std::fclose(f);
}

TEST(StreamHeader, RoundTripsEveryField) {
  std::FILE* f = std::tmpfile();
  write_stream_header(0, 1, 0, 6, 1, 100, 0, 80, 65535, 1, f);
  std::rewind(f);
  CodecState s;
  ASSERT_EQ(read_stream_header(s, f), 0);
  EXPECT_EQ(s.detail_mode, 0);
  EXPECT_EQ(s.optimised, 1);
  EXPECT_EQ(s.mse_optimised, 0);
  EXPECT_EQ(s.orientation_code, 6);
  EXPECT_EQ(s.grayscale, 1);
  EXPECT_EQ(s.quality_offset, 100);
  EXPECT_EQ(s.luma_qindex, 97);
  EXPECT_EQ(s.full_chroma, 0);
  EXPECT_EQ(s.chroma_qindex, 80);
  EXPECT_EQ(s.width, 65535);
  EXPECT_EQ(s.height, 1);
  // The payload starts right after the header.
  EXPECT_EQ(std::ftell(f), 9);
  std::fclose(f);
}

// One byte of a valid header replaced.
struct ByteCase {
  int index;
  uint8_t value;
  bool accepted;
};

class StreamHeaderByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(StreamHeaderByte, AcceptsOrRejects) {
  std::vector<uint8_t> bytes = {'R', 'U', 0x00, 60, 56, 0x00, 0x10, 0x00, 0x10};
  bytes[GetParam().index] = GetParam().value;
  CodecState s;
  EXPECT_EQ(read_header(bytes, s), GetParam().accepted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Rules, StreamHeaderByte,
                         ::testing::Values(ByteCase{0, 'r', false}, ByteCase{1, 'V', false},
                                           ByteCase{1, 'T', false}, ByteCase{1, 'Y', true},
                                           ByteCase{1, 'U', true}, ByteCase{2, 0x40, false},
                                           ByteCase{2, 0x80, false}, ByteCase{2, 0x3f, true},
                                           ByteCase{3, 0x65, false}, ByteCase{3, 0x7f, false},
                                           ByteCase{3, 0xe4, true}, ByteCase{4, 0x51, false},
                                           ByteCase{4, 0xd0, true}, ByteCase{5, 0xff, true}));

TEST(StreamHeader, FieldsOfAcceptedBytes) {
  CodecState s;
  ASSERT_EQ(read_header({'R', 'Y', 0x3f, 0xe4, 0xd0, 0, 1, 0, 1}, s), 0);
  EXPECT_EQ(s.detail_mode, 4);
  EXPECT_EQ(s.optimised, 1);
  EXPECT_EQ(s.mse_optimised, 1);
  EXPECT_EQ(s.orientation_code, 15);
  EXPECT_EQ(s.grayscale, 1);
  EXPECT_EQ(s.quality_offset, 100);
  EXPECT_EQ(s.luma_qindex, 100);  // minimum-MSE streams code with the offset itself
  EXPECT_EQ(s.full_chroma, 1);
  EXPECT_EQ(s.chroma_qindex, 80);
}

TEST(StreamHeader, LumaIndexFollowsTheMseFlag) {
  CodecState s;
  ASSERT_EQ(read_header({'R', 'U', 0x10, 60, 56, 0, 1, 0, 1}, s), 0);
  EXPECT_EQ(s.luma_qindex, 60);
  ASSERT_EQ(read_header({'R', 'U', 0x00, 60, 56, 0, 1, 0, 1}, s), 0);
  EXPECT_EQ(s.luma_qindex, 64);
}

TEST(StreamHeader, EndOfFileAnywhereInsideIsRejected) {
  const std::vector<uint8_t> bytes = {'R', 'U', 0x00, 60, 56, 0x00, 0x10, 0x00, 0x10};
  for (size_t n = 0; n < bytes.size(); ++n) {
    CodecState s;
    EXPECT_EQ(read_header(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), s), 1) << n << " bytes";
  }
}

TEST(StreamHeader, RejectionKeepsEarlierFields) {
  CodecState s;
  ASSERT_EQ(read_header({'R', 'Y', 0x25, 0x65}, s), 1);
  EXPECT_EQ(s.detail_mode, 4);
  EXPECT_EQ(s.orientation_code, 5);
}

TEST(StreamHeader, LumaIndexTableEnds) {
  EXPECT_EQ(luma_qindex_table[0], 16);
  EXPECT_EQ(luma_qindex_table[60], 64);
  EXPECT_EQ(luma_qindex_table[97], 93);
  EXPECT_EQ(luma_qindex_table[100], 97);
}

}  // namespace
}  // namespace rux
