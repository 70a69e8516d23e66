// The plain forms of the special 8x8 fit's integer normal-equation kernels
// (core/predict/gram_update.h): the updates one row after another, each
// product a[i] * a[j] added to (or taken from) its entry on its own, and the
// targets read one sample at a time. The fast forms, which work with vectors,
// must give every value as these do; their test and the prediction benchmark
// use them.
#pragma once

#include <cstdint>

#include "core/predict/gram_update.h"

namespace rux::reference {

inline void reference_update_gram(int32_t* gram, int n, const int16_t* rows, const int32_t* indices, int count,
                                  bool subtract) {
  for (int r = 0; r < count; ++r) {
    const int16_t* a = rows + indices[r] * gram_row_stride;
    for (int i = 0; i < n; ++i) {
      for (int j = 8 * (i / 8); j < gram_row_stride; ++j) {
        const int32_t product = int32_t{a[i]} * int32_t{a[j]};
        gram[i * gram_row_stride + j] = subtract ? gram[i * gram_row_stride + j] - product
                                                 : gram[i * gram_row_stride + j] + product;
      }
    }
  }
}

inline void reference_gather_row_targets(const uint8_t* row, const int32_t* offsets, int count, int16_t* out,
                                         int stride) {
  for (int c = 0; c < 8; ++c)
    for (int o = 0; o < count; ++o) out[c * stride + o] = row[offsets[o] + c];
}

}  // namespace rux::reference
