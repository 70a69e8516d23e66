// Prediction timings: one special 8x8 and one special 4x4 block on a textured
// neighbourhood (with the plain per-sample least-squares form of
// tests/support/reference alongside as the baseline, after checking that both
// give the same samples), the 8x8 fit's integer normal-equation update and
// target gathering (fast and plain), and each directional predictor with
// pred_all.
//
//   predict_bench [image.pgm]   the texture is a 96x96 crop of the image
//                               (from its centre), or synthetic without one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/predict/chroma_predict.h"
#include "core/predict/gram_update.h"
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"
#include "tests/support/reference/gram_reference.h"
#include "tests/support/reference/special_reference.h"

namespace rux {
namespace {

// Side of every plane here, luma and chroma alike, and also the row stride in all the indexing.
// The blocks timed start at 48 or a little beyond, so each has at least 48 samples of plane above
// it and to its left.
constexpr int size = 96;

// Owns the sample planes and the done map, while `state` holds raw pointers into these vectors. A
// copy's state would still point at the original's planes, and a vector that reallocates would
// leave its pointer dangling, so the planes are filled in place and never resized.
struct BenchPlanes {
  std::vector<uint8_t> y, done, cr, cb;
  CodecState state;
  BenchPlanes() : y(size * size), done(size * size, 0), cr(size * size), cb(size * size) {
    // Chroma has the full luma size, so the chroma predictor can be run at the same coordinates as
    // the luma ones.
    state.luma_width = state.chroma_width = size;
    state.luma_height = state.chroma_height = size;
    state.plane_y = y.data();
    state.luma_done_map = done.data();
    state.plane_cr = cr.data();
    state.plane_cb = cb.data();
  }
  // Marks a rectangle as already coded. There is no clipping, so it must lie inside the plane; a
  // zero width or height marks nothing, which mark_before relies on at the top and left edges.
  void mark(int x, int yy, int w, int h) {
    for (int j = yy; j < yy + h; ++j) std::memset(done.data() + j * size + x, 1, w);
  }
  // Raster coding order up to the block of size n at (x, y).
  void mark_before(int x, int yy, int n) {
    // Clears earlier marks, so the map depends on this call's block alone.
    std::fill(done.begin(), done.end(), 0);
    // Corners of the 16x16 macroblock and of the 8x8 quadrant holding the block: (52, 52) gives
    // macroblock (48, 48) and quadrant (48, 48), while (56, 56) gives the same macroblock and
    // quadrant (56, 56).
    const int mx = x & ~15, my = yy & ~15, qx = x & ~7, qy = yy & ~7;
    // Macroblock rows above count as done over the full width, so the samples above and to the
    // right of a macroblock are available.
    mark(0, 0, size, my);
    mark(0, my, mx, 16);
    // Quadrants go left to right, then down, stopping at the one that holds the block. For (56,
    // 56) the first three are marked and the last is left open.
    for (int q = 0; q < 4; ++q) {
      const int ux = mx + (q & 1) * 8, uy = my + (q >> 1) * 8;
      if (ux == qx && uy == qy) break;
      mark(ux, uy, 8, 8);
    }
    // Runs only for 4x4 blocks: the earlier ones of the same quadrant are marked too. For (52, 52)
    // these are (48, 48), (52, 48) and (48, 52).
    for (int b = 0; n == 4 && b < 4; ++b) {
      const int bx = qx + (b & 1) * 4, by = qy + (b >> 1) * 4;
      if (bx == x && by == yy) break;
      mark(bx, by, 4, 4);
    }
  }
};

std::string image_path;

// Copies the central size x size crop into `out`, which must already hold that many samples. `out`
// is written only after the whole file has been read, so on failure it keeps its former contents.
bool load_pgm_crop(const std::string& path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w >= size && h >= size;
  // A single whitespace byte separates maxval from the samples; leaving it unread would shift the
  // whole image by one byte.
  std::fgetc(f);
  // Stays empty for a rejected header, so unchecked dimensions never size the allocation.
  std::vector<uint8_t> image(ok ? static_cast<size_t>(w) * h : 0);
  const bool read = ok && std::fread(image.data(), 1, image.size(), f) == image.size();
  std::fclose(f);
  if (!read) return false;
  const int x0 = (w - size) / 2, y0 = (h - size) / 2;
  for (int j = 0; j < size; ++j) std::memcpy(out.data() + j * size, image.data() + (y0 + j) * w + x0, size);
  return true;
}

std::unique_ptr<BenchPlanes> make_planes() {
  auto p = std::make_unique<BenchPlanes>();
  // The fixed seed gives every benchmark the same texture, so the fast and plain timings are
  // comparable.
  uint32_t seed = 12345;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The top five bits of the seed give noise of -16..15 on a wave of 128 +/- 70, so values run
      // from about 42 to 213.
      const double v = 128 + 70 * std::sin(i * 0.35 + 0.3 * j) * std::cos(j * 0.21) + static_cast<int>(seed >> 27) - 16;
      p->y[j * size + i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  // An unreadable image is only reported; the synthetic texture stays and the benchmark goes on
  // with it.
  if (!image_path.empty() && !load_pgm_crop(image_path, p->y)) {
    std::fprintf(stderr, "cannot read %s as an 8-bit PGM of at least %dx%d\n", image_path.c_str(), size, size);
  }
  // Both sides have the same size, so the assignment reuses cr's storage and state.plane_cr stays
  // valid.
  p->cr = p->y;
  for (int i = 0; i < size * size; ++i) p->cb[i] = static_cast<uint8_t>(255 - p->y[i]);
  return p;
}

// The plain form (tests/support/reference) reads the bench planes through
// this view.
struct PlaneView {
  const BenchPlanes& p;
  int w = size, h = size;
  int pv(int i, int j) const { return p.y[j * size + i]; }
  bool d(int i, int j) const { return p.done[j * size + i] != 0; }
};

// Runs the fast form once and compares it with the plain one, then times whichever `plain`
// selects. The planes and done map are set up before the loop and stay out of the timing.
void special_bench(benchmark::State& st, int n, int x, int y, bool plain) {
  auto p = make_planes();
  p->mark_before(x, y, n);
  auto slots = std::make_unique<PredictionSlots>();
  LeastSquaresWork work;
  const PlaneView view{*p};
  // Points into `slots`, where the fast form leaves its result, so the check below reads the n * n
  // samples without copying them.
  int32_t* out = n == 8 ? slots->pred_luma_8x8[pred_special] : slots->pred_luma_4x4[pred_special];
  auto fast = [&] {
    if (n == 8) {
      predict_special_8x8(p->state, *slots, work, x, y);
    } else {
      predict_special_4x4(p->state, *slots, work, x, y);
    }
  };
  // Both forms must give the same samples before either is timed.
  fast();
  const std::vector<int32_t> expected = reference::reference_special(view, x, y, n);
  for (int i = 0; i < n * n; ++i) {
    if (out[i] != expected[i]) {
      const std::string what = "sample " + std::to_string(i) + ": fast " + std::to_string(out[i]) + ", plain " +
                               std::to_string(expected[i]);
      st.SkipWithError(what.c_str());
      return;
    }
  }
  for (auto _ : st) {
    if (plain) {
      benchmark::DoNotOptimize(reference::reference_special(view, x, y, n).data());
    } else {
      fast();
      benchmark::DoNotOptimize(out[0]);
    }
    benchmark::ClobberMemory();
  }
}

// Quadrant 0 and 4x4 block 1 have their top-right neighbour; quadrant 3 and
// 4x4 block 3 do not.
void BM_special_8x8_quadrant0(benchmark::State& st) { special_bench(st, 8, 48, 48, false); }
void BM_special_8x8_quadrant0_plain(benchmark::State& st) { special_bench(st, 8, 48, 48, true); }
// Above and to the right of (56, 56) lies x = 64, y = 55, in the next macroblock, which is not yet
// marked.
void BM_special_8x8_quadrant3(benchmark::State& st) { special_bench(st, 8, 56, 56, false); }
void BM_special_8x8_quadrant3_plain(benchmark::State& st) { special_bench(st, 8, 56, 56, true); }
// Block (52, 48) has its top-right samples in the macroblock row above, marked as done.
void BM_special_4x4_block1(benchmark::State& st) { special_bench(st, 4, 52, 48, false); }
void BM_special_4x4_block1_plain(benchmark::State& st) { special_bench(st, 4, 52, 48, true); }
// For (52, 52) the top-right samples start at (56, 51), in quadrant 1, which is still open.
void BM_special_4x4_block3(benchmark::State& st) { special_bench(st, 4, 52, 52, false); }
void BM_special_4x4_block3_plain(benchmark::State& st) { special_bench(st, 4, 52, 52, true); }
BENCHMARK(BM_special_8x8_quadrant0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_8x8_quadrant0_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_8x8_quadrant3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_8x8_quadrant3_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_4x4_block1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_4x4_block1_plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_4x4_block3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_special_4x4_block3_plain)->Unit(benchmark::kMicrosecond);

// The 8x8 fit's integer normal-equation update: 64 random byte rows of a
// 19-entry template added to a sum, fast and plain forms (checked equal
// first).
void gram_bench(benchmark::State& st, bool plain) {
  constexpr int n = 19, count = 64;
  std::vector<int16_t> rows(count * gram_row_stride, 0);
  std::vector<int32_t> indices(count);
  uint32_t seed = 2024;
  for (int o = 0; o < count; ++o) {
    indices[o] = o;
    for (int k = 0; k < n; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte of the seed, 0..255, the range of an image sample.
      rows[o * gram_row_stride + k] = static_cast<int16_t>(seed >> 24);
    }
  }
  std::vector<int32_t> fast(n * gram_row_stride, 0), slow(n * gram_row_stride, 0);
  update_gram(fast.data(), n, rows.data(), indices.data(), count, false);
  reference::reference_update_gram(slow.data(), n, rows.data(), indices.data(), count, false);
  // Compares whole buffers, padding between the rows included.
  if (fast != slow) {
    st.SkipWithError("the fast and plain gram updates differ");
    return;
  }
  for (auto _ : st) {
    if (plain) {
      reference::reference_update_gram(fast.data(), n, rows.data(), indices.data(), count, false);
    } else {
      update_gram(fast.data(), n, rows.data(), indices.data(), count, false);
    }
    benchmark::DoNotOptimize(fast.data());
    benchmark::ClobberMemory();
  }
}
// The targets of a row of samples for 800 training rows spread over a
// 96-wide plane, fast and plain forms (checked equal first).
void gather_bench(benchmark::State& st, bool plain) {
  constexpr int count = 800, width = 96;
  std::vector<uint8_t> plane(width * width);
  std::vector<int32_t> offsets(count);
  uint32_t seed = 99;
  for (auto& b : plane) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  // Lays the rows out as a 40 x 20 rectangle at the plane's top left: o = 85 gives row 2, column
  // 5, offset 197.
  for (int o = 0; o < count; ++o) offsets[o] = (o / 40) * width + o % 40;
  std::vector<int16_t> fast(8 * column_stride), slow(8 * column_stride);
  gather_row_targets(plane.data(), offsets.data(), count, fast.data(), column_stride);
  reference::reference_gather_row_targets(plane.data(), offsets.data(), count, slow.data(), column_stride);
  // Only the first `count` entries of each column are compared; whatever either form leaves beyond
  // them does not matter.
  for (int c = 0; c < 8; ++c)
    for (int o = 0; o < count; ++o)
      if (fast[c * column_stride + o] != slow[c * column_stride + o]) {
        st.SkipWithError("the fast and plain target gathering differ");
        return;
      }
  for (auto _ : st) {
    if (plain) {
      reference::reference_gather_row_targets(plane.data(), offsets.data(), count, fast.data(), column_stride);
    } else {
      gather_row_targets(plane.data(), offsets.data(), count, fast.data(), column_stride);
    }
    benchmark::DoNotOptimize(fast.data());
    benchmark::ClobberMemory();
  }
}
void BM_gather_row_targets_800_rows(benchmark::State& st) { gather_bench(st, false); }
void BM_gather_row_targets_800_rows_plain(benchmark::State& st) { gather_bench(st, true); }
BENCHMARK(BM_gather_row_targets_800_rows);
BENCHMARK(BM_gather_row_targets_800_rows_plain);

void BM_gram_update_64_rows(benchmark::State& st) { gram_bench(st, false); }
void BM_gram_update_64_rows_plain(benchmark::State& st) { gram_bench(st, true); }
BENCHMARK(BM_gram_update_64_rows);
BENCHMARK(BM_gram_update_64_rows_plain);

template <int N>
void BM_luma_all(benchmark::State& st) {
  auto p = make_planes();
  // For N = 16 the 8x8 marking serves as well: (48, 48) is the macroblock's first quadrant, so
  // nothing inside the macroblock is marked.
  p->mark_before(48, 48, N == 4 ? 4 : 8);
  auto slots = std::make_unique<PredictionSlots>();
  for (auto _ : st) {
    if constexpr (N == 16) predict_luma_16x16(p->state, *slots, 48, 48, pred_all);
    if constexpr (N == 8) predict_luma_8x8(p->state, *slots, 48, 48, pred_all);
    if constexpr (N == 4) predict_luma_4x4(p->state, *slots, 48, 48, pred_all);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_luma_all<16>)->Name("BM_luma_16x16_all");
BENCHMARK(BM_luma_all<8>)->Name("BM_luma_8x8_all");
BENCHMARK(BM_luma_all<4>)->Name("BM_luma_4x4_all");

// mark_before is not called here, so the done map stays all zero during this benchmark.
void BM_chroma_8x8_all(benchmark::State& st) {
  auto p = make_planes();
  auto slots = std::make_unique<PredictionSlots>();
  for (auto _ : st) {
    predict_chroma_8x8(p->state, *slots, 48, 48, pred_all);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_chroma_8x8_all);

}  // namespace
}  // namespace rux

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the benchmark library's own flags from argv, so what remains first is
  // the image path. It must be set before the benchmarks run, since make_planes reads it inside
  // each one that needs planes.
  if (argc > 1) rux::image_path = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
