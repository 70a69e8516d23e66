// Operands for checking SoftExtended against the x87 unit, shared by the
// test suite (extended_test.cpp, a short run) and bench/extended_check.cpp
// (the long run). The generator is deterministic and uses integers only, so
// every platform builds the same cases from the same seed; results are
// compared as bit patterns (NaNs only as NaNs, their payloads are not part of
// the model).
//
// The cases aim at what breaks a model: results exactly at a rounding tie of
// 64 bits, of 53 bits after rounding at 64 (double rounding), just beside a
// tie, exact and near cancellation, alignment shifts at the word boundaries,
// signed zeros, infinities and NaNs, the ends of double's range and of the
// x87 range (where the codec's values never go, but the model is exact there
// too), and the value ranges the codec itself works in.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "core/numeric/soft_extended.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__LDBL_MANT_DIG__) && \
    __LDBL_MANT_DIG__ == 64
#define RUX_TEST_HAVE_X87 1
#endif

namespace rux_test {

struct Rng {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  int32_t range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(uint64_t(hi - lo + 1))); }
  bool chance(int one_in) { return below(uint64_t(one_in)) == 0; }
};

// An extended operand as the x87 stores it.
struct X87 {
  uint64_t sig = 0;
  uint16_t se = 0;  // sign bit 15, biased exponent 14..0
};

inline X87 x87(bool negative, int32_t biased, uint64_t sig) {
  return {sig, static_cast<uint16_t>((negative ? 0x8000 : 0) | (biased & 0x7fff))};
}

inline double double_from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

enum class Op { add, sub, mul, div, compare, to_double, from_double, from_int, mac, msub, count };

inline const char* op_name(Op op) {
  switch (op) {
    case Op::add: return "add";
    case Op::sub: return "subtract";
    case Op::mul: return "multiply";
    case Op::div: return "divide";
    case Op::compare: return "compare";
    case Op::to_double: return "to double";
    case Op::from_double: return "from double";
    case Op::from_int: return "from integer";
    case Op::mac: return "double sum + double product";
    case Op::msub: return "double - extended product";
    default: return "?";
  }
}

// What an operation is applied to: extended a and b, doubles d0..d2, an
// integer; each operation reads the fields it needs.
struct Case {
  X87 a, b;
  double d0 = 0, d1 = 0, d2 = 0;
  int64_t i = 0;
};

// ---- operands ----

inline const X87 special_extended[] = {
    {0, 0x0000},                     // +0
    {0, 0x8000},                     // -0
    {0x8000000000000000u, 0x7fff},   // +inf
    {0x8000000000000000u, 0xffff},   // -inf
    {0xc000000000000000u, 0x7fff},   // quiet NaN
    {0xc000000000000000u, 0xffff},   // the default NaN
    {0xffffffffffffffffu, 0x7ffe},   // largest finite
    {0xffffffffffffffffu, 0xfffe},
    {0x8000000000000000u, 0x0001},   // smallest normal
    {0x0000000000000001u, 0x0000},   // smallest subnormal
    {0x7fffffffffffffffu, 0x8000},   // largest subnormal, negative
    {0x8000000000000000u, 0x3fff},   // 1
    {0x8000000000000000u, 0xbfff},   // -1
};

inline const uint64_t special_double_bits[] = {
    0x0000000000000000u, 0x8000000000000000u, 0x7ff0000000000000u, 0xfff0000000000000u,
    0x7ff8000000000000u, 0x7ff4000000000000u,  // quiet and signalling NaN
    0x7fefffffffffffffu, 0xffefffffffffffffu, 0x0010000000000000u, 0x0000000000000001u,
    0x800fffffffffffffu, 0x3ff0000000000000u,
};

