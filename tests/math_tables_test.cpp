// The constant tables of cos and pow values against the rules' formulas.
// The tables were printed on x86-64 with glibc, so only there must the
// library give every value to the bit; everywhere else the tables are what
// keeps the codec's output the same.
#include "core/numeric/math_tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rux {
namespace {

bool reference_library() {
#if defined(__x86_64__) && defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(MathTables, AreTheFormulasOnTheReferenceLibrary) {
  if (!reference_library()) GTEST_SKIP() << "the tables come from glibc on x86-64";
  for (int k = 0; k < 16; ++k)
    for (int n = 0; n < 16; ++n)
      EXPECT_EQ(bits(dct_basis_16[k][n]), bits(dct_basis_formula(16, k, n))) << "16-point " << k << "," << n;
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n)
      EXPECT_EQ(bits(dct_basis_8[k][n]), bits(dct_basis_formula(8, k, n))) << "8-point " << k << "," << n;
  for (int d2 = 0; d2 <= max_distance2_4x4; ++d2)
    EXPECT_EQ(bits(distance_weight_4x4[d2]), bits(distance_weight_formula(d2))) << "distance " << d2;
  for (const double divisor : power_of_two_divisors)
    for (int n = power_of_two_first_numerator; n < power_of_two_first_numerator + power_of_two_numerators; ++n)
      EXPECT_EQ(bits(power_of_two_ratio(n, divisor)), bits(power_of_two_ratio_formula(n, divisor)))
          << "2^(" << n << "/" << divisor << ")";
}

// What holds on any library, to within a unit or two in the last place.
TEST(MathTables, HoldTheirValues) {
  for (int k = 0; k < 16; ++k)
    for (int n = 0; n < 16; ++n) EXPECT_NEAR(dct_basis_16[k][n], dct_basis_formula(16, k, n), 4e-16);
  for (int d2 = 0; d2 <= max_distance2_4x4; ++d2)
    EXPECT_NEAR(distance_weight_4x4[d2], distance_weight_formula(d2), 4e-16);
  EXPECT_EQ(distance_weight_4x4[0], 1.0);
  EXPECT_EQ(power_of_two_ratio(0, 6.2), 1.0);
  EXPECT_EQ(power_of_two_ratio(12, 6.0), 4.0);
  EXPECT_NEAR(power_of_two_ratio(103, 7.2), std::pow(2.0, 103 / 7.2), 1e-10);
  // Outside the tables: the library.
  EXPECT_EQ(power_of_two_ratio(500, 6.0), std::pow(2.0, 500 / 6.0));
  EXPECT_EQ(power_of_two_ratio(3, 6.5), std::pow(2.0, 3 / 6.5));
}

}  // namespace
}  // namespace rux
