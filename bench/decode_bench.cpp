// Decoding speed of the luma and chroma loops, reported as time per
// megapixel ("per_MP"): a payload of random bytes (many least-squares special
// blocks, the decoder's worst case) and a composed payload of directional
// blocks with coefficients (typical of detail_mode 0 streams).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/coef_coding.h"
#include "core/entropy/models.h"
#include "core/state/stream_header.h"
#include "core/syntax/chroma_decode.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/luma_decode.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/quantiser.h"
#include "lib/colour.h"
#include "tests/support/reference/colour_reference.h"

namespace rux {
namespace {

// Builds the state by hand, without a stream header. The sizes must be in place before
// allocate_image_buffers, which gets them only through the state.
void set_up(CodecState& s, ImageBuffers& buffers, int w, int h, int detail_mode) {
  s = CodecState{};
  s.detail_mode = detail_mode;
  s.width = w;
  s.height = h;
  s.quality_offset = 40;
  s.luma_qindex = luma_qindex_table[40];
  s.chroma_qindex = 40;
  // Rounds up to whole 16-pixel macroblocks: a width of 100 gives 115 / 16 * 16 = 112, while 128
  // stays 128. Half of that is a multiple of 8, so the chroma planes divide into whole 8x8 blocks.
  s.luma_width = (w + 15) / 16 * 16;
  s.luma_height = (h + 15) / 16 * 16;
  s.chroma_width = s.luma_width / 2;
  s.chroma_height = s.luma_height / 2;
  set_weighted_quantiser(s, 40);
  allocate_image_buffers(s, buffers);
}

// Clears n levels, then makes one to six random writes of values from -4 to 4, the first at
// position 0. Positions may repeat and a value may be 0, so the block can still be empty at the
// end; level 0 is then set to 1.
void fill_levels(std::mt19937& rng, int32_t* lv, int n) {
  std::fill_n(lv, n, 0);
  for (int i = 0, count = 1 + int(rng() % 6); i < count; ++i) lv[i == 0 ? 0 : rng() % unsigned(n)] = int(rng() % 9) - 4;
  if (!has_coefficients(lv, n)) lv[0] = 1;
}

// A detail_mode 0 payload of split macroblocks with type-3 and type-2
// quadrants, random modes and mostly coded blocks; chroma with modes only.
std::vector<uint8_t> compose_directional(CodecState& s) {
  std::vector<uint8_t> payload;
  ByteSink sink = vector_sink(payload);
  auto pass = make_coding_pass();
  // The models and the coder start fresh here, just as decode_payload resets them before decoding:
  // both sides have to begin with the same probabilities.
  reset_models(pass->models);
  start_encoder(pass->enc);
  CodingPass& p = *pass;
  std::mt19937 rng(11);
  int32_t lv[64];
  for (int y = 0; y < s.luma_height; y += 16) {
    for (int x = 0; x < s.luma_width; x += 16) {
      write_split_flag(s, p, x, y, 1);
      MacroblockInfo& mb = s.mb_info[macroblock_index(s, x, y)];
      mb.cbf4_mask = mb.mpm4_mask = mb.special4_mask = 0;
      mb.cbf8_mask = mb.mpm8_mask = 0;
      for (int q = 0; q < 4; ++q) {
        // Quadrants run left to right, then down: q = 3 lies at x + 8, y + 8.
        const int u = x + 8 * (q % 2), v = y + 8 * (q / 2);
        if (rng() % 2) {
          write_block_type(s, p, u, v, 3);
          write_mode8(s, p, u, v, q, int(rng() % 9));
          fill_levels(rng, lv, 64);
          // Empties about one block in four again, so that the payload also holds uncoded blocks.
          // The result of write_cbf8 decides whether levels follow.
          if (rng() % 4 == 0) std::fill_n(lv, 64, 0);
          if (write_cbf8(s, p, u, v, lv)) write_coef8(p.enc, p.models.coef8, lv, s.luma_qindex);
        } else {
          write_block_type(s, p, u, v, 2);
          for (int i = 0; i < 4; ++i) {
            const int n = block4_order[4 * q + i];
            // n counts the 4x4 blocks of the macroblock row by row: n = 6 lies at x + 8, y + 4.
            const int bx = x + 4 * (n % 4), by = y + 4 * (n / 4);
            write_special4_flag(s, p, bx, by, 0);
            const int mode = int(rng() % 9);
            write_mode4(s, p, bx, by, n, mode);
            fill_levels(rng, lv, 16);
            if (rng() % 3 == 0) std::fill_n(lv, 16, 0);
            if (write_cbf4(s, p, bx, by, lv)) write_coef4(p.enc, p.models.coef4, mode, lv);
          }
        }
      }
      flush_output(p.enc, sink);
    }
  }
  // Runs on across rows, so chroma_info is filled in raster order of the 8x8 blocks.
  int j = 0;
  for (int y = 0; y < s.chroma_height; y += 8) {
    for (int x = 0; x < s.chroma_width; x += 8, ++j) {
      ChromaBlockInfo& c = s.chroma_info[j];
      c.chroma_type = 3;
      write_chroma_mode(s, p, x, y, int(rng() % 9));
      fill_levels(rng, lv, 64);
      c.cbf_cr = uint8_t(write_cbf_cr(s, p, x, y, lv));
      // Written without testing the flag, because fill_levels leaves at least one level that is
      // not zero.
      write_coef_chroma(p.enc, p.models.chroma.coef_chroma, lv);
      std::fill_n(lv, 64, 0);
      // Cb stays empty in each block. Its flag comes after that of Cr, which write_cbf_cb takes as
      // an argument.
      c.cbf_cb = uint8_t(write_cbf_cb(p, c.cbf_cr, lv));
      flush_output(p.enc, sink);
    }
  }
  finish_encoder(p.enc, sink);
  return payload;
}

// Times the decoding of one payload over and over. Clearing the done map, resetting the models and
// restarting at the first byte keep an iteration from depending on what the last one left behind.
// Luma comes before chroma, the order in which compose_directional writes them.
void decode_payload(benchmark::State& bench, CodecState& s, ImageBuffers& buffers, const std::vector<uint8_t>& payload) {
  auto pass = make_coding_pass();
  for (auto _ : bench) {
    std::fill(buffers.luma_done_map.begin(), buffers.luma_done_map.end(), uint8_t(0));
    reset_models(pass->models);
    start_decoder(pass->dec, payload.data(), payload.size());
    decode_luma(s, *pass);
    decode_chroma(s, *pass);
    benchmark::DoNotOptimize(s.plane_y[0]);
  }
  // The inverted rate turns megapixels per second into seconds per megapixel; a 512 x 512 image
  // counts as 0.262144 megapixels.
  const double mp = double(s.width) * double(s.height) / 1e6;
  bench.counters["per_MP"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_decode_random_payload(benchmark::State& bench) {
  const int size = int(bench.range(0)), detail_mode = int(bench.range(1));
  CodecState s;
  ImageBuffers buffers;
  set_up(s, buffers, size, size, detail_mode);
  std::mt19937 rng(5);
  // A quarter of a byte per pixel: 128 x 128 pixels get 4096 bytes.
  std::vector<uint8_t> bytes(size_t(size) * size_t(size) / 4);
  for (auto& b : bytes) b = uint8_t(rng());
  decode_payload(bench, s, buffers, bytes);
}
BENCHMARK(BM_decode_random_payload)->Args({128, 0})->Args({128, 4})->Unit(benchmark::kMillisecond);

void BM_decode_directional_payload(benchmark::State& bench) {
  const int size = int(bench.range(0));
  CodecState s;
  ImageBuffers buffers;
  set_up(s, buffers, size, size, 0);
  // Composing works on the same state that decodes afterwards, and needs the padded sizes and
  // block arrays from set_up.
  const std::vector<uint8_t> payload = compose_directional(s);
  decode_payload(bench, s, buffers, payload);
}
BENCHMARK(BM_decode_directional_payload)->Arg(512)->Unit(benchmark::kMillisecond);

// Colour conversion of one 1024-pixel row, the fast form and the plain
// (table) form.
template <bool plain>
void BM_YcbcrRowToRgb(benchmark::State& state) {
  std::mt19937 rng(2);
  std::vector<uint8_t> y(1024), cb(1024), cr(1024), rgb(3 * 1024);
  for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(rng()), cb[i] = uint8_t(rng()), cr[i] = uint8_t(rng());
  for (auto _ : state) {
    // The choice is a template argument, fixed at compile time, so it adds no branch worth
    // measuring to the loop.
    if (plain)
      reference::ycbcr_row_to_rgb(y.data(), cb.data(), cr.data(), rgb.data(), 1024);
    else
      ycbcr_row_to_rgb(y.data(), cb.data(), cr.data(), rgb.data(), 1024);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_YcbcrRowToRgb<false>)->Name("BM_YcbcrRowToRgb");
BENCHMARK(BM_YcbcrRowToRgb<true>)->Name("BM_YcbcrRowToRgbPlain");

}  // namespace
}  // namespace rux