// A double with a random significand and an exponent in [lo, hi] (unbiased);
// below -1022 it is subnormal (or zero).
inline double random_double(Rng& r, int32_t lo, int32_t hi) {
  const bool negative = r.chance(2);
  const int32_t e = r.range(lo, hi);
  uint64_t fraction = r.next() & ((uint64_t{1} << 52) - 1);
  if (r.chance(4)) fraction &= ~((uint64_t{1} << r.range(1, 52)) - 1);  // short significands make exact results
  uint64_t bits;
  if (e >= -1022) {
    bits = (static_cast<uint64_t>(e + 1023) << 52) | fraction;
  } else {
    const int32_t shift = -1022 - e;
    bits = shift >= 53 ? 1 : ((fraction | (uint64_t{1} << 52)) >> shift);
  }
  return double_from_bits(bits | (negative ? uint64_t{1} << 63 : 0));
}

// Doubles as the codec has them: samples, levels, residuals, basis entries,
// running sums and matrix entries.
inline double codec_double(Rng& r) {
  switch (r.below(6)) {
    case 0: return static_cast<double>(r.range(0, 255));
    case 1: return static_cast<double>(r.range(-70000, 70000));
    case 2: return random_double(r, -4, 0);        // basis values, weights
    case 3: return random_double(r, -40, 40);      // sums, matrix entries
    case 4: return random_double(r, -1074, 1023);  // anything
    default: return double_from_bits(special_double_bits[r.below(std::size(special_double_bits))]);
  }
}

inline double any_double(Rng& r) {
  if (r.chance(16)) return double_from_bits(special_double_bits[r.below(std::size(special_double_bits))]);
  if (r.chance(8)) return random_double(r, -1080, -1000);  // around the subnormals
  if (r.chance(8)) return random_double(r, 1000, 1023);
  return random_double(r, -1074, 1023);
}

inline X87 extended_of(double d) {
  uint64_t sig;
  uint16_t se;
  rux::SoftExtended(d).to_x87(sig, se);
  return {sig, se};
}

// A random extended value with exponent in [lo, hi] (unbiased, x87 range);
// below -16382 it is subnormal.
inline X87 random_extended(Rng& r, int32_t lo, int32_t hi) {
  const bool negative = r.chance(2);
  const int32_t e = r.range(lo, hi);
  uint64_t sig = r.next() | (uint64_t{1} << 63);
  if (r.chance(4)) sig &= ~((uint64_t{1} << r.range(1, 63)) - 1);
  if (r.chance(8)) sig = (sig & ~uint64_t{0x7ff}) | 0x400;  // a double-rounding tie
  if (e >= -16382) return x87(negative, e + 16383, sig);
  const int32_t shift = -16382 - e;
  return x87(negative, 0, shift >= 64 ? 1 : sig >> shift);
}

// The x87 value with the same sign and exponent as v and significand `sig`
// (never an unnormal, which the x87 unit rejects and no operation makes).
inline X87 with_sig(X87 v, uint64_t sig) {
  if ((v.se & 0x7fff) != 0 && (v.se & 0x7fff) != 0x7fff) sig |= uint64_t{1} << 63;
  return {sig, v.se};
}
inline int32_t biased_of(X87 v) { return v.se & 0x7fff; }
inline X87 negated(X87 v) { return {v.sig, static_cast<uint16_t>(v.se ^ 0x8000)}; }

inline X87 any_extended(Rng& r) {
  switch (r.below(8)) {
    case 0: return special_extended[r.below(std::size(special_extended))];
    case 1: return extended_of(any_double(r));
    case 2: return extended_of(codec_double(r));
    case 3: return random_extended(r, -16382 - 70, -16300);  // the subnormal end
    case 4: return random_extended(r, 16300, 16383);         // the top end
    case 5: return random_extended(r, -2200, 2200);          // products and quotients of doubles
    default: return random_extended(r, -80, 80);
  }
}

// ---- cases per operation ----

// b near a: the same or a close exponent, or one across an alignment
// boundary of the 128-bit sum (shifts 63..65 and 127..129).
inline X87 partner(Rng& r, X87 a) {
  const int32_t e = biased_of(a);
  if (e == 0 || e == 0x7fff) return any_extended(r);
  static const int32_t gaps[] = {0, 1, 2, 3, 11, 52, 53, 62, 63, 64, 65, 66, 126, 127, 128, 129, 130};
  int32_t eb = e - gaps[r.below(std::size(gaps))] * (r.chance(2) ? 1 : -1);
  if (eb < 1) eb = 1;
  if (eb > 0x7ffe) eb = 0x7ffe;
  uint64_t sig = r.next() | (uint64_t{1} << 63);
  if (r.chance(3)) sig = a.sig ^ (r.next() & ((uint64_t{1} << r.range(0, 12)) - 1));  // nearly a's significand
  if (r.chance(4)) sig &= ~((uint64_t{1} << r.range(1, 63)) - 1);
  return x87(r.chance(2), eb, sig | (uint64_t{1} << 63));
}

