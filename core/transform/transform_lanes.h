// The integer transforms' butterflies over lanes: each function takes the
// eight (or four) inputs of one butterfly as separate values of a lane type,
// a plain uint32_t or a vector of them, and applies the scalar rule to every
// lane in the same order (wrapping sums, arithmetic shifts through the
// signed type S). With vectors whose lanes are the rows (or columns) of a
// block, one call transforms all of them; transpose_8x8 and transpose_4x4
// turn rows into columns between the passes.
#pragma once

#include <cstdint>

// The vector forms only pass between inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace rux::lanes {

template <typename U, typename S>
[[gnu::always_inline]] inline U asr(U v, int n) {
  return (U)((S)v >> n);
}

template <typename U, typename S>
[[gnu::always_inline]] inline void forward_4(U* x) {
  const U s0 = x[0] + x[3], s1 = x[1] + x[2], d0 = x[0] - x[3], d1 = x[1] - x[2];
  x[0] = s0 + s1;
  x[1] = 2 * d0 + d1;
  x[2] = s0 - s1;
  x[3] = d0 - 2 * d1;
}

template <typename U, typename S>
[[gnu::always_inline]] inline void inverse_4(U* x) {
  const U e0 = x[0] + x[2], e1 = x[0] - x[2], e2 = asr<U, S>(x[1], 1) - x[3], e3 = x[1] + asr<U, S>(x[3], 1);
  x[0] = e0 + e3;
  x[1] = e1 + e2;
  x[2] = e1 - e2;
  x[3] = e0 - e3;
}

template <typename U, typename S>
[[gnu::always_inline]] inline void forward_8(U* x) {
  const U a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  const U a4 = x[0] - x[7], a5 = x[1] - x[6], a6 = x[2] - x[5], a7 = x[3] - x[4];
  const U b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const U b4 = a5 + a6 + a4 + asr<U, S>(a4, 1);
  const U b5 = a4 - a7 - a6 - asr<U, S>(a6, 1);
  const U b6 = a4 + a7 - a5 - asr<U, S>(a5, 1);
  const U b7 = a5 - a6 + a7 + asr<U, S>(a7, 1);
  x[0] = b0 + b1;
  x[1] = b4 + asr<U, S>(b7, 2);
  x[2] = b2 + asr<U, S>(b3, 1);
  x[3] = b5 + asr<U, S>(b6, 2);
  x[4] = b0 - b1;
  x[5] = b6 - asr<U, S>(b5, 2);
  x[6] = asr<U, S>(b2, 1) - b3;
  x[7] = asr<U, S>(b4, 2) - b7;
}

template <typename U, typename S>
[[gnu::always_inline]] inline void inverse_8(U* x) {
  const U e0 = x[0] + x[4], e2 = x[0] - x[4];
  const U e4 = asr<U, S>(x[2], 1) - x[6], e6 = x[2] + asr<U, S>(x[6], 1);
  const U e1 = x[5] - x[3] - x[7] - asr<U, S>(x[7], 1);
  const U e3 = x[1] + x[7] - x[3] - asr<U, S>(x[3], 1);
  const U e5 = x[7] - x[1] + x[5] + asr<U, S>(x[5], 1);
  const U e7 = x[3] + x[5] + x[1] + asr<U, S>(x[1], 1);
  const U f0 = e0 + e6, f2 = e2 + e4, f4 = e2 - e4, f6 = e0 - e6;
  const U f1 = e1 + asr<U, S>(e7, 2), f7 = e7 - asr<U, S>(e1, 2);
  const U f3 = e3 + asr<U, S>(e5, 2), f5 = asr<U, S>(e3, 2) - e5;
  x[0] = f0 + f7;
  x[1] = f2 + f5;
  x[2] = f4 + f3;
  x[3] = f6 + f1;
  x[4] = f6 - f1;
  x[5] = f4 - f3;
  x[6] = f2 - f5;
  x[7] = f0 - f7;
}

// Eight vectors of eight lanes: r[i][j] becomes r[j][i]. Unpacks within
// 128-bit halves, then the halves exchanged.
template <typename V>
[[gnu::always_inline]] inline void transpose_8x8(V* r) {
  typedef int32_t I __attribute__((vector_size(32)));
  const I lo32 = {0, 8, 1, 9, 4, 12, 5, 13}, hi32 = {2, 10, 3, 11, 6, 14, 7, 15};
  const I lo64 = {0, 1, 8, 9, 4, 5, 12, 13}, hi64 = {2, 3, 10, 11, 6, 7, 14, 15};
  const I lo128 = {0, 1, 2, 3, 8, 9, 10, 11}, hi128 = {4, 5, 6, 7, 12, 13, 14, 15};
  const V a0 = __builtin_shuffle(r[0], r[1], lo32), a1 = __builtin_shuffle(r[0], r[1], hi32);
  const V a2 = __builtin_shuffle(r[2], r[3], lo32), a3 = __builtin_shuffle(r[2], r[3], hi32);
  const V a4 = __builtin_shuffle(r[4], r[5], lo32), a5 = __builtin_shuffle(r[4], r[5], hi32);
  const V a6 = __builtin_shuffle(r[6], r[7], lo32), a7 = __builtin_shuffle(r[6], r[7], hi32);
  const V b0 = __builtin_shuffle(a0, a2, lo64), b1 = __builtin_shuffle(a0, a2, hi64);
  const V b2 = __builtin_shuffle(a1, a3, lo64), b3 = __builtin_shuffle(a1, a3, hi64);
  const V b4 = __builtin_shuffle(a4, a6, lo64), b5 = __builtin_shuffle(a4, a6, hi64);
  const V b6 = __builtin_shuffle(a5, a7, lo64), b7 = __builtin_shuffle(a5, a7, hi64);
  r[0] = __builtin_shuffle(b0, b4, lo128);
  r[4] = __builtin_shuffle(b0, b4, hi128);
  r[1] = __builtin_shuffle(b1, b5, lo128);
  r[5] = __builtin_shuffle(b1, b5, hi128);
  r[2] = __builtin_shuffle(b2, b6, lo128);
  r[6] = __builtin_shuffle(b2, b6, hi128);
  r[3] = __builtin_shuffle(b3, b7, lo128);
  r[7] = __builtin_shuffle(b3, b7, hi128);
}

template <typename V>
[[gnu::always_inline]] inline void transpose_4x4(V* r) {
  typedef int32_t I __attribute__((vector_size(16)));
  const I lo32 = {0, 4, 1, 5}, hi32 = {2, 6, 3, 7}, lo64 = {0, 1, 4, 5}, hi64 = {2, 3, 6, 7};
  const V a0 = __builtin_shuffle(r[0], r[1], lo32), a1 = __builtin_shuffle(r[0], r[1], hi32);
  const V a2 = __builtin_shuffle(r[2], r[3], lo32), a3 = __builtin_shuffle(r[2], r[3], hi32);
  r[0] = __builtin_shuffle(a0, a2, lo64);
  r[1] = __builtin_shuffle(a0, a2, hi64);
  r[2] = __builtin_shuffle(a1, a3, lo64);
  r[3] = __builtin_shuffle(a1, a3, hi64);
}

}  // namespace rux::lanes
