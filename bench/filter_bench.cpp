// Post-filter timings per megapixel of image (counter s_per_MP). The 16x16
// denoiser is also timed in its plain form, every block through
// forward_dct_16x16 and inverse_dct_16x16, as the baseline of the codec's
// kernel.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filter/alternate_filter.h"
#include "core/filter/deblock.h"
#include "core/filter/restore.h"
#include "core/filter/restore_screen.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "lib/processors.h"
#include "tests/support/plain_denoise_16x16.h"
#include "tests/support/reference/deblock_reference.h"
#include "tests/support/reference/screen_reference.h"

namespace rux {
namespace {

// A decoded-looking image: smooth gradients with noise, macroblocks of every
// split and block type, subsampled chroma.
struct Image {
  CodecState state;
  ImageBuffers buffers;
  Image(int width, int height) {
    state.luma_width = width;
    state.luma_height = height;
    state.chroma_width = width / 2;
    state.chroma_height = height / 2;
    allocate_image_buffers(state, buffers);
    std::mt19937 rng(5);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) state.plane_y[y * width + x] = uint8_t((x + 2 * y) / 4 % 200 + rng() % 24);
    for (int i = 0; i < state.chroma_width * state.chroma_height; ++i) {
      state.plane_cr[i] = uint8_t(120 + rng() % 8);
      state.plane_cb[i] = uint8_t(130 + rng() % 8);
    }
    for (size_t i = 0; i < buffers.mb_info.size(); ++i) {
      MacroblockInfo& mb = buffers.mb_info[i];
      mb.split = uint8_t(i % 3 != 0);
      for (int q = 0; q < 4; ++q) mb.block_type[q] = uint8_t(2 + (i + q) % 5);
    }
  }
};

void set_per_megapixel(benchmark::State& bench, double pixels) {
  bench.counters["s_per_MP"] = benchmark::Counter(
      pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_deblock_planes(benchmark::State& bench) {
  Image image(1024, 1024);
  image.state.chroma_qindex = 60;
  for (auto _ : bench) {
    deblock_planes(image.state, 80);
    benchmark::ClobberMemory();
  }
  set_per_megapixel(bench, 1024.0 * 1024.0);
}
BENCHMARK(BM_deblock_planes)->Unit(benchmark::kMillisecond);

// The plain form (one line at a time, with its branches), for the ratio.
void BM_deblock_planes_plain(benchmark::State& bench) {
  Image image(1024, 1024);
  image.state.chroma_qindex = 60;
  for (auto _ : bench) {
    reference::deblock_planes(image.state, 80);
    benchmark::ClobberMemory();
  }
  set_per_megapixel(bench, 1024.0 * 1024.0);
}
BENCHMARK(BM_deblock_planes_plain)->Unit(benchmark::kMillisecond);

void BM_alternate_filter_planes(benchmark::State& bench) {
  Image image(512, 512);
  image.state.chroma_qindex = 60;
  for (auto _ : bench) {
    alternate_filter_planes(image.state, 60);
    benchmark::ClobberMemory();
  }
  set_per_megapixel(bench, 512.0 * 512.0);
}
BENCHMARK(BM_alternate_filter_planes)->Unit(benchmark::kMillisecond);

// One 256x256 plane at the luma threshold of quality offset 60 (7), on as
// many threads as the argument says (0: every processor the process may
// use, as the library's THREADS option 0 resolves it).
void BM_denoise_shifted_16x16(benchmark::State& bench) {
  Image image(256, 256);
  const std::vector<uint8_t> source(image.state.plane_y, image.state.plane_y + 256 * 256);
  std::vector<uint8_t> plane;
  const int threads = resolve_thread_count(int32_t(bench.range(0)));
  bench.counters["threads"] = threads;
  for (auto _ : bench) {
    plane = source;
    denoise_shifted_16x16(plane.data(), 256, 256, 7.0, image.state, 0.0f, 0.0f, threads);
    benchmark::DoNotOptimize(plane.data());
  }
  set_per_megapixel(bench, 256.0 * 256.0);
}
BENCHMARK(BM_denoise_shifted_16x16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The luma of the demo photograph (128x96) at thresholds 7 and 2, one
// thread, against the plain form on the same plane.
std::vector<uint8_t> photo_luma() {
  const std::string path = std::string(RUX_BENCH_SOURCE_DIR) + "/tests/data/demo/sample.ppm";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> rgb(128 * 96 * 3);
  int w = 0, h = 0, maxval = 0;
  const bool ok = f && std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && w == 128 && h == 96 &&
                  std::fgetc(f) != EOF && std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  if (f) std::fclose(f);
  if (!ok) throw std::runtime_error(path);
  std::vector<uint8_t> luma(128 * 96);
  for (size_t i = 0; i < luma.size(); ++i)
    luma[i] = uint8_t((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
  return luma;
}

void BM_denoise_photo(benchmark::State& bench) {
  const std::vector<uint8_t> source = photo_luma();
  CodecState state;
  std::vector<uint8_t> plane;
  for (auto _ : bench) {
    plane = source;
    if (bench.range(1))
      plain_denoise_16x16(plane.data(), 128, 96, double(bench.range(0)));
    else
      denoise_shifted_16x16(plane.data(), 128, 96, double(bench.range(0)), state, 0.0f, 0.0f, 1);
    benchmark::DoNotOptimize(plane.data());
  }
  set_per_megapixel(bench, 128.0 * 96.0);
}
BENCHMARK(BM_denoise_photo)->ArgNames({"threshold", "plain"})->Args({7, 0})->Args({7, 1})->Args({2, 0})->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

void BM_denoise_16x16_plain_baseline(benchmark::State& bench) {
  Image image(256, 256);
  const std::vector<uint8_t> source(image.state.plane_y, image.state.plane_y + 256 * 256);
  std::vector<uint8_t> plane;
  for (auto _ : bench) {
    plane = source;
    plain_denoise_16x16(plane.data(), 256, 256, 7.0);
    benchmark::DoNotOptimize(plane.data());
  }
  set_per_megapixel(bench, 256.0 * 256.0);
}
BENCHMARK(BM_denoise_16x16_plain_baseline)->Unit(benchmark::kMillisecond);

// The screening's column pass of one block, folded in double, against its
// plain form in long double (argument 1), on the row passes of random
// textured blocks; and the whole screening of a block, every estimate or one
// row of them as at the edge of a thin image (argument 2: 0 all, 1 one row).
struct ScreenBlocks {
  ScreenKernel screen;
  std::vector<double> row_pass;
  ScreenBlocks() : row_pass(size_t(256) * 256) {
    std::mt19937 rng(9);
    for (int b = 0; b < 256; ++b)
      for (int n = 0; n < 16; ++n) {
        uint8_t samples[16];
        for (int i = 0; i < 16; ++i) samples[i] = uint8_t((b + 3 * n + 5 * i) % 160 + rng() % 40);
        screen_forward_rows(screen, samples, 1, row_pass.data() + size_t(256) * b + 16 * n);
      }
  }
  void rows_of(int b, const double** rows) const {
    for (int n = 0; n < 16; ++n) rows[n] = row_pass.data() + size_t(256) * b + 16 * n;
  }
};

void BM_screen_columns(benchmark::State& bench) {
  const ScreenBlocks blocks;
  double out[256];
  long double plain[256];
  const double* rows[16];
  for (auto _ : bench) {
    for (int b = 0; b < 256; ++b) {
      blocks.rows_of(b, rows);
      if (bench.range(0)) {
        reference::screen_column_pass(rows, plain);
        benchmark::DoNotOptimize(plain);
      } else {
        screen_columns(blocks.screen, rows, out);
        benchmark::DoNotOptimize(out);
      }
    }
  }
  bench.SetItemsProcessed(int64_t(bench.iterations()) * 256);
}
BENCHMARK(BM_screen_columns)->ArgNames({"plain"})->Arg(0)->Arg(1);

void BM_screen_block(benchmark::State& bench) {
  const ScreenBlocks blocks;
  uint8_t out[256];
  const double* rows[16];
  const uint32_t row_mask = bench.range(0) ? 1u << 5 : screen_all;
  for (auto _ : bench) {
    for (int b = 0; b < 256; ++b) {
      blocks.rows_of(b, rows);
      benchmark::DoNotOptimize(screen_block(blocks.screen, rows, 7.0, out, row_mask, screen_all));
    }
  }
  bench.SetItemsProcessed(int64_t(bench.iterations()) * 256);
}
BENCHMARK(BM_screen_block)->ArgNames({"one_row"})->Arg(0)->Arg(1);

// A 256x256 colour image of a visual optimised stream at quality offset 60:
// luma and both chroma planes denoised.
void BM_restore_planes(benchmark::State& bench) {
  Image image(256, 256);
  image.state.detail_mode = 4;
  image.state.chroma_qindex = 56;
  for (auto _ : bench) {
    restore_planes(image.state, 60);
    benchmark::ClobberMemory();
  }
  set_per_megapixel(bench, 256.0 * 256.0);
}
BENCHMARK(BM_restore_planes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rux