// A significand whose bit `at` (0..63) is 1 and whose bits below are zero,
// one random bit or all ones: a rounding tie, or just above or below one,
// when the result is rounded at that bit.
inline uint64_t tie_pattern(Rng& r, int at) {
  uint64_t sig = r.next() | (uint64_t{1} << 63);
  const uint64_t below = (uint64_t{1} << at) - 1;
  sig = (sig & ~below) | (uint64_t{1} << at);
  switch (r.below(3)) {
    case 0: break;
    case 1: sig |= at > 0 ? uint64_t{1} << r.below(uint64_t(at)) : 0; break;
    default: sig = (sig & ~(uint64_t{1} << at)) | below; break;
  }
  return sig | (uint64_t{1} << 63);
}

inline Case add_case(Rng& r, bool subtract) {
  Case c;
  switch (r.below(7)) {
    case 6: {
      // b 64 to 67 places below a with a significand of (nearly) all ones:
      // what falls off the 128-bit sum decides a tie.
      c.a = random_extended(r, -16000, 16000);
      uint64_t sig = ~uint64_t{0} << r.below(3);
      if (r.chance(2)) sig ^= uint64_t{1} << r.below(64);
      c.b = x87(r.chance(2), biased_of(c.a) - r.range(64, 67), sig | (uint64_t{1} << 63));
      break;
    }
    case 0:
      c.a = any_extended(r);
      c.b = any_extended(r);
      break;
    case 1:
      c.a = any_extended(r);
      c.b = partner(r, c.a);
      break;
    case 2: {
      // a plus (or minus) exactly half a unit of its last place, a little
      // more or a little less: the 64-bit ties and their neighbours.
      c.a = random_extended(r, -16000, 16000);
      const int32_t e = biased_of(c.a) - 64;
      uint64_t sig = uint64_t{1} << 63;
      const int k = static_cast<int>(r.below(3));
      if (k == 1) sig |= r.next() >> r.range(1, 63);  // a little more
      X87 half = x87(r.chance(2), e - (k == 2 ? 1 : 0), k == 2 ? (r.next() | (uint64_t{1} << 63)) : sig);
      c.b = half;
      break;
    }
    case 3: {
      // a with a double-rounding tie in its last 11 bits, plus something
      // far below its last place: rounds to a at 64 bits, then ties at 53.
      c.a = random_extended(r, -1000, 1000);
      c.a.sig = (c.a.sig & ~uint64_t{0x7ff}) | 0x400;
      c.b = random_extended(r, biased_of(c.a) - 16383 - 140, biased_of(c.a) - 16383 - 64);
      break;
    }
    case 4: {
      // Exact and near cancellation.
      c.a = random_extended(r, -16300, 16300);
      c.b = negated(c.a);
      if (r.chance(2)) c.b.sig += static_cast<uint64_t>(r.range(-3, 3));
      c.b.sig |= uint64_t{1} << 63;
      break;
    }
    default:
      c.a = extended_of(codec_double(r));
      c.b = extended_of(codec_double(r));
      break;
  }
  if (subtract && r.chance(2)) c.b = negated(c.b);
  if (r.chance(2)) std::swap(c.a, c.b);
  return c;
}

