// Prediction timings: one special 8x8 and one special 4x4 block on a textured
// neighbourhood (with the plain per-sample least-squares form alongside as
// the baseline), and each directional predictor with pred_all.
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
#include "core/predict/luma_predict.h"
#include "core/predict/special_predict.h"

namespace rux {
namespace {

constexpr int size = 96;

struct BenchPlanes {
  std::vector<uint8_t> y, done, cr, cb;
  CodecState state;
  BenchPlanes() : y(size * size), done(size * size, 0), cr(size * size), cb(size * size) {
    state.luma_width = state.chroma_width = size;
    state.luma_height = state.chroma_height = size;
    state.plane_y = y.data();
    state.luma_done_map = done.data();
    state.plane_cr = cr.data();
    state.plane_cb = cb.data();
  }
  void mark(int x, int yy, int w, int h) {
    for (int j = yy; j < yy + h; ++j) std::memset(done.data() + j * size + x, 1, w);
  }
  // Raster coding order up to the block of size n at (x, y).
  void mark_before(int x, int yy, int n) {
    std::fill(done.begin(), done.end(), 0);
    const int mx = x & ~15, my = yy & ~15, qx = x & ~7, qy = yy & ~7;
    mark(0, 0, size, my);
    mark(0, my, mx, 16);
    for (int q = 0; q < 4; ++q) {
      const int ux = mx + (q & 1) * 8, uy = my + (q >> 1) * 8;
      if (ux == qx && uy == qy) break;
      mark(ux, uy, 8, 8);
    }
    for (int b = 0; n == 4 && b < 4; ++b) {
      const int bx = qx + (b & 1) * 4, by = qy + (b >> 1) * 4;
      if (bx == x && by == yy) break;
      mark(bx, by, 4, 4);
    }
  }
};

std::string image_path;

bool load_pgm_crop(const std::string& path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w >= size && h >= size;
  std::fgetc(f);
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
  uint32_t seed = 12345;
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double v = 128 + 70 * std::sin(i * 0.35 + 0.3 * j) * std::cos(j * 0.21) + static_cast<int>(seed >> 27) - 16;
      p->y[j * size + i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  if (!image_path.empty() && !load_pgm_crop(image_path, p->y)) {
    std::fprintf(stderr, "cannot read %s as an 8-bit PGM of at least %dx%d\n", image_path.c_str(), size, size);
  }
  p->cr = p->y;
  for (int i = 0; i < size * size; ++i) p->cb[i] = static_cast<uint8_t>(255 - p->y[i]);
  return p;
}

// The plain form: per sample, gather the training rows and solve.
void plain_special(const CodecState& s, LeastSquaresWork& work, int x, int y, int n, int32_t* out) {
  const int reach = n == 8 ? 17 : 12;
  const bool top_right = x != s.luma_width - n && s.luma_done_map[(y - 1) * s.luma_width + x + n];
  auto at = [&](int i, int j) { return static_cast<double>(s.plane_y[j * s.luma_width + i]); };
  auto done = [&](int i, int j) { return s.luma_done_map[j * s.luma_width + i] != 0; };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int lc = n == 4 && top_right && r == 0 && c == 0 ? 3 : n;
      const int tc = n == 8 ? (top_right ? 11 : 8) : (!top_right ? 4 : (lc == 3 ? 3 : 7));
      int dx[max_template], dy[max_template], k = 0;
      for (int d = lc - 1; d >= 0; --d, ++k) dx[k] = -1, dy[k] = d;
      for (int d = 0; d < tc; ++d, ++k) dx[k] = d, dy[k] = -1;
      const int nt = k;
      const int X = x + c, Y = y + r;
      int count = 0;
      auto consider = [&](int t, int h) {
        const int ox = t - c, oy = h - r;
        if (ox - 1 < 0 || ox + tc - 1 >= s.luma_width || oy - 1 < 0 || oy + lc - 1 >= s.luma_height) return;
        if (!done(t, h)) return;
        for (int q = 0; q < nt; ++q)
          if (!done(ox + dx[q], oy + dy[q])) return;
        for (int q = 0; q < nt; ++q) work.matrix[count * nt + q] = at(ox + dx[q], oy + dy[q]);
        work.target[count] = at(t, h);
        work.weights[count] = std::pow(0.9, std::sqrt(static_cast<double>((X - t) * (X - t) + (Y - h) * (Y - h))));
        ++count;
      };
      for (int h = Y - reach; h < Y; ++h)
        for (int t = X - reach; t <= X + reach; ++t) consider(t, h);
      for (int h = Y; h <= Y + reach; ++h)
        for (int t = X - reach; t < X; ++t) consider(t, h);
      out[r * n + c] = count > 0 && solve_least_squares(work.matrix.data(), work.target.data(), work.weights.data(),
                                                         count, nt, n == 4, work.weighted.data(), work.fitted);
    }
}

void special_bench(benchmark::State& st, int n, int x, int y, bool plain) {
  auto p = make_planes();
  p->mark_before(x, y, n);
  auto slots = std::make_unique<PredictionSlots>();
  LeastSquaresWork work;
  for (auto _ : st) {
    if (plain) {
      plain_special(p->state, work, x, y, n, slots->pred_luma_8x8[pred_special]);
    } else if (n == 8) {
      predict_special_8x8(p->state, *slots, work, x, y);
    } else {
      predict_special_4x4(p->state, *slots, work, x, y);
    }
    benchmark::DoNotOptimize(slots->pred_luma_8x8[pred_special][0]);
    benchmark::ClobberMemory();
  }
}

// Quadrant 0 and 4x4 block 1 have their top-right neighbour; quadrant 3 and
// 4x4 block 3 do not.
void BM_special_8x8_quadrant0(benchmark::State& st) { special_bench(st, 8, 48, 48, false); }
void BM_special_8x8_quadrant0_plain(benchmark::State& st) { special_bench(st, 8, 48, 48, true); }
void BM_special_8x8_quadrant3(benchmark::State& st) { special_bench(st, 8, 56, 56, false); }
void BM_special_8x8_quadrant3_plain(benchmark::State& st) { special_bench(st, 8, 56, 56, true); }
void BM_special_4x4_block1(benchmark::State& st) { special_bench(st, 4, 52, 48, false); }
void BM_special_4x4_block1_plain(benchmark::State& st) { special_bench(st, 4, 52, 48, true); }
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

template <int N>
void BM_luma_all(benchmark::State& st) {
  auto p = make_planes();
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
  if (argc > 1) rux::image_path = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
