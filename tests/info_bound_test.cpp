#include "core/entropy/info_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/coef_coding.h"

namespace rux {
namespace {

bool has_coefficients_for_test(const int32_t* levels) {
  for (int i = 0; i < 16; ++i)
    if (levels[i] != 0) return true;
  return false;
}

// A run of decisions (adaptive on one of a few models, or bypass) from some
// coder state: the bits a counter adds, and the bound from the same run.
struct Measured {
  int32_t bits;
  int32_t bound;
};

Measured measure(const CoderSnapshot& at, const std::vector<BinModel>& start_models,
            const std::vector<std::pair<int, int>>& decisions) {
  std::vector<BinModel> counted = start_models, informed = start_models;
  BitCounter counter;
  start_counter(counter, at);
  InfoCounter info;
  for (const auto& [model, bit] : decisions) {
    if (model < 0) {
      encode_bypass(counter, bit);
      encode_bypass(info, bit);
    } else {
      encode_bit(counter, bit, counted[size_t(model)]);
      encode_bit(info, bit, informed[size_t(model)]);
    }
  }
  for (size_t i = 0; i < counted.size(); ++i) {
    EXPECT_EQ(counted[i].ones, informed[i].ones);
    EXPECT_EQ(counted[i].total, informed[i].total);
  }
  return {bits_written(counter) - bits_written(BitCounter{at.low, at.high, at.pending, 8 * at.out_pos + at.bit_count}),
          info_bits_lower_bound(info, at.low, at.high)};
}

// Coder states reached by coding random decisions: ranges from just above
// 2^14 up to 2^16.
std::vector<CoderSnapshot> coder_states(std::mt19937& rng, int count) {
  std::vector<CoderSnapshot> states;
  ArithEncoder enc;
  start_encoder(enc);
  BinModel model;
  for (int i = 0; (int)states.size() < count; ++i) {
    encode_bit(enc, int(rng() % 7 == 0), model);
    if (i % 5 == 0) {
      CoderSnapshot s;
      save_coder(enc, s);
      states.push_back(s);
    }
    if (enc.out_pos > 4000) enc.out_pos = 0;
  }
  states[0] = {0, 0xffff, 0, 0, 0, 0};  // the first state of a stream: range 2^16
  return states;
}

// The bound never exceeds the bits, on runs of every kind: skewed models
// coding their likely and their unlikely value, bypass bits, long runs.
TEST(InfoBound, NeverExceedsTheBitsOfTheSameDecisions) {
  std::mt19937 rng(11);
  const std::vector<CoderSnapshot> states = coder_states(rng, 400);
  int tight = 0;
  for (size_t k = 0; k < states.size(); ++k) {
    std::vector<BinModel> models(4);
    for (BinModel& m : models) {
      m.total = 2 + rng() % 98;
      m.ones = 1 + rng() % (m.total - 1);
    }
    std::vector<std::pair<int, int>> decisions;
    const int kind = int(k % 4);
    const int length = 1 + int(rng() % 400);
    for (int i = 0; i < length; ++i) {
      const int model = kind == 3 ? -1 : int(rng() % 4);
      // kind 0: random bits; 1: the more likely bit of each model; 2: always 0.
      int bit = int(rng() % 2);
      if (kind == 1 && model >= 0) bit = 2 * models[size_t(model)].ones > models[size_t(model)].total;
      if (kind == 2) bit = 0;
      decisions.push_back({model, bit});
    }
    const Measured r = measure(states[k], models, decisions);
    ASSERT_LE(r.bound, r.bits) << "state " << k << " kind " << kind << " length " << length;
    if (r.bits - r.bound <= 2) ++tight;
  }
  EXPECT_GT(tight, 100) << "the bound should be within two bits of most runs";
}

// Every table entry against the exact information of one decision, on the
// ranges where the split's rounding matters most: just above 2^14, where
// the floor gives a 0 up to a whole unit more than its share, and the
// widest ones.
TEST(InfoBound, EachDecisionCostsAtLeastItsTableEntry) {
  std::vector<int32_t> ranges;
  for (int32_t r = 0x4002; r < 0x4002 + 200; ++r) ranges.push_back(r);
  for (int32_t r = 0x10000 - 100; r <= 0x10000; ++r) ranges.push_back(r);
  for (uint32_t total = 2; total < 100; ++total)
    for (uint32_t ones = 1; ones < total; ++ones)
      for (const int32_t range : ranges) {
        const uint32_t split = uint32_t(range) * ones / total;
        const long double r = range;
        ASSERT_LE((long double)info_tables().one[total][ones], -std::log2((long double)split / r))
            << ones << "/" << total << " range " << range;
        ASSERT_LE((long double)info_tables().zero[total][ones], -std::log2((long double)(uint32_t(range) - split) / r))
            << ones << "/" << total << " range " << range;
      }
  for (const int32_t range : ranges) {
    ASSERT_LE((long double)bypass_info, -std::log2((long double)(range - (range >> 1)) / range)) << range;
  }
}

// At the edge of the 0 decision's rounding: a model at 1 in 99 coding 0s
// from the smallest ranges, where floor(R ones / total) gives the 0 nearly
// a whole unit more than its share.
TEST(InfoBound, HoldsForLikelyZerosFromTheSmallestRanges) {
  for (int32_t range = 0x4002; range < 0x4002 + 300; ++range) {
    for (const int32_t low : {0x3fff, 0x0000, 0x2000}) {
      const int32_t high = low + range - 1;
      if (high > 0xffff || ((low ^ high) & 0x8000) == 0) continue;
      const CoderSnapshot at{low, high, 0, 0, 0, 0};
      std::vector<BinModel> models(1, BinModel{99, 1});
      std::vector<std::pair<int, int>> decisions(2000, {0, 0});
      const Measured r = measure(at, models, decisions);
      ASSERT_LE(r.bound, r.bits) << "range " << range << " low " << low;
    }
  }
}

// The coefficient writers stop once the limit is reached, having counted at
// least the limit; a full count gives a bound no larger than the trial
// coding's bits.
TEST(InfoBound, CoefficientWritersStopAtTheLimitAndBoundTheBits) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    int32_t levels[64] = {};
    const int nonzero = 1 + int(rng() % 20);
    for (int i = 0; i < nonzero; ++i) levels[rng() % 64] = int32_t(rng() % 9) - 4;
    levels[rng() % 64] = 3;
    CoefModels8 models{};
    const CoderSnapshot at{0x1000, 0xd000, 0, 0, 0, 0};
    CoefModels8 m1 = models, m2 = models;
    BitCounter counter;
    start_counter(counter, at);
    write_coef8(counter, m1, levels, 20);
    InfoCounter full;
    write_coef8(full, m2, levels, 20);
    ASSERT_LE(info_bits_lower_bound(full, at.low, at.high), bits_written(counter));

