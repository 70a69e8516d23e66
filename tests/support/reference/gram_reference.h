// The plain form of the special 8x8 fit's integer normal-equation updates
// (core/predict/gram_update.h): one row after another, each product a[i] *
// a[j] added to (or taken from) its entry on its own. The fast form, which
// sums rows in batches with vectors, must leave every entry as this does;
// its test and the prediction benchmark use it.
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

}  // namespace rux::reference