inline Case multiply_case(Rng& r) {
  Case c;
  switch (r.below(5)) {
    case 0:
      c.a = any_extended(r);
      c.b = any_extended(r);
      break;
    case 1: {
      // Odd factors of 33 bits: a product of 65 or 66 bits, so a 64-bit tie
      // or a quarter beside one.
      const uint64_t x = (r.next() >> 31) | (uint64_t{1} << 32) | 1;
      const uint64_t y = (r.next() >> 31) | (uint64_t{1} << 32) | 1;
      c.a = x87(r.chance(2), r.range(16383 - 200, 16383 + 200), x << 31);
      c.b = x87(r.chance(2), r.range(16383 - 200, 16383 + 200), y << 31);
      break;
    }
    case 2: {
      // Odd factors of 27 bits: an exact product of 53 or 54 bits, which
      // ties when it is rounded to double.
      const uint64_t u = (r.next() >> 37) | (uint64_t{1} << 26) | 1;
      const uint64_t v = (r.next() >> 37) | (uint64_t{1} << 26) | 1;
      c.a = x87(r.chance(2), r.range(16383 - 200, 16383 + 200), u << 37);
      c.b = x87(r.chance(2), r.range(16383 - 200, 16383 + 200), v << 37);
      break;
    }
    case 3:
      if (r.chance(4)) {
        // a x b = H x 2^64 + 1 with H odd (b the inverse of a modulo 2^64),
        // scaled so that one bit is cut off H: a tie but for the 1 below,
        // which only the sticky bit of the shifted-out low word carries.
        uint64_t a = 0, b = 0, hi = 0, lo = 0;
        do {
          a = r.next() | (uint64_t{1} << 63) | 1;
          b = a;
          for (int k = 0; k < 6; ++k) b *= 2 - a * b;  // Newton steps for a^-1 mod 2^64
          rux::soft_extended_detail::multiply_64(a, b, hi, lo);
        } while (!(b >> 63) || !(hi >> 63) || !(hi & 1));
        c.a = x87(r.chance(2), -8192 + 16383, a);
        c.b = x87(r.chance(2), -8192 + 16383, b);
        break;
      }
      if (r.chance(2)) {
        // A power of two times a tie pattern, landing below the normal
        // range so that it rounds on the subnormal grid at that pattern.
        const int at = r.range(0, 63);
        c.b = x87(r.chance(2), r.range(1, 200), tie_pattern(r, at));
        // At exponent -16382 - (at + 1), at + 1 bits are cut off: bit `at`
        // is the rounding bit.
        const int32_t product_exp = -16382 - (at + 1) + (r.chance(4) ? r.range(-2, 2) : 0);
        const int32_t b_exp = biased_of(c.b) - 16383;
        c.a = x87(r.chance(2), product_exp - b_exp + 16383, uint64_t{1} << 63);
        break;
      }
      // Near the ends of the x87 range, into overflow and gradual underflow.
      c.a = random_extended(r, -9000, 9000);
      c.b = random_extended(r, -9000, 9000);
      if (r.chance(2)) c.b = random_extended(r, r.chance(2) ? -16400 : 16300, r.chance(2) ? -16300 : 16383);
      break;
    default:
      c.a = extended_of(codec_double(r));
      c.b = extended_of(codec_double(r));
      break;
  }
  return c;
}

inline Case divide_case(Rng& r) {
  Case c;
  switch (r.below(5)) {
    case 0:
      c.a = any_extended(r);
      c.b = any_extended(r);
      break;
    case 1: {
      // Exact quotients: a = x * y, b = y.
      const uint64_t x = (r.next() >> 32) | (uint64_t{1} << 31);
      const uint64_t y = (r.next() >> 32) | (uint64_t{1} << 31);
      c.a = x87(r.chance(2), r.range(16383 - 100, 16383 + 100), x * y);
      if (!(c.a.sig >> 63)) c.a.sig <<= 1;
      c.b = x87(r.chance(2), r.range(16383 - 100, 16383 + 100), y << 32);
      break;
    }
    case 2: {
      // Quotients near a 64-bit tie: a = the top bits of (q + 1/2) * b.
      const uint64_t q = r.next() | (uint64_t{1} << 63);
      const uint64_t b = r.next() | (uint64_t{1} << 63);
      uint64_t hi, lo;
      rux::soft_extended_detail::multiply_64(q, b, hi, lo);
      const uint64_t lo2 = lo + (b >> 1);
      hi += lo2 < lo;
      uint64_t sig = hi;
      if (!(sig >> 63)) sig = (sig << 1) | (lo2 >> 63);
      sig += static_cast<uint64_t>(r.range(-1, 1));
      c.a = x87(r.chance(2), r.range(16383 - 100, 16383 + 100), sig | (uint64_t{1} << 63));
      c.b = x87(r.chance(2), r.range(16383 - 100, 16383 + 100), b);
      break;
    }
    case 3:
      // Into overflow and underflow.
      c.a = random_extended(r, -16400, 16383);
      c.b = random_extended(r, -16400, 16383);
      break;
    default:
      c.a = extended_of(codec_double(r));
      c.b = extended_of(codec_double(r));
      if (r.chance(3)) c.a = random_extended(r, -40, 40);  // the elimination's multipliers
      break;
  }
  return c;
}

