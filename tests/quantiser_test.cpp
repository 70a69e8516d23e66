// Quantiser tables and rules: the derived tables agree with their defining
// formulas, the weighted quantiser and the 16x16 factor give the documented
// values, dequantisers and forward quantisers round as the format says.
#include "core/transform/quantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace rux {
namespace {

TEST(QuantiserTables, DerivedTablesMatchTheirFormulas) {
  for (int p = 0; p < 12; ++p) {
    EXPECT_EQ(dequant_scale_16x16[p], std::lround(65536 * step_fraction_12[p])) << p;
    EXPECT_EQ(step_base_12[p], std::lround(32768 * std::pow(1.06, p - 10))) << p;
  }
  for (int i = 0; i < 16; ++i) {
    const int r = i / 4, c = i % 4;
    EXPECT_EQ(position_class_4x4[i], (r % 2 == 0 && c % 2 == 0) ? 0 : (r % 2 == 1 && c % 2 == 1) ? 1 : 2) << i;
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(position_class_8x8[i + 32], position_class_8x8[i]) << i;
}

// Forward multiplier times dequantisation norm is 2^18 for class 0 (the
// integer paths' unit gain), within 0.01%.
TEST(QuantiserTables, ClassZeroProductIsUnitGain) {
  for (int p = 0; p < 12; ++p) {
    const double p4 = double(quant_mult_4x4[p][0]) * dequant_norm_4x4[p][0];
    const double p8 = double(quant_mult_8x8[p][0]) * dequant_norm_8x8[p][0];
    EXPECT_NEAR(p4 / 262144.0, 1.0, 1e-4) << p;
    EXPECT_NEAR(p8 / 262144.0, 1.0, 1e-4) << p;
  }
}

TEST(QuantiserTables, FlatStepDoublesEachOctave) {
  EXPECT_EQ(flat_step(0), 0.63);
  EXPECT_EQ(flat_step(8), 1.0);
  EXPECT_EQ(flat_step(12 * 5 + 3), 32 * 0.75);
  for (int q = 0; q + 12 <= 100; ++q) EXPECT_EQ(flat_step(q + 12), 2 * flat_step(q)) << q;
}

struct WeightedCase {
  int32_t offset;
  int pos;
  int32_t step;
  int32_t dequant;
};

TEST(WeightedQuantiser, DocumentedSteps) {
  const WeightedCase cases[] = {
      {0, 0, 1, 32},        // (18297*16 + 2^19) >> 20 = 0, raised to 1
      {0, 53, 2, 2 * 38},   // weight 121, class 5
      {60, 0, 9, 288},      // the default quality
      {100, 53, 682, 682 * 38},
      {100, 0, 90, 90 * 32},
  };
  CodecState state;
  for (const auto& c : cases) {
    set_weighted_quantiser(state, c.offset);
    EXPECT_EQ(state.weighted_step_8x8[c.pos], c.step) << c.offset << "/" << c.pos;
    EXPECT_EQ(state.weighted_dequant_8x8[c.pos], c.dequant) << c.offset << "/" << c.pos;
  }
}

// Each call rebuilds both tables; an octave up doubles every step (up to the
// rounding of each); no table entry overflows for any offset.
TEST(WeightedQuantiser, EveryOffsetIsSane) {
  CodecState lo, hi;
  for (int a = 0; a <= 100; ++a) {
    set_weighted_quantiser(hi, a);
    for (int i = 0; i < 64; ++i) {
      ASSERT_GE(hi.weighted_step_8x8[i], 1);
      ASSERT_EQ(hi.weighted_dequant_8x8[i], hi.weighted_step_8x8[i] * dequant_norm_8x8[8][position_class_8x8[i]]);
      ASSERT_GT(hi.weighted_dequant_8x8[i], 0);
    }
    if (a >= 12) {
      set_weighted_quantiser(lo, a - 12);
      for (int i = 0; i < 64; ++i)
        if (lo.weighted_step_8x8[i] > 1) {
          EXPECT_NEAR(hi.weighted_step_8x8[i], 2 * lo.weighted_step_8x8[i], 1) << a;
        }
    }
  }
  // Tables belong to the state: two images can carry different quantisers.
  set_weighted_quantiser(lo, 0);
  set_weighted_quantiser(hi, 100);
  EXPECT_EQ(lo.weighted_step_8x8[53], 2);
  EXPECT_EQ(hi.weighted_step_8x8[53], 682);
}

TEST(Dequant16x16, FactorIs256TimesFlatStep) {
  EXPECT_EQ(dequant_factor_16x16(0), 161);    // (41288 + 128) >> 8
  EXPECT_EQ(dequant_factor_16x16(95), 39322);  // (78643 + 1) >> 1, half rounds up
  for (int q = 96; q <= 100; ++q) EXPECT_EQ(dequant_factor_16x16(q), dequant_scale_16x16[q - 96]);
  for (int q = 0; q <= 100; ++q) EXPECT_NEAR(dequant_factor_16x16(q), 256 * flat_step(q), 1.0) << q;
}

TEST(Dequant, SmallLevels) {
  EXPECT_EQ(dequant_4x4(1, 0, 0), 10);    // (20 + 1) >> 1
  EXPECT_EQ(dequant_4x4(-1, 0, 0), -10);  // (-20 + 1) >> 1
  EXPECT_EQ(dequant_4x4(1, 5, 0), 16);    // class 1: (32 + 1) >> 1
  EXPECT_EQ(dequant_4x4(-1, 1, 0), -12);  // class 2: (-25 + 1) >> 1
  EXPECT_EQ(dequant_4x4(3, 1, 13), 81);   // (27*3 << 1) + 1 = 163 >> 1
  EXPECT_EQ(dequant_flat_8x8(1, 0, 96), 5120);
  EXPECT_EQ(dequant_flat_8x8(-2, 18, 25), -34 * 2 * 4);  // p 1, class 2
  CodecState state;
  set_weighted_quantiser(state, 60);
  EXPECT_EQ(dequant_weighted_8x8(state, -3, 0), -864);
}

TEST(Dequant, HugeLevelsWrapAt32Bits) {
  EXPECT_EQ(dequant_flat_8x8(1 << 30, 0, 0), 0);              // 20 * 2^30 = 5 * 2^32
  EXPECT_EQ(dequant_flat_8x8(1 << 26, 0, 12), INT32_MIN + (1 << 29));  // 20 * 2^27 = 2^31 + 2^29
  EXPECT_EQ(dequant_4x4(INT32_MIN, 0, 0), 0);                  // (0 + 1) >> 1
  EXPECT_EQ(dequant_4x4(INT32_MAX, 0, 0), (int32_t)(0u - 20u + 1u) >> 1);
  CodecState state;
  set_weighted_quantiser(state, 100);
  EXPECT_EQ(dequant_weighted_8x8(state, INT32_MIN, 0), 0);     // even factor
}

struct QuantCase {
  const char* rule;
  int32_t coef;
  int pos;
  int32_t q;
  int32_t level;
};

TEST(Quantise, IntegerRulesRoundWithOneThirdOffset) {
  // 4x4 q 0 class 0: (c*13107 + 10922) >> 15. flat 8x8 q 0 class 0:
  // (c*13107 + 21845) >> 16. Flat 8x8 q 25 class 2: (c*19738 + 87381) >> 18.
  // Flat 8x8 q 96 class 0: (c*13107 + 5592405) >> 24.
  const QuantCase cases[] = {
      {"4x4", 1, 0, 0, 0},      {"4x4", 2, 0, 0, 1},         {"4x4", -2, 0, 0, -1},
      {"4x4", 100, 5, 0, 16},   {"4x4", 1000, 0, 24, 100},   {"8x8", 3, 0, 0, 0},
      {"8x8", 4, 0, 0, 1},      {"8x8", -4, 0, 0, -1},       {"8x8", 1000, 18, 25, 75},
      {"8x8", -1000, 18, 25, -75}, {"8x8", 854, 0, 96, 1},  {"8x8", 853, 0, 96, 0},
  };
  for (const auto& c : cases) {
    const int32_t got = std::string(c.rule) == "4x4" ? quantise_4x4(c.coef, c.pos, c.q)
                                                      : quantise_flat_8x8(c.coef, c.pos, c.q);
    EXPECT_EQ(got, c.level) << c.rule << " c=" << c.coef << " pos=" << c.pos << " q=" << c.q;
  }
}

TEST(Quantise, WeightedIntegerRule) {
  CodecState state;
  set_weighted_quantiser(state, 60);  // DC step 9
  // ((c * 8192) >> 16 + 4) div 9
  EXPECT_EQ(quantise_weighted_8x8(state, 39, 0), 0);
  EXPECT_EQ(quantise_weighted_8x8(state, 40, 0), 1);
  EXPECT_EQ(quantise_weighted_8x8(state, -40, 0), -1);
  EXPECT_EQ(quantise_weighted_8x8(state, 1000, 0), 14);  // (125 + 4) / 9
}

TEST(Quantise, RulesAreOddSymmetric) {
  CodecState state;
  set_weighted_quantiser(state, 37);
  for (int32_t q : {0, 17, 64, 100})
    for (int32_t c = 0; c < 3000; c += 7)
      for (int pos = 0; pos < 64; pos += 9) {
        ASSERT_EQ(quantise_4x4(-c, pos % 16, q), -quantise_4x4(c, pos % 16, q));
        ASSERT_EQ(quantise_flat_8x8(-c, pos, q), -quantise_flat_8x8(c, pos, q));
        ASSERT_EQ(quantise_weighted_8x8(state, -c, pos), -quantise_weighted_8x8(state, c, pos));
      }
}

TEST(Quantise, FloatingPointRules) {
  EXPECT_EQ(quantise_float(2.0, 3.0), 1);  // (2 + 1) / 3 = 1 exactly
  EXPECT_EQ(quantise_float(1.99, 3.0), 0);
  EXPECT_EQ(quantise_float(-5.0, 3.0), -2);
  EXPECT_EQ(quantise_float(100.0, flat_step(0)), 159);  // (100 + 0.21) / 0.63
  EXPECT_EQ(quantise_float_weighted(5.0, 9), 1);        // (5 + 4) / 9
  EXPECT_EQ(quantise_float_weighted(4.99, 9), 0);
  EXPECT_EQ(quantise_float_weighted(-14.0, 9), -2);
  EXPECT_EQ(quantise_float_weighted(3.0, 1), 3);  // s >> 1 is 0 for a step of 1
  // Out-of-range magnitudes saturate instead of overflowing the conversion.
  EXPECT_EQ(quantise_float(1e300, 1.0), INT32_MAX);
  EXPECT_EQ(quantise_float(-1e300, 1.0), -INT32_MAX);
}

// The block quantisers against the per-coefficient rules, on random
// coefficients of every range and at the edges of the weighted block's
// division in single precision: numerators k s - 1, k s and k s + s - 1 (the
// coefficients that give them are searched for), the largest steps, and
// coefficients whose products wrap into a negative numerator, where the
// block falls back to the integer division.
TEST(Quantise, BlockFormsMatchTheRulesOfEachCoefficient) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t q = int32_t(rng() % 101);
    const int kind = trial % 4;
    int32_t coefs[64];
    for (int32_t& c : coefs) {
      const uint32_t r = rng();
      c = kind == 0 ? int32_t(r % 8001) - 4000 : kind == 1 ? int32_t(r % 400001) - 200000
        : kind == 2 ? int32_t(r) : (r % 2 ? INT32_MIN : INT32_MAX);
    }
    CodecState state;
    set_weighted_quantiser(state, q);
    int32_t flat[64], weighted[64], four[16];
    quantise_flat_8x8_block(coefs, q, flat);
    quantise_weighted_8x8_block(state, coefs, weighted);
    quantise_4x4_block(coefs, q, four);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(flat[i], quantise_flat_8x8(coefs[i], i, q)) << "q " << q << " position " << i << " c " << coefs[i];
      ASSERT_EQ(weighted[i], quantise_weighted_8x8(state, coefs[i], i))
          << "q " << q << " position " << i << " c " << coefs[i];
      if (i < 16) {
        ASSERT_EQ(four[i], quantise_4x4(coefs[i], i, q)) << "q " << q << " position " << i;
      }
    }
  }
}

