// The plain forms of the run-level bit estimates: every scan position visited
// in order, the run counted one zero at a time. The estimates' test compares
// them with the fast forms on random and edge inputs; the encoder benchmark
// times both.
#pragma once

#include <cstdint>

#include "core/encode/bit_estimates.h"
#include "core/entropy/coef_coding.h"

namespace rux::reference {

inline int32_t runlevel_bits_16(const int32_t* levels, const uint8_t* scan) {
  int32_t bits = 0, run = 0;
  for (int i = 0; i < 16; ++i) {
    const int32_t v = levels[scan[i]];
    if (v == 0) {
      ++run;
      continue;
    }
    bits += runlevel_pair_bits(run, v < 0 ? -v : v);
    run = 0;
  }
  return bits + (run > 0 ? 1 : 0);
}

inline int32_t runlevel_bits_4x4(int mode, const int32_t* levels) {
  return runlevel_bits_16(levels, mode_scan_4x4[mode]);
}

inline int32_t runlevel_bits_8x8(const int32_t* levels) {
  bool any = false;
  for (int i = 0; i < 64; ++i) any = any || levels[i] != 0;
  if (!any) return 1;
  int32_t bits = 0;
  for (int s = 0; s < 4; ++s) bits += runlevel_bits_16(levels, zigzag_8x8 + 16 * s);
  return bits;
}

}  // namespace rux::reference
