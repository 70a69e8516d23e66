// SoftExtended, the integer model of x87 extended precision, checked against
// the x87 unit on x86-64 (every difference is a defect of the model) and, on
// every platform, against digests of the x87 unit's own results for the
// same deterministic cases. bench/extended_check.cpp runs the same
// comparison at length.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "core/numeric/extended.h"
#include "tests/support/extended_cases.h"

namespace rux_test {
namespace {

using rux::SoftExtended;

constexpr int cases_per_op = 200000;
constexpr uint64_t seed = 0x5eed0017u;

// Digests of the x87 unit's results for `cases_per_op` cases of each
// operation from `seed` (taken on x86-64 by HardwareDigestsAreTheCheckedInOnes).
constexpr uint64_t x87_digests[] = {
    0x90af0b4d16de07fdu,  // add
    0x95698f471e640ea3u,  // subtract
    0xd1b353e0517a7ae8u,  // multiply
    0xa0b55172cc3d15c8u,  // divide
    0xc81adc25f528238fu,  // compare
    0x5beb09103f14d1bbu,  // to double
    0x54bc30e189680330u,  // from double
    0x855faf7a97b16defu,  // from integer
    0xd07fb7e1354d9cc6u,  // double sum + double product
    0x3e248fb1dc43ed28u,  // double - extended product
};
static_assert(std::size(x87_digests) == size_t(Op::count));

uint64_t model_digest(Op op) {
  Rng rng{seed + uint64_t(op)};
  uint64_t h = 0;
  for (int i = 0; i < cases_per_op; ++i) h = mix(h, evaluate_soft(op, make_case(op, rng)));
  return h;
}

class ExtendedOp : public ::testing::TestWithParam<Op> {};

#if RUX_TEST_HAVE_X87
TEST_P(ExtendedOp, ModelGivesTheBitsOfTheX87Unit) {
  const Op op = GetParam();
  Rng rng{seed + uint64_t(op)};
  int differences = 0;
  for (int i = 0; i < cases_per_op; ++i) {
    const Case c = make_case(op, rng);
    const Result hardware = evaluate_x87(op, c);
    const Result model = evaluate_soft(op, c);
    if (!(hardware == model) && ++differences <= 10) {
      ADD_FAILURE() << op_name(op) << " case " << i << ": " << describe(op, c) << "\n  x87   " << describe(hardware)
                    << "\n  model " << describe(model);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST_P(ExtendedOp, HardwareDigestsAreTheCheckedInOnes) {
  const Op op = GetParam();
  Rng rng{seed + uint64_t(op)};
  uint64_t h = 0;
  for (int i = 0; i < cases_per_op; ++i) h = mix(h, evaluate_x87(op, make_case(op, rng)));
  EXPECT_EQ(h, x87_digests[size_t(op)]) << op_name(op) << ": 0x" << std::hex << h;
}
#endif

// On every platform: the model reproduces the x87 unit's results.
TEST_P(ExtendedOp, ModelDigestsAreThoseOfTheX87Unit) {
  const Op op = GetParam();
  const uint64_t h = model_digest(op);
  EXPECT_EQ(h, x87_digests[size_t(op)]) << op_name(op) << ": 0x" << std::hex << h;
}

INSTANTIATE_TEST_SUITE_P(Operations, ExtendedOp,
                         ::testing::Values(Op::add, Op::sub, Op::mul, Op::div, Op::compare, Op::to_double,
                                           Op::from_double, Op::from_int, Op::mac, Op::msub),
                         [](const auto& info) {
                           std::string n = op_name(info.param);
                           std::string out;
                           for (char ch : n) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return out;
                         });

// The roundings the codec depends on, spelled out.
TEST(SoftExtended, RoundsAtSixtyFourBitsThenAtFiftyThree) {
  const SoftExtended one = 1.0;
  const SoftExtended tie64 = std::ldexp(1.0, -64);  // half a unit of 1's last place
  // 1 + 2^-64 ties and stays 1 (even); 1 + 2^-63 + 2^-64 ties and goes up.
  EXPECT_EQ(static_cast<double>((one + tie64) - one), 0.0);
  const SoftExtended odd = one + SoftExtended(std::ldexp(1.0, -63));
  EXPECT_EQ(static_cast<double>((odd + tie64) - one), std::ldexp(1.0, -62));
  // Double rounding: 1 + 2^-53 + 2^-80 is above the 53-bit tie, but rounds
  // to the tie at 64 bits and then to even, 1; a direct rounding gives
  // 1 + 2^-52.
  const SoftExtended x = one + SoftExtended(std::ldexp(1.0, -53)) + SoftExtended(std::ldexp(1.0, -80));
  EXPECT_EQ(static_cast<double>(x), 1.0);
  // Exact cancellation gives +0, also from negative operands.
  const SoftExtended m = -2.5;
  EXPECT_FALSE(std::signbit(static_cast<double>(m - m)));
  EXPECT_TRUE(std::signbit(static_cast<double>(SoftExtended(-0.0) + SoftExtended(-0.0))));
}

}  // namespace
}  // namespace rux_test
