// The out-of-line paths of SoftExtended: zeros, infinities, NaNs, the
// subnormal ranges of double and of the extended format, overflow, and
// division.
#include "core/numeric/soft_extended.h"

namespace rux {

using namespace soft_extended_detail;

uint64_t soft_extended_detail::divide_128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& remainder) {
#if RUX_SOFT_EXTENDED_INT128
  const unsigned __int128 n = (static_cast<unsigned __int128>(hi) << 64) | lo;
  remainder = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#else
  // Restoring division, one quotient bit per step; (carry:hi) < 2d.
  uint64_t q = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t carry = hi >> 63;
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    q <<= 1;
    if (carry != 0 || hi >= d) {
      hi -= d;
      q |= 1;
    }
  }
  remainder = hi;
  return q;
#endif
}

namespace {

// (hi:lo) >> n, with every bit shifted out ORed into the lowest bit.
void shift_right_sticky(uint64_t& hi, uint64_t& lo, int32_t n) {
  if (n <= 0) return;
  if (n < 64) {
    const bool lost = (lo << (64 - n)) != 0;
    lo = (lo >> n) | (hi << (64 - n)) | (lost ? 1 : 0);
    hi >>= n;
  } else if (n == 64) {
    lo = hi | (lo != 0 ? 1 : 0);
    hi = 0;
  } else if (n < 128) {
    const bool lost = lo != 0 || (hi << (128 - n)) != 0;
    lo = (hi >> (n - 64)) | (lost ? 1 : 0);
    hi = 0;
  } else {
    lo = (hi != 0 || lo != 0) ? 1 : 0;
    hi = 0;
  }
}

// Rounds hi to nearest, ties to even, with lo the part below it (its lowest
// bit standing for anything further down); returns whether it rounded up.
bool round_up(uint64_t hi, uint64_t lo) { return lo > top_bit || (lo == top_bit && (hi & 1)); }

}  // namespace

SoftExtended SoftExtended::default_nan() {
  SoftExtended r;
  r.kind_ = Kind::nan;
  r.neg_ = 1;
  r.sig_ = top_bit | (top_bit >> 1);
  r.exp_ = 0;
  return r;
}

SoftExtended SoftExtended::quiet(const SoftExtended& nan) {
  SoftExtended r = nan;
  r.sig_ |= top_bit | (top_bit >> 1);
  return r;
}

// NaN operands: one NaN is passed on, quieted; of two, the one with the
// larger significand.
SoftExtended SoftExtended::pick_nan(const SoftExtended& a, const SoftExtended& b) {
  if (a.kind_ != Kind::nan) return quiet(b);
  if (b.kind_ != Kind::nan) return quiet(a);
  return quiet(b.sig_ > a.sig_ ? b : a);
}

SoftExtended SoftExtended::from_double_special(uint64_t bits) {
  SoftExtended r;
  r.neg_ = static_cast<uint8_t>(bits >> 63);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (((bits >> 52) & 0x7ff) == 0x7ff) {
    if (fraction == 0) {
      r.kind_ = Kind::infinity;
      r.sig_ = top_bit;
    } else {
      r.kind_ = Kind::nan;
      r.sig_ = top_bit | (top_bit >> 1) | (fraction << 11);  // loading quiets a signalling NaN
    }
    return r;
  }
  if (fraction == 0) return r;  // a signed zero
  // A subnormal double: fraction x 2^-1074.
  const int shift = std::countl_zero(fraction);
  r.sig_ = fraction << shift;
  r.exp_ = -1074 + 63 - shift;
  r.kind_ = Kind::finite;
  return r;
}

