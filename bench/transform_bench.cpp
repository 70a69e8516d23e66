// Time of each transform on one block: the integer 4x4 and 8x8 pairs, the
// integer 16x16 inverse, the floating-point 8x8 and 16x16 pairs, and the
// reconstruction kernels that wrap them. Each iteration restores the input so
// that values stay in a realistic range.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/numeric/extended.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"
#include "tests/support/reference/integer_transform_reference.h"
#include "tests/support/reference/reconstruct_reference.h"

namespace rux {
namespace {

// A fixed seed makes the fill repeatable: a kernel and its baseline run with the same T, N and
// range get identical input, so their times can be compared directly.
template <typename T, int N>
struct Input {
  T data[N];
  explicit Input(int range) {
    uint32_t s = 99;
    for (auto& e : data) {
      // Unsigned arithmetic wraps modulo 2^32, which is well defined; the same step on a signed
      // type could overflow.
      s = s * 1664525u + 1013904223u;
      // Takes the upper 16 bits, since the low bits of such a generator repeat with short periods.
      // With range 255 the remainder is 0..510 and the result -255..255. The cast to int32_t must
      // come before the subtraction: an unsigned difference below zero would wrap, and with T =
      // double it would be stored as a value near 4.29e9.
      e = static_cast<T>(static_cast<int32_t>((s >> 16) % (2 * range + 1)) - range);
    }
  }
};

// F is a template argument, so each instantiation calls one fixed function rather than going
// through a runtime pointer. F works in place on block, and the copy that refills it is part of
// the measured time, equally for kernels and baselines.
template <typename T, int N, void (*F)(T*)>
void run_transform(benchmark::State& st, int range) {
  const Input<T, N> in(range);
  T block[N];
  for (auto _ : st) {
    std::memcpy(block, in.data, sizeof block);
    F(block);
    // Marks the block as used and memory as observed; otherwise the optimiser could drop stores
    // whose results nobody reads.
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
}

void BM_forward_transform_4x4(benchmark::State& st) { run_transform<int32_t, 16, forward_transform_4x4>(st, 255); }
void BM_inverse_transform_4x4(benchmark::State& st) { run_transform<int32_t, 16, inverse_transform_4x4>(st, 2000); }
void BM_forward_transform_8x8(benchmark::State& st) { run_transform<int32_t, 64, forward_transform_8x8>(st, 255); }
void BM_baseline_forward_transform_4x4(benchmark::State& st) {
  run_transform<int32_t, 16, reference::forward_transform_4x4>(st, 255);
}
void BM_baseline_forward_transform_8x8(benchmark::State& st) {
  run_transform<int32_t, 64, reference::forward_transform_8x8>(st, 255);
}
void BM_inverse_transform_8x8(benchmark::State& st) { run_transform<int32_t, 64, inverse_transform_8x8>(st, 2000); }
void BM_inverse_transform_16x16(benchmark::State& st) { run_transform<int32_t, 256, inverse_transform_16x16>(st, 8); }
void BM_forward_dct_8x8(benchmark::State& st) { run_transform<double, 64, forward_dct_8x8>(st, 255); }
void BM_inverse_dct_8x8(benchmark::State& st) { run_transform<double, 64, inverse_dct_8x8>(st, 2000); }
void BM_forward_dct_16x16(benchmark::State& st) { run_transform<double, 256, forward_dct_16x16>(st, 255); }
void BM_inverse_dct_16x16(benchmark::State& st) { run_transform<double, 256, inverse_dct_16x16>(st, 2000); }

// Baselines measured in the same run: the plain loop forms, one output at a
// time, that the kernels above must match bit for bit.
void plain_inverse_dct_8x8(double* x) {
  // Holds the complete row pass, so that the column pass can overwrite x without destroying values
  // that later outputs still need.
  double w[64];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double sum = 0;
      // The product and the addition are done in Extended, but sum is rounded back to double after
      // every term. Both this rounding and the order of n affect the last bits, so neither keeping
      // sum in Extended nor reordering the terms gives the same result.
      for (int n = 0; n < 8; ++n)
        sum = static_cast<double>(Extended(sum) + Extended(x[8 * i + n]) * Extended(dct_basis_8[n][j]));
      w[8 * i + j] = sum;
    }
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 8; ++i) {
      double sum = 0;
      for (int n = 0; n < 8; ++n)
        sum = static_cast<double>(Extended(sum) + Extended(dct_basis_8[n][a]) * Extended(w[8 * n + i]));
      x[8 * a + i] = sum;
    }
}
void plain_inverse_transform_16x16(int32_t* c) {
  // The sums are kept unsigned so that overflow wraps instead of being undefined. Negative inputs
  // still work: -1 becomes 4294967295, times 2 wraps to 4294967294, and the final cast to int32_t
  // gives -2.
  uint32_t w[256];
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      uint32_t sum = 0;
      for (int k = 0; k < 16; ++k) sum += uint32_t(c[16 * i + k]) * uint32_t(transform_matrix_16[k][j]);
      w[16 * i + j] = sum;
    }
  for (int a = 0; a < 16; ++a)
    for (int j = 0; j < 16; ++j) {
      uint32_t sum = 0;
      for (int k = 0; k < 16; ++k) sum += uint32_t(transform_matrix_16[k][a]) * w[16 * k + j];
      c[16 * a + j] = static_cast<int32_t>(sum);
    }
}
void BM_baseline_inverse_dct_8x8(benchmark::State& st) {
  run_transform<double, 64, plain_inverse_dct_8x8>(st, 2000);
}
void BM_baseline_inverse_transform_16x16(benchmark::State& st) {
  run_transform<int32_t, 256, plain_inverse_transform_16x16>(st, 8);
}

