// The values of the standard mathematical functions that the codec's rules
// name: cos for the DCT bases, pow (with sqrt) for the distance weights of
// the 4x4 least-squares fit and pow for the rate-distortion multipliers. The
// last bit of cos and pow is the library's own, and libraries differ, so the
// values are constants here, the same on every platform: the ones glibc gives
// on x86-64 (tests/tools/print_math_tables.cpp prints the table file from
// the formulas below; tests/math_tables_test.cpp checks it against them).
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>

#include "core/numeric/extended.h"

namespace rux {

// Largest squared distance between a 4x4 target and one of its training samples.
inline constexpr int max_distance2_4x4 = 2 * 12 * 12;

// Frequency k at sample n: row 0 is 0.25 (16-point) or sqrt(0.125) (8-point).
extern const double dct_basis_16[16][16];
extern const double dct_basis_8[8][8];
// 0.9^sqrt(d2) by squared distance d2.
extern const double distance_weight_4x4[max_distance2_4x4 + 1];

// 2^(n / d) for the divisors d of the rate-distortion multipliers and
// n = q - 24 for every 7-bit quantiser index q.
inline constexpr double power_of_two_divisors[] = {5.7, 6.0, 6.2, 6.6, 6.8, 7.2};
inline constexpr int power_of_two_first_numerator = -24;
inline constexpr int power_of_two_numerators = 128;
extern const double power_of_two_ratio_table[std::size(power_of_two_divisors)][power_of_two_numerators];

// pow(2.0, double(n) / divisor) from the table; other arguments (which the
// codec never passes: its indices have 7 bits) go to the library.
inline double power_of_two_ratio(int32_t n, double divisor) {
  const int32_t i = n - power_of_two_first_numerator;
  if (i >= 0 && i < power_of_two_numerators)
    for (size_t d = 0; d < std::size(power_of_two_divisors); ++d)
      if (power_of_two_divisors[d] == divisor) return power_of_two_ratio_table[d][i];
  return std::pow(2.0, static_cast<double>(n) / divisor);
}

// The formulas, as the rules state them.

// cos(k (2n + 1) pi / (2N)) x scale: pi the double nearest to it, the angle
// formed in extended precision and rounded to double, its cosine in double,
// the product with sqrt(0.125) (N = 16) or 0.5 (N = 8) rounded to double.
inline double dct_basis_formula(int size, int k, int n) {
  if (k == 0) return size == 16 ? 0.25 : std::sqrt(0.125);
  constexpr double pi = 3.141592653589793;
  const double inv_2n = size == 16 ? 1.0 / 32 : 1.0 / 16;
  const double scale = size == 16 ? std::sqrt(0.125) : 0.5;
  const double angle = static_cast<double>(Extended(k * (2 * n + 1)) * Extended(pi) * Extended(inv_2n));
  return static_cast<double>(Extended(std::cos(angle)) * Extended(scale));
}

inline double distance_weight_formula(int d2) { return std::pow(0.9, std::sqrt(static_cast<double>(d2))); }

inline double power_of_two_ratio_formula(int n, double divisor) {
  return std::pow(2.0, static_cast<double>(n) / divisor);
}

}  // namespace rux
