// Extended: the type of every computation the codec defines in extended
// precision (the floating-point DCTs, the floating-point 8x8 reconstruction,
// the least-squares predictors, the orientation costs). It is the x87 format
// with a 64-bit significand, rounded to nearest at 64 bits after every
// operation and rounded to double only where a rule stores a value.
//
// With GCC or Clang on x86-64, `long double` is exactly that and costs
// nothing. Everywhere else `long double` is something different (IEEE
// binary128 on aarch64 Linux and wasm32, plain double with MSVC and on Apple
// arm64), so Extended is SoftExtended, the exact integer model of the same
// arithmetic. Building with RUX_SOFT_EXTENDED defined (the CMake option of the
// same name) selects the model on x86-64 too.
//
// Write extended expressions with explicit conversions, as for long double:
//   static_cast<double>(Extended(sum) + Extended(a) * Extended(b))
// and never with `long double` or `L` literals.
#pragma once

#include <cfloat>
#include <limits>

#include "core/numeric/soft_extended.h"

#if !defined(RUX_SOFT_EXTENDED) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 64
#define RUX_NATIVE_EXTENDED 1
#else
#define RUX_NATIVE_EXTENDED 0
#endif

// Every plain double operation must be one IEEE binary64 operation, never
// evaluated in a wider format (as the x87 unit of 32-bit x86 would).
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "double must be IEEE binary64");
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not carry excess precision");

namespace rux {

#if RUX_NATIVE_EXTENDED
using Extended = long double;
static_assert(std::numeric_limits<long double>::digits == 64, "long double must be the x87 extended format");
#else
using Extended = SoftExtended;
#endif

// Whether Extended is the processor's own long double.
inline constexpr bool extended_is_native = RUX_NATIVE_EXTENDED != 0;

// One term of a sum that a rule keeps in a double: the product a * b and the
// sum in extended precision, the sum rounded back to double.
inline double extended_mac(double sum, double a, double b) {
#if RUX_NATIVE_EXTENDED
  return static_cast<double>(Extended(sum) + Extended(a) * Extended(b));
#else
  return SoftExtended::multiply_add(sum, a, b);
#endif
}

}  // namespace rux