// Reconstruction kernels with a sparse block of small levels, as decoded.
struct Sparse {
  int32_t pred[256];
  int32_t levels[256] = {};
  uint8_t out[256];
  CodecState state;
  Sparse() {
    // As 7 is odd, the 256 entries take each value 0..255 exactly once; for example i = 37 gives
    // 259 % 256 = 3.
    for (int i = 0; i < 256; ++i) pred[i] = (i * 7) % 256;
    // One array serves every block size, so an index means a different position in each: in raster
    // order, 8 is row 1, column 0 of an 8x8 block but row 0, column 8 of a 16x16 one, and 16 lies
    // beyond the 16 entries of a 4x4 block.
    levels[0] = 5;
    levels[1] = -2;
    levels[8] = 1;
    levels[16] = 3;
    set_weighted_quantiser(state, 60);
  }
};

// The vectorised residual kernels and their plain forms, on the same inputs.
struct Residuals {
  int32_t pred[256];
  int32_t transformed[256];
  double residual[64];
  uint8_t out[256];
  Residuals() {
    uint32_t s = 7;
    for (int i = 0; i < 256; ++i) {
      s = s * 1664525u + 1013904223u;
      pred[i] = int32_t((s >> 8) % 256);
      // The shift leaves 20 bits, enough to cover all 40001 remainders, giving -20000..20000.
      transformed[i] = int32_t((s >> 12) % 40001) - 20000;
    }
    // Scales to fractional values within about ±32.7 (20000 / 613 = 32.63), so the floating-point
    // kernels get residuals that are not whole numbers.
    for (int i = 0; i < 64; ++i) residual[i] = double(transformed[i]) / 613.0;
  }
};
void BM_add_residual_16x16(benchmark::State& st) {
  Residuals r;
  for (auto _ : st) {
    add_residual_16x16(r.pred, r.transformed, 40, r.out, 16);
    benchmark::DoNotOptimize(r.out);
  }
}
void BM_baseline_add_residual_16x16(benchmark::State& st) {
  Residuals r;
  // The reference form takes the factor itself where the kernel is passed 40, so it is looked up
  // once, outside the timed loop.
  const int32_t f = dequant_factor_16x16(40);
  for (auto _ : st) {
    reference::add_residual_16x16(r.pred, r.transformed, f, r.out, 16);
    benchmark::DoNotOptimize(r.out);
  }
}
void BM_add_residual_8x8_float(benchmark::State& st) {
  Residuals r;
  for (auto _ : st) {
    add_residual_8x8_float(r.pred, r.residual, r.out, 8);
    benchmark::DoNotOptimize(r.out);
  }
}
void BM_baseline_add_residual_8x8_float(benchmark::State& st) {
  Residuals r;
  for (auto _ : st) {
    reference::add_residual_8x8_float(r.pred, r.residual, r.out, 8);
    benchmark::DoNotOptimize(r.out);
  }
}
// A candidate of the level refinement that changes one coefficient of a
// floating-point 8x8 block: the rank-one form against the rule (the
// candidate's rows pass, the columns pass and the samples).
void BM_rank_one_samples_8x8_float(benchmark::State& st) {
  Residuals r;
  double row[8], base[64];
  // Changing the coefficient in row 2, column 3 by 3.25 changes sample (a, j) by dct_basis_8[2][a]
  // * 3.25 * dct_basis_8[3][j]. This row holds the last two factors and dct_basis_8[2] is passed
  // as the column; the baseline makes the same change at index 8 * 2 + 3 = 19.
  for (int j = 0; j < 8; ++j) row[j] = 3.25 * dct_basis_8[3][j];
  // The prediction and the 0.5 are added in ahead of the loop, so this work is not timed.
  for (int i = 0; i < 64; ++i) base[i] = r.residual[i] + (double(r.pred[i]) + 0.5);
  for (auto _ : st) {
    benchmark::DoNotOptimize(rank_one_samples_8x8_float(base, dct_basis_8[2], row, 0x1p-25, r.out, 8));
    benchmark::DoNotOptimize(r.out);
  }
}
void BM_baseline_rank_one_residual_8x8_float(benchmark::State& st) {
  Residuals r;
  double rows[64];
  // The row pass of the unchanged block is done once, untimed, because all candidates share it.
  inverse_dct_8x8_rows(r.residual, rows, 0, 8);
  for (auto _ : st) {
    double coef[64], candidate[64], residual[64];
    // Supplies the seven rows that the change does not touch; only row 2 is recomputed below,
    // while the column pass has to run in full.
    std::memcpy(candidate, rows, sizeof candidate);
    // A fresh copy each time keeps the 3.25 from accumulating over iterations.
    std::memcpy(coef, r.residual, sizeof coef);
    coef[19] += 3.25;
    inverse_dct_8x8_rows(coef, candidate, 2, 1);
    inverse_dct_8x8_columns(candidate, residual);
    reference::add_residual_8x8_float(r.pred, residual, r.out, 8);
    benchmark::DoNotOptimize(r.out);
  }
}

