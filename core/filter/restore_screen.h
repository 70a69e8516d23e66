// The fast path of the restoration denoiser: each 16x16 block's transforms
// in plain double arithmetic (even/odd butterflies, vectorised, AVX2 chosen
// at run time), from which a block's decisions are taken whenever every one
// of them lies clearly away from its boundary. A block with a coefficient
// within screen_threshold_margin of the threshold, or an estimate within
// screen_rounding_margin of a truncation boundary, is left to the exact
// long-double path. Why the margins are safe is written in restore_screen.cpp.
#pragma once

#include <cstdint>

namespace rux {

inline constexpr double screen_threshold_margin = 1e-9;
inline constexpr double screen_rounding_margin = 1e-7;

struct ScreenKernel {
  double basis[16][16];  // basis[k][n]: frequency k at sample n (the DCT module's values)
  ScreenKernel();
};

// The row passes of `blocks` consecutive blocks of one work row: out[16 j + k]
// = sum over n of (src[16 j + n] - 128) * basis[k][n], in double.
void screen_forward_rows(const ScreenKernel& dct, const uint8_t* src, int blocks, double* out);

// The column pass of one block from the row passes of its sixteen rows:
// out[16 k + i] for frequency k, column i (what screen_block thresholds).
void screen_columns(const ScreenKernel& dct, const double* const* rows, double* out);

// One block from the row passes of its sixteen rows (rows[n], 16 values
// each): the column pass, the threshold, the inverse and the truncated,
// clamped estimates (out[16 a + i] for row a, column i). Only the estimates
// of the rows set in row_mask and the columns set in column_mask (bit a, bit
// i) are computed and checked; the others are left undefined. Returns
// false, with `out` undefined, when some decision lies within a margin.
inline constexpr uint32_t screen_all = 0xffff;
bool screen_block(const ScreenKernel& dct, const double* const* rows, double threshold, uint8_t* out,
                  uint32_t row_mask = screen_all, uint32_t column_mask = screen_all);

}  // namespace rux
