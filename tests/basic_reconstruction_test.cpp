// Basic reconstruction: a basic payload and a full payload that code the same
// block types (2, 3, 5 and 6), modes and levels decode, each through its own
// variant of the decoding loops, to the same samples. The basic program has no
// path of its own after the syntax: its blocks are predicted and
// reconstructed by the full program's integer paths (flat quantiser for
// type 3, weighted for types 5 and 6, the 4x4 path for type 2).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/syntax/chroma_decode.h"
#include "core/syntax/luma_decode.h"
#include "tests/support/stream_composer.h"

namespace rux {
namespace {

using namespace composed_streams;

struct VariantCase {
  const char* name;
  int full_detail_mode;  // the full payload's syntax: 4 (types 5 and 6 possible) or 0 (split flags)
  int full_chroma;
  int quality_offset;
  int chroma_qindex;
  std::vector<MbDesc> mbs;  // a 32x32 image
};

// Every quadrant type the basic syntax has, no special flag set; type 6 is
// where the syntax infers it (quadrant 3 of the first macroblock, quadrant 0
// of the last). All nine 8x8 and 4x4 modes occur.
const std::vector<MbDesc> types_2356 = {
    split(t3(2, 1), t5(6, 0, 0), t5(0, 0, 0), t6(2, 1)),
    split(t2(mode4(0, 1), mode4(1, 0), mode4(2, 1), mode4(3, 1)), t3(5, 1), t5(4, 0, 0), t5(7, 0, 1)),
    split(t5(8, 0, 0), t5(1, 0, 0), t2(mode4(8, 1), mode4(6, 1), mode4(5, 0), mode4(4, 1)), t3(3, 0)),
    split(t6(1, 0), t2(mode4(7, 1), mode4(2, 1), mode4(1, 0), mode4(0, 1)), t3(0, 1), t5(2, 0, 1)),
};

// Types 2 and 3 only, which a full payload of detail_mode 0 can carry too.
const std::vector<MbDesc> types_23 = {
    split(t3(1, 1), t2(mode4(0, 1), mode4(4, 1), mode4(8, 0), mode4(2, 1)), t3(6, 1), t3(7, 0)),
    split(t2(mode4(3, 1), mode4(5, 0), mode4(6, 1), mode4(7, 1)), t3(0, 1), t3(2, 1), t3(4, 1)),
    split(t3(8, 1), t3(3, 0), t2(mode4(1, 1), mode4(1, 1), mode4(2, 0), mode4(0, 1)), t3(5, 1)),
    split(t2(mode4(2, 1), mode4(8, 1), mode4(3, 1), mode4(6, 0)), t3(1, 1),
          t2(mode4(4, 0), mode4(5, 1), mode4(7, 1), mode4(0, 1)), t3(2, 0)),
};

const VariantCase variant_cases[] = {
    {"detail4_subsampled", 4, 0, 40, 50, types_2356},
    {"detail4_full_chroma_low_quality", 4, 1, 75, 66, types_2356},
    {"detail4_high_quality", 4, 0, 5, 30, types_2356},
    {"detail0_subsampled", 0, 0, 40, 50, types_23},
};

// Chroma positions with modes and parameters varying by position; the few
// coded blocks leave room for inferred special positions.
std::vector<ChromaDesc> chroma_positions(int count) {
  std::vector<ChromaDesc> v;
  for (int j = 0; j < count; ++j) v.push_back({(j * 5) % 9, j % 3, (j + 1) % 3, j % 5 == 4, j % 7 == 6});
  return v;
}

Header variant_header(const VariantCase& c, SyntaxVariant variant) {
  Header h;
  h.variant = variant;
  h.detail_mode = variant == SyntaxVariant::full ? c.full_detail_mode : 0;
  h.width = h.height = 32;
  h.grayscale = 0;
  h.full_chroma = c.full_chroma;
  h.quality_offset = c.quality_offset;
  h.chroma_qindex = c.chroma_qindex;
  return h;
}

struct Composed {
  std::vector<uint8_t> payload;
  std::vector<uint8_t> planes;  // the composer's reconstruction
  int special_chroma = 0;
};

Composed compose(const VariantCase& c, SyntaxVariant variant) {
  Image img(variant_header(c, variant));
  Composer composer(img);
  composer.plane(c.mbs);
  Composed out;
  out.special_chroma =
      composer.chroma_plane(chroma_positions(img.state.chroma_width / 8 * (img.state.chroma_height / 8)));
  out.payload = composer.finish();
  out.planes.assign(img.buffers.planes.begin(), img.buffers.planes.end());
  return out;
}

struct DecodedImage {
  std::vector<uint8_t> planes;
  std::vector<MacroblockInfo> mb_info;
  std::vector<ChromaBlockInfo> chroma_info;
};

DecodedImage decode(const VariantCase& c, SyntaxVariant variant, const std::vector<uint8_t>& payload) {
  Image img(variant_header(c, variant));
  auto pass = fresh_pass(img.state);
  start_decoder(pass->dec, payload.data(), payload.size());
  decode_luma(img.state, *pass);
  decode_chroma(img.state, *pass);
  return {{img.buffers.planes.begin(), img.buffers.planes.end()}, img.buffers.mb_info, img.buffers.chroma_info};
}

// "" when equal, else where the planes first differ.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + " of the planes: " + std::to_string(a[i]) + " against " +
             std::to_string(b[i]);
  return "";
}

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class BasicAgainstFull : public ::testing::TestWithParam<VariantCase> {};

TEST_P(BasicAgainstFull, SameBlocksDecodeToTheSameSamples) {
  const VariantCase& c = GetParam();
  const Composed basic = compose(c, SyntaxVariant::basic), full = compose(c, SyntaxVariant::full);
  // Two different syntaxes carrying the same blocks and levels.
  ASSERT_NE(basic.payload, full.payload);
  EXPECT_EQ(first_difference(basic.planes, full.planes), "");
  EXPECT_GT(basic.special_chroma, 0);

  const DecodedImage from_basic = decode(c, SyntaxVariant::basic, basic.payload);
  const DecodedImage from_full = decode(c, SyntaxVariant::full, full.payload);
  EXPECT_EQ(first_difference(from_basic.planes, from_full.planes), "");
  EXPECT_EQ(first_difference(from_basic.planes, basic.planes), "") << "basic decoder against its composer";
  EXPECT_EQ(first_difference(from_full.planes, full.planes), "") << "full decoder against its composer";

  // Both decoders saw the same blocks.
  for (size_t k = 0; k < from_basic.mb_info.size(); ++k) {
    const MacroblockInfo &b = from_basic.mb_info[k], &f = from_full.mb_info[k];
    ASSERT_EQ(b.split, 1);
    ASSERT_EQ(f.split, 1);
    EXPECT_EQ(b.cbf8_mask, f.cbf8_mask) << "macroblock " << k;
    EXPECT_EQ(b.cbf4_mask, f.cbf4_mask) << "macroblock " << k;
    EXPECT_EQ(f.special4_mask, 0) << "macroblock " << k;
    for (int q = 0; q < 4; ++q) {
      EXPECT_EQ(b.block_type[q], f.block_type[q]) << "macroblock " << k << " quadrant " << q;
      if (b.block_type[q] == 3 || b.block_type[q] == 5) {
        EXPECT_EQ(b.mode8[q], f.mode8[q]) << "macroblock " << k << " quadrant " << q;
      }
      if (b.block_type[q] == 6) {
        EXPECT_EQ(b.special_param[q], f.special_param[q]) << "macroblock " << k << " quadrant " << q;
      }
    }
    for (int n = 0; n < 16; ++n) {
      if (b.block_type[(n / 8) * 2 + (n % 4) / 2] == 2) {
        EXPECT_EQ(b.mode4[n], f.mode4[n]) << "macroblock " << k << " 4x4 block " << n;
      }
    }
  }
  EXPECT_EQ(std::memcmp(from_basic.chroma_info.data(), from_full.chroma_info.data(),
                        from_basic.chroma_info.size() * sizeof(ChromaBlockInfo)),
            0);
}

INSTANTIATE_TEST_SUITE_P(Streams, BasicAgainstFull, ::testing::ValuesIn(variant_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rux
