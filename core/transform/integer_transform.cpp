// Integer transforms. Each butterfly runs on uint32_t so that the huge
// levels of a damaged stream wrap exactly as 32-bit two's complement does,
// without signed overflow; shifts go back through int32_t so that they stay
// arithmetic.
#include "core/transform/integer_transform.h"

#include <cstring>

#include "core/state/simd_dispatch.h"
#include "core/transform/transform_lanes.h"

namespace rux {

const int32_t transform_matrix_16[16][16] = {
    {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
    {90, 87, 80, 70, 57, 43, 26, 9, -9, -26, -43, -57, -70, -80, -87, -90},
    {89, 75, 50, 18, -18, -50, -75, -89, -89, -75, -50, -18, 18, 50, 75, 89},
    {87, 57, 9, -43, -80, -90, -70, -26, 26, 70, 90, 80, 43, -9, -57, -87},
    {84, 35, -35, -84, -84, -35, 35, 84, 84, 35, -35, -84, -84, -35, 35, 84},
    {80, 9, -70, -87, -26, 57, 90, 43, -43, -90, -57, 26, 87, 70, -9, -80},
    {75, -18, -89, -50, 50, 89, 18, -75, -75, 18, 89, 50, -50, -89, -18, 75},
    {70, -43, -87, 9, 90, 26, -80, -57, 57, 80, -26, -90, -9, 87, 43, -70},
    {64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64, 64, -64, -64, 64},
    {57, -80, -26, 90, -9, -87, 43, 70, -70, -43, 87, 9, -90, 26, 80, -57},
    {50, -89, 18, 75, -75, -18, 89, -50, -50, 89, -18, -75, 75, 18, -89, 50},
    {43, -90, 57, 26, -87, 70, 9, -80, 80, -9, -70, 87, -26, -57, 90, -43},
    {35, -84, 84, -35, -35, 84, -84, 35, 35, -84, 84, -35, -35, 84, -84, 35},
    {26, -70, 90, -80, 43, 9, -57, 87, -87, 57, -9, -43, 80, -90, 70, -26},
    {18, -50, 75, -89, 89, -75, 50, -18, -18, 50, -75, 89, -89, 75, -50, 18},
    {9, -26, 43, -57, 70, -80, 87, -90, 90, -87, 80, -70, 57, -43, 26, -9},
};

namespace {

using u32 = uint32_t;
typedef uint32_t v8u __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

// Arithmetic right shift of a wrapped value.
inline u32 asr(u32 v, int n) { return static_cast<u32>(static_cast<int32_t>(v) >> n); }

// One butterfly over four or eight elements spaced `step` apart.
inline void inv4(int32_t* b, int step) {
  const u32 x0 = b[0], x1 = b[step], x2 = b[2 * step], x3 = b[3 * step];
  const u32 e0 = x0 + x2, e1 = x0 - x2, e2 = asr(x1, 1) - x3, e3 = x1 + asr(x3, 1);
  b[0] = static_cast<int32_t>(e0 + e3);
  b[step] = static_cast<int32_t>(e1 + e2);
  b[2 * step] = static_cast<int32_t>(e1 - e2);
  b[3 * step] = static_cast<int32_t>(e0 - e3);
}

inline void inv8(int32_t* b, int step) {
  u32 x[8];
  for (int i = 0; i < 8; ++i) x[i] = static_cast<u32>(b[i * step]);
  const u32 e0 = x[0] + x[4], e2 = x[0] - x[4];
  const u32 e4 = asr(x[2], 1) - x[6], e6 = x[2] + asr(x[6], 1);
  const u32 e1 = x[5] - x[3] - x[7] - asr(x[7], 1);
  const u32 e3 = x[1] + x[7] - x[3] - asr(x[3], 1);
  const u32 e5 = x[7] - x[1] + x[5] + asr(x[5], 1);
  const u32 e7 = x[3] + x[5] + x[1] + asr(x[1], 1);
  const u32 f0 = e0 + e6, f2 = e2 + e4, f4 = e2 - e4, f6 = e0 - e6;
  const u32 f1 = e1 + asr(e7, 2), f7 = e7 - asr(e1, 2);
  const u32 f3 = e3 + asr(e5, 2), f5 = asr(e3, 2) - e5;
  const u32 y[8] = {f0 + f7, f2 + f5, f4 + f3, f6 + f1, f6 - f1, f4 - f3, f2 - f5, f0 - f7};
  for (int i = 0; i < 8; ++i) b[i * step] = static_cast<int32_t>(y[i]);
}

}  // namespace

// Rows first, then columns: the shifts make the order part of the result.
// The forward transforms run every row (then every column) of the block as
// one lane of a vector: the rows are transposed into vectors of columns, so
// that lane r of vector i holds element i of row r, the butterfly runs on
// the vectors, and a second transpose gives the rows back for the column
// pass. Each lane computes exactly the scalar rule (the plain form is in
// tests/support/reference/integer_transform_reference.h).
RUX_TARGET_CLONES
void forward_transform_4x4(int32_t* block) {
  v4u x[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&x[i], block + 4 * i, sizeof x[i]);
  lanes::transpose_4x4(x);
  lanes::forward_4<v4u, v4i>(x);
  lanes::transpose_4x4(x);
  lanes::forward_4<v4u, v4i>(x);
  for (int i = 0; i < 4; ++i) std::memcpy(block + 4 * i, &x[i], sizeof x[i]);
}

void inverse_transform_4x4(int32_t* block) {
  inverse_transform_4x4_rows(block, 0, 4);
  inverse_transform_4x4_columns(block);
}

void inverse_transform_4x4_rows(int32_t* block, int first, int count) {
  for (int r = first; r < first + count; ++r) inv4(block + 4 * r, 1);
}

void inverse_transform_4x4_columns(int32_t* block) {
  for (int c = 0; c < 4; ++c) inv4(block + c, 4);
}

namespace {

#if RUX_AVX2_KERNELS
RUX_TARGET_AVX2
void forward_transform_8x8_avx2(int32_t* block) {
  v8u x[8];
  for (int i = 0; i < 8; ++i) std::memcpy(&x[i], block + 8 * i, sizeof x[i]);
  lanes::transpose_8x8(x);
  lanes::forward_8<v8u, v8i>(x);
  lanes::transpose_8x8(x);
  lanes::forward_8<v8u, v8i>(x);
  for (int i = 0; i < 8; ++i) std::memcpy(block + 8 * i, &x[i], sizeof x[i]);
}
#endif

// The eight elements `step` apart through the scalar butterfly.
inline void fwd8(int32_t* b, int step) {
  u32 x[8];
  for (int i = 0; i < 8; ++i) x[i] = static_cast<u32>(b[i * step]);
  lanes::forward_8<u32, int32_t>(x);
  for (int i = 0; i < 8; ++i) b[i * step] = static_cast<int32_t>(x[i]);
}

}  // namespace

// Eight-lane vectors need AVX2 (the transposes of 256-bit vectors are slow
// without it); elsewhere one butterfly at a time.
void forward_transform_8x8(int32_t* block) {
#if RUX_AVX2_KERNELS
  if (cpu_has_avx2) {
    forward_transform_8x8_avx2(block);
    return;
  }
#endif
  for (int r = 0; r < 8; ++r) fwd8(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) fwd8(block + c, 8);
}

void inverse_transform_8x8(int32_t* block) {
  inverse_transform_8x8_rows(block, 0, 8);
  inverse_transform_8x8_columns(block);
}

void inverse_transform_8x8_rows(int32_t* block, int first, int count) {
  for (int r = first; r < first + count; ++r) inv8(block + 8 * r, 1);
}

void inverse_transform_8x8_columns(int32_t* block) {
  for (int c = 0; c < 8; ++c) inv8(block + c, 8);
}

// X = T' * C * T: W = C * T along the rows, then X = T' * W along the
// columns. Row k of T is symmetric for even k and antisymmetric for odd k
// (T[k][15 - n] = (-1)^k T[k][n]), so each pass forms the even-k and odd-k
// partial sums once for half the outputs and gets the mirrored half as their
// difference. All sums are taken mod 2^32, where any order gives the same
// result; zero coefficients and zero rows of W add nothing and are skipped.
RUX_TARGET_CLONES
void inverse_transform_16x16(int32_t* block) {
  u32 w[16][16];
  bool row_used[16];
  for (int i = 0; i < 16; ++i) {
    u32 even[8] = {}, odd[8] = {};
    bool used = false;
    // Even and odd k in one step each, so that neither sum goes through
    // memory between terms.
    for (int k = 0; k < 16; k += 2) {
      const u32 ce = static_cast<u32>(block[16 * i + k]), co = static_cast<u32>(block[16 * i + k + 1]);
      if (ce != 0) {
        used = true;
        for (int j = 0; j < 8; ++j) even[j] += ce * static_cast<u32>(transform_matrix_16[k][j]);
      }
      if (co != 0) {
        used = true;
        for (int j = 0; j < 8; ++j) odd[j] += co * static_cast<u32>(transform_matrix_16[k + 1][j]);
      }
    }
    row_used[i] = used;
    for (int j = 0; j < 8; ++j) {
      w[i][j] = even[j] + odd[j];
      w[i][15 - j] = even[j] - odd[j];
    }
  }
  for (int a = 0; a < 8; ++a) {
    u32 even[16] = {}, odd[16] = {};
    for (int k = 0; k < 16; k += 2) {
      if (row_used[k]) {
        const u32 t = static_cast<u32>(transform_matrix_16[k][a]);
        for (int j = 0; j < 16; ++j) even[j] += t * w[k][j];
      }
      if (row_used[k + 1]) {
        const u32 t = static_cast<u32>(transform_matrix_16[k + 1][a]);
        for (int j = 0; j < 16; ++j) odd[j] += t * w[k + 1][j];
      }
    }
    for (int j = 0; j < 16; ++j) {
      block[16 * a + j] = static_cast<int32_t>(even[j] + odd[j]);
      block[16 * (15 - a) + j] = static_cast<int32_t>(even[j] - odd[j]);
    }
  }
}

}  // namespace rux
