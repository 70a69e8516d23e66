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
#include "core/state/stream_header.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"

namespace rux {
namespace {

// What the driver takes from a stream header.
struct Header {
  SyntaxVariant variant = SyntaxVariant::full;
  int detail_mode = 0;
  int width = 16, height = 16;
  int grayscale = 1;
  int full_chroma = 0;
  int optimised = 0;
  int mse_optimised = 0;
  int quality_offset = 40;
  int chroma_qindex = 30;
};

// A decoding state set up as the driver does after reading the header.
struct Image {
  CodecState state;
  ImageBuffers buffers;

  explicit Image(const Header& h) {
    CodecState& s = state;
    s.variant = h.variant;
    s.detail_mode = h.detail_mode;
    s.width = h.width;
    s.height = h.height;
    s.grayscale = h.grayscale;
    s.full_chroma = h.full_chroma;
    s.optimised = h.optimised;
    s.mse_optimised = h.mse_optimised;
    s.quality_offset = h.quality_offset;
    s.chroma_qindex = h.chroma_qindex;
    s.luma_qindex = h.mse_optimised ? h.quality_offset : luma_qindex_table[h.quality_offset];
    s.luma_width = (h.width + 15) / 16 * 16;
    s.luma_height = (h.height + 15) / 16 * 16;
    s.chroma_width = h.full_chroma ? s.luma_width : s.luma_width / 2;
    s.chroma_height = h.full_chroma ? s.luma_height : s.luma_height / 2;
    set_weighted_quantiser(s, h.quality_offset);
    allocate_image_buffers(s, buffers);
    std::memset(static_cast<void*>(buffers.mb_info.data()), 0, buffers.mb_info.size() * sizeof(MacroblockInfo));
    std::memset(static_cast<void*>(buffers.chroma_info.data()), 0,
                buffers.chroma_info.size() * sizeof(ChromaBlockInfo));
  }
  MacroblockInfo& mb(int x, int y) { return state.mb_info[macroblock_index(state, x, y)]; }
  std::vector<uint8_t> luma() const {
    return {state.plane_y, state.plane_y + size_t(state.luma_width) * size_t(state.luma_height)};
  }
  bool same_records(const Image& o) const {
    return std::memcmp(buffers.mb_info.data(), o.buffers.mb_info.data(),
                       buffers.mb_info.size() * sizeof(MacroblockInfo)) == 0 &&
           std::memcmp(buffers.chroma_info.data(), o.buffers.chroma_info.data(),
                       buffers.chroma_info.size() * sizeof(ChromaBlockInfo)) == 0;
  }
};

std::unique_ptr<CodingPass> fresh_pass(const CodecState& state) {
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic)
    reset_models_basic(pass->models);
  else
    reset_models(pass->models);
  return pass;
}

struct TempFile {
  std::FILE* file = std::tmpfile();
  ~TempFile() {
    if (file) std::fclose(file);
  }
};

// ---------------------------------------------------------------------------
// Stream composition.

struct Block4Desc {
  int special = 0;
  int mode = 2;
  int coded = 0;
};
struct QuadDesc {
  int type = 3;  // 2..6; 6 must be exactly where the syntax infers it
  int mode = 2;
  int special = 0;  // type 5
  int param = 0;    // type 6
  int coded = 0;
  Block4Desc b[4] = {};  // type 2, in coding order
};
struct MbDesc {
  int split = 1;
  int mode16 = 2;
  int coded = 0;
  QuadDesc q[4] = {};
};

QuadDesc t2(Block4Desc a, Block4Desc b, Block4Desc c, Block4Desc d) {
  QuadDesc q;
  q.type = 2;
  q.b[0] = a;
  q.b[1] = b;
  q.b[2] = c;
  q.b[3] = d;
  return q;
}
QuadDesc t3(int mode, int coded) { return QuadDesc{3, mode, 0, 0, coded, {}}; }
QuadDesc t4(int coded) { return QuadDesc{4, 0, 0, 0, coded, {}}; }
QuadDesc t5(int mode, int special, int coded) { return QuadDesc{5, mode, special, 0, coded, {}}; }
QuadDesc t6(int param, int coded) { return QuadDesc{6, 0, 0, param, coded, {}}; }
Block4Desc special4(int coded) { return Block4Desc{1, 9, coded}; }
Block4Desc mode4(int mode, int coded) { return Block4Desc{0, mode, coded}; }
MbDesc unsplit(int mode, int coded) { return MbDesc{0, mode, coded, {}}; }
MbDesc split(QuadDesc a, QuadDesc b, QuadDesc c, QuadDesc d) { return MbDesc{1, 0, 0, {a, b, c, d}}; }

// Writes macroblocks in the stream order of the luma payload and
// reconstructs each block into its own image, as an encoder would.
class Composer {
 public:
  explicit Composer(Image& img) : img_(img), pass_(fresh_pass(img.state)) { start_encoder(pass_->enc); }

