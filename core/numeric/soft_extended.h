// SoftExtended: the codec's extended precision computed with integer
// operations only, so that every processor gives the bits of the x87 unit
// (x86 `long double`): a 64-bit significand with an explicit integer bit, a
// 15-bit exponent (normal values from 2^-16382 up to below 2^16384, gradual
// underflow below), every result rounded to nearest, ties to even, at 64
// bits, and values rounded to double (53 bits, with double's range and
// subnormals) only when converted. Signed zeros, infinities and the invalid
// operations (which give the x87 default NaN) follow the same rules; of a NaN
// only its being a NaN is kept faithfully, not its payload.
//
// The common case (normal operands, a result in the normal range) is inline;
// zeros, infinities, NaNs, subnormals and results near the ends of the range
// take the out-of-line paths. Significand products and quotients use
// `unsigned __int128` where the compiler has it, 32-bit halves otherwise
// (RUX_SOFT_EXTENDED_NO_INT128 forces the latter, for testing).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SIZEOF_INT128__) && !defined(RUX_SOFT_EXTENDED_NO_INT128)
#define RUX_SOFT_EXTENDED_INT128 1
#endif

namespace rux {

namespace soft_extended_detail {

// 64 x 64 -> 128-bit product, as high and low words.
inline void multiply_64(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
#if RUX_SOFT_EXTENDED_INT128
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  hi = static_cast<uint64_t>(p >> 64);
  lo = static_cast<uint64_t>(p);
#else
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  lo = (middle << 32) | (p00 & 0xffffffffu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
#endif
}

// (hi:lo) / d for hi < d: the 64-bit quotient and the remainder.
uint64_t divide_128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& remainder);

constexpr int32_t exp_min = -16382;  // exponent of the smallest normal value
constexpr int32_t exp_max = 16383;   // exponent of the largest finite value
constexpr uint64_t top_bit = uint64_t{1} << 63;

}  // namespace soft_extended_detail

class SoftExtended {
 public:
  enum class Kind : uint8_t { zero, finite, infinity, nan };

  constexpr SoftExtended() = default;  // +0

