// The stream headers of both formats as values: the bytes serialise_header
// writes, what parse_header accepts and rejects (a header cut anywhere
// included), the basic format's ten-byte extension, and the state fields
// apply_header sets from them.
#include "core/state/stream_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace rux {
namespace {

using Bytes = std::vector<uint8_t>;

// Goes through a vector so results can be compared with literal byte lists; the header type picks
// the serialise_header overload, so one helper serves both formats.
template <class Header>
Bytes bytes_of(const Header& header) {
  const auto a = serialise_header(header);
  return Bytes(a.begin(), a.end());
}

// Parses and, when accepted, applies the header as a decoder does.
template <class Header>
bool read_header(const Bytes& bytes, CodecState& state, Header* parsed = nullptr) {
  Header h;
  // Returning before apply_header means a rejected header changes neither the state nor *parsed.
  if (!parse_header(bytes.data(), bytes.size(), h)) return false;
  apply_header(h, state);
  if (parsed) *parsed = h;
  return true;
}

bool read_full(const Bytes& bytes, CodecState& state) { return read_header<FullHeader>(bytes, state); }
bool read_basic(const Bytes& bytes, CodecState& state, BasicHeader* parsed = nullptr) {
  return read_header<BasicHeader>(bytes, state, parsed);
}

// ---------------------------------------------------------------------------
// Full format: nine bytes.

const Bytes valid_full = {'R', 'U', 0x00, 60, 56, 0x00, 0x10, 0x00, 0x10};

// The flag byte 0x3d is 0x20 for optimised, 0x10 for mse_optimised and 13 in the low four bits for
// the orientation. Detail mode 4 turns the second letter into 'Y', four after 'U'. Sizes go high
// byte first: 640 is 0x0280 and 480 is 0x01e0.
TEST(FullHeader, WritesTheNineBytes) {
  FullHeader h;
  h.detail_mode = 4;
  h.optimised = true;
  h.mse_optimised = true;
  h.orientation_code = 13;
  h.quality_offset = 60;
  h.full_chroma = true;
  h.chroma_qindex = 56;
  h.width = 640;
  h.height = 480;
  EXPECT_EQ(bytes_of(h), (Bytes{'R', 'Y', 0x3d, 60, 0x80 | 56, 0x02, 0x80, 0x01, 0xe0}));
}

TEST(FullHeader, RoundTripsEveryField) {
  FullHeader h;
  h.optimised = true;
  h.orientation_code = 6;
  h.grayscale = true;
  h.quality_offset = 100;
  h.chroma_qindex = 80;
  h.width = 65535;
  h.height = 1;
  Bytes bytes = bytes_of(h);
  bytes.push_back(0x77);  // the payload that follows is not the header's
  CodecState s;
  // Starts from the other variant, so the check for full below passes only if apply_header really
  // sets the field.
  s.variant = SyntaxVariant::basic;
  ASSERT_TRUE(read_full(bytes, s));
  EXPECT_EQ(s.variant, SyntaxVariant::full);
  EXPECT_EQ(s.detail_mode, 0);
  EXPECT_EQ(s.optimised, 1);
  EXPECT_EQ(s.mse_optimised, 0);
  EXPECT_EQ(s.orientation_code, 6);
  EXPECT_EQ(s.grayscale, 1);
  EXPECT_EQ(s.quality_offset, 100);
  // Without the mse flag the index comes from luma_qindex_table, where offset 100 maps to 97.
  EXPECT_EQ(s.luma_qindex, 97);
  EXPECT_EQ(s.full_chroma, 0);
  EXPECT_EQ(s.chroma_qindex, 80);
  EXPECT_EQ(s.width, 65535);
  EXPECT_EQ(s.height, 1);
}

// One byte of a valid header replaced.
struct ByteCase {
  // Zero-based offset into the valid header. The vector access is unchecked, so it must stay below
  // 9 for the full format and below 14 for the basic one.
  int index;
  // Replaces the whole byte, flag bits included: 0xe4 in byte 3 is the grayscale bit 0x80 plus
  // quality offset 100.
  uint8_t value;
  bool accepted;
};

class FullHeaderByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(FullHeaderByte, AcceptsOrRejects) {
  Bytes bytes = valid_full;
  bytes[GetParam().index] = GetParam().value;
  CodecState s;
  ASSERT_EQ(read_full(bytes, s), GetParam().accepted);
  // What is accepted serialises back to the same bytes.
  FullHeader h;
  // read_full does not hand back the parsed header, so the bytes are parsed again to have
  // something to serialise.
  if (GetParam().accepted && parse_header(bytes.data(), bytes.size(), h)) {
    EXPECT_EQ(bytes_of(h), bytes);
  }
}

// The limits are probed from both sides: quality offset 100 passes and 101 (0x65) fails, chroma
// index 80 passes and 81 (0x51) fails. Bits 0x40 and 0x80 of the flag byte must be clear. The 'U'
// case leaves the header unchanged, which shows that valid_full itself is accepted.
INSTANTIATE_TEST_SUITE_P(Rules, FullHeaderByte,
                         ::testing::Values(ByteCase{0, 'r', false}, ByteCase{1, 'V', false},
                                           ByteCase{1, 'T', false}, ByteCase{1, 'Y', true},
                                           ByteCase{1, 'U', true}, ByteCase{2, 0x40, false},
                                           ByteCase{2, 0x80, false}, ByteCase{2, 0x3f, true},
                                           ByteCase{3, 0x65, false}, ByteCase{3, 0x7f, false},
                                           ByteCase{3, 0xe4, true}, ByteCase{4, 0x51, false},
                                           ByteCase{4, 0xd0, true}, ByteCase{5, 0xff, true}));

TEST(FullHeader, FieldsOfAcceptedBytes) {
  CodecState s;
  ASSERT_TRUE(read_full({'R', 'Y', 0x3f, 0xe4, 0xd0, 0, 1, 0, 1}, s));
  EXPECT_EQ(s.detail_mode, 4);
  EXPECT_EQ(s.optimised, 1);
  EXPECT_EQ(s.mse_optimised, 1);
  EXPECT_EQ(s.orientation_code, 15);
  EXPECT_EQ(s.grayscale, 1);
  EXPECT_EQ(s.quality_offset, 100);
  EXPECT_EQ(s.luma_qindex, 100);  // least-squared-error streams code with the offset itself
  EXPECT_EQ(s.full_chroma, 1);
  EXPECT_EQ(s.chroma_qindex, 80);
}

TEST(FullHeader, LumaIndexFollowsTheMseFlag) {
  CodecState s;
  ASSERT_TRUE(read_full({'R', 'U', 0x10, 60, 56, 0, 1, 0, 1}, s));
  EXPECT_EQ(s.luma_qindex, 60);
  // Reuses the state on purpose: the 60 left by the first header must be replaced by the table's
  // 64 once the flag is clear.
  ASSERT_TRUE(read_full({'R', 'U', 0x00, 60, 56, 0, 1, 0, 1}, s));
  EXPECT_EQ(s.luma_qindex, 64);
}

TEST(FullHeader, HeaderCutAnywhereIsRejected) {
  for (size_t n = 0; n < valid_full.size(); ++n) {
    CodecState s;
    EXPECT_FALSE(read_full(Bytes(valid_full.begin(), valid_full.begin() + long(n)), s)) << n << " bytes";
  }
  FullHeader h;
  // The length is sufficient here, so only the null pointer can cause the rejection.
  EXPECT_FALSE(parse_header(nullptr, 9, h));
}

TEST(FullHeader, RejectionLeavesTheHeaderAsItWas) {
  // A field out of range after valid ones: nothing of the header is taken.
  FullHeader h;
  // These values differ from what the bytes below encode (mode 4, orientation 5, width 1), so a
  // partial write would show.
  h.detail_mode = 0;
  h.orientation_code = 9;
  h.width = 7;
  // The variant and flag bytes are valid; quality offset 0x65, which is 101, is the first bad
  // field. The temporary vector lives until the full expression ends, so its data pointer is good
  // for the call.
  ASSERT_FALSE(parse_header(Bytes{'R', 'Y', 0x25, 0x65, 56, 0, 1, 0, 1}.data(), 9, h));
  EXPECT_EQ(h.detail_mode, 0);
  EXPECT_EQ(h.orientation_code, 9);
  EXPECT_EQ(h.width, 7);
}

TEST(FullHeader, LumaIndexTableEnds) {
  EXPECT_EQ(luma_qindex_table[0], 16);
  EXPECT_EQ(luma_qindex_table[60], 64);
  EXPECT_EQ(luma_qindex_table[97], 93);
  EXPECT_EQ(luma_qindex_table[100], 97);
}

// ---------------------------------------------------------------------------
// Basic format: fourteen bytes, 24 with the extension.

const Bytes valid_basic = {'R', 'U', 'X', 60, 56, 0, 0x02, 0x80, 0x01, 0xe0, 0, 0, 0x12, 0x34};

// Grayscale and full chroma are the top bits of bytes 3 and 4, as in the full format: 0x80 | 100
// is 0xe4 and 0x80 | 80 is 0xd0. The payload length takes the last four bytes, high byte first.
TEST(BasicHeader, WritesFourteenBytes) {
  BasicHeader h;
  h.grayscale = true;
  h.full_chroma = true;
  h.quality_offset = 100;
  h.chroma_qindex = 80;
  h.width = 65535;
  h.height = 3;
  h.payload_length = 0x01020304;
  EXPECT_EQ(bytes_of(h), (Bytes{'R', 'U', 'X', 0xe4, 0xd0, 0, 0xff, 0xff, 0, 3, 1, 2, 3, 4}));
}

TEST(BasicHeader, ReadsTheFieldsAndStopsAtThePayload) {
  CodecState s;
  BasicHeader h;
  Bytes bytes = valid_basic;
  bytes.push_back(0x55);
  ASSERT_TRUE(read_basic(bytes, s, &h));
  EXPECT_EQ(h.size, 14u);
  // Only one payload byte follows the header, yet a length of 0x1234 is accepted: parse_header
  // does not compare it with the bytes at hand.
  EXPECT_EQ(h.payload_length, 0x1234u);
  EXPECT_EQ(s.variant, SyntaxVariant::basic);
  EXPECT_EQ(s.grayscale, 0);
  EXPECT_EQ(s.quality_offset, 60);
  EXPECT_EQ(s.luma_qindex, 64);
  EXPECT_EQ(s.full_chroma, 0);
  EXPECT_EQ(s.chroma_qindex, 56);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(bytes_of(h), valid_basic);
}

// The extension sits between the flag byte and the width, giving 6 + 10 + 8 = 24 bytes. The 0xab
// filler would show up in the width or height if the skip were off.
TEST(BasicHeader, ExtensionFlagSkipsTenBytes) {
  Bytes bytes(valid_basic.begin(), valid_basic.begin() + 6);
  bytes[5] = 1;
  bytes.insert(bytes.end(), 10, 0xab);
  bytes.insert(bytes.end(), {0, 17, 0, 9, 0, 0, 0, 0});
  CodecState s;
  BasicHeader h;
  ASSERT_TRUE(read_basic(bytes, s, &h));
  EXPECT_EQ(h.size, 24u);
  EXPECT_EQ(s.width, 17);
  EXPECT_EQ(s.height, 9);
}

// A fixture of its own keeps the two case lists apart, since the same byte can be valid in one
// format only, such as 'Y' at index 1.
class BasicHeaderByte : public ::testing::TestWithParam<ByteCase> {};

TEST_P(BasicHeaderByte, AcceptsOrRejects) {
  Bytes bytes = valid_basic;
  bytes[GetParam().index] = GetParam().value;
  CodecState s;
  EXPECT_EQ(read_basic(bytes, s), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Rules, BasicHeaderByte,
                         ::testing::Values(ByteCase{0, 'r', false}, ByteCase{1, 'Y', false}, ByteCase{2, 'x', false},
                                           ByteCase{3, 0x65, false}, ByteCase{3, 0xe4, true},
                                           ByteCase{4, 0x51, false}, ByteCase{4, 0xd0, true},
                                           ByteCase{5, 4, false}, ByteCase{5, 0x80, false},
                                           ByteCase{5, 2, true},  // reserved flag: ignored
                                           ByteCase{13, 0xff, true}));

TEST(BasicHeader, HeaderCutAnywhereIsRejected) {
  for (size_t n = 0; n < valid_basic.size(); ++n) {
    CodecState s;
    EXPECT_FALSE(read_basic(Bytes(valid_basic.begin(), valid_basic.begin() + long(n)), s)) << n << " bytes";
  }
  Bytes extended(valid_basic.begin(), valid_basic.begin() + 6);
  extended[5] = 1;
  extended.insert(extended.end(), 18, 0);
  // Starts at 6 because shorter prefixes equal those of valid_basic, tested above. From 14 bytes
  // on, a plain header would fit, so the rejection depends on the extension flag raising the
  // required size to 24.
  for (size_t n = 6; n < extended.size(); ++n) {
    CodecState s;
    EXPECT_FALSE(read_basic(Bytes(extended.begin(), extended.begin() + long(n)), s)) << n << " bytes";
  }
  CodecState s;
  // The whole 24 bytes pass although width, height and payload length are zero, so parse_header
  // leaves zero sizes to its callers.
  EXPECT_TRUE(read_basic(extended, s));
}

TEST(StreamHeaders, NeitherFormatReadsTheOther) {
  FullHeader full;
  BasicHeader basic;
  EXPECT_FALSE(parse_header(valid_basic.data(), valid_basic.size(), full));  // "RUX": 'X' is no variant
  Bytes full_then_more = valid_full;
  // Padded to 24 bytes, enough even for an extended basic header, so that the missing 'X' and not
  // the length causes the rejection.
  full_then_more.resize(24, 0);
  EXPECT_FALSE(parse_header(full_then_more.data(), full_then_more.size(), basic));
}

}  // namespace
}  // namespace rux
