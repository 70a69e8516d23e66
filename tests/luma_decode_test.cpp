// Luma decoding loop: streams composed element by element with the syntax
// writers (the reconstruction the decoder must reach computed alongside with
// the predictors and reconstruction kernels) decode to the same plane,
// records and models; damaged payloads decode safely and deterministically.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/coef_coding.h"
#include "core/entropy/models.h"
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"
#include "core/state/error.h"
#include "core/state/progress.h"
#include "core/state/stream_header.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/stream_composer.h"

namespace rux {
namespace {

using namespace composed_streams;

// The descriptions cover the whole picture, one for each 16x16 macroblock of the header's size:
// 32x32 takes four, 32x16 two and 16x16 one. A change of size needs a matching change of the list.
struct ComposedCase {
  const char* name;
  Header header;
  std::vector<MbDesc> mbs;
};

// Fields not named here, such as grayscale and the chroma settings, keep the defaults of Header;
// damaged_header fills in some of them on top of this.
Header luma_header(SyntaxVariant variant, int detail_mode, int w, int h, int optimised = 0, int mse = 0) {
  Header hd;
  hd.variant = variant;
  hd.detail_mode = detail_mode;
  hd.width = w;
  hd.height = h;
  hd.optimised = optimised;
  hd.mse_optimised = mse;
  return hd;
}

// Mixes unsplit and split macroblocks, so the split flag is coded with both values. The list
// serves two cases that differ only in the optimised and mse_optimised fields.
const std::vector<MbDesc> detail0_mbs = {
    unsplit(pred_dc, 1),
    split(t4(1), t3(1, 0), t2(special4(1), mode4(0, 1), mode4(8, 0), special4(0)), t3(4, 1)),
    split(t2(mode4(0, 0), mode4(1, 1), mode4(2, 0), mode4(3, 1)),
          t2(mode4(4, 1), mode4(5, 1), mode4(6, 1), mode4(7, 1)), t4(0), t3(8, 1)),
    unsplit(pred_vertical, 0),
};

// Quadrant 3 of the first macroblock is inferred; in the second macroblock
// quadrant 2 is inferred from a neighbour in the first.
const std::vector<MbDesc> detail4_mbs = {
    split(t3(2, 1), t5(0, 0, 0), t5(1, 0, 0), t6(0, 0)),
    split(t5(0, 1, 0), t4(1), t6(1, 1), t2(special4(0), mode4(3, 1), special4(1), mode4(2, 0))),
};

// All four macroblocks are split: the test expects the split models to stay unused for this
// variant, so the stream has no flag that could announce an unsplit one.
const std::vector<MbDesc> basic_mbs = {
    split(t3(2, 1), t5(6, 0, 0), t5(0, 0, 0), t6(2, 1)),
    split(t2(mode4(0, 1), mode4(1, 0), mode4(2, 1), mode4(3, 0)), t3(5, 1), t5(4, 0, 0), t5(7, 0, 1)),
    split(t5(0, 0, 0), t5(1, 0, 0), t2(mode4(8, 1), mode4(6, 1), mode4(5, 0), mode4(4, 1)), t3(3, 0)),
    split(t6(1, 0), t2(mode4(2, 0), mode4(2, 1), mode4(1, 0), mode4(0, 0)), t3(0, 1), t5(2, 0, 1)),
};

// Each entry copies its macroblock list during dynamic initialisation, which runs in order of
// definition within a source file. The lists therefore have to stay above this table, or the
// copies would be taken from vectors not yet constructed.
const ComposedCase composed_cases[] = {
    {"detail0", luma_header(SyntaxVariant::full, 0, 32, 32), detail0_mbs},
    {"detail0_min_error_float_8x8", luma_header(SyntaxVariant::full, 0, 32, 32, 1, 1), detail0_mbs},
    {"detail4", luma_header(SyntaxVariant::full, 4, 32, 16), detail4_mbs},
    {"detail4_visual_float_8x8", luma_header(SyntaxVariant::full, 4, 32, 16, 1, 0), detail4_mbs},
    // Quadrants 1 and 2 of type 5 and one of them coded (a special one): quadrant 3 has a block type.
    {"detail4_coded_neighbour", luma_header(SyntaxVariant::full, 4, 16, 16),
     {split(t5(3, 0, 0), t5(0, 1, 1), t5(1, 0, 0), t3(7, 0))}},
    {"detail4_single_macroblock", luma_header(SyntaxVariant::full, 4, 16, 16),
     {split(t5(2, 0, 0), t5(0, 1, 0), t5(1, 0, 0), t6(2, 1))}},
    {"basic", luma_header(SyntaxVariant::basic, 0, 32, 32), basic_mbs},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ComposedCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const ComposedCase& c, std::ostream* os) { *os << c.name; }

class ComposedStream : public ::testing::TestWithParam<ComposedCase> {};

// The composer writes the payload and builds the picture it should give in `expected`; the decoder
// sees only the header and the payload. Comparing models as well as samples catches a decision
// that was coded with the wrong model but happened to leave the same plane.
TEST_P(ComposedStream, DecodesToTheComposersPlaneRecordsAndModels) {
  const ComposedCase& c = GetParam();
  Image expected(c.header), decoded(c.header);
  Composer composer(expected);
  composer.plane(c.mbs);
  const std::vector<uint8_t> payload = composer.finish();
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, payload.data(), payload.size());
  decode_luma(decoded.state, *pass);
  EXPECT_EQ(decoded.luma(), expected.luma());
  EXPECT_TRUE(decoded.same_records(expected));
  EXPECT_EQ(std::memcmp(&pass->models, &composer.models(), sizeof(ModelSets)), 0);
  const auto& done = decoded.buffers.luma_done_map;
  // The map must be marked completely: the comparison is with a vector of the same length holding
  // only ones, so a single skipped entry fails.
  EXPECT_EQ(std::vector<uint8_t>(done.begin(), done.end()), std::vector<uint8_t>(done.size(), 1));
  if (c.header.detail_mode == 4 || c.header.variant == SyntaxVariant::basic) {
    // No split flag: the first decision is the escape of quadrant 0, whose
    // neighbours are both unavailable.
    for (const BinModel& m : pass->models.split) EXPECT_EQ(m.total, 2u);
    // Models start with a total of 2, so a larger total shows that this escape model took part in
    // at least one decision. The basic and full variants adapt separate sets, hence the choice of
    // which one to look at.
    if (c.header.variant == SyntaxVariant::basic)
      EXPECT_GT(pass->models.block_type_basic.escape[3].total, 2u);
    else
      EXPECT_GT(pass->models.block_type_detail.escape[3].total, 2u);
  }
}

// The generator's result becomes part of the test name, so case names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ComposedStream, ::testing::ValuesIn(composed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 32x16 picture has two macroblocks and luma is given a share of 58, so the reports are 58 *
// 1/2 = 29 and 58 * 2/2 = 58. Both are exact as floats, which allows comparing with ==.
TEST(LumaDecode, ReportsProgressAfterEachMacroblock) {
  Header h = luma_header(SyntaxVariant::full, 0, 32, 16);
  Image expected(h), decoded(h);
  Composer composer(expected);
  composer.plane({unsplit(pred_dc, 0), unsplit(pred_dc, 0)});
  const std::vector<uint8_t> payload = composer.finish();
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, payload.data(), payload.size());
  testing_support::ProgressRecorder recorder;
  // The state holds only a pointer to the sink, so the recorder has to live until decode_luma
  // returns.
  decoded.state.progress = &recorder.sink;
  decoded.state.progress_luma_share = 58;
  decode_luma(decoded.state, *pass);
  EXPECT_EQ(recorder.reports, (std::vector<float>{29.0f, 58.0f}));
  EXPECT_EQ(decoded.luma(), expected.luma());