void BM_reconstruct_block_4x4(benchmark::State& st) {
  Sparse s;
  for (auto _ : st) {
    reconstruct_block_4x4(s.pred, s.levels, 40, s.out, 4);
    benchmark::DoNotOptimize(s.out);
  }
}
void BM_reconstruct_block_8x8_int(benchmark::State& st) {
  Sparse s;
  for (auto _ : st) {
    reconstruct_block_8x8_int(s.state, s.pred, s.levels, 40, 0, s.out, 8);
    benchmark::DoNotOptimize(s.out);
  }
}
void BM_reconstruct_block_8x8_float(benchmark::State& st) {
  Sparse s;
  for (auto _ : st) {
    reconstruct_block_8x8_float(s.state, s.pred, s.levels, 40, 0, s.out, 8);
    benchmark::DoNotOptimize(s.out);
  }
}
void BM_reconstruct_block_16x16(benchmark::State& st) {
  Sparse s;
  for (auto _ : st) {
    // With rows 16 apart, the block fills the 256 bytes of out exactly; a larger stride would run
    // past its end.
    reconstruct_block_16x16(s.pred, s.levels, 40, s.out, 16);
    benchmark::DoNotOptimize(s.out);
  }
}

// A benchmark runs only if it is registered here, and its function name is what --benchmark_filter
// matches: BM_baseline selects just the comparison forms.
BENCHMARK(BM_forward_transform_4x4);
BENCHMARK(BM_inverse_transform_4x4);
BENCHMARK(BM_forward_transform_8x8);
BENCHMARK(BM_baseline_forward_transform_4x4);
BENCHMARK(BM_baseline_forward_transform_8x8);
BENCHMARK(BM_inverse_transform_8x8);
BENCHMARK(BM_inverse_transform_16x16);
BENCHMARK(BM_forward_dct_8x8);
BENCHMARK(BM_inverse_dct_8x8);
BENCHMARK(BM_forward_dct_16x16);
BENCHMARK(BM_inverse_dct_16x16);
BENCHMARK(BM_baseline_inverse_dct_8x8);
BENCHMARK(BM_baseline_inverse_transform_16x16);
BENCHMARK(BM_reconstruct_block_4x4);
BENCHMARK(BM_reconstruct_block_8x8_int);
BENCHMARK(BM_reconstruct_block_8x8_float);
BENCHMARK(BM_reconstruct_block_16x16);
BENCHMARK(BM_add_residual_16x16);
BENCHMARK(BM_baseline_add_residual_16x16);
BENCHMARK(BM_add_residual_8x8_float);
BENCHMARK(BM_baseline_add_residual_8x8_float);
BENCHMARK(BM_rank_one_samples_8x8_float);
BENCHMARK(BM_baseline_rank_one_residual_8x8_float);

}  // namespace
}  // namespace rux
