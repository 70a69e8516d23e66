// Integer transforms: DC behaviour, the shift asymmetries that make the
// transforms bit-exact only in rows-then-columns order, the 16x16 table and
// 32-bit wrapping of huge inputs.
#include "core/transform/integer_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reference/integer_transform_reference.h"

namespace rux {
namespace {

TEST(IntegerTransform, ForwardOfConstantBlockIsDcOnly) {
  for (int32_t v : {1, -3, 255, -255}) {
    int32_t b4[16], b8[64];
    std::fill(b4, b4 + 16, v);
    std::fill(b8, b8 + 64, v);
    forward_transform_4x4(b4);
    forward_transform_8x8(b8);
    EXPECT_EQ(b4[0], 16 * v);
    EXPECT_EQ(b8[0], 64 * v);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(b4[i], 0) << i;
    for (int i = 1; i < 64; ++i) EXPECT_EQ(b8[i], 0) << i;
  }
}

// The vectorised forward transforms against their plain forms
// (tests/support/reference): residual-sized inputs, inputs anywhere in the
// 32-bit range (wrapping sums, arithmetic shifts of negative values) and
// blocks of the extremes; the first difference is dumped.
TEST(IntegerTransform, ForwardMatchesThePlainForm) {
  std::mt19937 rng(31);
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1, 255, -255};
  for (int trial = 0; trial < 3000; ++trial) {
    int32_t in[64];
    for (int32_t& v : in) {
      if (trial % 3 == 0) {
        v = static_cast<int32_t>(rng() % 511) - 255;
      } else if (trial % 3 == 1) {
        v = static_cast<int32_t>(rng());
      } else {
        v = extremes[rng() % std::size(extremes)];
      }
    }
    int32_t fast8[64], plain8[64], fast4[16], plain4[16];
    std::copy(in, in + 64, fast8);
    std::copy(in, in + 64, plain8);
    std::copy(in, in + 16, fast4);
    std::copy(in, in + 16, plain4);
    forward_transform_8x8(fast8);
    reference::forward_transform_8x8(plain8);
    forward_transform_4x4(fast4);
    reference::forward_transform_4x4(plain4);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(plain8[i], fast8[i]) << "8x8 trial " << trial << " position " << i << " input " << in[i];
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(plain4[i], fast4[i]) << "4x4 trial " << trial << " position " << i << " input " << in[i];
  }
}

TEST(IntegerTransform, InverseOfDcIsFlat) {
  int32_t b4[16] = {64};
  inverse_transform_4x4(b4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b4[i], 64);
  int32_t b8[64] = {256};
  inverse_transform_8x8(b8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b8[i], 256);
}

// x1 >> 1 is 0 for +1 and -1 for -1, so opposite inputs do not give opposite
// outputs. Every row of the result repeats the row pass of row 0.
TEST(IntegerTransform, Inverse8x8IsNotOddSymmetric) {
  const int32_t plus[8] = {1, 1, 0, 0, 0, 0, -1, -1};
  const int32_t minus[8] = {-2, -2, -1, -1, 1, 1, 2, 2};
  int32_t p[64] = {0, 1}, m[64] = {0, -1};
  inverse_transform_8x8(p);
  inverse_transform_8x8(m);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(p[8 * r + c], plus[c]) << r << "," << c;
      EXPECT_EQ(m[8 * r + c], minus[c]) << r << "," << c;
    }
}

// With one odd coefficient off the axes, the row pass spreads +1 and -1 to
// different columns and the column pass then rounds them differently: the
// result is not symmetric, so columns-first (its transpose) would differ.
TEST(IntegerTransform, RowsBeforeColumnsMatters) {
  {
    int32_t b[64] = {};
    b[9] = 1;  // C[1][1]
    inverse_transform_8x8(b);
    const int32_t plus[8] = {1, 1, 0, 0, 0, 0, -1, -1};
    const int32_t minus[8] = {-2, -2, -1, -1, 1, 1, 2, 2};
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int32_t expect = plus[c] == 1 ? plus[r] : plus[c] == -1 ? minus[r] : 0;
        EXPECT_EQ(b[8 * r + c], expect) << r << "," << c;
      }
    EXPECT_EQ(b[8 * 0 + 6], -2);
    EXPECT_EQ(b[8 * 6 + 0], -1);
  }
  {
    int32_t b[16] = {};
    b[5] = 1;  // C[1][1]
    inverse_transform_4x4(b);
    const int32_t expect[16] = {1, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1, -1, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], expect[i]) << i;
  }
  {
    // Forward 8x8: a5 >> 1 and a6 >> 1 of odd rows feed the column pass.
    int32_t b[64], t[64];
    for (int i = 0; i < 64; ++i) b[i] = (i * 37 + 11) % 19 - 9;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) t[8 * c + r] = b[8 * r + c];
    forward_transform_8x8(b);
    forward_transform_8x8(t);
    bool differs = false;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) differs |= b[8 * r + c] != t[8 * c + r];
    EXPECT_TRUE(differs);
  }
}

TEST(IntegerTransform, MatrixIsRoundedScaledCosine) {
  const double pi = 3.14159265358979323846;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(transform_matrix_16[0][n], 64);
  for (int k = 1; k < 16; ++k)
    for (int n = 0; n < 16; ++n)
      EXPECT_EQ(transform_matrix_16[k][n], std::lround(64 * std::sqrt(2.0) * std::cos((2 * n + 1) * k * pi / 32)))
          << k << "," << n;
}

