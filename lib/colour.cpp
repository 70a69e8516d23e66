#include "lib/colour.h"

#include <cstddef>
#include <new>
#include <vector>

#include "core/state/error.h"
#include "core/state/simd_dispatch.h"

#if RUX_AVX2_KERNELS
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rux {

namespace {

constexpr ColourTables make_colour_tables() {
  ColourTables t{};
  for (int32_t v = 0; v < 256; ++v) {
    t.y_from_r[v] = 19595 * v;
    t.y_from_g[v] = 38470 * v;
    t.y_from_b[v] = 7471 * v + 32768;
    t.chroma_half[v] = 32768 * v + 8388608;
    t.cr_from_g[v] = -27439 * v;
    t.cr_from_b[v] = -5329 * v;
    t.cb_from_r[v] = -11059 * v;
    t.cb_from_g[v] = -21709 * v;
    t.r_from_cr[v] = (91881 * v - 11728000) >> 16;
    t.g_from_cb[v] = 2919680 - 22554 * v;
    t.g_from_cr[v] = 5990656 - 46802 * v;
    t.b_from_cb[v] = (116130 * v - 14831872) >> 16;
  }
  for (int32_t i = 0; i < 768; ++i) t.clamp_table[i] = uint8_t(i < 256 ? 0 : i < 512 ? i - 256 : 255);
  return t;
}

constexpr ColourTables colour_tables = make_colour_tables();

// The unrounded 16.16 chroma terms of one RGB pixel.
inline int32_t cb_term(const ColourTables& t, const uint8_t* p) {
  return t.cb_from_r[p[0]] + t.cb_from_g[p[1]] + t.chroma_half[p[2]];
}
inline int32_t cr_term(const ColourTables& t, const uint8_t* p) {
  return t.chroma_half[p[0]] + t.cr_from_g[p[1]] + t.cr_from_b[p[2]];
}
inline uint8_t luma_of(const ColourTables& t, const uint8_t* p) {
  return uint8_t((t.y_from_r[p[0]] + t.y_from_g[p[1]] + t.y_from_b[p[2]]) >> 16);
}

// The table terms as the arithmetic they hold (make_colour_tables), written
// so that the compiler can vectorise them: the same int32 products, sums
// and arithmetic shifts, and the clamp of l + term (within -256 .. 511) to
// 0 .. 255 as the clamp table gives it. Blocks of 64 pixels: the three
// channels separately, then interleaved.
constexpr int32_t rgb_block = 64;

RUX_TARGET_CLONES
void ycbcr_block_to_channels(const uint8_t* __restrict y, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                             uint8_t* __restrict r, uint8_t* __restrict g, uint8_t* __restrict b, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t l = y[x], u = cb[x], v = cr[x];
    const int32_t rv = l + ((91881 * v - 11728000) >> 16);
    const int32_t gv = l + (((5990656 - 46802 * v) + (2919680 - 22554 * u)) >> 16);
    const int32_t bv = l + ((116130 * u - 14831872) >> 16);
    r[x] = uint8_t(rv < 0 ? 0 : (rv > 255 ? 255 : rv));
    g[x] = uint8_t(gv < 0 ? 0 : (gv > 255 ? 255 : gv));
    b[x] = uint8_t(bv < 0 ? 0 : (bv > 255 ? 255 : bv));
  }
}

// The three channels of n pixels interleaved, one byte at a time.
void interleave_rgb(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* o, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    o[3 * x] = r[x];
    o[3 * x + 1] = g[x];
    o[3 * x + 2] = b[x];
  }
}

#if RUX_AVX2_KERNELS
// The same, 16 pixels (48 bytes) at a time by byte shuffles: output byte i
// of the k-th 16-byte store is channel (16 k + i) % 3 of pixel (16 k + i) / 3,
// picked from that channel's 16 bytes and zero from the other two.
struct InterleaveMasks {
  uint8_t m[3][3][16];  // [store][channel][byte]
};
constexpr InterleaveMasks interleave_masks = [] {
  InterleaveMasks t{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int p = 16 * k + i;
        t.m[k][c][i] = uint8_t(p % 3 == c ? p / 3 : 0x80);
      }
  return t;
}();

