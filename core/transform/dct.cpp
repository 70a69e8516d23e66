// Floating-point DCTs. The bases are built once per process; afterwards
// they are only read. Each sum is carried in a double and every term is
// multiplied and added in extended precision before the sum is rounded
// back, which fixes the result to the last bit.
#include "core/transform/dct.h"

#include <cmath>

#include "core/numeric/extended.h"

namespace rux {

double dct_basis_16[16][16];
double dct_basis_8[8][8];

namespace {

constexpr double pi = 3.141592653589793;

// cos(k(2n+1) * pi / (2N)) * scale: the angle formed in extended precision
// and rounded to double, its cosine in double, the scaled value rounded to
// double. inv_2n is 1/32 or 1/16, exact in a double.
double basis_entry(int k, int n, double inv_2n, double scale) {
  const double angle = static_cast<double>(Extended(k * (2 * n + 1)) * Extended(pi) * Extended(inv_2n));
  return static_cast<double>(Extended(std::cos(angle)) * Extended(scale));
}

void build_bases() {
  const double scale_16 = std::sqrt(0.125);
  for (int n = 0; n < 16; ++n) dct_basis_16[0][n] = 0.25;
  for (int k = 1; k < 16; ++k)
    for (int n = 0; n < 16; ++n) dct_basis_16[k][n] = basis_entry(k, n, 1.0 / 32, scale_16);

  const double row0_8 = std::sqrt(0.125);
  for (int n = 0; n < 8; ++n) dct_basis_8[0][n] = row0_8;
  for (int k = 1; k < 8; ++k)
    for (int n = 0; n < 8; ++n) dct_basis_8[k][n] = basis_entry(k, n, 1.0 / 16, 0.5);
}

// One multiply-accumulate step: the product and the sum in extended
// precision, the sum stored back as a double.
inline double mac(double sum, double x, double b) { return extended_mac(sum, x, b); }

// Each output is its own chain of multiply-accumulates in ascending term
// order. The loops below advance N chains side by side (the term index
// outermost) so that the extended-precision latency of one chain hides behind the
// others; every chain still sees exactly its own terms in the same order.

// Keeps the term loop rolled: unrolled, the compiler hoists every basis value
// as a spilled extended value, and reloading those is slower than converting
// the double again.
#if defined(__clang__)
#define RUX_NO_UNROLL _Pragma("clang loop unroll(disable)")
#elif defined(__GNUC__)
#define RUX_NO_UNROLL _Pragma("GCC unroll 1")
#else
#define RUX_NO_UNROLL
#endif

// Forward: W[i][j] = sum_k X[i][k] B[j][k], then Y[a][i] = sum_n B[a][n] W[n][i].
template <int N>
void forward_dct(double* x, const double (&b)[N][N]) {
  double w[N * N];
  for (int i = 0; i < N; ++i) {
    double sum[N] = {};
    RUX_NO_UNROLL
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j) sum[j] = mac(sum[j], x[N * i + k], b[j][k]);
    for (int j = 0; j < N; ++j) w[N * i + j] = sum[j];
  }
  for (int a = 0; a < N; ++a) {
    double sum[N] = {};
    RUX_NO_UNROLL
    for (int n = 0; n < N; ++n)
      for (int i = 0; i < N; ++i) sum[i] = mac(sum[i], b[a][n], w[N * n + i]);
    for (int i = 0; i < N; ++i) x[N * a + i] = sum[i];
  }
}

// Inverse: W[i][j] = sum_n X[i][n] B[n][j], then Y[a][i] = sum_n B[n][a] W[n][i].
// Coefficient blocks are mostly zero, and a zero term can be left out
// exactly: a sum starts at +0 and never becomes -0 (round to nearest gives +0
// for an exact cancellation), so adding a product of +-0 leaves it as it
// was. The first pass skips zero coefficients, the second the all-zero rows
// of W.
template <int N>
void inverse_dct_rows(const double* x, double* w, int first_row, int rows, const double (&b)[N][N]) {
  for (int i = first_row; i < first_row + rows; ++i) {
    int kept[N];
    int count = 0;
    for (int n = 0; n < N; ++n)
      if (x[N * i + n] != 0.0) kept[count++] = n;
    double sum[N] = {};
    RUX_NO_UNROLL
    for (int m = 0; m < count; ++m) {
      const int n = kept[m];
      const double c = x[N * i + n];
      for (int j = 0; j < N; ++j) sum[j] = mac(sum[j], c, b[n][j]);
    }
    for (int j = 0; j < N; ++j) w[N * i + j] = sum[j];
  }
}

template <int N>
void inverse_dct_columns(const double* w, double* out, const double (&b)[N][N]) {
  int used_rows[N];
  int rows = 0;
  for (int n = 0; n < N; ++n) {
    bool used = false;
    for (int i = 0; i < N; ++i) used |= w[N * n + i] != 0.0;
    if (used) used_rows[rows++] = n;
  }
  for (int a = 0; a < N; ++a) {
    double sum[N] = {};
    RUX_NO_UNROLL
    for (int m = 0; m < rows; ++m) {
      const int n = used_rows[m];
      for (int i = 0; i < N; ++i) sum[i] = mac(sum[i], b[n][a], w[N * n + i]);
    }
    for (int i = 0; i < N; ++i) out[N * a + i] = sum[i];
  }
}

template <int N>
void inverse_dct(double* x, const double (&b)[N][N]) {
  double w[N * N];
  inverse_dct_rows<N>(x, w, 0, N, b);
  inverse_dct_columns<N>(w, x, b);
}

}  // namespace

void init_dct_bases() {
  static const bool built = (build_bases(), true);  // thread-safe, once
  (void)built;
}

void forward_dct_16x16(double* block) {
  init_dct_bases();
  forward_dct<16>(block, dct_basis_16);
}

void inverse_dct_16x16(double* block) {
  init_dct_bases();
  inverse_dct<16>(block, dct_basis_16);
}

void forward_dct_8x8(double* block) {
  init_dct_bases();
  forward_dct<8>(block, dct_basis_8);
}

void inverse_dct_8x8(double* block) {
  init_dct_bases();
  inverse_dct<8>(block, dct_basis_8);
}

void inverse_dct_8x8_rows(const double* x, double* w, int first_row, int rows) {
  init_dct_bases();
  inverse_dct_rows<8>(x, w, first_row, rows, dct_basis_8);
}

void inverse_dct_8x8_columns(const double* w, double* out) {
  init_dct_bases();
  inverse_dct_columns<8>(w, out, dct_basis_8);
}

}  // namespace rux