inline Case compare_case(Rng& r) {
  Case c;
  c.a = any_extended(r);
  switch (r.below(4)) {
    case 0: c.b = c.a; break;
    case 1: c.b = negated(c.a); break;
    case 2: c.b = with_sig(c.a, c.a.sig + static_cast<uint64_t>(r.range(-1, 1))); break;
    default: c.b = r.chance(2) ? any_extended(r) : partner(r, c.a); break;
  }
  return c;
}

inline Case to_double_case(Rng& r) {
  Case c;
  switch (r.below(5)) {
    case 0: c.a = any_extended(r); break;
    case 1: {
      // The 53-bit ties and their neighbours, in double's normal range.
      c.a = random_extended(r, -1022, 1023);
      c.a.sig = (c.a.sig & ~uint64_t{0x7ff}) | static_cast<uint64_t>(0x400 + r.range(-1, 1));
      break;
    }
    case 3: {
      // Ties on double's subnormal grid: 2^-1074 is the unit at exponent e
      // = -1022 - k once 11 + k bits are cut off.
      const int k = r.range(0, 52);
      c.a = x87(r.chance(2), -1022 - k + 16383, tie_pattern(r, 10 + k));
      break;
    }
    case 2:
      // Double's subnormal range and its edges, and its overflow edge.
      c.a = r.chance(2) ? random_extended(r, -1080, -1020) : random_extended(r, 1022, 1024);
      if (r.chance(2)) c.a.sig |= (uint64_t{1} << r.range(0, 63)) - 1;
      break;
    case 4: c.a = random_extended(r, -80, 80); break;
  }
  return c;
}

