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

}  // namespace rux
