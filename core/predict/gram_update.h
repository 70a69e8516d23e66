// Integer normal equations of the special 8x8 fit: adding training rows to,
// or taking them out of, the sums gram[i][j] = sum of a[i] * a[j] over the
// rows taken, and gathering the rows' targets for the right-hand sides. A
// row is gram_row_stride 16-bit entries, the template's bytes (0 .. 255)
// followed by zeros; only the part of gram that the fit reads is
// kept, j from the group of 8 that holds i on (the lower part is mirrored
// from the upper one). Every product and sum is an exact integer, so the
// rows may be summed in any grouping: the fast form (two pairs of rows a
// step, 16-bit pairs multiplied and added with 16-byte vectors on x86-64)
// and the plain form (tests/support/reference/gram_reference.h, row by row)
// leave the same values.
#pragma once

#include <cstdint>

namespace rux {

inline constexpr int gram_row_stride = 24;

// For each of the `count` rows rows + indices[r] * gram_row_stride (with
// indices null, the first `count` rows in order), adds (or with `subtract`,
// takes away) a[i] * a[j] to gram[i * gram_row_stride + j] for i < n (at
// most gram_row_stride) and j from 8 * (i / 8) on.
void update_gram(int32_t* gram, int n, const int16_t* rows, const int32_t* indices, int count, bool subtract);

// The targets of the eight samples of a row of a block for every training
// row: out[c * stride + o] = row[offsets[o] + c] for c < 8 and o < count,
// where `row` is the plane at the row's first sample: it reads all eight
// samples of every row it is given (the fit gives only rows whose targets
// are all coded). The fast form reads
// eight neighbouring samples at once and transposes them eight rows at a
// time; the plain form (gram_reference.h) reads them one by one.
void gather_row_targets(const uint8_t* row, const int32_t* offsets, int count, int16_t* out, int stride);

}  // namespace rux
