#include "core/predict/gram_update.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rux {

namespace {

#if defined(__SSE2__)
// The entries of a row are bytes, so a product of two is at most 255 * 255
// and the sum of a pair of products (what one 16-bit multiply-add lane
// forms, signed 16-bit entries in, 32 bits out) at most 2 * 65025, far from
// overflowing; a row taken away enters with its left factors negated (-255
// .. 0, still 16-bit). The gram entries wrap as 32-bit integers on both
// forms, and the fit keeps them below 2^31 anyway.
//
// Four rows a step, as two pairs (the last one or two rows as one pair): for
// each pair the entries j of its two rows are interleaved into 16-bit pairs
// (a[j], b[j]), and row i of gram gains madd((a[j], b[j]), (a[i], b[i])) =
// a[i] a[j] + b[i] b[j] from each.
//
// Only the groups of 8 columns that hold template entries are updated: the
// entries past n are 0 in every row, so the sums there would not change.
struct RowPair {
  __m128i lo[3];  // (a[j], b[j]) for j = 8 g .. 8 g + 3 in lo[g]
  __m128i hi[3];  // and for j = 8 g + 4 .. 8 g + 7 in hi[g]
  __m128i factor[24];  // (a[i], b[i]) in every 32-bit lane, negated to subtract
  RowPair(const int16_t* first, const int16_t* second, int groups, bool subtract) {
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < groups; ++g) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * g));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * g));
      lo[g] = _mm_unpacklo_epi16(va, vb);
      hi[g] = _mm_unpackhi_epi16(va, vb);
      const __m128i flo = subtract ? _mm_sub_epi16(zero, lo[g]) : lo[g];
      const __m128i fhi = subtract ? _mm_sub_epi16(zero, hi[g]) : hi[g];
      __m128i* f = factor + 8 * g;
      f[0] = _mm_shuffle_epi32(flo, 0x00);
      f[1] = _mm_shuffle_epi32(flo, 0x55);
      f[2] = _mm_shuffle_epi32(flo, 0xaa);
      f[3] = _mm_shuffle_epi32(flo, 0xff);
      f[4] = _mm_shuffle_epi32(fhi, 0x00);
      f[5] = _mm_shuffle_epi32(fhi, 0x55);
      f[6] = _mm_shuffle_epi32(fhi, 0xaa);
      f[7] = _mm_shuffle_epi32(fhi, 0xff);
    }
  }
};

void add_pair(int32_t* gram, int n, int groups, const RowPair& p) {
  for (int i = 0; i < n; ++i) {
    const __m128i fp = p.factor[i];
    int32_t* g = gram + i * gram_row_stride;
    for (int group = i >> 3; group < groups; ++group) {
      __m128i* lo = reinterpret_cast<__m128i*>(g + 8 * group);
      __m128i* hi = reinterpret_cast<__m128i*>(g + 8 * group + 4);
      _mm_storeu_si128(lo, _mm_add_epi32(_mm_loadu_si128(lo), _mm_madd_epi16(p.lo[group], fp)));
      _mm_storeu_si128(hi, _mm_add_epi32(_mm_loadu_si128(hi), _mm_madd_epi16(p.hi[group], fp)));
    }
  }
}

void add_two_pairs(int32_t* gram, int n, int groups, const RowPair& p, const RowPair& q) {
  for (int i = 0; i < n; ++i) {
    const __m128i fp = p.factor[i];
    const __m128i fq = q.factor[i];
    int32_t* g = gram + i * gram_row_stride;
    for (int group = i >> 3; group < groups; ++group) {
      __m128i* lo = reinterpret_cast<__m128i*>(g + 8 * group);
      __m128i* hi = reinterpret_cast<__m128i*>(g + 8 * group + 4);
      const __m128i add_lo = _mm_add_epi32(_mm_madd_epi16(p.lo[group], fp), _mm_madd_epi16(q.lo[group], fq));
      const __m128i add_hi = _mm_add_epi32(_mm_madd_epi16(p.hi[group], fp), _mm_madd_epi16(q.hi[group], fq));
      _mm_storeu_si128(lo, _mm_add_epi32(_mm_loadu_si128(lo), add_lo));
      _mm_storeu_si128(hi, _mm_add_epi32(_mm_loadu_si128(hi), add_hi));
    }
  }
}

// Eight bytes from each of eight rows, transposed: the bytes of one column
// (one sample) of the eight rows side by side, widened to 16 bits.
void gather_eight_rows(const uint8_t* row, const int32_t* offsets, int16_t* out, int stride) {
  auto load = [&](int q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[q])); };
  const __m128i a0 = _mm_unpacklo_epi8(load(0), load(1));  // (r0, r1) for c = 0 .. 7
  const __m128i a1 = _mm_unpacklo_epi8(load(2), load(3));
  const __m128i a2 = _mm_unpacklo_epi8(load(4), load(5));
  const __m128i a3 = _mm_unpacklo_epi8(load(6), load(7));
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1);  // (r0 .. r3) for c = 0 .. 3
  const __m128i b1 = _mm_unpackhi_epi16(a0, a1);  // and for c = 4 .. 7
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3);  // (r4 .. r7) for c = 0 .. 3
  const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i columns[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),  // (r0 .. r7) for c = 0, 1; 2, 3
                              _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};  // 4, 5; 6, 7
  const __m128i zero = _mm_setzero_si128();
  for (int q = 0; q < 4; ++q) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * q) * stride), _mm_unpacklo_epi8(columns[q], zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (2 * q + 1) * stride), _mm_unpackhi_epi8(columns[q], zero));
  }
}
#endif

}  // namespace

void gather_row_targets(const uint8_t* row, const int32_t* offsets, int count, int16_t* out, int stride) {
  int o = 0;
#if defined(__SSE2__)
  for (; o + 8 <= count; o += 8) gather_eight_rows(row, offsets + o, out + o, stride);
#endif
  for (; o < count; ++o) {
    const uint8_t* at = row + offsets[o];
    for (int c = 0; c < 8; ++c) out[c * stride + o] = at[c];
  }
}

void update_gram(int32_t* gram, int n, const int16_t* rows, const int32_t* indices, int count, bool subtract) {
#if defined(__SSE2__)
  // Rows past the end of the list are a row of zeros, which adds nothing.
  static constexpr int16_t zero_row[gram_row_stride] = {};
  auto row = [&](int r) {
    return r < count ? rows + (indices != nullptr ? indices[r] : r) * gram_row_stride : zero_row;
  };
  const int groups = (n + 7) / 8;
  int r = 0;
  for (; r + 2 < count; r += 4) {
    add_two_pairs(gram, n, groups, RowPair(row(r), row(r + 1), groups, subtract),
                  RowPair(row(r + 2), row(r + 3), groups, subtract));
  }
  if (r < count) add_pair(gram, n, groups, RowPair(row(r), row(r + 1), groups, subtract));
#else
  // Each product is below 2^16, so it is formed in 16 bits (which vectorises
  // well), then added or taken away in 32.
  for (int r = 0; r < count; ++r) {
    const int16_t* a = rows + (indices != nullptr ? indices[r] : r) * gram_row_stride;
    for (int i = 0; i < n; ++i) {
      const uint16_t ai = static_cast<uint16_t>(a[i]);
      int32_t* g = gram + i * gram_row_stride;
      for (int j = i & ~7; j < gram_row_stride; ++j) {
        const uint16_t product = static_cast<uint16_t>(ai * static_cast<uint16_t>(a[j]));
        if (subtract) {
          g[j] -= product;
        } else {
          g[j] += product;
        }
      }
    }
  }
#endif
}

}  // namespace rux