  // A sink that answers stop ends the pass at the first report.
  Image stopped(h);
  // The first run has consumed its decoder and adapted its models, so the same payload needs a new
  // pass and a restarted decoder.
  auto pass2 = fresh_pass(stopped.state);
  start_decoder(pass2->dec, payload.data(), payload.size());
  testing_support::ProgressRecorder stop(1);
  stopped.state.progress = &stop.sink;
  stopped.state.progress_luma_share = 58;
  // Caught by hand rather than with EXPECT_THROW so that the status can be checked too; a normal
  // return reaches ADD_FAILURE.
  try {
    decode_luma(stopped.state, *pass2);
    ADD_FAILURE() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), Status::cancelled);
  }
  // Exactly one report: decoding must not go on to the second macroblock's 58 after the sink has
  // answered stop.
  EXPECT_EQ(stop.reports, std::vector<float>{29.0f});
}

// ---------------------------------------------------------------------------
// Damaged payloads: random bytes decode without fault, the same way twice.

struct DamagedCase {
  const char* name;
  Header header;
};

// The quality offset and chroma index are the same for all cases, which therefore differ only in
// variant, detail mode, size and flags.
Header damaged_header(SyntaxVariant variant, int detail_mode, int w, int h, int grayscale, int full_chroma,
                      int optimised, int mse) {
  Header hd = luma_header(variant, detail_mode, w, h, optimised, mse);
  hd.grayscale = grayscale;
  hd.full_chroma = full_chroma;
  hd.quality_offset = 55;
  hd.chroma_qindex = 40;
  return hd;
}