TEST(IntegerTransform, Inverse16x16OfSingleCoefficients) {
  int32_t dc[256] = {1};
  inverse_transform_16x16(dc);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dc[i], 4096);

  int32_t h[256] = {0, 1};  // C[0][1]: the first horizontal frequency
  inverse_transform_16x16(h);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(h[16 * r + c], 64 * transform_matrix_16[1][c]) << r << "," << c;

  int32_t v[256] = {};
  v[16 * 3] = 1;  // C[3][0]: a vertical frequency
  inverse_transform_16x16(v);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(v[16 * r + c], 64 * transform_matrix_16[3][r]) << r << "," << c;

  int32_t m[256] = {};
  m[16 * 2 + 5] = -3;  // C[2][5]: the separable product
  inverse_transform_16x16(m);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      EXPECT_EQ(m[16 * r + c], -3 * transform_matrix_16[2][r] * transform_matrix_16[5][c]) << r << "," << c;
}

// The fast inverse (even/odd halves, zero skipping) against the plain
// two-pass product, on sparse, dense and huge inputs.
TEST(IntegerTransform, Inverse16x16MatchesPlainProduct) {
  uint32_t s = 777;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 30; ++trial) {
    int32_t c[256];
    for (auto& e : c) {
      const uint32_t r = next();
      e = trial < 10 ? ((r >> 28) == 0 ? static_cast<int32_t>(r % 21) - 10 : 0)  // sparse
          : trial < 20 ? static_cast<int32_t>(r % 2001) - 1000                    // dense
                       : static_cast<int32_t>(r);                                 // any int32
    }
    uint32_t w[256], x[256];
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
        x[16 * a + j] = sum;
      }
    inverse_transform_16x16(c);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c[i], static_cast<int32_t>(x[i])) << "trial " << trial << " at " << i;
  }
}

// Huge inputs wrap exactly as 32-bit two's complement arithmetic.
TEST(IntegerTransform, HugeInputsWrapAt32Bits) {
  int32_t b[256] = {1 << 20};  // 4096 * 2^20 = 2^32
  inverse_transform_16x16(b);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(b[i], 0);

  int32_t c[256] = {(1 << 19) + 1};  // 4096 * (2^19 + 1) = 2^31 + 4096
  inverse_transform_16x16(c);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(c[i], INT32_MIN + 4096);

  int32_t d[16] = {INT32_MAX, 0, INT32_MAX, 0};
  inverse_transform_4x4(d);  // row 0: e0 = x0 + x2 wraps to -2
  EXPECT_EQ(d[0], -2);
  EXPECT_EQ(d[1], 0);

  // Arbitrary values in the 8x8 transforms: no signed overflow for the
  // sanitizer builds to trap on (their wrapping is checked at the DC above).
  std::vector<int32_t> x(128);
  uint32_t s = 12345;
  for (auto& e : x) e = static_cast<int32_t>(s = s * 1664525u + 1013904223u);
  inverse_transform_8x8(x.data());
  forward_transform_8x8(x.data() + 64);
}

// The 4x4 butterflies against the matrices they factor, on inputs over the
// whole int32 range: the forward transform is H X H' with
// H = [1 1 1 1; 2 1 -1 -2; 1 -1 -1 1; 1 -2 2 -1], exactly modulo 2^32; the
// inverse is A X A' with A = [1 1 1 1/2; 1 1/2 -1 -1; 1 -1/2 -1 1;
// 1 -1 1 -1/2]. For inputs that are multiples of 4 its halvings are exact,
// so it agrees with (2A) X (2A)' / 4 modulo 2^30 (the two bits the
// division takes from the top).
TEST(IntegerTransform, FourByFourIsItsMatrixProductModulo32Bits) {
  const int64_t h[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  const int64_t a2[4][4] = {{2, 2, 2, 1}, {2, 1, -2, -2}, {2, -1, -2, 2}, {2, -2, 2, -1}};
  // M X M' with every product and sum taken modulo 2^32.
  const auto product = [](const int64_t (&m)[4][4], const int32_t* x, uint32_t* out) {
    uint32_t t[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) sum += uint32_t(m[i][k]) * uint32_t(x[4 * k + j]);
        t[4 * i + j] = sum;
      }
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k) sum += t[4 * i + k] * uint32_t(m[j][k]);
        out[4 * i + j] = sum;
      }
  };
  uint32_t s = 4242;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 200; ++trial) {
    int32_t x[16], f[16], v[16];
    for (int i = 0; i < 16; ++i) {
      x[i] = static_cast<int32_t>(next());
      v[i] = static_cast<int32_t>(next() & ~3u);  // multiples of 4, either sign
    }
    uint32_t expected[16];
    std::copy(x, x + 16, f);
    forward_transform_4x4(f);
    product(h, x, expected);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(uint32_t(f[i]), expected[i]) << "forward, trial " << trial << " at " << i;

    product(a2, v, expected);
    int32_t got[16];
    std::copy(v, v + 16, got);
    inverse_transform_4x4(got);
    for (int i = 0; i < 16; ++i) {
      // (2A) X (2A)' is a multiple of 4 modulo 2^32; divided by 4 it is
      // known modulo 2^30.
      ASSERT_EQ(expected[i] % 4, 0u);
      ASSERT_EQ((uint32_t(got[i]) - expected[i] / 4) % (1u << 30), 0u) << "inverse, trial " << trial << " at " << i;
    }
  }
}

}  // namespace
}  // namespace rux
