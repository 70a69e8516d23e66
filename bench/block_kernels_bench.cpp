// The plain encoder's block kernels against their plain forms
// (tests/support/reference), timed in the same run: the run-level bit
// estimates on blocks of a few densities. Each benchmark walks a fixed set of
// blocks so that branches see realistic variety.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/encode/bit_estimates.h"
#include "tests/support/reference/bit_estimates_reference.h"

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

}  // namespace
}  // namespace rux