    CoefModels8 m3 = models;
    InfoCounter part;
    part.limit = full.info / 2;
    write_coef8(part, m3, levels, 20);
    EXPECT_GE(part.info, part.limit);
    EXPECT_LE(part.info, full.info);
  }
}

// The sign bounds never exceed a trial coding's bits, from the narrowest
// and the widest ranges, on blocks whose levels are mostly +-1 (the signs
// are then most of the bits) and on mixed ones; a capped count either ends
// below its limit with the full count, or stops at the limit with no more
// than the full count.
TEST(InfoBound, SignBoundsAndCappedCountsBoundTheBits) {
  std::mt19937 rng(23);
  const std::vector<CoderSnapshot> states = coder_states(rng, 300);
  for (size_t k = 0; k < states.size(); ++k) {
    const CoderSnapshot& at = states[k];
    int32_t levels[16] = {};
    const int nonzero = 1 + int(rng() % 16);
    for (int i = 0; i < nonzero; ++i) {
      const int32_t v = k % 2 == 0 ? 1 : 1 + int32_t(rng() % 5);
      levels[rng() % 16] = rng() % 2 ? v : -v;
    }
    if (!has_coefficients_for_test(levels)) levels[0] = 1;
    CoefModels4 models{};
    for (BinModel& m : models.sig) m = {99, 98};  // every decision as cheap as it gets
    CoefModels4 m1 = models;
    BitCounter counter;
    start_counter(counter, at);
    const int32_t before = bits_written(counter);
    write_coef4(counter, m1, int(k % 9), levels);
    const int32_t bits = bits_written(counter) - before;
    int32_t count = 0;
    for (int32_t v : levels) count += v != 0 ? 1 : 0;
    ASSERT_LE(sign_bits_lower_bound(levels, 16, at.low, at.high), bits);
    ASSERT_LE(sign_bits_from_any(count), sign_bits_lower_bound(levels, 16, at.low, at.high));

    for (int32_t limit : {before, before + bits / 2, before + bits, before + bits + 1}) {
      CoefModels4 m2 = models;
      CappedCounter capped;
      start_counter(capped.counter, at);
      capped.limit = limit;
      write_coef4(capped, m2, int(k % 9), levels);
      const int32_t counted = bits_written(capped.counter) - before;
      EXPECT_LE(counted, bits);
      if (!capped_limit_reached(capped)) {
        EXPECT_EQ(counted, bits);
      }
    }
  }
}

// The bound's rounding up, without the library: at and next to integers on
// both sides of zero, and at the ends of its range.
TEST(InfoBound, CeilToInt32IsCeilOverItsRange) {
  const double cases[] = {0.0, -0.0, 1e-300, -1e-300, 0.5, -0.5, 1.0, -1.0, 7.0, 123456.75, -123456.75,
                          2147483646.5, 2147483647.0, -2147483647.5, -2147483647.0};
  for (double x : cases) EXPECT_EQ(ceil_to_int32(x), int32_t(std::ceil(x))) << x;
  std::mt19937 rng(31);
  for (int i = 0; i < 20000; ++i) {
    const double k = double(int32_t(rng() % 2000001) - 1000000);
    for (double x : {k, std::nextafter(k, 1e9), std::nextafter(k, -1e9), k + double(rng()) / 4294967296.0})
      ASSERT_EQ(ceil_to_int32(x), int32_t(std::ceil(x))) << x;
  }
}

}  // namespace
}  // namespace rux