  void macroblock(int x, int y, const MbDesc& d) {
    CodecState& s = img_.state;
    CodingPass& p = *pass_;
    write_split_flag(s, p, x, y, d.split);
    MacroblockInfo& mb = img_.mb(x, y);
    if (!mb.split) {
      write_mode16(s, p, x, y, d.mode16);
      int32_t lv[256];
      make_levels(lv, 256, d.coded);
      if (write_cbf16(s, p, x, y, lv)) write_coef16(p.enc, p.models.coef16, lv);
      predict_luma_16x16(s, p.pred, x, y, d.mode16);
      reconstruct_luma_16x16(s, p.pred, lv, x, y, d.mode16);
      mark_done(s, x, y, 16, 1);
      return;
    }
    mb.cbf4_mask = mb.mpm4_mask = mb.special4_mask = 0;
    mb.cbf8_mask = mb.mpm8_mask = 0;
    const bool full = s.variant == SyntaxVariant::full;
    for (int q = 0; q < 4; ++q) {
      const int u = x + 8 * (q % 2), v = y + 8 * (q / 2);
      const QuadDesc& qd = d.q[q];
      EXPECT_EQ(is_special8(s, u, v), qd.type == 6) << "quadrant at " << u << "," << v;
      if (qd.type == 6) {
        mb.block_type[q] = 6;
        write_special_param(s, p, u, v, qd.param);
        predict_luma_dc_choices(s, p.pred, u, v);
        eight(u, v, qd.coded, qd.param, 1);
        continue;
      }
      write_block_type(s, p, u, v, qd.type);
      if (qd.type == 4) {
        predict_special_8x8(s, p.pred, p.lsq, u, v);
        eight(u, v, qd.coded, pred_special, 0);
      } else if (qd.type == 3 || qd.type == 5) {
        const int weighted = qd.type == 5;
        if (qd.type == 5 && full) write_special8_flag(s, p, u, v, qd.special);
        if (qd.type == 5 && qd.special) {
          predict_special_8x8(s, p.pred, p.lsq, u, v);
          eight(u, v, qd.coded, pred_special, weighted);
        } else {
          write_mode8(s, p, u, v, q, qd.mode);
          predict_luma_8x8(s, p.pred, u, v, qd.mode);
          eight(u, v, qd.coded, qd.mode, weighted);
        }
      } else {
        for (int i = 0; i < 4; ++i) {
          const int n = block4_order[4 * q + i];
          const int bx = x + 4 * (n % 4), by = y + 4 * (n / 4);
          const Block4Desc& bd = qd.b[i];
          if (full) write_special4_flag(s, p, bx, by, bd.special);
          const int mode = bd.special ? int(pred_special) : bd.mode;
          if (!bd.special) write_mode4(s, p, bx, by, n, mode);
          int32_t lv[16];
          make_levels(lv, 16, bd.coded);
          if (write_cbf4(s, p, bx, by, lv)) {
            if (bd.special)
              write_coef4z(p.enc, p.models.coef4z, lv);
            else
              write_coef4(p.enc, p.models.coef4, mode, lv);
          }
          if (bd.special)
            predict_special_4x4(s, p.pred, p.lsq, bx, by);
          else
            predict_luma_4x4(s, p.pred, bx, by, mode);
          reconstruct_luma_4x4(s, p.pred, lv, bx, by, mode);
          mark_done(s, bx, by, 4, 1);
        }
      }
    }
  }

