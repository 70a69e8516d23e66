// Colour conversion between interleaved 8-bit RGB and the Y, Cb, Cr planes
// of the codec: JFIF full-range coefficients in 16-bit fixed point, chroma at
// full resolution or subsampled 2:1 both ways, and the 3:1 tent upsampling
// that the decoder applies before converting back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rux {

// The fixed-point lookup tables, 256 entries each, indexed by sample value.
struct ColourTables {
  std::array<int32_t, 256> y_from_r, y_from_g, y_from_b;
  std::array<int32_t, 256> chroma_half;  // R term of Cr, B term of Cb
  std::array<int32_t, 256> cr_from_g, cr_from_b;
  std::array<int32_t, 256> cb_from_r, cb_from_g;
  std::array<int32_t, 256> r_from_cr, g_from_cb, g_from_cr, b_from_cb;
  std::array<uint8_t, 768> clamp_table;  // indexed with value + 256
};

// Built once at compile time; never written.
const ColourTables& build_colour_tables();

// rgb: 3 x width x height bytes, rows packed. image: the unpadded image
// buffer (Y, then Cb, then Cr, each plane packed at its own width).
void rgb_to_ycbcr_full(const uint8_t* rgb, uint8_t* image, int32_t width, int32_t height);
void rgb_to_ycbcr_subsampled(const uint8_t* rgb, uint8_t* image, int32_t width, int32_t height);

// planes: the decoded plane buffer (Y, Cb at luma_width x luma_height, Cr at
// twice that). Full chroma has stride luma_width, subsampled luma_width / 2.
// Writes width x height RGB pixels, rows packed. Throws Error on allocation
// failure of the upsampling buffer.
// Rows of RGB are rgb_stride bytes apart (0: packed, 3 x width). Only rows
// first_row .. end_row - 1 (end_row below 0: to the last) are written, row
// first_row at rgb, so that bands of rows can be converted side by side or
// one after another into a buffer of one band.
void ycbcr_to_rgb_full(const uint8_t* planes, uint8_t* rgb, int32_t luma_width, int32_t luma_height, int32_t width,
                       int32_t height, size_t rgb_stride = 0, int32_t first_row = 0, int32_t end_row = -1);
void ycbcr_to_rgb_subsampled(const uint8_t* planes, uint8_t* rgb, int32_t luma_width, int32_t luma_height,
                             int32_t width, int32_t height, size_t rgb_stride = 0, int32_t first_row = 0,
                             int32_t end_row = -1);

// Upsamples one subsampled chroma plane (stride luma_width / 2) to
// `out`, which has stride luma_width and at least height rounded up to even
// rows.
void upsample_chroma_plane(const uint8_t* plane, uint8_t* out, int32_t luma_width, int32_t width, int32_t height);

// The kernels of the two above. Row j of the upsampled plane of h2 rows
// (2 x columns samples; v: `columns` entries of scratch) from the plane of
// the given stride; and width pixels of one row of Y, Cb and Cr to RGB.
void upsample_chroma_row(const uint8_t* plane, size_t stride, int32_t j, int32_t h2, int32_t columns, int16_t* v,
                         uint8_t* out);
void ycbcr_row_to_rgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width);

}  // namespace rux
