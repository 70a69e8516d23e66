// Chroma decoding loop: chroma payloads composed with the syntax writers
// (and reconstructed alongside with the chroma predictors and kernels)
// decode to the same Cr and Cb planes, records and models.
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
#include "core/predict/chroma_predict.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/reconstruct.h"

namespace rux {
namespace {

// Checks the chroma decoding loop by round trip. Two Image objects are built from one Layout:
// ChromaComposer encodes a list of position descriptions against the first, predicting and
// reconstructing as it goes, and decode_chroma fills the second from the payload. Both sides start
// from models reset the same way, and the planes, records and final models must then agree.
// Positions run in raster order, because a later one depends on the records and samples of its
// earlier neighbours.
struct Layout {
  SyntaxVariant variant;
  int luma_w, luma_h;
  int full_chroma;
  int mse_optimised;
};

struct Image {
  CodecState state;
  ImageBuffers buffers;

  explicit Image(const Layout& l) {
    state.variant = l.variant;
    state.detail_mode = l.mse_optimised ? 0 : 4;
    state.mse_optimised = l.mse_optimised;
    state.optimised = l.mse_optimised;
    state.full_chroma = l.full_chroma;
    state.chroma_qindex = 36;
    state.luma_width = l.luma_w;
    state.luma_height = l.luma_h;
    // A 32x32 luma plane gives 16x16 chroma when subsampled, so 4 positions of 8x8, and 32x32
    // chroma with full_chroma, so 16 positions.
    state.chroma_width = l.full_chroma ? l.luma_w : l.luma_w / 2;
    state.chroma_height = l.full_chroma ? l.luma_h : l.luma_h / 2;
    allocate_image_buffers(state, buffers);
    // The test compares whole records with memcmp, so padding and fields that neither side writes
    // must start out equal in both images.
    std::memset(static_cast<void*>(buffers.chroma_info.data()), 0,
                buffers.chroma_info.size() * sizeof(ChromaBlockInfo));
  }
  int positions() const { return int(buffers.chroma_info.size()); }
  // Copies the samples as one tight run, which relies on the row stride being chroma_width.
  std::vector<uint8_t> plane(const uint8_t* p) const {
    return {p, p + size_t(state.chroma_width) * size_t(state.chroma_height)};
  }
};

// Encoder and decoder must both start from this state: the models adapt with each coded decision,
// so a different starting point would make the decoder read other values. The basic variant has
// its own reset.
std::unique_ptr<CodingPass> fresh_pass(const CodecState& state) {
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic)
    reset_models_basic(pass->models);
  else
    reset_models(pass->models);
  return pass;
}

// One chroma position. `special` -1 takes whatever the syntax infers; 0 or 1
// is what the test expects it to infer.
struct PositionDesc {
  int special = -1;
  int mode = 2;
  // Used at special positions, where the two planes choose separately; mode is used at the others
  // and is shared by both planes.
  int param_cr = 0, param_cb = 0;
  int coded_cr = 0, coded_cb = 0;
};

// Sets special to 0, so the composer also checks that the syntax infers an ordinary position here.
PositionDesc mode_pos(int mode, int coded_cr, int coded_cb) { return {0, mode, 0, 0, coded_cr, coded_cb}; }
PositionDesc special_pos(int param_cr, int param_cb, int coded_cr, int coded_cb) {
  return {1, 0, param_cr, param_cb, coded_cr, coded_cb};
}

// Keeps a reference to the image, which must outlive it. Call plane() first and then finish(),
// which closes the stream.
class ChromaComposer {
 public:
  explicit ChromaComposer(Image& img) : img_(img), pass_(fresh_pass(img.state)) { start_encoder(pass_->enc); }

