// The plain encoder's block kernels against their plain forms
// (tests/support/reference), timed in the same run: the run-level bit
// estimates on blocks of a few densities, and the fused integer trials (8x8
// flat and weighted, 4x4) at a low and a high quantiser index. Each
// benchmark walks a fixed set of blocks so that branches see realistic
// variety.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/encode/bit_estimates.h"
#include "core/encode/block_trial.h"
#include "core/state/codec_state.h"
#include "core/transform/quantiser.h"
#include "tests/support/reference/bit_estimates_reference.h"
#include "tests/support/reference/block_trial_reference.h"

namespace rux {
namespace {

// 256 blocks of 64 levels: position i is non-zero with a probability that
// falls with i (`density` at i = 0), magnitudes mostly 1 and 2.
std::vector<int32_t> level_blocks(double density) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int32_t> v(256 * 64);
  for (size_t b = 0; b < 256; ++b)
    for (int i = 0; i < 64; ++i) {
      if (u(rng) >= density * (1.0 - i / 80.0)) continue;
      int32_t m = 1;
      while (u(rng) < 0.4 && m < 40) ++m;
      v[64 * b + size_t(i)] = u(rng) < 0.5 ? -m : m;
    }
  return v;
}

template <int32_t (*F)(const int32_t*)>
void bits_8x8(benchmark::State& st) {
  const std::vector<int32_t> blocks = level_blocks(double(st.range(0)) / 100.0);
  size_t b = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(F(blocks.data() + 64 * b));
    b = (b + 1) % 256;
  }
}

template <int32_t (*F)(int, const int32_t*)>
void bits_4x4(benchmark::State& st) {
  const std::vector<int32_t> blocks = level_blocks(double(st.range(0)) / 100.0);
  size_t b = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(F(int(b % 9), blocks.data() + 16 * b));
    b = (b + 1) % 1024;
  }
}

BENCHMARK_TEMPLATE(bits_8x8, runlevel_bits_8x8)->Arg(5)->Arg(30)->Arg(70);
BENCHMARK_TEMPLATE(bits_8x8, reference::runlevel_bits_8x8)->Arg(5)->Arg(30)->Arg(70);
BENCHMARK_TEMPLATE(bits_4x4, runlevel_bits_4x4)->Arg(5)->Arg(30)->Arg(70);
BENCHMARK_TEMPLATE(bits_4x4, reference::runlevel_bits_4x4)->Arg(5)->Arg(30)->Arg(70);

// 64 source blocks and predictions: a smooth gradient with noise, the
// prediction off by a few levels.
struct TrialBlocks {
  std::vector<int32_t> src, pred;
  TrialBlocks() : src(64 * 64), pred(64 * 64) {
    std::mt19937 rng(9);
    for (size_t b = 0; b < 64; ++b)
      for (int i = 0; i < 64; ++i) {
        const int32_t v = int32_t(40 + 2 * b + 3 * (i % 8) + 2 * (i / 8) + rng() % 13);
        src[64 * b + size_t(i)] = v;
        pred[64 * b + size_t(i)] = v + int32_t(rng() % 17) - 8 - int32_t(b % 5);
      }
  }
};

using Trial8 = int32_t (*)(const CodecState&, const int32_t*, const int32_t*, int32_t, int32_t, int, int32_t*, uint8_t*,
                           int);
using Trial4 = int32_t (*)(const int32_t*, const int32_t*, int32_t, int32_t, int32_t*, uint8_t*, int);

template <Trial8 F>
void trial_8x8(benchmark::State& st) {
  const TrialBlocks in;
  CodecState state;
  const int32_t q = int32_t(st.range(0));
  const int weighted = int(st.range(1));
  set_weighted_quantiser(state, q);
  int32_t levels[64];
  uint8_t dst[64];
  size_t b = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(F(state, in.src.data() + 64 * b, in.pred.data() + 64 * b, q, q, weighted, levels, dst, 8));
    benchmark::ClobberMemory();
    b = (b + 1) % 64;
  }
}

template <Trial4 F>
void trial_4x4(benchmark::State& st) {
  const TrialBlocks in;
  const int32_t q = int32_t(st.range(0));
  int32_t levels[16];
  uint8_t dst[16];
  size_t b = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(F(in.src.data() + 16 * b, in.pred.data() + 16 * b, q, q, levels, dst, 4));
    benchmark::ClobberMemory();
    b = (b + 1) % 256;
  }
}

BENCHMARK_TEMPLATE(trial_8x8, trial_block_8x8_int)->Args({20, 0})->Args({60, 0})->Args({20, 1})->Args({60, 1});
BENCHMARK_TEMPLATE(trial_8x8, reference::trial_block_8x8_int)->Args({20, 0})->Args({60, 0})->Args({20, 1})->Args({60, 1});
BENCHMARK_TEMPLATE(trial_4x4, trial_block_4x4)->Arg(20)->Arg(60);
BENCHMARK_TEMPLATE(trial_4x4, reference::trial_block_4x4)->Arg(20)->Arg(60);

}  // namespace
}  // namespace rux