  void plane(const std::vector<MbDesc>& mbs) {
    size_t k = 0;
    for (int y = 0; y < img_.state.luma_height; y += 16)
      for (int x = 0; x < img_.state.luma_width; x += 16) macroblock(x, y, mbs.at(k++));
  }

  void finish(std::FILE* file) {
    ASSERT_TRUE(finish_encoder(pass_->enc, file));
    std::rewind(file);
  }
  const ModelSets& models() const { return pass_->models; }

 private:
  // A few non-zero levels of either sign when coded, none otherwise.
  void make_levels(int32_t* lv, int n, int coded) {
    std::fill_n(lv, n, 0);
    if (!coded) return;
    const int count = 1 + int(rng_() % 4);
    for (int i = 0; i < count; ++i) {
      const int at = i == 0 ? 0 : int(rng_() % unsigned(n));
      lv[at] = int32_t(rng_() % 7) - 3;
    }
    if (!has_coefficients(lv, n)) lv[n - 1] = 2;
  }

  void eight(int u, int v, int coded, int slot, int weighted) {
    CodecState& s = img_.state;
    CodingPass& p = *pass_;
    int32_t lv[64];
    make_levels(lv, 64, coded);
    if (write_cbf8(s, p, u, v, lv)) write_coef8(p.enc, p.models.coef8, lv, s.luma_qindex);
    reconstruct_luma_8x8(s, p.pred, lv, u, v, slot, weighted);
    mark_done(s, u, v, 8, 1);
  }

