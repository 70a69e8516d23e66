// A lower bound of the bits a trial coding adds, without coding it: each
// decision is charged a lower bound of the information it costs the coder
// under its model as it stands, and the models are updated as the coder
// would update them. The coefficient writers run on an InfoCounter as on a
// BitCounter (they stop early once its limit is reached), and
// info_bits_lower_bound turns the sum into bits. Why it is a bound is
// written in info_bound.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"

namespace rux {

// info_one[total][ones] and info_zero[total][ones], total 2..99, 0 < ones < total,
// each rounded down; every bypass decision costs at least bypass_info.
struct InfoTables {
  float one[100][100];
  float zero[100][100];
};
InfoTables build_info_tables();
// Built on first use, so that decoding never pays for it.
inline const InfoTables& info_tables() {
  static const InfoTables tables = build_info_tables();
  return tables;
}
inline constexpr double bypass_info = 0.9999;

struct InfoCounter {
  double info = 0.0;  // lower bounds of log2(range / sub-range), summed
  double limit = std::numeric_limits<double>::infinity();  // the writers may stop once info reaches it
  const InfoTables* tables = &info_tables();  // looked up once per counter, not per decision
};

inline void encode_bit(InfoCounter& c, int bit, BinModel& model) {
  c.info += bit ? c.tables->one[model.total][model.ones] : c.tables->zero[model.total][model.ones];
  update_model(model, bit);
}
inline void encode_bypass(InfoCounter& c, int) { c.info += bypass_info; }
inline bool info_limit_reached(const InfoCounter& c) { return c.info >= c.limit; }

// The least number of bits that decisions with information c.info add to
// bits_written when coded from registers low .. high (of an encoder or a
// counter).
int32_t info_bits_lower_bound(const InfoCounter& c, int32_t low, int32_t high);
// The same two from log2(high - low + 1), computed once for both by
// range_log2. Inline: the level refinement bounds most of its candidates
// with them.
double range_log2(int32_t low, int32_t high);
// ceil(x) for |x| < 2^31, without the library call: the truncation, one up
// where it fell below x.
inline int32_t ceil_to_int32(double x) {
  const int32_t t = static_cast<int32_t>(x);
  return static_cast<double>(t) < x ? t + 1 : t;
}
inline int32_t info_bits_lower_bound_at(const InfoCounter& c, double log2_range) {
  const double bound = c.info * (1.0 - 1e-6) - 1e-6 + 14.0 - log2_range;
  return bound <= 0.0 ? 0 : ceil_to_int32(bound);
}
inline double info_needed_for_at(int32_t bits, double log2_range) {
  return (double(bits) - 14.0 + log2_range + 1e-5) / (1.0 - 1e-6);
}
// The information that, coded from low .. high, is enough for
// info_bits_lower_bound to reach `bits`.
double info_needed_for(int32_t bits, int32_t low, int32_t high);
// The least number of bits that `count` bypass decisions add when coded
// from any registers: info_bits_lower_bound with the widest range (2^16),
// without its logarithm.
inline int32_t sign_bits_from_any(int32_t count) {
  const double bound = count * bypass_info * (1.0 - 1e-6) - 1e-6 - 2.0;
  return bound <= 0.0 ? 0 : ceil_to_int32(bound);
}

// A bit counter whose coefficient writers may stop once bits_written reaches
// `limit`. bits_written never decreases (each renormalisation step adds one
// emitted or one deferred bit), so where the count stands when it stops is
// a lower bound of the whole coding's bits; a count below the limit has not
// stopped and is the whole coding's.
struct CappedCounter {
  BitCounter counter;
  int32_t limit = std::numeric_limits<int32_t>::max();
};
inline void encode_bit(CappedCounter& c, int bit, BinModel& model) { encode_bit(c.counter, bit, model); }
inline void encode_bypass(CappedCounter& c, int bit) { encode_bypass(c.counter, bit); }
inline bool capped_limit_reached(const CappedCounter& c) { return bits_written(c.counter) >= c.limit; }

// A lower bound of the bits that a coefficient writer adds for `n` levels
// coded from registers low .. high, without running it: each non-zero level
// codes its sign as a bypass decision, and no decision has negative
// information. 0 when every level is zero.
int32_t sign_bits_lower_bound(const int32_t* levels, int n, int32_t low, int32_t high);

}  // namespace rux
