// Exact integer transforms of 4x4, 8x8 (forward and inverse) and 16x16
// (inverse) blocks, in place, rows first and then columns. Scaling lives in
// the quantisers and the reconstruction.
#pragma once

#include <cstdint>

namespace rux {

extern const int32_t transform_matrix_16[16][16];

void forward_transform_4x4(int32_t* block);
void inverse_transform_4x4(int32_t* block);
// The two passes of inverse_transform_4x4, which is the rows pass over all
// four rows and then the columns pass, for callers that change one row and
// keep the others: rows first .. first + count - 1 in place, then all columns.
void inverse_transform_4x4_rows(int32_t* block, int first, int count);
void inverse_transform_4x4_columns(int32_t* block);
void forward_transform_8x8(int32_t* block);
void inverse_transform_8x8(int32_t* block);
// The same two passes of inverse_transform_8x8.
void inverse_transform_8x8_rows(int32_t* block, int first, int count);
void inverse_transform_8x8_columns(int32_t* block);
void inverse_transform_16x16(int32_t* block);

}  // namespace rux
