// The plain forms of the decoder's colour kernels: the upsampling of one
// subsampled chroma row (3:1 tents, vertical then horizontal) and the
// conversion of one row of Y, Cb, Cr samples to RGB through the fixed-point
// tables, one sample at a time. The colour test compares the fast forms with
// them on random and edge inputs; the decode benchmark times both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/colour.h"

namespace rux::reference {

inline void upsample_chroma_row(const uint8_t* plane, size_t stride, int32_t j, int32_t h2, int32_t columns,
                                uint8_t* out) {
  const int32_t near = j / 2;
  int32_t far = (j % 2 == 0) ? near - 1 : near + 1;
  if (j == 0 || j == h2 - 1) far = near;
  std::vector<int32_t> v(static_cast<size_t>(columns));
  for (int32_t m = 0; m < columns; ++m) v[m] = 3 * plane[size_t(near) * stride + m] + plane[size_t(far) * stride + m];
  out[0] = uint8_t((4 * v[0] + 8) >> 4);
  for (int32_t m = 1; m < columns; ++m) out[2 * m] = uint8_t((v[m - 1] + 3 * v[m] + 8) >> 4);
  for (int32_t m = 0; m < columns - 1; ++m) out[2 * m + 1] = uint8_t((3 * v[m] + v[m + 1] + 7) >> 4);
  out[2 * columns - 1] = uint8_t((4 * v[columns - 1] + 7) >> 4);
}

inline void ycbcr_row_to_rgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  const ColourTables& t = build_colour_tables();
  for (int32_t x = 0; x < width; ++x) {
    const int32_t l = y[x], u = cb[x], v = cr[x];
    rgb[3 * x] = t.clamp_table[256 + l + t.r_from_cr[v]];
    rgb[3 * x + 1] = t.clamp_table[256 + l + ((t.g_from_cr[v] + t.g_from_cb[u]) >> 16)];
    rgb[3 * x + 2] = t.clamp_table[256 + l + t.b_from_cb[u]];
  }
}

}  // namespace rux::reference
