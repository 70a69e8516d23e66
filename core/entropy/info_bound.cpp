// Why the information is a lower bound of the bits.
//
// The coder's interval has range R = high - low + 1. A decision takes a
// sub-range r of R; renormalisation then doubles the range once per bit it
// adds to bits_written (an emitted bit and a deferred one alike), and stops
// with R > 2^14 (top bits differ and the interval is not inside the middle
// half, so R >= 0x4002). Over a run of decisions from R0 to R_end, therefore,
//   bits = log2(R_end / R0) + sum of log2(R_i / r_i)  >  14 - log2(R0) + sum.
// A 1 takes r = floor(R ones / total) <= R ones / total, so log2(R / r) >=
// log2(total / ones). A 0 takes r = R - floor(R ones / total) < R zeros /
// total + 1, and 1 / R < 2^-14, so log2(R / r) > -log2(zeros / total +
// 2^-14). A bypass bit takes floor(R / 2) or ceil(R / 2) <= R / 2 + 1 / 2:
// at least 1 - log2(1 + 2^-14) = 0.99991 bits. The tables hold these values
// rounded down to float, and the sum of at most a few hundred thousand terms
// in double is off by far less than the 1e-6 (relative and absolute)
// subtracted before rounding up. log2 may differ in its last place from one
// C library or processor to another; the 1e-9 taken off each entry keeps it
// a lower bound on all of them, and a bound only ever skips a candidate that
// would lose, so what is written never depends on it.
#include "core/entropy/info_bound.h"

#include <cmath>

namespace rux {

namespace {

float round_down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -1.0f);
  return f;
}

}  // namespace

InfoTables build_info_tables() {
  InfoTables t{};
  for (int total = 2; total < 100; ++total)
    for (int ones = 1; ones < total; ++ones) {
      const double p1 = double(ones) / total, p0 = double(total - ones) / total;
      t.one[total][ones] = round_down(-std::log2(p1) - 1e-9);
      t.zero[total][ones] = round_down(-std::log2(p0 + 1.0 / 16384) - 1e-9);
    }
  return t;
}

double range_log2(int32_t low, int32_t high) { return std::log2(double(high - low + 1)); }

int32_t info_bits_lower_bound(const InfoCounter& c, int32_t low, int32_t high) {
  return info_bits_lower_bound_at(c, range_log2(low, high));
}

double info_needed_for(int32_t bits, int32_t low, int32_t high) {
  return info_needed_for_at(bits, range_log2(low, high));
}

int32_t sign_bits_lower_bound(const int32_t* levels, int n, int32_t low, int32_t high) {
  int32_t nonzero = 0;
  for (int i = 0; i < n; ++i) nonzero += levels[i] != 0 ? 1 : 0;
  InfoCounter c;
  c.info = nonzero * bypass_info;
  return info_bits_lower_bound(c, low, high);
}

}  // namespace rux