inline Case mac_case(Rng& r) {
  Case c;
  switch (r.below(7)) {
    case 6: {
      // Exact sums a fraction of a unit below or above a power of two, where
      // the gap between doubles halves: a * b close to 2^k, and the sum
      // making up the rest (a * b = ph + pl exactly, by Dekker's product).
      c.d1 = random_double(r, -10, 10);
      const int k = r.range(-5, 5);
      const double power = std::ldexp(1.0, k);
      c.d2 = power / c.d1;
      const double ph = c.d1 * c.d2;
      const double split = 134217729.0;
      const double ca = split * c.d1, a_hi = ca - (ca - c.d1), a_lo = c.d1 - a_hi;
      const double cb = split * c.d2, b_hi = cb - (cb - c.d2), b_lo = c.d2 - b_hi;
      const double pl = (((a_hi * b_hi - ph) + a_hi * b_lo) + a_lo * b_hi) + a_lo * b_lo;
      static const double fractions[] = {-0.7, -0.55, -0.45, -0.375, -0.3, -0.2, 0.2, 0.3, 0.45, 0.55};
      const double offset = fractions[r.below(std::size(fractions))] * std::ldexp(1.0, k - 52);
      c.d0 = ((power - ph) - pl) + offset;
      if (r.chance(2)) {
        c.d0 = -c.d0;
        c.d1 = -c.d1;
      }
      break;
    }
    case 4: {
      // The sum 40 to 140 binades above or below the product: the edges of
      // the 128-bit window, where the smaller operand leaves a sticky bit.
      c.d1 = random_double(r, -60, 60);
      c.d2 = random_double(r, -60, 60);
      int32_t pe = 0;
      std::frexp(c.d1 * c.d2, &pe);
      const int32_t target = pe - 1 + (r.chance(2) ? 1 : -1) * r.range(40, 140);
      c.d0 = random_double(r, target, target);
      break;
    }
    case 5:
      // Exponents at the limits of the model's short path (+-400 for the
      // factors, +-900 for the sum) and just beyond.
      c.d1 = random_double(r, r.chance(2) ? 395 : -405, r.chance(2) ? 405 : -395);
      c.d2 = random_double(r, -405, 405);
      c.d0 = r.chance(2) ? random_double(r, 895, 905) : random_double(r, -905, -895);
      if (r.chance(3)) c.d0 = 0.0 * (r.chance(2) ? 1 : -1);
      break;
    case 0:
      c.d0 = any_double(r);
      c.d1 = any_double(r);
      c.d2 = any_double(r);
      break;
    case 1: {
      // Products close to minus the sum: heavy cancellation.
      c.d1 = random_double(r, -30, 30);
      c.d2 = random_double(r, -30, 30);
      const double p = c.d1 * c.d2;
      c.d0 = -p;
      if (r.chance(2)) c.d0 = double_from_bits(bits_of(c.d0) + static_cast<uint64_t>(r.range(-2, 2)));
      break;
    }
    case 2: {
      // Short significands whose exact sum ties at 64 or at 53 bits.
      const uint64_t u = (r.next() >> 37) | 1, v = (r.next() >> 37) | 1;
      c.d1 = static_cast<double>(u) * double_from_bits(static_cast<uint64_t>(r.range(1000, 1046)) << 52);
      c.d2 = static_cast<double>(v);
      c.d0 = random_double(r, -10, 70);
      break;
    }
    default:
      c.d0 = codec_double(r);
      c.d1 = codec_double(r);
      c.d2 = codec_double(r);
      break;
  }
  return c;
}

inline Case make_case(Op op, Rng& r) {
  Case c;
  switch (op) {
    case Op::add: return add_case(r, false);
    case Op::sub: return add_case(r, true);
    case Op::mul: return multiply_case(r);
    case Op::div: return divide_case(r);
    case Op::compare: return compare_case(r);
    case Op::to_double: return to_double_case(r);
    case Op::from_double: c.d0 = r.chance(2) ? any_double(r) : codec_double(r); return c;
    case Op::from_int:
      c.i = static_cast<int64_t>(r.next());
      if (r.chance(2)) c.i >>= r.range(0, 63);
      if (r.chance(16)) c.i = r.chance(2) ? INT64_MIN : INT32_MIN;
      return c;
    case Op::mac: return mac_case(r);
    case Op::msub:
      c = divide_case(r);  // f = a / b, then m - f * x
      c.d0 = codec_double(r);
      c.d1 = codec_double(r);
      return c;
    default: return c;
  }
}

// ---- evaluation ----

// A result as bits: an extended image with its rounding to double, a
// double, or comparison flags; NaNs of any payload compare equal.
struct Result {
  uint64_t w0 = 0, w1 = 0, w2 = 0;
  bool operator==(const Result& o) const { return w0 == o.w0 && w1 == o.w1 && w2 == o.w2; }
};

inline uint64_t double_word(double d) { return d != d ? 0x7ff8000000000000u : bits_of(d); }

inline Result result_of(X87 v, double rounded) {
  const bool nan = (v.se & 0x7fff) == 0x7fff && (v.sig << 1) != 0;
  if (nan) return {0, 0x7fff, double_word(rounded)};
  return {v.sig, v.se, double_word(rounded)};
}
inline Result result_of(double d) { return {double_word(d), 1u << 16, 0}; }

