// Bit figures for encoder decisions: the run-level estimates that stand in
// for trial coding without the measured_bits tool, and the macroblock estimates that
// weigh one 16x16 block against a split macroblock (side-information
// constants plus the coefficient bits of a real, rolled-back coding).
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// Largest level with a table entry, by the zero run before it (0..15).
extern const int32_t run_level_max[16];
// Estimated bits of (run, level) at index run + 10 x level, for
// 1 <= level <= run_level_max[run].
extern const int32_t run_level_bits[50];

// Estimated bits of one non-zero level of magnitude `magnitude` after `run`
// zeros: the table, or 2n + 1 with n the binary digits of the escape value.
int32_t runlevel_pair_bits(int32_t run, int32_t magnitude);
// A 4x4 block along the scan of `mode` (0..8).
int32_t runlevel_bits_4x4(int mode, const int32_t* levels);
// An 8x8 block as four 16-position segments of the zigzag scan.
int32_t runlevel_bits_8x8(const int32_t* levels);

// The 16x16 macroblock at (x, y) with mode16 from its record and levels16.
int32_t estimate_bits_16x16(CodecState& state, CodingPass& pass, int x, int y);
// The split macroblock at (x, y) as its record and level stores describe it
// (quadrant types 2, 3 and 4); `qindex` selects the 8x8 coefficient
// contexts.
int32_t estimate_bits_split(CodecState& state, CodingPass& pass, int x, int y, int32_t qindex);

}  // namespace rux
