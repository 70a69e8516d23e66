// Orthonormal floating-point DCTs of 16x16 and 8x8 blocks. Every term is
// multiplied and added in long double and the running sum rounded to double
// after each term, so encoder and decoder agree to the bit.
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

}  // namespace rux