// Evaluates a case with an extended type E: load(X87) -> E, store(E) -> X87.
template <class E, class Load, class Store>
Result evaluate(Op op, const Case& c, Load load, Store store) {
  auto ext = [&](const E& e) { return result_of(store(e), static_cast<double>(e)); };
  switch (op) {
    case Op::add: return ext(load(c.a) + load(c.b));
    case Op::sub: return ext(load(c.a) - load(c.b));
    case Op::mul: return ext(load(c.a) * load(c.b));
    case Op::div: return ext(load(c.a) / load(c.b));
    case Op::compare: {
      const E a = load(c.a), b = load(c.b);
      const uint64_t flags = uint64_t(a < b) | uint64_t(a > b) << 1 | uint64_t(a <= b) << 2 |
                             uint64_t(a >= b) << 3 | uint64_t(a == b) << 4 | uint64_t(a != b) << 5;
      return {flags, 2u << 16, 0};
    }
    case Op::to_double: return result_of(static_cast<double>(load(c.a)));
    case Op::from_double: return ext(E(c.d0));
    case Op::from_int: {
      const Result wide = ext(E(c.i));
      const Result narrow = ext(E(static_cast<int32_t>(c.i)));
      return {wide.w0, wide.w1 | (narrow.w1 << 32), narrow.w0};
    }
    case Op::mac: {
      // The expression, and the model's two short forms of it.
      const double plain = static_cast<double>(E(c.d0) + E(c.d1) * E(c.d2));
      double fast = plain, integer = plain;
      if constexpr (std::is_same_v<E, rux::SoftExtended>) {
        fast = E::multiply_add(c.d0, c.d1, c.d2);
        integer = E::multiply_add_integer(c.d0, c.d1, c.d2);
      }
      return {double_word(plain), double_word(integer), double_word(fast)};
    }
    case Op::msub: {
      const E f = load(c.a) / load(c.b);
      return result_of(static_cast<double>(E(c.d0) - f * E(c.d1)));
    }
    default: return {};
  }
}

inline Result evaluate_soft(Op op, const Case& c) {
  using rux::SoftExtended;
  return evaluate<SoftExtended>(
      op, c, [](X87 v) { return SoftExtended::from_x87(v.sig, v.se); },
      [](const SoftExtended& e) {
        X87 v;
        e.to_x87(v.sig, v.se);
        return v;
      });
}

#if RUX_TEST_HAVE_X87
inline long double load_x87(X87 v) {
  long double e = 0;
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &v.sig, 8);
  std::memcpy(bytes + 8, &v.se, 2);
  std::memcpy(&e, bytes, sizeof e);
  return e;
}
inline X87 store_x87(long double e) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &e, sizeof e);
  X87 v;
  std::memcpy(&v.sig, bytes, 8);
  std::memcpy(&v.se, bytes + 8, 2);
  return v;
}
inline Result evaluate_x87(Op op, const Case& c) {
  return evaluate<long double>(op, c, [](X87 v) { return load_x87(v); }, [](long double e) { return store_x87(e); });
}
#endif

// An order-dependent digest of results.
inline uint64_t mix(uint64_t h, const Result& r) {
  for (const uint64_t w : {r.w0, r.w1, r.w2}) {
    h ^= w + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
    h *= 0x100000001b3u;
  }
  return h;
}

inline std::string describe(const X87& v) {
  char text[48];
  std::snprintf(text, sizeof text, "%04x:%016llx", unsigned(v.se), static_cast<unsigned long long>(v.sig));
  return text;
}

inline std::string describe(Op op, const Case& c) {
  char text[160];
  switch (op) {
    case Op::mac:
      std::snprintf(text, sizeof text, "s=%a a=%a b=%a", c.d0, c.d1, c.d2);
      return text;
    case Op::from_double:
      std::snprintf(text, sizeof text, "d=%a", c.d0);
      return text;
    case Op::from_int:
      std::snprintf(text, sizeof text, "i=%lld", static_cast<long long>(c.i));
      return text;
    case Op::msub:
      std::snprintf(text, sizeof text, "f=%s/%s m=%a x=%a", describe(c.a).c_str(), describe(c.b).c_str(), c.d0, c.d1);
      return text;
    default:
      return "a=" + describe(c.a) + " b=" + describe(c.b);
  }
}

inline std::string describe(const Result& r) {
  char text[80];
  std::snprintf(text, sizeof text, "%llx/%llx/%llx", static_cast<unsigned long long>(r.w0),
                static_cast<unsigned long long>(r.w1), static_cast<unsigned long long>(r.w2));
  return text;
}

}  // namespace rux_test
