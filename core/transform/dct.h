// Orthonormal floating-point DCTs of 16x16 and 8x8 blocks. Every term is
// multiplied and added in extended precision and the running sum rounded to
// double after each term, so encoder and decoder agree to the bit.
#pragma once

namespace rux {

extern double dct_basis_16[16][16];
extern double dct_basis_8[8][8];

// Builds both bases once per process (thread-safe); every transform calls it.
void init_dct_bases();

void forward_dct_16x16(double* block);
void inverse_dct_16x16(double* block);
void forward_dct_8x8(double* block);
void inverse_dct_8x8(double* block);
// The two passes of inverse_dct_8x8, for trial reconstructions that change
// one coefficient (so one row of the first pass) at a time: rows
// first_row .. first_row + rows - 1 of the first pass from x into w, and the
// second pass from all of w into out. inverse_dct_8x8(x) is the first over
// all eight rows followed by the second.
void inverse_dct_8x8_rows(const double* x, double* w, int first_row, int rows);
void inverse_dct_8x8_columns(const double* w, double* out);

}  // namespace rux
