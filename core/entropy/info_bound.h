// A lower bound of the bits a trial coding adds, without coding it: each
// decision is charged a lower bound of the information it costs the coder
// under its model as it stands, and the models are updated as the coder
// would update them. The coefficient writers run on an InfoCounter as on a
// BitCounter (they stop early once its limit is reached), and
// info_bits_lower_bound turns the sum into bits. Why it is a bound is
// written in info_bound.cpp.
#pragma once

#include <cstdint>
#include <limits>

#include "core/entropy/models.h"

namespace rux {

struct InfoCounter {
  double info = 0.0;  // lower bounds of log2(range / sub-range), summed
  double limit = std::numeric_limits<double>::infinity();  // the writers may stop once info reaches it
};

// info_one[total][ones] and info_zero[total][ones], total 2..99, 0 < ones < total,
// each rounded down; every bypass decision costs at least bypass_info.
struct InfoTables {
  float one[100][100];
  float zero[100][100];
};
extern const InfoTables info_tables;
inline constexpr double bypass_info = 0.9999;

inline void encode_bit(InfoCounter& c, int bit, BinModel& model) {
  c.info += bit ? info_tables.one[model.total][model.ones] : info_tables.zero[model.total][model.ones];
  update_model(model, bit);
}
inline void encode_bypass(InfoCounter& c, int) { c.info += bypass_info; }
inline bool info_limit_reached(const InfoCounter& c) { return c.info >= c.limit; }

// The least number of bits that decisions with information c.info add to
// bits_written when coded from registers low .. high (of an encoder or a
// counter).
int32_t info_bits_lower_bound(const InfoCounter& c, int32_t low, int32_t high);
// The information that, coded from low .. high, is enough for
// info_bits_lower_bound to reach `bits`.
double info_needed_for(int32_t bits, int32_t low, int32_t high);
// A lower bound of the bits that a coefficient writer adds for `n` levels
// coded from registers low .. high, without running it: each non-zero level
// codes its sign as a bypass decision, and no decision has negative
// information. 0 when every level is zero.
int32_t sign_bits_lower_bound(const int32_t* levels, int n, int32_t low, int32_t high);

}  // namespace rux