  // Exact conversions, as loading a double or an integer into the x87 unit.
  SoftExtended(double d) {  // NOLINT: implicit, like the promotion to long double
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7ff);
    if (biased != 0 && biased != 0x7ff) [[likely]] {
      sig_ = (bits << 11) | soft_extended_detail::top_bit;
      exp_ = biased - 1023;
      neg_ = static_cast<uint8_t>(bits >> 63);
      kind_ = Kind::finite;
    } else {
      *this = from_double_special(bits);
    }
  }
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  SoftExtended(I i) {  // NOLINT: implicit, like the promotion to long double
    if constexpr (std::is_signed_v<I>) {
      const int64_t v = i;
      set_integer(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    } else {
      set_integer(false, static_cast<uint64_t>(i));
    }
  }

  // Rounded to nearest double (ties to even), with double's subnormals and
  // overflow to infinity, as storing an x87 value to a double does.
  explicit operator double() const {
    if (kind_ == Kind::finite && exp_ >= -1022 && exp_ <= 1023) [[likely]] {
      uint64_t keep = sig_ >> 11;
      const uint64_t rest = sig_ & 0x7ff;
      int32_t e = exp_;
      if (rest > 0x400 || (rest == 0x400 && (keep & 1))) {
        ++keep;
        if (keep >> 53) {
          keep >>= 1;
          ++e;
        }
      }
      if (e <= 1023) {
        const uint64_t bits = (uint64_t{neg_} << 63) | (static_cast<uint64_t>(e + 1023) << 52) |
                              (keep & ((uint64_t{1} << 52) - 1));
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
    return to_double_general();
  }

  friend SoftExtended operator+(const SoftExtended& a, const SoftExtended& b) { return add(a, b, b.neg_); }
  friend SoftExtended operator-(const SoftExtended& a, const SoftExtended& b) {
    return add(a, b, static_cast<uint8_t>(b.neg_ ^ 1));
  }
  friend SoftExtended operator*(const SoftExtended& a, const SoftExtended& b) {
    if (a.kind_ == Kind::finite && b.kind_ == Kind::finite) [[likely]] {
      uint64_t hi, lo;
      soft_extended_detail::multiply_64(a.sig_, b.sig_, hi, lo);
      int32_t e = a.exp_ + b.exp_ + 1;
      if (!(hi & soft_extended_detail::top_bit)) {
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        --e;
      }
      return round_result(static_cast<uint8_t>(a.neg_ ^ b.neg_), e, hi, lo);
    }
    return multiply_special(a, b);
  }
  friend SoftExtended operator/(const SoftExtended& a, const SoftExtended& b) { return divide(a, b); }
  SoftExtended operator-() const {
    SoftExtended r = *this;
    r.neg_ ^= 1;
    return r;
  }
  SoftExtended& operator+=(const SoftExtended& b) { return *this = *this + b; }
  SoftExtended& operator-=(const SoftExtended& b) { return *this = *this - b; }
  SoftExtended& operator*=(const SoftExtended& b) { return *this = *this * b; }
  SoftExtended& operator/=(const SoftExtended& b) { return *this = *this / b; }

  // Ordered comparisons are false when either side is a NaN; != is true.
  friend bool operator<(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::less; }
  friend bool operator>(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::greater; }
  friend bool operator<=(const SoftExtended& a, const SoftExtended& b) {
    const Order o = compare(a, b);
    return o == Order::less || o == Order::equal;
  }
  friend bool operator>=(const SoftExtended& a, const SoftExtended& b) {
    const Order o = compare(a, b);
    return o == Order::greater || o == Order::equal;
  }
  friend bool operator==(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) == Order::equal; }
  friend bool operator!=(const SoftExtended& a, const SoftExtended& b) { return compare(a, b) != Order::equal; }

  // The x87 register image: the significand (explicit integer bit) and the
  // sign with the biased exponent, as an 80-bit `long double` stores them.
  void to_x87(uint64_t& significand, uint16_t& sign_exponent) const;
  static SoftExtended from_x87(uint64_t significand, uint16_t sign_exponent);

  Kind kind() const { return kind_; }
  bool negative() const { return neg_ != 0; }

  // static_cast<double>(SoftExtended(sum) + SoftExtended(a) * SoftExtended(b)),
  // the codec's most frequent extended operation, with short paths for
  // operands of moderate size.
  static double multiply_add(double sum, double a, double b);
  // The same without the floating-point short cut (for testing it).
  static double multiply_add_integer(double sum, double a, double b);

 private:
  enum class Order : uint8_t { less, equal, greater, unordered };

  // Finite non-zero values are kept normalised (bit 63 of sig_ set), also
  // those below the normal range, which hold only what the x87 subnormal
  // grid can: value = sig_ * 2^(exp_ - 63).
  uint64_t sig_ = 0;
  int32_t exp_ = 0;
  uint8_t neg_ = 0;
  Kind kind_ = Kind::zero;

  void set_integer(bool negative, uint64_t magnitude) {
    neg_ = negative;
    if (magnitude == 0) {
      kind_ = Kind::zero;
      return;
    }
    const int shift = std::countl_zero(magnitude);
    sig_ = magnitude << shift;
    exp_ = 63 - shift;
    kind_ = Kind::finite;
  }

  // The value (hi:lo) * 2^(e - 127), hi normalised, lo carrying in its
  // lowest bit whether anything non-zero lies below it, rounded to 64 bits.
  static SoftExtended round_result(uint8_t negative, int32_t e, uint64_t hi, uint64_t lo) {
    if (e >= soft_extended_detail::exp_min && e < soft_extended_detail::exp_max) [[likely]] {
      if (lo > soft_extended_detail::top_bit || (lo == soft_extended_detail::top_bit && (hi & 1))) {
        if (++hi == 0) {
          hi = soft_extended_detail::top_bit;
          ++e;
        }
      }
      SoftExtended r;
      r.sig_ = hi;
      r.exp_ = e;
      r.neg_ = negative;
      r.kind_ = Kind::finite;
      return r;
    }
    return round_general(negative, e, hi, lo);
  }

  static SoftExtended add(const SoftExtended& a, const SoftExtended& b, uint8_t b_negative) {
    if (a.kind_ == Kind::finite && b.kind_ == Kind::finite) [[likely]] {
      const SoftExtended* x = &a;
      const SoftExtended* y = &b;
      uint8_t x_neg = a.neg_, y_neg = b_negative;
      if (a.exp_ < b.exp_ || (a.exp_ == b.exp_ && a.sig_ < b.sig_)) {
        x = &b;
        y = &a;
        x_neg = b_negative;
        y_neg = a.neg_;
      }
      // y aligned to x: (y_hi:y_lo) and whether bits fell off below.
      const uint32_t d = static_cast<uint32_t>(x->exp_ - y->exp_);
      uint64_t y_hi, y_lo;
      bool lost = false;
      if (d == 0) {
        y_hi = y->sig_;
        y_lo = 0;
      } else if (d < 64) {
        y_hi = y->sig_ >> d;
        y_lo = y->sig_ << (64 - d);
      } else if (d == 64) {
        y_hi = 0;
        y_lo = y->sig_;
      } else if (d < 128) {
        y_hi = 0;
        y_lo = y->sig_ >> (d - 64);
        lost = (y->sig_ << (128 - d)) != 0;
      } else {
        y_hi = 0;
        y_lo = 0;
        lost = true;
      }
      int32_t e = x->exp_;
      uint64_t hi, lo;
      if (x_neg == y_neg) {
        lo = y_lo;
        hi = x->sig_ + y_hi;
        if (hi < y_hi) {  // carry out of bit 127
          lost |= (lo & 1) != 0;
          lo = (lo >> 1) | (hi << 63);
          hi = (hi >> 1) | soft_extended_detail::top_bit;
          ++e;
        }
      } else {
        // x - y - (what fell off): with bits lost, one unit less and a
        // non-zero remainder below.
        lo = 0 - y_lo;
        hi = x->sig_ - y_hi - (y_lo != 0);
        if (lost) {
          hi -= (lo == 0);
          --lo;
        }
        if (hi == 0 && lo == 0) return SoftExtended();  // exact cancellation: +0
        if (!(hi & soft_extended_detail::top_bit)) {
          if (hi == 0) {
            hi = lo;
            lo = 0;
            e -= 64;
          }
          const int shift = std::countl_zero(hi);
          if (shift > 0) {
            hi = (hi << shift) | (lo >> (64 - shift));
            lo <<= shift;
            e -= shift;
          }
        }
      }
      return round_result(x_neg, e, hi, lo | (lost ? 1 : 0));
    }
    return add_special(a, b, b_negative);
  }

  static SoftExtended from_double_special(uint64_t bits);
  double to_double_general() const;
  static SoftExtended round_general(uint8_t negative, int32_t e, uint64_t hi, uint64_t lo);
  static SoftExtended add_special(const SoftExtended& a, const SoftExtended& b, uint8_t b_negative);
  static SoftExtended multiply_special(const SoftExtended& a, const SoftExtended& b);
  static SoftExtended divide(const SoftExtended& a, const SoftExtended& b);
  static SoftExtended default_nan();
  static SoftExtended quiet(const SoftExtended& nan);
  static SoftExtended pick_nan(const SoftExtended& a, const SoftExtended& b);
  static Order compare(const SoftExtended& a, const SoftExtended& b);
};

namespace soft_extended_detail {

inline double double_from(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace soft_extended_detail

// The integer path takes normal a and b of exponents within +-400 and a sum of
// 0 or a normal value of exponent within +-900, so that no intermediate or
// final value can leave double's normal range (an exact cancellation gives
// +0; a partial one leaves at least 2^-926). It is free of data-dependent
// branches:
//  1. The exact product of the 53-bit significands (105 or 106 bits) is
//     rounded to 64 bits, as the x87 multiplication rounds it.
//  2. The operand with the larger exponent goes to bits 125..62 of a signed
//     128-bit window, the other is shifted down from there by the exponent
//     difference d; bits that fall off the bottom (only when d > 62) are
//     jammed into bit 0. The window then holds the exact sum or difference,
//     or a value within one unit of bit 0 of it whose bit 0 is set; in that
//     case the result's leading bit is at 124 or above, so bit 0 is far
//     below the rounding bit and stands only for "something below".
//  3. The magnitude is normalised, rounded to 64 bits (ties to even), then
//     to 53 bits.
// Anything else takes the general operations.
inline double SoftExtended::multiply_add_integer(double sum, double a, double b) {
#if RUX_SOFT_EXTENDED_INT128
  using u128 = unsigned __int128;
  using i128 = __int128;
  uint64_t sb, ab, bb;
  std::memcpy(&sb, &sum, 8);
  std::memcpy(&ab, &a, 8);
  std::memcpy(&bb, &b, 8);
  const int32_t ea = static_cast<int32_t>((ab >> 52) & 0x7ff) - 1023;
  const int32_t eb = static_cast<int32_t>((bb >> 52) & 0x7ff) - 1023;
  const int32_t es = static_cast<int32_t>((sb >> 52) & 0x7ff) - 1023;
  const bool sum_zero = (sb << 1) == 0;
  if (static_cast<uint32_t>(ea + 400) <= 800 && static_cast<uint32_t>(eb + 400) <= 800 &&
      (sum_zero || static_cast<uint32_t>(es + 900) <= 1800)) [[likely]] {
    constexpr uint64_t implicit = uint64_t{1} << 52;
    constexpr uint64_t fraction_mask = implicit - 1;
    // 1. The product, rounded to 64 bits: mp x 2^(ep - 63).
    u128 p = static_cast<u128>((ab & fraction_mask) | implicit) * ((bb & fraction_mask) | implicit);
    const int top = static_cast<int>(p >> 105);
    p <<= 1 - top;
    uint64_t mp = static_cast<uint64_t>(p >> 42);
    const uint64_t rest = static_cast<uint64_t>(p) & ((uint64_t{1} << 42) - 1);
    mp += static_cast<uint64_t>((rest > (uint64_t{1} << 41)) | ((rest == (uint64_t{1} << 41)) & (mp & 1)));
    // A significand of all ones rounds up to the next power of two.
    const int32_t carry_p = mp == 0;
    mp |= static_cast<uint64_t>(carry_p) << 63;
    const int32_t ep = ea + eb + top + carry_p;
    const uint64_t sp = (ab ^ bb) >> 63;
    // The sum: ms x 2^(e_sum - 63), ms = 0 for a zero sum.
    const uint64_t ms = sum_zero ? 0 : ((sb << 11) | (uint64_t{1} << 63));
    const int32_t e_sum = sum_zero ? -100000 : es;
    const uint64_t ss = sb >> 63;

    // 2. Larger exponent first.
    const bool sum_first = e_sum > ep;
    const uint64_t m_big = sum_first ? ms : mp, m_small = sum_first ? mp : ms;
    const int32_t e_big = sum_first ? e_sum : ep;
    const uint64_t s_big = sum_first ? ss : sp, s_small = sum_first ? sp : ss;
    const int32_t d = e_big - (sum_first ? ep : e_sum);
    const u128 placed = static_cast<u128>(m_small) << 62;
    const int shift = d < 127 ? d : 127;
    u128 small = placed >> shift;
    bool lost = (placed & ((static_cast<u128>(1) << shift) - 1)) != 0;
    if (d >= 127) {
      small = 0;
      lost = m_small != 0;
    }
    small |= static_cast<u128>(lost);
    const i128 big_value = static_cast<i128>(static_cast<u128>(m_big) << 62);
    const i128 small_value = static_cast<i128>(small);
    i128 t = s_big == s_small ? big_value + small_value : big_value - small_value;
    const uint64_t negative = s_big ^ static_cast<uint64_t>(t < 0);
    u128 magnitude = static_cast<u128>(t < 0 ? -t : t);
    if (magnitude == 0) return 0.0;  // exact cancellation: +0

    // 3. Normalise, round to 64 bits, then to 53.
    const uint64_t hi = static_cast<uint64_t>(magnitude >> 64);
    const int zeros = hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<uint64_t>(magnitude));
    magnitude <<= zeros;
    uint64_t k = static_cast<uint64_t>(magnitude >> 64);
    const uint64_t below = static_cast<uint64_t>(magnitude);
    const uint64_t half64 = uint64_t{1} << 63;
    k += static_cast<uint64_t>((below > half64) | ((below == half64) & (k & 1)));
    const int32_t carry64 = k == 0;
    k = carry64 ? half64 : k;
    int32_t e = e_big + (127 - zeros) - 125 + carry64;
    uint64_t keep = k >> 11;
    const uint64_t tail = k & 0x7ff;
    keep += static_cast<uint64_t>((tail > 0x400) | ((tail == 0x400) & (keep & 1)));
    const int32_t carry53 = static_cast<int32_t>(keep >> 53);
    keep >>= carry53;
    e += carry53;
    return soft_extended_detail::double_from((negative << 63) | (static_cast<uint64_t>(e + 1023) << 52) |
                                             (keep & fraction_mask));
  }
#endif
  return static_cast<double>(SoftExtended(sum) + SoftExtended(a) * SoftExtended(b));
}

// The floating-point short cut. With the same operand ranges as above, the
// exact value T = sum + a*b is formed in plain double arithmetic as
// h + r1 + r2 (Dekker's product, then three error-free sums; every step is
// exact in this range), where h is T rounded once to double. The x87 unit
// instead rounds a*b to 64 bits, adds, rounds to 64 bits again, and only then
// rounds to double; each 64-bit rounding moves the value by at most 2^-64 of
// its size, so its double-rounded result lies within
//   bound = 2^-62 (|a*b| + |sum|)
// of T (generously: 2^-64 |a*b| + 2^-64 (|sum| + |a*b|), plus the rounding of
// the bound itself). When T is closer to h than half a unit of h's last
// place less that bound, no rounding boundary of doubles lies between T and
// the x87 value, so both round to h. Otherwise (a value near a tie, about
// one case in a thousand) the integer path decides.
inline double SoftExtended::multiply_add(double sum, double a, double b) {
  // A zero factor: a*b is a signed zero, and sum + a*b is then exact in
  // double, with the same signed-zero rule as the x87 unit.
  if (a == 0 || b == 0) return sum + a * b;
  uint64_t sb, ab, bb;
  std::memcpy(&sb, &sum, 8);
  std::memcpy(&ab, &a, 8);
  std::memcpy(&bb, &b, 8);
  const int32_t ea = static_cast<int32_t>((ab >> 52) & 0x7ff) - 1023;
  const int32_t eb = static_cast<int32_t>((bb >> 52) & 0x7ff) - 1023;
  const int32_t es = static_cast<int32_t>((sb >> 52) & 0x7ff) - 1023;
  if (static_cast<uint32_t>(ea + 400) <= 800 && static_cast<uint32_t>(eb + 400) <= 800 &&
      ((sb << 1) == 0 || static_cast<uint32_t>(es + 900) <= 1800)) [[likely]] {
    // a*b = ph + pl exactly (Dekker, splitting each factor into 26 + 27 bits).
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    const double ca = splitter * a, a_hi = ca - (ca - a), a_lo = a - a_hi;
    const double cb = splitter * b, b_hi = cb - (cb - b), b_lo = b - b_hi;
    const double ph = a * b;
    const double pl = (((a_hi * b_hi - ph) + a_hi * b_lo) + a_lo * b_hi) + a_lo * b_lo;
    // Error-free sums (Knuth): x + y = s + err exactly.
    auto two_sum = [](double x, double y, double& err) {
      const double s = x + y;
      const double v = s - x;
      err = (x - (s - v)) + (y - v);
      return s;
    };
    double l1, r1, r2;
    const double h1 = two_sum(sum, ph, l1);  // sum + ph = h1 + l1
    const double e = two_sum(l1, pl, r1);    // l1 + pl = e + r1
    const double h = two_sum(h1, e, r2);     // h1 + e = h + r2: T = h + r2 + r1
    uint64_t hb;
    std::memcpy(&hb, &h, 8);
    const uint64_t h_exponent = hb & (uint64_t{0x7ff} << 52);
    if (h_exponent > (uint64_t{54} << 52)) {
      // Half a unit in h's last place, a quarter when h is a power of two
      // (the gap below it is half as wide).
      const bool power_of_two = (hb & ((uint64_t{1} << 52) - 1)) == 0;
      const double half_ulp = soft_extended_detail::double_from(h_exponent - ((power_of_two ? uint64_t{54} : 53) << 52));
      const double bound = (std::fabs(ph) + std::fabs(sum)) * 0x1p-62;
      const double distance = std::fabs(r2) + (std::fabs(r1) + bound);
      if (distance < half_ulp - half_ulp * 0x1p-20) return h;
    }
  }
  return multiply_add_integer(sum, a, b);
}

}  // namespace rux
