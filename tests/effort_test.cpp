// Effort levels and tunes: every level writes a stream that the decoder
// rebuilds exactly as the encoder reconstructed it, post-filter and
// orientation included, on grey and colour, subsampled and full chroma,
// odd sizes and the basic format; how the level and tune combine with the
// search and low-contrast options; and the tools of each level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/filter/deblock.h"
#include "core/filter/restore.h"
#include "core/state/error.h"
#include "encoder_fixture.h"
#include "lib/colour.h"
#include "lib/decode_image.h"
#include "lib/encode_image.h"
#include "lib/encoder_settings.h"

namespace rux {
namespace {

using namespace rux::testing;

// The top-left w x h of a fixture (0: all of it).
Image crop(const Image& img, int w, int h) {
  if (w == 0) return img;
  Image out;
  out.width = w;
  out.height = h;
  out.channels = img.channels;
  for (int r = 0; r < h; ++r) {
    const auto* row = img.pixels.data() + size_t(r) * img.width * img.channels;
    out.pixels.insert(out.pixels.end(), row, row + size_t(w) * img.channels);
  }
  return out;
}

InputImage input_of(const Image& img, int32_t full_chroma) {
  InputImage in;
  in.width = img.width;
  in.height = img.height;
  in.grayscale = img.channels == 1 ? 1 : 0;
  in.image.assign(3 * size_t(img.width) * img.height, 0);
  if (img.channels == 1) {
    std::memcpy(in.image.data(), img.pixels.data(), img.pixels.size());
  } else if (full_chroma == 1) {
    rgb_to_ycbcr_full(img.pixels.data(), in.image.data(), img.width, img.height);
  } else {
    rgb_to_ycbcr_subsampled(img.pixels.data(), in.image.data(), img.width, img.height);
  }
  return in;
}

struct EffortCase {
  const char* image;
  int w, h;  // crop, 0: whole fixture
  SyntaxVariant variant;
  int32_t full_chroma;
  Tune tune;
  int32_t low_contrast;  // option value
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<EffortCase, int>>& info) {
  const EffortCase& c = std::get<0>(info.param);
  std::string n = std::string(c.image) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                  (c.variant == SyntaxVariant::basic ? "_basic" : "") + (c.full_chroma == 1 ? "_ac" : "") +
                  (c.tune == Tune::psnr ? "_psnr" : "_visual") + "_effort" + std::to_string(std::get<1>(info.param));
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class EffortInvariant : public ::testing::TestWithParam<std::tuple<EffortCase, int>> {};

TEST_P(EffortInvariant, DecoderRebuildsTheEncodersImage) {
  const EffortCase& c = std::get<0>(GetParam());
  const int effort = std::get<1>(GetParam());
  const Image img = crop(read_pnm(fixture_path(c.image)), c.w, c.h);
  EncoderOptions o;
  o.variant = c.variant;
  o.effort = effort;
  o.tune = c.tune;
  o.full_chroma = c.full_chroma;
  o.low_contrast = c.low_contrast;
  o.quality = 15 + 8 * effort;  // low to high qualities across the levels
  const EncodeSettings s = resolve_encoder_options(o, img.channels == 1);
  std::vector<uint8_t> stream;
  ByteSink sink = vector_sink(stream);
  EncodedImage enc;
  encode_image(s, input_of(img, s.full_chroma), sink, enc);
  CodecState& es = enc.state;
  EXPECT_EQ(es.optimised == 1, s.tools.float_8x8);
  EXPECT_EQ(es.mse_optimised == 1, s.tools.mse_mapping);

  // The payload alone, before any post-filter.
  DecodedImage dec;
  const size_t header = read_any_header(stream.data(), stream.size(), dec.state);
  set_padded_dimensions(dec.state, dec.state.width, dec.state.height);
  set_weighted_quantiser(dec.state, dec.state.quality_offset);
  decode_payload(dec.state, dec.buffers, stream.data() + header, stream.size() - header);
  const size_t luma = size_t(es.luma_width) * es.luma_height;
  const size_t chroma = size_t(es.chroma_width) * es.chroma_height;
  ASSERT_EQ(0, std::memcmp(es.plane_y, dec.state.plane_y, luma)) << "luma differs";
  if (es.grayscale == 0) {
    ASSERT_EQ(0, std::memcmp(es.plane_cr, dec.state.plane_cr, chroma)) << "Cr differs";
    ASSERT_EQ(0, std::memcmp(es.plane_cb, dec.state.plane_cb, chroma)) << "Cb differs";
  }

  // The whole decode against the encoder's planes through the post-filter
  // its tools call for, turned back to the image's orientation.
  DecodedImage full;
  decode_image(stream.data(), stream.size(), DecodeSettings{}, full);
  if (s.tools.float_8x8) {
    restore_planes(es, es.quality_offset);
  } else {
    deblock_planes(es, es.quality_offset);
  }
  undo_luma_orientation(es);
  undo_chroma_orientation(es);
  std::vector<uint8_t> want(size_t(img.width) * img.height), got(want.size());
  write_gray(es, want.data(), size_t(img.width));
  write_gray(full.state, got.data(), size_t(img.width));
  ASSERT_EQ(want, got) << "filtered luma differs";
  if (es.grayscale == 0) {
    std::vector<uint8_t> want_rgb(3 * want.size()), got_rgb(3 * want.size());
    write_rgb(es, want_rgb.data(), 3 * size_t(img.width));
    write_rgb(full.state, got_rgb.data(), 3 * size_t(img.width));
    ASSERT_EQ(want_rgb, got_rgb) << "filtered colour differs";
  }
}

// Odd sizes on crops of the colour fixture; full chroma on the 32x32 one.
const EffortCase effort_cases[] = {
    {"coins33x29.pgm", 0, 0, SyntaxVariant::full, 0, Tune::visual, 500},
    {"coins33x29.pgm", 0, 0, SyntaxVariant::full, 0, Tune::psnr, 500},
    {"chelsea48x40.ppm", 37, 29, SyntaxVariant::full, 0, Tune::visual, 500},
    {"chelsea48x40.ppm", 37, 29, SyntaxVariant::full, 0, Tune::psnr, 500},
    {"astronaut32.ppm", 0, 0, SyntaxVariant::full, 1, Tune::visual, 3},
    {"astronaut32.ppm", 0, 0, SyntaxVariant::full, 1, Tune::psnr, 500},
    {"chelsea48x40.ppm", 37, 29, SyntaxVariant::basic, -1, Tune::visual, 500},
    {"coins33x29.pgm", 0, 0, SyntaxVariant::basic, 0, Tune::visual, 100},
};
INSTANTIATE_TEST_SUITE_P(Levels, EffortInvariant,
                         ::testing::Combine(::testing::ValuesIn(effort_cases), ::testing::Range(0, max_effort + 1)),
                         case_name);

// Without an effort level: low-contrast preservation off, with and without
// the visual search, in colour (the chroma syntax then allows special
// positions, which the encoder must code as such).
TEST(EffortInvariantPlain, LowContrastOffInColour) {
  const Image img = read_pnm(fixture_path("chelsea48x40.ppm"));
  for (const SearchMode search : {SearchMode::off, SearchMode::visual}) {
    for (const int32_t quality : {0, 10, 40}) {
      EncoderOptions o;
      o.low_contrast = -1;
      o.search = search;
      o.quality = quality;
      const EncodeSettings s = resolve_encoder_options(o, false);
      std::vector<uint8_t> stream;
      ByteSink sink = vector_sink(stream);
      EncodedImage enc;
      encode_image(s, input_of(img, 0), sink, enc);
      DecodedImage dec;
      const size_t header = read_any_header(stream.data(), stream.size(), dec.state);
      set_padded_dimensions(dec.state, dec.state.width, dec.state.height);
      set_weighted_quantiser(dec.state, dec.state.quality_offset);
      decode_payload(dec.state, dec.buffers, stream.data() + header, stream.size() - header);
      const size_t chroma = size_t(enc.state.chroma_width) * enc.state.chroma_height;
      const size_t luma = size_t(enc.state.luma_width) * enc.state.luma_height;
      EXPECT_EQ(0, std::memcmp(enc.state.plane_y, dec.state.plane_y, luma)) << "quality " << quality;
      EXPECT_EQ(0, std::memcmp(enc.state.plane_cr, dec.state.plane_cr, chroma)) << "quality " << quality;
      EXPECT_EQ(0, std::memcmp(enc.state.plane_cb, dec.state.plane_cb, chroma)) << "quality " << quality;
    }
  }
}

// How effort and tune combine with the other options.
struct ResolveCase {
  const char* what;
  SyntaxVariant variant;
  int32_t effort;
  Tune tune;
  SearchMode search;
  int32_t low_contrast;
  Status expected;  // ok, invalid_argument or unsupported
};

TEST(EffortSettings, ContradictionsAndUnsupportedCombinations) {
  const ResolveCase cases[] = {
      {"effort with the visual search", SyntaxVariant::full, 3, Tune::visual, SearchMode::visual, 500,
       Status::invalid_argument},
      {"tune psnr with the MSE search", SyntaxVariant::full, -1, Tune::psnr, SearchMode::mse, 500,
       Status::invalid_argument},
      {"tune visual without low contrast", SyntaxVariant::full, 2, Tune::visual, SearchMode::off, -1,
       Status::invalid_argument},
      {"tune psnr ignores the strength", SyntaxVariant::full, 2, Tune::psnr, SearchMode::off, -1, Status::ok},
      {"tune psnr in the basic format", SyntaxVariant::basic, 1, Tune::psnr, SearchMode::off, 500,
       Status::unsupported},
      {"the top level in the basic format", SyntaxVariant::basic, max_effort, Tune::visual, SearchMode::off, 500,
       Status::ok},
      {"no effort, the search as set", SyntaxVariant::full, -1, Tune::visual, SearchMode::mse, -1, Status::ok},
  };
  for (const ResolveCase& c : cases) {
    EncoderOptions o;
    o.variant = c.variant;
    o.effort = c.effort;
    o.tune = c.tune;
    o.search = c.search;
    o.low_contrast = c.low_contrast;
    Status got = Status::ok;
    try {
      const EncodeSettings s = resolve_encoder_options(o, false);
      EXPECT_TRUE(tools_are_valid(s.tools, c.variant == SyntaxVariant::basic)) << c.what;
    } catch (const Error& e) {
      got = e.status();
    }
    EXPECT_EQ(int(c.expected), int(got)) << c.what;
  }
}

// The variance gate of the special 8x8 blocks at its edge: a quadrant whose
// source varies by exactly V is tried, one a little flatter is not; V = 0
// tries every quadrant, and without special blocks none is tried.
TEST(EffortSettings, SpecialBlocksSkipTheFlatQuadrants) {
  // 20 samples at +4, 20 at -4, 24 at 0 around 100: variance 640 / 64 = 10.
  int32_t edge[64], flatter[64], flat[64];
  for (int i = 0; i < 64; ++i) {
    edge[i] = i < 20 ? 104 : i < 40 ? 96 : 100;
    flat[i] = 37;
  }
  std::memcpy(flatter, edge, sizeof edge);
  flatter[0] = 103;
  flatter[20] = 97;
  EncoderTools gated;
  gated.measured_bits = gated.special_8x8 = true;
  gated.special_8x8_min_variance = 10;
  EXPECT_TRUE(special_8x8_tried(gated, edge));
  EXPECT_FALSE(special_8x8_tried(gated, flatter));
  EXPECT_FALSE(special_8x8_tried(gated, flat));
  EncoderTools every = gated;
  every.special_8x8_min_variance = 0;
  EXPECT_TRUE(special_8x8_tried(every, flat));
  EncoderTools none = every;
  none.special_8x8 = false;
  EXPECT_FALSE(special_8x8_tried(none, edge));
  EXPECT_TRUE(effort_tools(7, Tune::psnr, SyntaxVariant::full).special_8x8_min_variance > 0);
}

// Level 0 with tune visual is the default encoder, the top levels are the
// two searches; every level is a valid combination and adds to the one
// below (a tool once on stays on, a refinement never narrows), up to the
// search's final pass.
TEST(EffortSettings, LevelsRunFromThePlainEncoderToTheSearches) {
  for (const SyntaxVariant variant : {SyntaxVariant::full, SyntaxVariant::basic}) {
    const bool basic = variant == SyntaxVariant::basic;
    EncoderOptions plain;
    plain.variant = variant;
    EncoderOptions level0 = plain;
    level0.effort = 0;
    const EncodeSettings a = resolve_encoder_options(plain, false), b = resolve_encoder_options(level0, false);
    EXPECT_TRUE(a.tools == b.tools && a.chroma_qindex == b.chroma_qindex && a.plc_strength == b.plc_strength &&
                a.search == b.search);
    for (const Tune tune : {Tune::visual, Tune::psnr}) {
      if (basic && tune == Tune::psnr) continue;
      EncoderTools below = effort_tools(0, tune, variant);
      for (int e = 1; e <= max_effort; ++e) {
        const EncoderTools t = effort_tools(e, tune, variant);
        EXPECT_TRUE(tools_are_valid(t, basic)) << e;
        EXPECT_TRUE(t.low_contrast == below.low_contrast && t.mse_mapping == below.mse_mapping) << e;
        EXPECT_TRUE(t.float_8x8 >= below.float_8x8 && t.measured_bits >= below.measured_bits &&
                    t.special_8x8 >= below.special_8x8 && t.special_4x4 >= below.special_4x4 && t.all_16x16_modes >= below.all_16x16_modes &&
                    t.refine_16x16 >= below.refine_16x16 && t.refine_8x8 >= below.refine_8x8 &&
                    t.refine_4x4 >= below.refine_4x4 && t.refine_chroma >= below.refine_chroma)
            << e;
        EXPECT_FALSE(t.refine_8x8_nonzero && !below.refine_8x8_nonzero && below.refine_8x8 != Refinement::none)
            << e;
        // Special 8x8 blocks may come in for the busier quadrants only; after
        // that the variance they need only falls.
        if (below.special_8x8) {
          EXPECT_TRUE(t.special_8x8_min_variance == 0 ||
                      (below.special_8x8_min_variance != 0 &&
                       t.special_8x8_min_variance <= below.special_8x8_min_variance))
              << e;
        }
        // The 16x16 modes tried never narrow: a preselection only grows or
        // goes, once every mode is tried.
        if (below.all_16x16_modes) {
          EXPECT_TRUE(t.preselect_16x16 == 0 ||
                      (below.preselect_16x16 != 0 && t.preselect_16x16 >= below.preselect_16x16))
              << e;
        }
        // The 4x4 modes trial-coded narrow to a preselection only where
        // their refinement widens to every candidate; after that it only
        // grows or goes.
        if (t.preselect_4x4 != below.preselect_4x4) {
          EXPECT_TRUE(t.preselect_4x4 == 0 || (below.preselect_4x4 == 0 && t.refine_4x4 == Refinement::every &&
                                               below.refine_4x4 != Refinement::every) ||
                      (below.preselect_4x4 != 0 && t.preselect_4x4 > below.preselect_4x4))
              << e;
        }
        // Refinement up to the last non-zero level comes in only where the
        // 8x8 refinement widens from the non-zero levels, and goes only
        // once every level is refined.
        if (t.refine_within_last && !below.refine_within_last) {
          EXPECT_TRUE(below.refine_8x8_nonzero && !t.refine_8x8_nonzero) << e;
        }
        if (!t.refine_within_last && below.refine_within_last) {
          EXPECT_TRUE(t.refine_8x8 == Refinement::every && t.refine_16x16 == Refinement::every) << e;
        }
        below = t;
      }
      // The full format's ladder ends at the tools of the search's final pass.
      if (!basic) {
        EXPECT_TRUE(below == (tune == Tune::psnr ? mse_tools() : visual_tools()));
      }
    }
  }
  // The search starts at its level of each tune, in the full format only.
  for (const SyntaxVariant variant : {SyntaxVariant::full, SyntaxVariant::basic}) {
    for (const Tune tune : {Tune::visual, Tune::psnr}) {
      if (variant == SyntaxVariant::basic && tune == Tune::psnr) continue;
      for (int e = 0; e <= max_effort; ++e) {
        EncoderOptions o;
        o.variant = variant;
        o.effort = e;
        o.tune = tune;
        const EncodeSettings s = resolve_encoder_options(o, false);
        EXPECT_EQ(s.search, variant == SyntaxVariant::full && e >= search_effort(tune)) << e;
        EXPECT_TRUE(s.tools == effort_tools(e, tune, variant)) << e;
      }
    }
  }
  EncoderOptions top;
  top.effort = max_effort;
  EncoderOptions ov;
  ov.search = SearchMode::visual;
  for (const Tune tune : {Tune::visual, Tune::psnr}) {
    top.tune = tune;
    ov.search = tune == Tune::psnr ? SearchMode::mse : SearchMode::visual;
    const EncodeSettings a = resolve_encoder_options(top, false), b = resolve_encoder_options(ov, false);
    EXPECT_TRUE(a.search && a.mse_search == b.mse_search && a.tools == b.tools &&
                a.chroma_qindex == b.chroma_qindex && a.plc_strength == b.plc_strength);
  }
}

}  // namespace
}  // namespace rux
