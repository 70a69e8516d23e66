// Why the screening decides exactly as the long-double path does.
//
// Both paths compute the same four passes (rows, columns, inverse rows,
// inverse columns) of sums of 16 products with basis values |b| <= sqrt(1/8)
// = 0.35356. The exact path rounds every product and partial sum to 64 bits
// and then to double. The screening rounds them to double, adds the terms in
// another order, and first folds the inputs by the symmetries of the basis
// (x[n] + x[15 - n] and x[n] - x[15 - n], and so on: at most four folds in
// the column pass, one in the others), so that each output is a sum over
// the folded inputs with the basis values of the lowest sample indices. The
// table keeps those symmetries only to within delta = 2e-15 (absolute; the
// largest gap is 1.7e-15, checked in restore_test.cpp), so the screening
// sums terms b' x with |b' - b| <= delta. A folded input's rounding is at
// most e (|x[n]| + |x[15 - n]|), so, to first order, every value of either
// path is the real sum of its terms with at most 17 roundings on each term
// (the deepest, the folded column pass, has 4 folds, 1 product and 7
// additions), each of relative size e <= 2^-53 + 2^-64 < 1.12e-16. A pass
// whose real terms have absolute sum A <= 5.66 X (5.66 = 16 x 0.35356) over
// inputs |x| <= X that each carry an error d is then off its real value by
// at most 5.66 d + 17 e A in the exact path and 5.66 d + 17 e A + 16 delta X
// in the screening. With samples |x| <= 128:
//                    A <=                                exact      screening
//   row pass         16 x 0.354 x 128    =    724.1     1.4e-12    5.5e-12
//   column pass      16 x 0.354 x 724.1  =   4096.2     1.6e-11    6.2e-11
//   inverse rows     16 x 0.354 x 4096.2 =  23172       1.4e-10    5.3e-10
//   inverse columns  16 x 0.354 x 23172  = 131082       1.0e-9     4.0e-9
// and adding 128.5 to a value below 131082 in magnitude rounds it by at most
// 1.5e-11 more. The two paths therefore differ by less than 7.8e-11 on every
// coefficient and less than 5.1e-9 on every estimate: with margins of 1e-9
// and 1e-7 a coefficient that the screening finds further than the margin
// from the threshold is on the same side of it in both paths (the same
// coefficients are kept, so the inverse passes sum the same terms), and an
// estimate further than the margin from every integer truncates to the same
// integer. The threshold test of the exact path, keep when !(|c| < t) and
// c != 0, is decided by ||c| - t| > margin alone: for t > 2 margin a
// coefficient near zero is cleared in both, and for t = 0 the test is
// |c| > margin. The inverse passes of the screening also add the products
// of cleared coefficients, exact zeros that change no sum but possibly the
// sign of a zero one, which + 128.5 forgets; and they leave out the rows and
// columns of estimates that are not wanted, whose sums no other estimate
// uses. One value needs no margin: basis[0][n] = 1/4 exactly, so the DC is
// the sample sum / 16 in both paths, every partial sum a multiple of 1/16
// below 2^13 and exact; its threshold test is then taken as it is, and a
// block that keeps the DC alone has the exact estimates sum / 256 + 128.5.
// Inputs sitting on the boundaries are in restore_test.cpp.
#include "core/filter/restore_screen.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/state/simd_dispatch.h"
#include "core/transform/dct.h"