double SoftExtended::to_double_general() const {
  uint64_t bits = uint64_t{neg_} << 63;
  switch (kind_) {
    case Kind::zero:
      break;
    case Kind::infinity:
      bits |= uint64_t{0x7ff} << 52;
      break;
    case Kind::nan:
      // The top 52 bits of the fraction are kept, the quiet bit among them.
      bits |= (uint64_t{0x7ff} << 52) | ((sig_ >> 11) & ((uint64_t{1} << 52) - 1));
      break;
    case Kind::finite: {
      if (exp_ > 1023) {
        bits |= uint64_t{0x7ff} << 52;
        break;
      }
      // The 53-bit grid of the normal range, or the 2^-1074 grid below it.
      uint64_t hi = sig_, lo = 0;
      const int32_t below = exp_ < -1022 ? -1022 - exp_ : 0;
      shift_right_sticky(hi, lo, 11 + below);
      uint64_t q = hi + (round_up(hi, lo) ? 1 : 0);
      if (below > 0) {
        bits |= q;  // 2^52 after rounding up is the smallest normal double
        break;
      }
      int32_t e = exp_;
      if (q >> 53) {
        q >>= 1;
        ++e;
      }
      if (e > 1023) {
        bits |= uint64_t{0x7ff} << 52;
      } else {
        bits |= (static_cast<uint64_t>(e + 1023) << 52) | (q & ((uint64_t{1} << 52) - 1));
      }
      break;
    }
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

SoftExtended SoftExtended::round_general(uint8_t negative, int32_t e, uint64_t hi, uint64_t lo) {
  SoftExtended r;
  r.neg_ = negative;
  if (e > exp_max) {
    r.kind_ = Kind::infinity;
    r.sig_ = top_bit;
    return r;
  }
  if (e >= exp_min) {
    if (round_up(hi, lo) && ++hi == 0) {
      hi = top_bit;
      if (++e > exp_max) {
        r.kind_ = Kind::infinity;
        r.sig_ = top_bit;
        return r;
      }
    }
    r.sig_ = hi;
    r.exp_ = e;
    r.kind_ = Kind::finite;
    return r;
  }
  // Below the normal range: rounded on the grid of 2^(exp_min - 63).
  shift_right_sticky(hi, lo, exp_min - e);
  hi += round_up(hi, lo) ? 1 : 0;
  if (hi == 0) return r;  // underflow to a signed zero
  const int shift = std::countl_zero(hi);
  r.sig_ = hi << shift;
  r.exp_ = exp_min - shift;
  r.kind_ = Kind::finite;
  return r;
}

SoftExtended SoftExtended::add_special(const SoftExtended& a, const SoftExtended& b, uint8_t b_negative) {
  if (a.kind_ == Kind::nan || b.kind_ == Kind::nan) return pick_nan(a, b);
  SoftExtended y = b;
  y.neg_ = b_negative;
  if (a.kind_ == Kind::infinity) {
    if (y.kind_ == Kind::infinity && y.neg_ != a.neg_) return default_nan();
    return a;
  }
  if (y.kind_ == Kind::infinity) return y;
  if (a.kind_ == Kind::zero && y.kind_ == Kind::zero) {
    y.neg_ = a.neg_ & y.neg_;  // unlike signs give +0
    return y;
  }
  if (a.kind_ == Kind::zero) return y;
  return a;  // y is zero
}

SoftExtended SoftExtended::multiply_special(const SoftExtended& a, const SoftExtended& b) {
  if (a.kind_ == Kind::nan || b.kind_ == Kind::nan) return pick_nan(a, b);
  SoftExtended r;
  r.neg_ = a.neg_ ^ b.neg_;
  if (a.kind_ == Kind::infinity || b.kind_ == Kind::infinity) {
    if (a.kind_ == Kind::zero || b.kind_ == Kind::zero) return default_nan();
    r.kind_ = Kind::infinity;
    r.sig_ = top_bit;
    return r;
  }
  return r;  // a zero factor: a signed zero
}

SoftExtended SoftExtended::divide(const SoftExtended& a, const SoftExtended& b) {
  const uint8_t negative = a.neg_ ^ b.neg_;
  if (a.kind_ == Kind::finite && b.kind_ == Kind::finite) {
    // The 128-bit quotient of the significands, normalised, and whether a
    // remainder is left.
    uint64_t r1, r2;
    int32_t e;
    uint64_t q1;
    if (a.sig_ < b.sig_) {
      q1 = divide_128(a.sig_, 0, b.sig_, r1);
      e = a.exp_ - b.exp_ - 1;
    } else {
      q1 = divide_128(a.sig_ >> 1, a.sig_ << 63, b.sig_, r1);
      e = a.exp_ - b.exp_;
    }
    const uint64_t q2 = divide_128(r1, 0, b.sig_, r2);
    return round_result(negative, e, q1, q2 | (r2 != 0 ? 1 : 0));
  }
  if (a.kind_ == Kind::nan || b.kind_ == Kind::nan) return pick_nan(a, b);
  SoftExtended r;
  r.neg_ = negative;
  const bool a_inf = a.kind_ == Kind::infinity, b_inf = b.kind_ == Kind::infinity;
  const bool a_zero = a.kind_ == Kind::zero, b_zero = b.kind_ == Kind::zero;
  if ((a_inf && b_inf) || (a_zero && b_zero)) return default_nan();
  if (a_inf || b_zero) {
    r.kind_ = Kind::infinity;
    r.sig_ = top_bit;
  }
  return r;  // otherwise a zero numerator or an infinite denominator: a signed zero
}

SoftExtended::Order SoftExtended::compare(const SoftExtended& a, const SoftExtended& b) {
  if (a.kind_ == Kind::nan || b.kind_ == Kind::nan) return Order::unordered;
  if (a.kind_ == Kind::zero && b.kind_ == Kind::zero) return Order::equal;
  if (a.neg_ != b.neg_) {
    // Different signs and not both zero: the negative side is smaller.
    return a.neg_ ? Order::less : Order::greater;
  }
  // Same sign: order the magnitudes (zero < finite < infinity).
  auto rank = [](const SoftExtended& v) { return v.kind_ == Kind::zero ? 0 : (v.kind_ == Kind::finite ? 1 : 2); };
  Order magnitude = Order::equal;
  if (rank(a) != rank(b)) {
    magnitude = rank(a) < rank(b) ? Order::less : Order::greater;
  } else if (a.kind_ == Kind::finite) {
    if (a.exp_ != b.exp_) {
      magnitude = a.exp_ < b.exp_ ? Order::less : Order::greater;
    } else if (a.sig_ != b.sig_) {
      magnitude = a.sig_ < b.sig_ ? Order::less : Order::greater;
    }
  }
  if (magnitude == Order::equal || !a.neg_) return magnitude;
  return magnitude == Order::less ? Order::greater : Order::less;
}

void SoftExtended::to_x87(uint64_t& significand, uint16_t& sign_exponent) const {
  const uint16_t sign = static_cast<uint16_t>(neg_ << 15);
  switch (kind_) {
    case Kind::zero:
      significand = 0;
      sign_exponent = sign;
      return;
    case Kind::infinity:
      significand = top_bit;
      sign_exponent = static_cast<uint16_t>(sign | 0x7fff);
      return;
    case Kind::nan:
      significand = sig_;
      sign_exponent = static_cast<uint16_t>(sign | 0x7fff);
      return;
    case Kind::finite:
      if (exp_ >= exp_min) {
        significand = sig_;
        sign_exponent = static_cast<uint16_t>(sign | (exp_ + 16383));
      } else {
        significand = sig_ >> (exp_min - exp_);  // a subnormal: exactly on its grid
        sign_exponent = sign;
      }
      return;
  }
}

SoftExtended SoftExtended::from_x87(uint64_t significand, uint16_t sign_exponent) {
  SoftExtended r;
  r.neg_ = static_cast<uint8_t>(sign_exponent >> 15);
  const int32_t biased = sign_exponent & 0x7fff;
  if (biased == 0x7fff) {
    r.sig_ = significand;
    r.kind_ = (significand << 1) == 0 ? Kind::infinity : Kind::nan;
    return r;
  }
  if (significand == 0) return r;
  // Biased exponent 0 holds subnormals, scaled as exponent 1.
  const int32_t e = biased == 0 ? exp_min : biased - 16383;
  const int shift = std::countl_zero(significand);
  r.sig_ = significand << shift;
  r.exp_ = e - shift;
  r.kind_ = Kind::finite;
  return r;
}

}  // namespace rux