TEST(Quantise, WeightedBlockDividesExactlyAtEveryMultipleOfTheStep) {
  for (const int32_t offset : {0, 40, 100}) {
    CodecState state;
    set_weighted_quantiser(state, offset);
    for (int pos = 0; pos < 64; ++pos) {
      // Coefficients whose numerator (|c| m >> 16) + (s >> 1) is a multiple
      // of s or one below, each put in every position of a block.
      const int32_t s = state.weighted_step_8x8[pos];
      const uint32_t m = uint32_t(quant_mult_8x8[8][position_class_8x8[pos]]);
      std::vector<int32_t> edges;
      for (int64_t k = 1; k <= 4000; k = k * 3 / 2 + 1)
        for (const int64_t target : {k * s, k * s - 1}) {
          const int64_t t = target - (s >> 1);
          const int64_t c = (t * 65536 + m - 1) / m;  // the least c with (c m) >> 16 >= t
          if (t >= 0 && ((c * m) >> 16) == t && c < (int64_t{1} << 31) / m)
            edges.push_back(int32_t(edges.size() % 2 ? -c : c));
        }
      // The largest numerators: (|c| m) >> 16 just below 2^15, and the
      // first products that wrap into a negative one.
      const int64_t top = ((int64_t{1} << 31) - 1) / m;
      for (const int64_t c : {top, top - 1, -top, top + 1}) edges.push_back(int32_t(c));
      ASSERT_GT(edges.size(), 8u) << "step " << s;
      for (const int32_t c : edges) {
        int32_t block[64], got[64];
        for (int32_t& b : block) b = c;
        quantise_weighted_8x8_block(state, block, got);
        ASSERT_EQ(got[pos], quantise_weighted_8x8(state, c, pos)) << "offset " << offset << " c " << c;
      }
    }
  }
}

}  // namespace
}  // namespace rux