namespace rux {

ScreenKernel::ScreenKernel() {
  for (int k = 0; k < 16; ++k)
    for (int n = 0; n < 16; ++n) basis[k][n] = dct_basis_16[k][n];
}

// basis[k][15 - n] = (-1)^k basis[k][n] (to within delta): even frequencies
// see x[n] + x[15 - n], odd ones x[n] - x[15 - n], over n < 8. In the row
// pass the samples are integers, so those pre-sums are exact.

// The vector type is only passed between inlined functions, so the ABI
// note about 32-byte vectors without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Four doubles side by side (two SSE2 or one AVX2 register); arithmetic on
// them is lane by lane, with each lane's operations in the written order.
typedef double v4 __attribute__((vector_size(32)));
typedef int64_t v4l __attribute__((vector_size(32)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint8_t v4b __attribute__((vector_size(4)));

// The helpers are macros: a function that takes or returns a 256-bit
// vector has a different calling convention with and without AVX, which
// some compilers refuse in code built for both.
#define RUX_LOAD4(p)                    \
  __extension__({                       \
    v4 loaded_;                         \
    std::memcpy(&loaded_, (p), sizeof loaded_); \
    loaded_;                            \
  })
#define RUX_STORE4(p, v)                    \
  do {                                      \
    const v4 stored_ = (v);                 \
    std::memcpy((p), &stored_, sizeof stored_); \
  } while (0)
#define RUX_SPLAT4(x) (v4{(x), (x), (x), (x)})
#define RUX_ABS4(v) ((v4)((v4l)(v) & (v4l{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX})))

}  // namespace

RUX_TARGET_CLONES
void screen_forward_rows(const ScreenKernel& dct, const uint8_t* src, int blocks, double* out) {
  // Even and odd frequencies as columns: sum_even[m] over frequency 2m,
  // sum_odd[m] over 2m + 1.
  double even_basis[8][8], odd_basis[8][8];
  for (int n = 0; n < 8; ++n)
    for (int m = 0; m < 8; ++m) {
      even_basis[n][m] = dct.basis[2 * m][n];
      odd_basis[n][m] = dct.basis[2 * m + 1][n];
    }
  for (int j = 0; j < blocks; ++j) {
    const uint8_t* s = src + 16 * j;
    v4 e0 = {}, e1 = {}, o0 = {}, o1 = {};
    for (int n = 0; n < 8; ++n) {
      const int32_t a = int32_t(s[n]) - 128, b = int32_t(s[15 - n]) - 128;
      const v4 e = RUX_SPLAT4(double(a + b)), o = RUX_SPLAT4(double(a - b));
      e0 += e * RUX_LOAD4(even_basis[n]);
      e1 += e * RUX_LOAD4(even_basis[n] + 4);
      o0 += o * RUX_LOAD4(odd_basis[n]);
      o1 += o * RUX_LOAD4(odd_basis[n] + 4);
    }
    double* d = out + 16 * j;
    for (int m = 0; m < 4; ++m) {
      d[2 * m] = e0[m];
      d[2 * m + 1] = o0[m];
      d[8 + 2 * m] = e1[m];
      d[8 + 2 * m + 1] = o1[m];
    }
  }
}

namespace {

// The column pass of one block, c[k][i] = sum over n of basis[k][n]
// rows[n][i], folded three times more: basis[k][15 - n] = (-1)^k
// basis[k][n] splits the sixteen rows into sums (even k) and differences
// (odd k) of eight, basis[2m][7 - n] = (-1)^m basis[2m][n] the even
// frequencies into four and four, basis[4p][3 - n] = (-1)^p basis[4p][n]
// frequencies 0, 4, 8, 12 into two and two, and basis[8r][1 - n] = (-1)^r
// basis[8r][n] frequencies 0 and 8 into one: 86 products per column instead
// of 256. The table keeps those symmetries only to within delta; the bound at
// the top of the file counts what that costs.
[[gnu::always_inline]] inline void column_pass(const ScreenKernel& dct, const double* const* rows,
                                               double (*c)[16]) {
  for (int q = 0; q < 4; ++q) {
    v4 s1[8], d1[8];
    for (int n = 0; n < 8; ++n) {
      const v4 top = RUX_LOAD4(rows[n] + 4 * q), bottom = RUX_LOAD4(rows[15 - n] + 4 * q);
      s1[n] = top + bottom;
      d1[n] = top - bottom;
    }
    for (int k = 1; k < 16; k += 2) {
      v4 sum = {};
      for (int n = 0; n < 8; ++n) sum += RUX_SPLAT4(dct.basis[k][n]) * d1[n];
      RUX_STORE4(c[k] + 4 * q, sum);
    }
    v4 s2[4], d2[4];
    for (int n = 0; n < 4; ++n) {
      s2[n] = s1[n] + s1[7 - n];
      d2[n] = s1[n] - s1[7 - n];
    }
    for (int k = 2; k < 16; k += 4) {
      v4 sum = {};
      for (int n = 0; n < 4; ++n) sum += RUX_SPLAT4(dct.basis[k][n]) * d2[n];
      RUX_STORE4(c[k] + 4 * q, sum);
    }
    const v4 s3[2] = {s2[0] + s2[3], s2[1] + s2[2]};
    const v4 d3[2] = {s2[0] - s2[3], s2[1] - s2[2]};
    for (int k = 4; k < 16; k += 8) {
      v4 sum = {};
      sum += RUX_SPLAT4(dct.basis[k][0]) * d3[0];
      sum += RUX_SPLAT4(dct.basis[k][1]) * d3[1];
      RUX_STORE4(c[k] + 4 * q, sum);
    }
    const v4 zero = {};
    RUX_STORE4(c[0] + 4 * q, zero + RUX_SPLAT4(dct.basis[0][0]) * (s3[0] + s3[1]));
    RUX_STORE4(c[8] + 4 * q, zero + RUX_SPLAT4(dct.basis[8][0]) * (s3[0] - s3[1]));
  }
}

}  // namespace

RUX_TARGET_CLONES
void screen_columns(const ScreenKernel& dct, const double* const* rows, double* out) {
  double c[16][16];
  column_pass(dct, rows, c);
  std::memcpy(out, c, sizeof c);
}

RUX_TARGET_CLONES
bool screen_block(const ScreenKernel& dct, const double* const* rows, double threshold, uint8_t* out,
                  uint32_t row_mask, uint32_t column_mask) {
  double cd[16][16];
  column_pass(dct, rows, cd);
  // Threshold: clear what the exact path clears; give up near the boundary.
  const v4 t = RUX_SPLAT4(threshold);
  const v4 margin = RUX_SPLAT4(screen_threshold_margin);
  v4l near = {};
  v4 c[16][4];
  uint32_t nonzero_rows = 0;
  bool ac_kept = false;
  for (int a = 0; a < 16; ++a) {
    v4l kept = {};
    for (int q = 0; q < 4; ++q) {
      const v4 sum = RUX_LOAD4(cd[a] + 4 * q);
      const v4 m = RUX_ABS4(sum);
      v4l close = RUX_ABS4(m - t) <= margin;
      const v4l keep = m >= t;
      if (a == 0 && q == 0) {
        // The DC is exact (see below): its test needs no margin.
        close[0] = 0;
        kept |= keep & (v4l{0, -1, -1, -1});
      } else {
        kept |= keep;
      }
      near |= close;
      c[a][q] = (v4)((v4l)sum & keep);
    }
    if ((kept[0] | kept[1] | kept[2] | kept[3]) != 0) ac_kept = true;
    if ((kept[0] | kept[1] | kept[2] | kept[3]) != 0 || (a == 0 && c[0][0][0] != 0.0)) nonzero_rows |= 1u << a;
  }
  if ((near[0] | near[1] | near[2] | near[3]) != 0) return false;
  if (nonzero_rows == 0) {
    std::memset(out, 128, 256);
    return true;
  }
  if (!ac_kept) {
    // Only the DC kept. basis[0][n] = 1/4 exactly, so in both paths the DC
    // is the sample sum / 16 and every estimate the sum / 256 + 128.5, all
    // exact (multiples of 1/256 below 2^13 in magnitude): the truncation is
    // the same on any boundary.
    const double y = c[0][0][0] * 0.0625 + 128.5;
    const int32_t whole = static_cast<int32_t>(y);
    std::memset(out, whole < 0 ? 0 : (whole > 255 ? 255 : whole), 256);
    return true;
  }

  // Inverse rows: h[r][j] = sum over n of c[r][n] basis[n][j], with
  // basis[n][15 - j] = (-1)^n basis[n][j]. The sums e0, o0 give columns 0-3
  // and 12-15, e1, o1 columns 4-11: a half no wanted column needs is left
  // out (its h values are then never read).
  const bool outer = (column_mask & 0xf00fu) != 0, inner = (column_mask & 0x0ff0u) != 0;
  double h[16][16];
  for (int r = 0; r < 16; ++r) {
    if (((nonzero_rows >> r) & 1u) == 0) continue;
    double cr[16];
    std::memcpy(cr, c[r], sizeof cr);
    v4 e0 = {}, e1 = {}, o0 = {}, o1 = {};
    if (outer) {
      for (int n = 0; n < 16; n += 2) {
        e0 += RUX_SPLAT4(cr[n]) * RUX_LOAD4(dct.basis[n]);
        o0 += RUX_SPLAT4(cr[n + 1]) * RUX_LOAD4(dct.basis[n + 1]);
      }
    }
    if (inner) {
      for (int n = 0; n < 16; n += 2) {
        e1 += RUX_SPLAT4(cr[n]) * RUX_LOAD4(dct.basis[n] + 4);
        o1 += RUX_SPLAT4(cr[n + 1]) * RUX_LOAD4(dct.basis[n + 1] + 4);
      }
    }
    const v4 lo = e0 + o0, hi = e1 + o1, rlo = e0 - o0, rhi = e1 - o1;
    RUX_STORE4(h[r], lo);
    RUX_STORE4(h[r] + 4, hi);
    for (int j = 0; j < 4; ++j) {
      h[r][15 - j] = rlo[j];
      h[r][11 - j] = rhi[j];
    }
  }

  // Inverse columns: v[a][i] = sum over r of basis[r][a] h[r][i], the same
  // way round, then the estimates; only for the wanted rows, and the groups
  // of four columns that hold a wanted one, whose unwanted lanes are not
  // checked.
  const v4 offset = RUX_SPLAT4(128.5);
  const v4 rounding = RUX_SPLAT4(screen_rounding_margin);
  const v4 far_side = RUX_SPLAT4(1.0 - screen_rounding_margin);
  v4l wanted[4];
  bool group[4];
  for (int q = 0; q < 4; ++q) {
    for (int l = 0; l < 4; ++l) wanted[q][l] = ((column_mask >> (4 * q + l)) & 1u) != 0 ? -1 : 0;
    group[q] = ((column_mask >> (4 * q)) & 0xfu) != 0;
  }
  // The rows with a kept coefficient, even and odd apart, in order.
  int even_rows[8], odd_rows[8], even_count = 0, odd_count = 0;
  for (int r = 0; r < 16; r += 2) {
    if (((nonzero_rows >> r) & 1u) != 0) even_rows[even_count++] = r;
    if (((nonzero_rows >> (r + 1)) & 1u) != 0) odd_rows[odd_count++] = r + 1;
  }
  for (int a = 0; a < 8; ++a) {
    const bool top = ((row_mask >> a) & 1u) != 0, bottom = ((row_mask >> (15 - a)) & 1u) != 0;
    if (!top && !bottom) continue;
    // Even and odd rows in separate sums, kept in registers.
    v4 e0 = {}, e1 = {}, e2 = {}, e3 = {}, o0 = {}, o1 = {}, o2 = {}, o3 = {};
    for (int m = 0; m < even_count; ++m) {
      const int r = even_rows[m];
      const v4 b = RUX_SPLAT4(dct.basis[r][a]);
      if (group[0]) e0 += b * RUX_LOAD4(h[r]);
      if (group[1]) e1 += b * RUX_LOAD4(h[r] + 4);
      if (group[2]) e2 += b * RUX_LOAD4(h[r] + 8);
      if (group[3]) e3 += b * RUX_LOAD4(h[r] + 12);
    }
    for (int m = 0; m < odd_count; ++m) {
      const int r = odd_rows[m];
      const v4 b = RUX_SPLAT4(dct.basis[r][a]);
      if (group[0]) o0 += b * RUX_LOAD4(h[r]);
      if (group[1]) o1 += b * RUX_LOAD4(h[r] + 4);
      if (group[2]) o2 += b * RUX_LOAD4(h[r] + 8);
      if (group[3]) o3 += b * RUX_LOAD4(h[r] + 12);
    }
    const v4 e[4] = {e0, e1, e2, e3}, o[4] = {o0, o1, o2, o3};
    for (int half = 0; half < 2; ++half) {
      if (!(half ? bottom : top)) continue;
      uint8_t* row = out + 16 * (half ? 15 - a : a);
      v4i whole[4] = {};
      for (int q = 0; q < 4; ++q) {
        if (!group[q]) continue;
        const v4 y = (half ? e[q] - o[q] : e[q] + o[q]) + offset;
        whole[q] = __builtin_convertvector(y, v4i);
        const v4 f = RUX_ABS4(y - __builtin_convertvector(whole[q], v4));
        near |= ((f <= rounding) | (f >= far_side)) & wanted[q];
      }
#if defined(__SSE2__)
      // Saturating to 16 and then to unsigned 8 bits is the clamp to 0 .. 255.
      const __m128i low = _mm_packs_epi32((__m128i)whole[0], (__m128i)whole[1]);
      const __m128i high = _mm_packs_epi32((__m128i)whole[2], (__m128i)whole[3]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(low, high));
#else
      for (int q = 0; q < 4; ++q) {
        const v4i low = whole[q] & ~(whole[q] < 0);
        const v4i above = low > 255;
        const v4b bytes = __builtin_convertvector((low & ~above) | (255 & above), v4b);
        std::memcpy(row + 4 * q, &bytes, sizeof bytes);
      }
#endif
    }
  }
  return (near[0] | near[1] | near[2] | near[3]) == 0;
}

}  // namespace rux
