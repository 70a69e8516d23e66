// The plane encoders: the planes the encoder leaves must equal, sample for
// sample, what the decoding loops rebuild from its payload (before any
// post-filter), in every encoder configuration and for the basic variant;
// the payloads of the conformance cases that need no colour conversion must
// be exact; and the macroblock decision's low-contrast test and tie rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/encode/block_coding.h"
#include "encoder_fixture.h"

namespace rux {
namespace {

using namespace rux::testing;

struct InvariantCase {
  const char* image;
  EncoderConfig config;
  int32_t quality_offset;
  int32_t chroma_qindex;
  int32_t edge_priority;
  int32_t full_chroma;
};

std::string case_name(const ::testing::TestParamInfo<InvariantCase>& info) {
  const InvariantCase& c = info.param;
  std::string n = std::string(c.image) + "_" + c.config.name + "_offset" + std::to_string(c.quality_offset) + "_e" +
                  std::to_string(c.edge_priority) + (c.full_chroma ? "_ac" : "");
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class ReconstructionInvariant : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(ReconstructionInvariant, EncoderPlanesEqualDecoderPlanes) {
  const InvariantCase& c = GetParam();
  CodecImage enc;
  Settings s;
  s.quality_offset = c.quality_offset;
  s.chroma_qindex = c.chroma_qindex;
  s.edge_priority = c.edge_priority;
  s.full_chroma = c.full_chroma;
  set_up(enc, read_pnm(fixture_path(c.image)), c.config, s);
  const int32_t detail_mode = enc.state.detail_mode;
  const std::vector<uint8_t> payload = encode_payload(enc);
  EXPECT_EQ(enc.state.detail_mode, detail_mode) << "the pass syntax must not leak into the state";

  CodecImage dec;
  decode_payload(enc, payload, dec);
  const size_t luma = size_t(enc.state.luma_width) * enc.state.luma_height;
  const size_t chroma = size_t(enc.state.chroma_width) * enc.state.chroma_height;
  ASSERT_EQ(0, std::memcmp(enc.state.plane_y, dec.state.plane_y, luma)) << "luma differs";
  if (enc.state.grayscale == 0) {
    ASSERT_EQ(0, std::memcmp(enc.state.plane_cr, dec.state.plane_cr, chroma)) << "Cr differs";
    ASSERT_EQ(0, std::memcmp(enc.state.plane_cb, dec.state.plane_cb, chroma)) << "Cb differs";
  }
  // The decoder consumed a real payload, not an empty one.
  EXPECT_GT(payload.size(), 1u);
}

// Fast configurations on 48x40 and odd-sized crops, at the quality extremes,
// both chroma formats and edge priorities 256 (-peq 0), 43 and 0 (-peq 100);
// plc strength 1 is "-plc 0". The optimised configurations on 32x32 crops.
constexpr EncoderConfig config_plc1{"plc1", 1, plain_tools(), SyntaxVariant::full};
constexpr EncoderConfig config_plc9999{"plc9999", 9999 * 64, plain_tools(), SyntaxVariant::full};
const InvariantCase invariant_cases[] = {
    {"camera48x40.pgm", config_plain, 60, 56, 43, 0},
    {"camera48x40.pgm", config_plain, 0, 25, 43, 0},
    {"camera48x40.pgm", config_plain, 100, 80, 43, 0},
    {"coins33x29.pgm", config_plain, 60, 56, 256, 0},
    {"coins33x29.pgm", config_plc1, 30, 40, 43, 0},
    {"coins33x29.pgm", config_plc9999, 30, 40, 80, 0},
    {"chelsea48x40.ppm", config_plain, 60, 56, 43, 0},
    {"chelsea48x40.ppm", config_plain, 60, 56, 0, 0},
    {"chelsea48x40.ppm", config_plain, 10, 30, 256, 1},
    {"chelsea48x40.ppm", config_plain, 100, 80, 43, 1},
    {"camera48x40.pgm", config_trial, 60, 56, 43, 0},
    {"coins33x29.pgm", config_trial, 0, 10, 43, 0},
    {"chelsea48x40.ppm", config_trial, 60, 56, 43, 0},
    {"chelsea48x40.ppm", config_trial, 100, 80, 43, 1},
    {"camera48x40.pgm", config_basic, 60, 56, 43, 0},
    {"coins33x29.pgm", config_basic, 0, 40, 256, 0},
    {"chelsea48x40.ppm", config_basic, 60, 56, 43, 0},
    {"chelsea48x40.ppm", config_basic, 40, 60, 43, 1},
    {"camera32.pgm", config_visual, 30, 40, 43, 0},
    {"astronaut32.ppm", config_visual, 60, 56, 256, 0},
    {"camera32.pgm", config_mse, 60, 59, 43, 0},
    {"astronaut32.ppm", config_mse, 20, 30, 43, 0},
    {"astronaut32.ppm", config_mse, 60, 55, 43, 1},
};
INSTANTIATE_TEST_SUITE_P(Configurations, ReconstructionInvariant, ::testing::ValuesIn(invariant_cases), case_name);

// Conformance cases whose input needs no colour conversion (PGM, raw Y and
// raw YUV 4:2:0): the payload written here must equal the case's stream
// after its header.
struct PayloadCase {
  const char* folder;
  SyntaxVariant variant;
};

class VectorPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(VectorPayload, EqualsTheConformanceStream) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(RUX_SOURCE_DIR) / "tests" / "data" / "vectors" / GetParam().folder;
  const bool basic = GetParam().variant == SyntaxVariant::basic;
  std::ifstream cmd(dir / "command");
  std::string line;
  std::getline(cmd, line);
  std::istringstream words(line);
  std::vector<std::string> argv;
  for (std::string w; words >> w;) argv.push_back(w);

  Settings s;
  int32_t plc = 32000;
  int raw_w = 0, raw_h = 0, raw_yuv = 0;
  for (size_t i = 2; i + 2 < argv.size(); ++i) {
    if (argv[i] == "-q") s.quality_offset = 100 - std::stoi(argv[++i]);
    else if (argv[i] == "-plc") plc = std::max(1, std::stoi(argv[++i]) * 64);
    else if (argv[i] == "-peq") {
      const int v = std::stoi(argv[++i]);
      s.edge_priority = v == 0 ? 256 : 100 - v;
    } else if (argv[i] == "-y" || argv[i] == "-yuv") {
      raw_yuv = argv[i] == "-yuv";
      raw_w = std::stoi(argv[++i]);
      raw_h = std::stoi(argv[++i]);
    }
  }
  Image img;
  const std::string input = argv[argv.size() - 2];
  if (raw_w != 0) {
    std::ifstream in(dir / input, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    img.width = raw_w;
    img.height = raw_h;
    img.pixels.assign(raw.begin(), raw.begin() + raw_w * raw_h);
    if (raw_yuv) s.chroma_qindex = 56;  // the default case
    CodecImage ci;
    EncoderConfig config = config_plain;
    config.plc_strength = plc;
    set_up(ci, img, config, s);
    if (raw_yuv) {
      // Chroma from the file, padded at the chroma stride.
      ci.state.grayscale = 0;
      const int cw = (raw_w + 1) / 2, ch = (raw_h + 1) / 2;
      const size_t luma = size_t(ci.state.luma_width) * ci.state.luma_height;
      const size_t chroma = size_t(ci.state.chroma_width) * ci.state.chroma_height;
      for (int k = 0; k < 2; ++k) {
        pad_plane(raw.data() + raw_w * raw_h + k * cw * ch, cw, ch, ci.source.data() + luma + k * chroma,
                  ci.state.chroma_width, ci.state.chroma_height);
      }
    }
    const std::vector<uint8_t> stream = encode_payload(ci);
    std::ifstream ref_in(dir / "stream.ruxr", std::ios::binary);
    std::vector<uint8_t> ref((std::istreambuf_iterator<char>(ref_in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(std::vector<uint8_t>(ref.begin() + 9, ref.end()), stream);
    return;
  }
  img = read_pnm((dir / input).string());
  ASSERT_EQ(img.channels, 1);
  CodecImage ci;
  EncoderConfig config = basic ? config_basic : config_plain;
  config.plc_strength = plc;
  set_up(ci, img, config, s);
  const std::vector<uint8_t> stream = encode_payload(ci);
  std::ifstream ref_in(dir / (basic ? "stream.rux" : "stream.ruxr"), std::ios::binary);
  std::vector<uint8_t> ref((std::istreambuf_iterator<char>(ref_in)), std::istreambuf_iterator<char>());
  const size_t header = basic ? 14 : 9;
  ASSERT_GT(ref.size(), header);
  ASSERT_EQ(std::vector<uint8_t>(ref.begin() + static_cast<long>(header), ref.end()), stream);
}

const PayloadCase payload_cases[] = {
    {"full-default-camera64", SyntaxVariant::full},  {"full-peq0-coins47", SyntaxVariant::full},
    {"full-plc0-camera64", SyntaxVariant::full},     {"full-q100-coins47", SyntaxVariant::full},
    {"full-raw-y-camera64", SyntaxVariant::full},    {"full-raw-yuv-chelsea33", SyntaxVariant::full},
    {"basic-acplus-camera64", SyntaxVariant::basic}, {"basic-plc0-coins47", SyntaxVariant::basic},
};
INSTANTIATE_TEST_SUITE_P(Vectors, VectorPayload, ::testing::ValuesIn(payload_cases),
                         [](const auto& info) {
                           std::string n = info.param.folder;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// is_low_contrast on synthetic quadrants.
struct LowContrastCase {
  const char* what;
  int32_t lo, hi;     // samples: the first `count_hi` are hi, the rest lo
  int count_hi;
  int32_t strength;   // plc_strength
  int32_t priority;   // edge_priority
  int expected;
};

TEST(IsLowContrast, FlatAndTwoLevelQuadrants) {
  const LowContrastCase cases[] = {
      {"flat, any positive priority", 100, 100, 0, 1, 1, 1},
      {"flat, priority 0 (-peq 100)", 100, 100, 0, 32000, 0, 0},
      {"flat, strength 0 (plc off)", 100, 100, 0, 0, 43, 0},
      // Spread 64 x 1 = 64 (mean 100 or 101 with 32 samples at 102).
      {"spread equal to the strength", 99, 101, 32, 64, 256, 0},
      {"spread just below the strength", 99, 101, 32, 65, 256, 1},
      // Means of the groups 160 and 100 differ by 60.
      {"two levels 60 apart, priority 60", 100, 160, 32, 1 << 30, 60, 0},
      {"two levels 60 apart, priority 61", 100, 160, 32, 1 << 30, 61, 1},
      {"two levels 60 apart, -peq 0", 100, 160, 32, 1 << 30, 256, 1},
      // One bright sample: mean 101, lo + 35 = 135 splits off the 160.
      {"one outlier above lo + 35", 100, 160, 1, 1 << 30, 60, 0},
      {"one outlier, priority above the gap", 100, 160, 1, 1 << 30, 61, 1},
      // One dark sample: mean 159, hi - 35 = 125 splits off the 100.
      {"one outlier below hi - 35", 100, 160, 63, 1 << 30, 60, 0},
      // One sample 20 above: lo + 35 is beyond hi, so the mean splits and
      // both groups hold the 100s.
      {"small outlier, overlapping groups", 100, 120, 1, 1 << 30, 1, 1},
  };
  for (const auto& c : cases) {
    int32_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = i < c.count_hi ? c.hi : c.lo;
    EXPECT_EQ(c.expected, is_low_contrast(block, c.strength, c.priority)) << c.what;
  }
}

TEST(MacroblockDecision, TieRules) {
  const double none = cost_not_tried;
  const struct {
    double cost4, cost3, cost2;
    int type;
  } types[] = {
      {none, 10, 10, 2},  // equal types 3 and 2: type 2
      {none, 9, 10, 3},  {none, 11, 10, 2},
      {10, 10, 12, 3},    // type 4 tied with type 3 loses
      {10, 12, 10, 2},    // type 4 tied with type 2 loses
      {9, 10, 10, 4},
  };
  for (const auto& t : types) {
    EXPECT_EQ(t.type, compared_quadrant_type(t.cost4, t.cost3, t.cost2)) << t.cost4 << " " << t.cost3 << " " << t.cost2;
  }
  EXPECT_FALSE(prefers_16x16(10, 10));  // a tie splits
  EXPECT_TRUE(prefers_16x16(10.5, 10));
  EXPECT_FALSE(prefers_16x16(0, none));  // low-contrast preservation: always split
}

}  // namespace
}  // namespace rux
