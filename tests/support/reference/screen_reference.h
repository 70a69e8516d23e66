// Plain form of the restoration screening's column pass: every coefficient
// of the sixteen row passes summed in long double, term by term in sample
// order, with the table's basis values as they are. The folded pass in
// double must stay within the bound written in restore_screen.cpp of it.
#pragma once

#include "core/numeric/math_tables.h"

namespace rux::reference {

// out[16 k + i] = sum over n of dct_basis_16[k][n] * rows[n][i].
inline void screen_column_pass(const double* const* rows, long double* out) {
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 16; ++i) {
      long double sum = 0.0L;
      for (int n = 0; n < 16; ++n) sum += static_cast<long double>(dct_basis_16[k][n]) * rows[n][i];
      out[16 * k + i] = sum;
    }
}

}  // namespace rux::reference