RUX_TARGET_AVX2
void interleave_rgb_avx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* o, int32_t n) {
  const auto mask = [](int k, int c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(interleave_masks.m[k][c]));
  };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m02 = mask(0, 2);
  const __m128i m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2);
  const __m128i m20 = mask(2, 0), m21 = mask(2, 1), m22 = mask(2, 2);
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
    const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    __m128i* out = reinterpret_cast<__m128i*>(o + 3 * size_t(x));
    _mm_storeu_si128(out, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, m00), _mm_shuffle_epi8(vg, m01)),
                                       _mm_shuffle_epi8(vb, m02)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, m10), _mm_shuffle_epi8(vg, m11)),
                                           _mm_shuffle_epi8(vb, m12)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vr, m20), _mm_shuffle_epi8(vg, m21)),
                                           _mm_shuffle_epi8(vb, m22)));
  }
  interleave_rgb(r + x, g + x, b + x, o + 3 * size_t(x), n - x);
}
#endif

}  // namespace

void ycbcr_row_to_rgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* rgb, int32_t width) {
  uint8_t r[rgb_block], g[rgb_block], b[rgb_block];
  for (int32_t x0 = 0; x0 < width; x0 += rgb_block) {
    const int32_t n = width - x0 < rgb_block ? width - x0 : rgb_block;
    ycbcr_block_to_channels(y + x0, cb + x0, cr + x0, r, g, b, n);
    uint8_t* o = rgb + 3 * size_t(x0);
#if RUX_AVX2_KERNELS
    if (cpu_has_avx2) {
      interleave_rgb_avx2(r, g, b, o, n);
      continue;
    }
#endif
    interleave_rgb(r, g, b, o, n);
  }
}

namespace {

// Converts width x height pixels whose Y, Cb and Cr lie at the same position
// of planes with the given stride.
void ycbcr_planes_to_rgb(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t stride, uint8_t* out,
                         size_t out_stride, int32_t width, int32_t first_row, int32_t end_row) {
  if (out_stride == 0) out_stride = 3 * size_t(width);
  for (int32_t row = first_row; row < end_row; ++row) {
    const size_t base = size_t(row) * stride;
    ycbcr_row_to_rgb(y + base, cb + base, cr + base, out + size_t(row - first_row) * out_stride, width);
  }
}

}  // namespace

const ColourTables& build_colour_tables() { return colour_tables; }

void rgb_to_ycbcr_full(const uint8_t* rgb, uint8_t* image, int32_t width, int32_t height) {
  const ColourTables& t = colour_tables;
  const size_t n = size_t(width) * size_t(height);
  uint8_t* y = image;
  uint8_t* cb = image + n;
  uint8_t* cr = image + 2 * n;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgb + 3 * i;
    y[i] = luma_of(t, p);
    cb[i] = uint8_t((cb_term(t, p) + 32767) >> 16);
    cr[i] = uint8_t((cr_term(t, p) + 32767) >> 16);
  }
}

void rgb_to_ycbcr_subsampled(const uint8_t* rgb, uint8_t* image, int32_t width, int32_t height) {
  const ColourTables& t = colour_tables;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) image[i] = luma_of(t, rgb + 3 * i);

  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* cb = image + n;
  uint8_t* cr = cb + size_t(cw) * size_t(ch);
  for (int32_t i = 0; i < ch; ++i) {
    const int32_t rows = 2 * i + 1 < height ? 2 : 1;
    for (int32_t j = 0; j < cw; ++j) {
      const int32_t cols = 2 * j + 1 < width ? 2 : 1;
      int32_t sum_cb = 0, sum_cr = 0;
      for (int32_t dy = 0; dy < rows; ++dy) {
        for (int32_t dx = 0; dx < cols; ++dx) {
          const uint8_t* p = rgb + 3 * ((size_t(2 * i + dy) * size_t(width)) + size_t(2 * j + dx));
          sum_cb += cb_term(t, p);
          sum_cr += cr_term(t, p);
        }
      }
      // Four pixels: (sum + 131071) >> 18; a pair: (sum + 65535) >> 17; one
      // pixel: (sum + 32767) >> 16.
      const int32_t count_log2 = (rows - 1) + (cols - 1);
      const int32_t round = (32768 << count_log2) - 1;
      const size_t at = size_t(i) * size_t(cw) + size_t(j);
      cb[at] = uint8_t((sum_cb + round) >> (16 + count_log2));
      cr[at] = uint8_t((sum_cr + round) >> (16 + count_log2));
    }
  }
}

void ycbcr_to_rgb_full(const uint8_t* planes, uint8_t* rgb, int32_t luma_width, int32_t luma_height, int32_t width,
                       int32_t height, size_t rgb_stride, int32_t first_row, int32_t end_row) {
  const size_t plane = size_t(luma_width) * size_t(luma_height);
  if (end_row < 0 || end_row > height) end_row = height;
  ycbcr_planes_to_rgb(planes, planes + plane, planes + 2 * plane, size_t(luma_width), rgb, rgb_stride, width,
                      first_row, end_row);
}