// Each size has at least one side that is not a multiple of 16, so macroblocks at the edge are
// only partly inside the picture. For example, 33x17 reaches one sample into a third column and a
// second row.
const DamagedCase damaged_cases[] = {
    {"detail0_grey", damaged_header(SyntaxVariant::full, 0, 33, 17, 1, 0, 0, 0)},
    {"detail4_grey", damaged_header(SyntaxVariant::full, 4, 16, 31, 1, 0, 0, 0)},
    {"detail0_colour", damaged_header(SyntaxVariant::full, 0, 40, 24, 0, 0, 0, 0)},
    {"detail4_colour", damaged_header(SyntaxVariant::full, 4, 17, 40, 0, 0, 0, 0)},
    {"detail4_full_chroma", damaged_header(SyntaxVariant::full, 4, 32, 20, 0, 1, 0, 0)},
    {"detail0_min_error", damaged_header(SyntaxVariant::full, 0, 31, 32, 0, 0, 1, 1)},
    {"detail4_visual", damaged_header(SyntaxVariant::full, 4, 32, 17, 0, 1, 1, 0)},
    {"basic_grey", damaged_header(SyntaxVariant::basic, 0, 35, 16, 1, 0, 0, 0)},
    {"basic_colour", damaged_header(SyntaxVariant::basic, 0, 32, 33, 0, 0, 0, 0)},
};

// Copies of the results, since the Image they come from is local to decode_bytes.
struct Decoded {
  std::vector<uint8_t> planes;
  std::vector<MacroblockInfo> mb_info;
  std::vector<ChromaBlockInfo> chroma_info;
};

// Builds a new Image and pass on each call, so nothing carries over between two runs. Chroma must
// follow luma on the same pass, because it continues from the decoder position and models that
// luma leaves behind. Whatever the bytes, the records have to stay within the ranges checked here.
Decoded decode_bytes(const Header& h, const std::vector<uint8_t>& bytes) {
  Image img(h);
  auto pass = fresh_pass(img.state);
  start_decoder(pass->dec, bytes.data(), bytes.size());
  decode_luma(img.state, *pass);
  if (!h.grayscale) decode_chroma(img.state, *pass);
  for (const MacroblockInfo& mb : img.buffers.mb_info) {
    EXPECT_LE(mb.split, 1);
    // Block types are checked only for split macroblocks; the loop ends at once for an unsplit
    // one.
    for (int q = 0; q < 4 && mb.split; ++q) {
      EXPECT_GE(mb.block_type[q], 2);
      EXPECT_LE(mb.block_type[q], 6);
    }
  }
  for (const ChromaBlockInfo& c : img.buffers.chroma_info) {
    // decode_chroma has not run for a grayscale header, so its records have nothing to check.
    if (h.grayscale) break;
    EXPECT_TRUE(c.chroma_type == 3 || c.chroma_type == 6);
    EXPECT_LE(c.chroma_mode, 8);
    EXPECT_LE(c.param_cr, 2);
    EXPECT_LE(c.param_cb, 2);
  }
  return {{img.buffers.planes.begin(), img.buffers.planes.end()}, img.buffers.mb_info, img.buffers.chroma_info};
}

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedPayload : public ::testing::TestWithParam<DamagedCase> {};

// The generator is seeded afresh for each case, so every header meets the same twelve payloads: 3
// bytes in trial 0, and 400 to 1199 bytes in the others.
TEST_P(DamagedPayload, DecodesSafelyAndDeterministically) {
  const Header& h = GetParam().header;
  std::mt19937 rng(99);
  for (int trial = 0; trial < 12; ++trial) {
    // Short payloads run into the end of the input; a stream of 0xff bytes
    // drives the unary magnitudes to their bound.
    std::vector<uint8_t> bytes(trial == 0 ? 3 : 400 + rng() % 800);
    for (auto& b : bytes) b = trial == 2 ? 0xff : uint8_t(rng());
    // Two independent decodes of the same bytes: a result that depended on leftover memory or
    // state could differ between them.
    const Decoded a = decode_bytes(h, bytes), b = decode_bytes(h, bytes);
    EXPECT_EQ(a.planes, b.planes) << "trial " << trial;
    // The length is taken from the first result alone, which relies on both having the same number
    // of records, as they come from the same header.
    EXPECT_EQ(std::memcmp(a.mb_info.data(), b.mb_info.data(), a.mb_info.size() * sizeof(MacroblockInfo)), 0);
    EXPECT_EQ(std::memcmp(a.chroma_info.data(), b.chroma_info.data(),
                          a.chroma_info.size() * sizeof(ChromaBlockInfo)),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, DamagedPayload, ::testing::ValuesIn(damaged_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rux