  // Encodes and reconstructs the whole plane. The index j picks both the description and the
  // record, so descs must hold one entry per 8x8 block in raster order; at() throws if there are
  // too few.
  void plane(const std::vector<PositionDesc>& descs) {
    CodecState& s = img_.state;
    CodingPass& p = *pass_;
    int j = 0;
    for (int y = 0; y < s.chroma_height; y += 8) {
      for (int x = 0; x < s.chroma_width; x += 8, ++j) {
        const PositionDesc& d = descs.at(size_t(j));
        ChromaBlockInfo& c = s.chroma_info[j];
        // The kind of position is inferred from the state, not taken from the description, so the
        // records of the earlier positions must already be complete.
        const bool special = is_special_chroma(s, x, y);
        if (d.special >= 0) {
          EXPECT_EQ(special, d.special == 1) << "position " << j;
        }
        if (special) {
          c.chroma_type = 6;
          write_chroma_params(s, p, x, y, j, d.param_cr, d.param_cb);
        } else {
          c.chroma_type = 3;
          write_chroma_mode(s, p, x, y, d.mode);
        }
        int32_t cr[64], cb[64];
        make_levels(cr, d.coded_cr);
        make_levels(cb, d.coded_cb);
        // The flag that the writer returns goes into the record, and the Cr flag is then an input
        // to coding the Cb flag, so Cr has to come first.
        c.cbf_cr = uint8_t(write_cbf_cr(s, p, x, y, cr));
        c.cbf_cb = uint8_t(write_cbf_cb(p, c.cbf_cr, cb));
        // Levels follow only when the flag is set. Cr and Cb adapt the same coef_chroma models, so
        // swapping these two lines would change the payload.
        if (c.cbf_cr) write_coef_chroma(p.enc, p.models.chroma.coef_chroma, cr);
        if (c.cbf_cb) write_coef_chroma(p.enc, p.models.chroma.coef_chroma, cb);
        // Reconstruction writes the samples that later positions predict from, so it has to finish
        // before the loop moves on.
        if (special) {
          predict_chroma_dc_choices(s, p.pred, x, y);
          // The last two arguments select the prediction slot for Cr and for Cb. Here they are the
          // DC choices 0 to 2, which may differ between the planes; an ordinary position passes
          // its mode twice.
          reconstruct_chroma_8x8(s, p.pred, cr, cb, x, y, d.param_cr, d.param_cb);
        } else {
          predict_chroma_8x8(s, p.pred, x, y, d.mode);
          reconstruct_chroma_8x8(s, p.pred, cr, cb, x, y, d.mode, d.mode);
        }
      }
    }
  }
  std::vector<uint8_t> finish() {
    std::vector<uint8_t> payload;
    ByteSink sink = vector_sink(payload);
    finish_encoder(pass_->enc, sink);
    return payload;
  }
  const ModelSets& models() const { return pass_->models; }

 private:
  // Fills lv with zeros when coded is 0, and otherwise with one or two non-zero levels. The first
  // level falls in -4 to 4 and may be 0, but the 2 stored afterwards guarantees a non-zero block,
  // even if it lands on index 0 again.
  void make_levels(int32_t* lv, int coded) {
    std::fill_n(lv, 64, 0);
    if (!coded) return;
    lv[0] = int32_t(rng_() % 9) - 4;
    lv[rng_() % 64] = 2;
  }