  Image& img_;
  std::unique_ptr<CodingPass> pass_;
  std::mt19937 rng_{7};
};

struct ComposedCase {
  const char* name;
  Header header;
  std::vector<MbDesc> mbs;
};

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

const std::vector<MbDesc> basic_mbs = {
    split(t3(2, 1), t5(6, 0, 0), t5(0, 0, 0), t6(2, 1)),
    split(t2(mode4(0, 1), mode4(1, 0), mode4(2, 1), mode4(3, 0)), t3(5, 1), t5(4, 0, 0), t5(7, 0, 1)),
    split(t5(0, 0, 0), t5(1, 0, 0), t2(mode4(8, 1), mode4(6, 1), mode4(5, 0), mode4(4, 1)), t3(3, 0)),
    split(t6(1, 0), t2(mode4(2, 0), mode4(2, 1), mode4(1, 0), mode4(0, 0)), t3(0, 1), t5(2, 0, 1)),
};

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

void PrintTo(const ComposedCase& c, std::ostream* os) { *os << c.name; }

class ComposedStream : public ::testing::TestWithParam<ComposedCase> {};

TEST_P(ComposedStream, DecodesToTheComposersPlaneRecordsAndModels) {
  const ComposedCase& c = GetParam();
  Image expected(c.header), decoded(c.header);
  Composer composer(expected);
  composer.plane(c.mbs);
  TempFile tmp;
  composer.finish(tmp.file);
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, tmp.file);
  decode_luma(decoded.state, *pass);
  EXPECT_EQ(decoded.luma(), expected.luma());
  EXPECT_TRUE(decoded.same_records(expected));
  EXPECT_EQ(std::memcmp(&pass->models, &composer.models(), sizeof(ModelSets)), 0);
  EXPECT_EQ(decoded.buffers.luma_done_map, std::vector<uint8_t>(decoded.buffers.luma_done_map.size(), 1));
  if (c.header.detail_mode == 4 || c.header.variant == SyntaxVariant::basic) {
    // No split flag: the first decision is the escape of quadrant 0, whose
    // neighbours are both unavailable.
    for (const BinModel& m : pass->models.split) EXPECT_EQ(m.total, 2u);
    if (c.header.variant == SyntaxVariant::basic)
      EXPECT_GT(pass->models.block_type_basic.escape[3].total, 2u);
    else
      EXPECT_GT(pass->models.block_type_detail.escape[3].total, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ComposedStream, ::testing::ValuesIn(composed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumaDecode, ReportsProgressAfterEachMacroblock) {
  Header h = luma_header(SyntaxVariant::full, 0, 32, 16);
  Image expected(h), decoded(h);
  Composer composer(expected);
  composer.plane({unsplit(pred_dc, 0), unsplit(pred_dc, 0)});
  TempFile tmp;
  composer.finish(tmp.file);
  auto pass = fresh_pass(decoded.state);
  start_decoder(pass->dec, tmp.file);
  decoded.state.show_progress = 1;
  decoded.state.progress_luma_share = 58;
  decoded.state.start_clock = std::clock();
  testing::internal::CaptureStderr();
  decode_luma(decoded.state, *pass);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("29.000%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("58.000%"), std::string::npos) << shown;

  // Without the display nothing is written.
  Image quiet(h);
  auto pass2 = fresh_pass(quiet.state);
  std::rewind(tmp.file);
  start_decoder(pass2->dec, tmp.file);
  testing::internal::CaptureStderr();
  decode_luma(quiet.state, *pass2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------
// Damaged payloads: random bytes decode without fault, the same way twice.

struct DamagedCase {
  const char* name;
  Header header;
};

Header damaged_header(SyntaxVariant variant, int detail_mode, int w, int h, int grayscale, int full_chroma,
                      int optimised, int mse) {
  Header hd = luma_header(variant, detail_mode, w, h, optimised, mse);
  hd.grayscale = grayscale;
  hd.full_chroma = full_chroma;
  hd.quality_offset = 55;
  hd.chroma_qindex = 40;
  return hd;
}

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

struct Decoded {
  std::vector<uint8_t> planes;
  std::vector<MacroblockInfo> mb_info;
  std::vector<ChromaBlockInfo> chroma_info;
};

Decoded decode_bytes(const Header& h, const std::vector<uint8_t>& bytes) {
  Image img(h);
  TempFile tmp;
  if (!bytes.empty()) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), tmp.file), bytes.size());
  }
  std::rewind(tmp.file);
  auto pass = fresh_pass(img.state);
  start_decoder(pass->dec, tmp.file);
  decode_luma(img.state, *pass);
  if (!h.grayscale) decode_chroma(img.state, *pass);
  for (const MacroblockInfo& mb : img.buffers.mb_info) {
    EXPECT_LE(mb.split, 1);
    for (int q = 0; q < 4 && mb.split; ++q) {
      EXPECT_GE(mb.block_type[q], 2);
      EXPECT_LE(mb.block_type[q], 6);
    }
  }
  for (const ChromaBlockInfo& c : img.buffers.chroma_info) {
    if (h.grayscale) break;
    EXPECT_TRUE(c.chroma_type == 3 || c.chroma_type == 6);
    EXPECT_LE(c.chroma_mode, 8);
    EXPECT_LE(c.param_cr, 2);
    EXPECT_LE(c.param_cb, 2);
  }
  return {img.buffers.planes, img.buffers.mb_info, img.buffers.chroma_info};
}

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedPayload : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPayload, DecodesSafelyAndDeterministically) {
  const Header& h = GetParam().header;
  std::mt19937 rng(99);
  for (int trial = 0; trial < 12; ++trial) {
    // Short payloads run into the end of the input; a stream of 0xff bytes
    // drives the unary magnitudes to their bound.
    std::vector<uint8_t> bytes(trial == 0 ? 3 : 400 + rng() % 800);
    for (auto& b : bytes) b = trial == 2 ? 0xff : uint8_t(rng());
    const Decoded a = decode_bytes(h, bytes), b = decode_bytes(h, bytes);
    EXPECT_EQ(a.planes, b.planes) << "trial " << trial;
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