// The vertical tent in 16 bits (3 x 255 + 255 fits), the horizontal one as
// two passes over v that the compiler vectorises; the same sums and shifts
// as the plain form.
RUX_TARGET_CLONES
void upsample_chroma_row(const uint8_t* plane, size_t stride, int32_t j, int32_t h2, int32_t columns,
                         int16_t* __restrict v, uint8_t* __restrict out) {
  const int32_t near = j / 2;
  int32_t far = (j % 2 == 0) ? near - 1 : near + 1;
  if (j == 0 || j == h2 - 1) far = near;
  const uint8_t* near_row = plane + size_t(near) * stride;
  const uint8_t* far_row = plane + size_t(far) * stride;
  for (int32_t m = 0; m < columns; ++m) v[m] = int16_t(3 * near_row[m] + far_row[m]);

  // With a single chroma column the first and last output columns are the
  // only two, taken by their own edge rules.
  // Each pair of outputs between chroma columns m and m + 1 in one step.
  out[0] = uint8_t((4 * v[0] + 8) >> 4);
  int32_t m0 = 0;
#if defined(__SSE2__)
  // Eight pairs at a time: the two sums (at most 4 x 1020 + 8) in 16-bit
  // lanes, packed to bytes and interleaved, odd output first; the loads
  // reach v[m0 + 8] <= v[columns - 1] and the store out[2 m0 + 16] <=
  // out[2 columns - 2].
  const __m128i seven = _mm_set1_epi16(7), eight = _mm_set1_epi16(8);
  for (; m0 + 8 < columns; m0 += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + m0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + m0 + 1));
    const __m128i odd = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, a), a), _mm_add_epi16(b, seven)), 4);
    const __m128i even = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(b, b), b), _mm_add_epi16(a, eight)), 4);
    const __m128i pairs = _mm_unpacklo_epi8(_mm_packus_epi16(odd, odd), _mm_packus_epi16(even, even));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * m0 + 1), pairs);
  }
#endif
  for (int32_t m = m0; m < columns - 1; ++m) {
    out[2 * m + 1] = uint8_t((3 * v[m] + v[m + 1] + 7) >> 4);
    out[2 * m + 2] = uint8_t((v[m] + 3 * v[m + 1] + 8) >> 4);
  }
  out[2 * columns - 1] = uint8_t((4 * v[columns - 1] + 7) >> 4);
}

void upsample_chroma_plane(const uint8_t* plane, uint8_t* out, int32_t luma_width, int32_t width, int32_t height) {
  const size_t stride = size_t(luma_width / 2);
  const int32_t h2 = (height + 1) & ~1;
  const int32_t columns = ((width + 1) & ~1) / 2;
  std::vector<int16_t> v(size_t(columns > 0 ? columns : 0));
  for (int32_t j = 0; j < h2; ++j)
    upsample_chroma_row(plane, stride, j, h2, columns, v.data(), out + size_t(j) * size_t(luma_width));
}

// Row by row: each output row takes its two upsampled chroma rows, made in
// a small buffer just before, instead of two whole upsampled planes.
void ycbcr_to_rgb_subsampled(const uint8_t* planes, uint8_t* rgb, int32_t luma_width, int32_t luma_height,
                             int32_t width, int32_t height, size_t rgb_stride, int32_t first_row, int32_t end_row) {
  if (end_row < 0 || end_row > height) end_row = height;
  if (width <= 0 || first_row >= end_row) return;
  const size_t plane = size_t(luma_width) * size_t(luma_height);
  const size_t stride = size_t(luma_width / 2);
  const int32_t h2 = (height + 1) & ~1;
  const int32_t columns = ((width + 1) & ~1) / 2;
  if (rgb_stride == 0) rgb_stride = 3 * size_t(width);
  std::vector<int16_t> v;
  std::vector<uint8_t> rows;
  try {
    v.resize(size_t(columns));
    rows.resize(4 * size_t(columns));
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  }
  uint8_t* cb_row = rows.data();
  uint8_t* cr_row = cb_row + 2 * size_t(columns);
  for (int32_t j = first_row; j < end_row; ++j) {
    upsample_chroma_row(planes + plane, stride, j, h2, columns, v.data(), cb_row);
    upsample_chroma_row(planes + 2 * plane, stride, j, h2, columns, v.data(), cr_row);
    ycbcr_row_to_rgb(planes + size_t(j) * size_t(luma_width), cb_row, cr_row, rgb + size_t(j - first_row) * rgb_stride,
                     width);
  }
}

}  // namespace rux