  Image& img_;
  std::unique_ptr<CodingPass> pass_;
  std::mt19937 rng_{3};
};

// Sixteen positions with random modes, parameters and mostly uncoded blocks,
// so that special positions arise wherever the syntax infers them.
std::vector<PositionDesc> random_positions(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<PositionDesc> v(static_cast<size_t>(n));
  for (auto& d : v) {
    // Both a mode and parameters are drawn, because the kind of position is not known until the
    // composer reaches it; special stays at -1, so no kind is expected.
    d.mode = int(rng() % 9);
    d.param_cr = int(rng() % 3);
    d.param_cb = int(rng() % 3);
    d.coded_cr = rng() % 6 == 0;
    d.coded_cb = rng() % 5 == 0;
  }
  return v;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct ChromaCase {
  const char* name;
  Layout layout;
  std::vector<PositionDesc> positions;
};

const Layout subsampled{SyntaxVariant::full, 32, 32, 0, 0};
const Layout subsampled_min_error{SyntaxVariant::full, 32, 32, 0, 1};

// In the four-position cases only the last block, at (8, 8), has left, above and above-left
// neighbours. They vary what surrounds it: a single coded Cb block at (0, 0) is enough to make it
// ordinary, and so is mse_optimised in the full variant, but not in the basic one.
const ChromaCase chroma_cases[] = {
    // The position at (8, 8) has three uncoded neighbours: its parameters
    // follow directly.
    {"special_position", subsampled,
     {mode_pos(2, 0, 0), mode_pos(1, 0, 0), mode_pos(0, 0, 0), special_pos(2, 1, 1, 0)}},
    {"special_position_coded_cb", subsampled,
     {mode_pos(4, 0, 0), mode_pos(8, 0, 0), mode_pos(5, 0, 0), special_pos(0, 2, 0, 1)}},
    {"min_error_stream_has_no_special_positions", subsampled_min_error,
     {mode_pos(2, 0, 0), mode_pos(1, 0, 0), mode_pos(0, 0, 0), mode_pos(4, 1, 0)}},
    {"coded_above_left_neighbour", subsampled,
     {mode_pos(2, 0, 1), mode_pos(1, 0, 0), mode_pos(0, 0, 0), mode_pos(6, 1, 1)}},
    {"cr_and_cb_coded", subsampled,
     {mode_pos(2, 1, 1), mode_pos(7, 1, 0), mode_pos(3, 0, 1), mode_pos(5, 1, 1)}},
    {"basic_ignores_the_optimisation_flag", Layout{SyntaxVariant::basic, 32, 32, 0, 1},
     {mode_pos(2, 0, 0), mode_pos(1, 0, 0), mode_pos(0, 0, 0), special_pos(1, 1, 0, 0)}},
    {"full_chroma_single_macroblock", Layout{SyntaxVariant::full, 16, 16, 1, 0},
     {mode_pos(2, 0, 0), mode_pos(1, 0, 0), mode_pos(0, 0, 0), special_pos(1, 0, 1, 1)}},
    {"full_chroma_random", Layout{SyntaxVariant::full, 32, 32, 1, 0}, random_positions(16, 5)},
    {"subsampled_random", Layout{SyntaxVariant::full, 64, 64, 0, 0}, random_positions(16, 6)},
    {"basic_random", Layout{SyntaxVariant::basic, 64, 64, 0, 0}, random_positions(16, 8)},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChromaCase; failures then show the name instead of raw bytes.
void PrintTo(const ChromaCase& c, std::ostream* os) { *os << c.name; }

class ComposedChroma : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(ComposedChroma, DecodesToTheComposersPlanesRecordsAndModels) {
  const ChromaCase& c = GetParam();
  Image expected(c.layout), decoded(c.layout);
  // Stops here on a wrong count, since missing descriptions would throw in the composer and
  // surplus ones would go unnoticed.
  ASSERT_EQ(expected.positions(), int(c.positions.size()));
  ChromaComposer composer(expected);
  composer.plane(c.positions);
  const std::vector<uint8_t> payload = composer.finish();
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, payload.data(), payload.size());
  decode_chroma(decoded.state, *pass);
  EXPECT_EQ(decoded.plane(decoded.state.plane_cr), expected.plane(expected.state.plane_cr));
  EXPECT_EQ(decoded.plane(decoded.state.plane_cb), expected.plane(expected.state.plane_cb));
  EXPECT_EQ(std::memcmp(decoded.buffers.chroma_info.data(), expected.buffers.chroma_info.data(),
                        decoded.buffers.chroma_info.size() * sizeof(ChromaBlockInfo)),
            0);
  // Equal models show that the decoder took its decisions on the same contexts, which equal
  // samples alone would not prove.
  EXPECT_EQ(std::memcmp(&pass->models, &composer.models(), sizeof(ModelSets)), 0);
  // The luma side is untouched.
  EXPECT_EQ(decoded.state.plane_y[0], 0);
  if (c.positions.size() > 4) {  // the random layouts hold both kinds of position
    int special = 0;
    for (const ChromaBlockInfo& info : decoded.buffers.chroma_info) special += info.chroma_type == 6;
    EXPECT_GT(special, 0);
    // With 16 positions the count must lie between 1 and 11, so a random layout that drifts to a
    // single kind fails instead of quietly testing less.
    EXPECT_LT(special, decoded.positions() - 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ComposedChroma, ::testing::ValuesIn(chroma_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChromaDecode, SpecialPositionRecordsItsParametersAndNoMpmFlag) {
  Image expected(subsampled), decoded(subsampled);
  ChromaComposer composer(expected);
  composer.plane({mode_pos(3, 0, 0), mode_pos(3, 0, 0), mode_pos(3, 0, 0), special_pos(2, 1, 0, 1)});
  const std::vector<uint8_t> payload = composer.finish();
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, payload.data(), payload.size());
  decode_chroma(decoded.state, *pass);
  // Two positions fit in a row of the 16x16 chroma plane, so record 3 is the block at (8, 8).
  const ChromaBlockInfo& c = decoded.state.chroma_info[3];
  EXPECT_EQ(c.chroma_type, 6);
  EXPECT_EQ(c.param_cr, 2);
  EXPECT_EQ(c.param_cb, 1);
  EXPECT_EQ(c.chroma_mpm_flag, 0);
  EXPECT_EQ(c.cbf_cr, 0);
  EXPECT_EQ(c.cbf_cb, 1);
  EXPECT_EQ(decoded.state.chroma_info[0].chroma_type, 3);
  EXPECT_EQ(decoded.state.chroma_info[0].chroma_mode, 3);
  EXPECT_EQ(decoded.state.chroma_info[1].chroma_mpm_flag, 0);  // mode 3 against mpm 2 (top row)
}

}  // namespace
}  // namespace rux
