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
#define RUX_UNPACK_LO32(a, b) __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13)
#define RUX_UNPACK_HI32(a, b) __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15)
#define RUX_UNPACK_LO64(a, b) __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13)
#define RUX_UNPACK_HI64(a, b) __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15)
#define RUX_HALVES_LO(a, b) __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11)
#define RUX_HALVES_HI(a, b) __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15)
template <typename V>
[[gnu::always_inline]] inline void transpose_8x8(V* r) {
  const V a0 = RUX_UNPACK_LO32(r[0], r[1]), a1 = RUX_UNPACK_HI32(r[0], r[1]);
  const V a2 = RUX_UNPACK_LO32(r[2], r[3]), a3 = RUX_UNPACK_HI32(r[2], r[3]);
  const V a4 = RUX_UNPACK_LO32(r[4], r[5]), a5 = RUX_UNPACK_HI32(r[4], r[5]);
  const V a6 = RUX_UNPACK_LO32(r[6], r[7]), a7 = RUX_UNPACK_HI32(r[6], r[7]);
  const V b0 = RUX_UNPACK_LO64(a0, a2), b1 = RUX_UNPACK_HI64(a0, a2);
  const V b2 = RUX_UNPACK_LO64(a1, a3), b3 = RUX_UNPACK_HI64(a1, a3);
  const V b4 = RUX_UNPACK_LO64(a4, a6), b5 = RUX_UNPACK_HI64(a4, a6);
  const V b6 = RUX_UNPACK_LO64(a5, a7), b7 = RUX_UNPACK_HI64(a5, a7);
  r[0] = RUX_HALVES_LO(b0, b4);
  r[4] = RUX_HALVES_HI(b0, b4);
  r[1] = RUX_HALVES_LO(b1, b5);
  r[5] = RUX_HALVES_HI(b1, b5);
  r[2] = RUX_HALVES_LO(b2, b6);
  r[6] = RUX_HALVES_HI(b2, b6);
  r[3] = RUX_HALVES_LO(b3, b7);
  r[7] = RUX_HALVES_HI(b3, b7);
}
#undef RUX_UNPACK_LO32
#undef RUX_UNPACK_HI32
#undef RUX_UNPACK_LO64
#undef RUX_UNPACK_HI64
#undef RUX_HALVES_LO
#undef RUX_HALVES_HI

template <typename V>
[[gnu::always_inline]] inline void transpose_4x4(V* r) {
  const V a0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), a1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const V a2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), a3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  r[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
  r[1] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
  r[2] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
  r[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
}

}  // namespace rux::lanes
