// Composing payloads element by element with the syntax writers, for the
// decoding tests: a Composer writes macroblocks described by MbDesc in the
// stream order of the luma payload (and chroma positions after them) and
// reconstructs each block, as an encoder would, into its own Image, so a
// decoder's planes, records and models can be compared with it. Levels are
// drawn from a fixed-seed generator in block order, so two composers given
// the same blocks draw the same levels whatever the syntax variant.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/byte_sink.h"
#include "core/entropy/coef_coding.h"
#include "core/entropy/models.h"
#include "core/predict/chroma_predict.h"
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"
#include "core/state/stream_header.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"

namespace rux::composed_streams {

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

inline std::unique_ptr<CodingPass> fresh_pass(const CodecState& state) {
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic)
    reset_models_basic(pass->models);
  else
    reset_models(pass->models);
  return pass;
}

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
struct ChromaDesc {
  int mode = 0;                    // a position coded with a mode
  int param_cr = 0, param_cb = 0;  // a position inferred to be special
  int coded_cr = 0, coded_cb = 0;
};
struct MbDesc {
  int split = 1;
  int mode16 = 2;
  int coded = 0;
  QuadDesc q[4] = {};
};

inline QuadDesc t2(Block4Desc a, Block4Desc b, Block4Desc c, Block4Desc d) {
  QuadDesc q;
  q.type = 2;
  q.b[0] = a;
  q.b[1] = b;
  q.b[2] = c;
  q.b[3] = d;
  return q;
}
inline QuadDesc t3(int mode, int coded) { return QuadDesc{3, mode, 0, 0, coded, {}}; }
inline QuadDesc t4(int coded) { return QuadDesc{4, 0, 0, 0, coded, {}}; }
inline QuadDesc t5(int mode, int special, int coded) { return QuadDesc{5, mode, special, 0, coded, {}}; }
inline QuadDesc t6(int param, int coded) { return QuadDesc{6, 0, 0, param, coded, {}}; }
inline Block4Desc special4(int coded) { return Block4Desc{1, 9, coded}; }
inline Block4Desc mode4(int mode, int coded) { return Block4Desc{0, mode, coded}; }
inline MbDesc unsplit(int mode, int coded) { return MbDesc{0, mode, coded, {}}; }
inline MbDesc split(QuadDesc a, QuadDesc b, QuadDesc c, QuadDesc d) { return MbDesc{1, 0, 0, {a, b, c, d}}; }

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

  // Chroma positions in raster order after the luma plane, as the chroma
  // payload codes them: a position the syntax infers to be special takes the
  // description's two parameters, any other its mode. Returns the number of
  // special positions.
  int chroma_plane(const std::vector<ChromaDesc>& positions) {
    CodecState& s = img_.state;
    CodingPass& p = *pass_;
    int j = 0, specials = 0;
    for (int y = 0; y < s.chroma_height; y += 8)
      for (int x = 0; x < s.chroma_width; x += 8, ++j) {
        const ChromaDesc& d = positions.at(size_t(j));
        ChromaBlockInfo& c = s.chroma_info[size_t(j)];
        const bool special = is_special_chroma(s, x, y);
        specials += special;
        if (special) {
          c.chroma_type = 6;
          write_chroma_params(s, p, x, y, j, d.param_cr, d.param_cb);
        } else {
          c.chroma_type = 3;
          write_chroma_mode(s, p, x, y, d.mode);
        }
        int32_t cr[64], cb[64];
        make_levels(cr, 64, d.coded_cr);
        make_levels(cb, 64, d.coded_cb);
        c.cbf_cr = uint8_t(write_cbf_cr(s, p, x, y, cr));
        c.cbf_cb = uint8_t(write_cbf_cb(p, c.cbf_cr, cb));
        if (c.cbf_cr) write_coef_chroma(p.enc, p.models.chroma.coef_chroma, cr);
        if (c.cbf_cb) write_coef_chroma(p.enc, p.models.chroma.coef_chroma, cb);
        if (special) {
          predict_chroma_dc_choices(s, p.pred, x, y);
          reconstruct_chroma_8x8(s, p.pred, cr, cb, x, y, d.param_cr, d.param_cb);
        } else {
          predict_chroma_8x8(s, p.pred, x, y, d.mode);
          reconstruct_chroma_8x8(s, p.pred, cr, cb, x, y, d.mode, d.mode);
        }
      }
    return specials;
  }

  // Terminates the code; returns the payload.
  std::vector<uint8_t> finish() {
    std::vector<uint8_t> payload;
    ByteSink sink = vector_sink(payload);
    finish_encoder(pass_->enc, sink);
    return payload;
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

}  // namespace rux::composed_streams
