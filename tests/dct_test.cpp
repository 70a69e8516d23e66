// Floating-point DCTs: orthonormal bases, DC behaviour, round trips, and
// bit-exact agreement with the term-by-term rounding rule that encoder and
// decoder must share.
#include "core/transform/dct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/numeric/extended.h"

namespace rux {
namespace {

std::vector<double> random_block(int n, uint32_t seed, double lo, double hi) {
  std::vector<double> v(n);
  for (auto& e : v) {
    seed = seed * 1664525u + 1013904223u;
    e = lo + (hi - lo) * (seed >> 8) / double(1 << 24);
  }
  return v;
}

template <int N>
void expect_orthonormal(const double (&b)[N][N]) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double dot = 0;
      for (int n = 0; n < N; ++n) dot += b[i][n] * b[j][n];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
}

TEST(Dct, BasesAreOrthonormalWithFlatFirstRow) {
  expect_orthonormal(dct_basis_16);
  expect_orthonormal(dct_basis_8);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(dct_basis_16[0][n], 0.25);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(dct_basis_8[0][n], std::sqrt(0.125));
  EXPECT_NEAR(dct_basis_8[2][0], std::cos(2 * 3.141592653589793 / 16) * 0.5, 1e-16);
  EXPECT_NEAR(dct_basis_16[1][0], std::cos(3.141592653589793 / 32) * std::sqrt(0.125), 1e-16);
  EXPECT_NEAR(dct_basis_16[1][15], -dct_basis_16[1][0], 1e-15);
}

// Every entry against c(k) cos((2n + 1) k pi / 2N), c(0) = sqrt(1 / N),
// c(k) = sqrt(2 / N), computed here in long double. The table forms its
// angle from the double nearest pi and rounds it to a double (up to half a
// unit in the last place of angles near 14.5 pi), so each entry may be off
// by c(k) x (that angle error + a rounding or two of the cosine); any wrong
// index, sign or scale is off by far more.
template <int N>
void expect_defining_formula(const double (&b)[N][N]) {
  const long double pi_l = std::acos(-1.0L);
  for (int k = 0; k < N; ++k)
    for (int n = 0; n < N; ++n) {
      const long double c = std::sqrt((k == 0 ? 1.0L : 2.0L) / N);
      const long double angle = (2 * n + 1) * k * pi_l / (2 * N);
      const long double expected = c * std::cos(angle);
      const double bound = double(c * (angle * 1.6e-16L + 4.5e-16L));
      EXPECT_NEAR(b[k][n], double(expected), bound) << "N " << N << " k " << k << " n " << n;
    }
}

TEST(Dct, BasesAgreeWithTheDefiningFormula) {
  expect_defining_formula(dct_basis_16);
  expect_defining_formula(dct_basis_8);
}

TEST(Dct, DcOnly) {
  double c8[64] = {8.0};
  inverse_dct_8x8(c8);
  for (double v : c8) EXPECT_NEAR(v, 1.0, 1e-15);

  double x8[64], x16[256];
  std::fill(x8, x8 + 64, 3.5);
  std::fill(x16, x16 + 256, -2.0);
  forward_dct_8x8(x8);
  forward_dct_16x16(x16);
  EXPECT_NEAR(x8[0], 28.0, 1e-13);
  EXPECT_NEAR(x16[0], -32.0, 1e-13);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(x8[i], 0.0, 1e-13) << i;
  for (int i = 1; i < 256; ++i) EXPECT_NEAR(x16[i], 0.0, 1e-13) << i;
}

TEST(Dct, RoundTripsRestoreTheInput) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::vector<double> in8 = random_block(64, seed, -255, 255), in16 = random_block(256, seed, -255, 255);
    std::vector<double> x8 = in8, x16 = in16;
    forward_dct_8x8(x8.data());
    inverse_dct_8x8(x8.data());
    forward_dct_16x16(x16.data());
    inverse_dct_16x16(x16.data());
    // A few tens of units in the last place of values up to 255.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(x8[i], in8[i], 1e-11) << i;
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(x16[i], in16[i], 1e-11) << i;
  }
}

