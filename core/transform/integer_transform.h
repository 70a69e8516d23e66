// Exact integer transforms of 4x4, 8x8 (forward and inverse) and 16x16
// (inverse) blocks, in place, rows first and then columns. Scaling lives in
// the quantisers and the reconstruction.
#pragma once

#include <cstdint>

namespace rux {

extern const int32_t transform_matrix_16[16][16];

void forward_transform_4x4(int32_t* block);
void inverse_transform_4x4(int32_t* block);
void forward_transform_8x8(int32_t* block);
void inverse_transform_8x8(int32_t* block);
void inverse_transform_16x16(int32_t* block);

}  // namespace rux