// The rule as stated: a double running sum, each term multiplied and added in
// extended precision and the sum rounded to double. `transpose_basis` picks B[j][k]
// (forward) or B[k][j] (inverse).
template <int N>
void reference_dct(double* x, const double (&b)[N][N], bool inverse) {
  auto basis = [&](int r, int c) { return inverse ? b[c][r] : b[r][c]; };
  double w[N][N];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      double sum = 0;
      for (int k = 0; k < N; ++k) {
        sum = static_cast<double>(rux::Extended(sum) + rux::Extended(x[N * i + k]) * rux::Extended(basis(j, k)));
      }
      w[i][j] = sum;
    }
  for (int a = 0; a < N; ++a)
    for (int i = 0; i < N; ++i) {
      double sum = 0;
      for (int n = 0; n < N; ++n) {
        sum = static_cast<double>(rux::Extended(sum) + rux::Extended(basis(a, n)) * rux::Extended(w[n][i]));
      }
      x[N * a + i] = sum;
    }
}

TEST(Dct, BitExactTermByTermRounding) {
  // Large, irregular coefficients exercise the rounding of every term.
  for (uint32_t seed : {11u, 12u}) {
    std::vector<double> a8 = random_block(64, seed, -4000, 4000), r8 = a8;
    inverse_dct_8x8(a8.data());
    reference_dct(r8.data(), dct_basis_8, true);
    EXPECT_EQ(std::memcmp(a8.data(), r8.data(), 64 * sizeof(double)), 0);

    std::vector<double> f8 = random_block(64, seed, -255, 255), g8 = f8;
    forward_dct_8x8(f8.data());
    reference_dct(g8.data(), dct_basis_8, false);
    EXPECT_EQ(std::memcmp(f8.data(), g8.data(), 64 * sizeof(double)), 0);

    std::vector<double> a16 = random_block(256, seed, -255, 255), r16 = a16;
    forward_dct_16x16(a16.data());
    reference_dct(r16.data(), dct_basis_16, false);
    EXPECT_EQ(std::memcmp(a16.data(), r16.data(), 256 * sizeof(double)), 0);

    std::vector<double> i16 = random_block(256, seed, -3000, 3000), j16 = i16;
    inverse_dct_16x16(i16.data());
    reference_dct(j16.data(), dct_basis_16, true);
    EXPECT_EQ(std::memcmp(i16.data(), j16.data(), 256 * sizeof(double)), 0);
  }
}

// The inverse transforms leave out zero coefficients and all-zero rows;
// blocks as sparse as real coefficient blocks (a few low frequencies, whole
// rows of zeros, a negative zero) must still match the rule to the bit,
// signs of zero included.
TEST(Dct, SparseInverseMatchesTheRule) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> a8(64, 0.0), a16(256, 0.0);
    const int count = trial % 6;
    for (int k = 0; k < count; ++k) {
      a8[rng() % (trial < 20 ? 16 : 64)] = double(int(rng() % 801) - 400);
      a16[rng() % (trial < 20 ? 48 : 256)] = double(int(rng() % 801) - 400);
    }
    if (trial % 7 == 3) a8[9] = a16[17] = -0.0;
    std::vector<double> r8 = a8, r16 = a16;
    inverse_dct_8x8(a8.data());
    reference_dct(r8.data(), dct_basis_8, true);
    EXPECT_EQ(std::memcmp(a8.data(), r8.data(), 64 * sizeof(double)), 0) << "trial " << trial;
    inverse_dct_16x16(a16.data());
    reference_dct(r16.data(), dct_basis_16, true);
    EXPECT_EQ(std::memcmp(a16.data(), r16.data(), 256 * sizeof(double)), 0) << "trial " << trial;
  }
}

}  // namespace
}  // namespace rux
