// Residual reconstruction: every kernel adds its dequantised, inverse
// transformed residual to the prediction with the documented rounding and
// clipping, the entry points place blocks in the right plane and pick the
// right path, the encoder's forward rules round-trip through them, and huge
// levels from damaged streams give defined, reproducible pixels.
#include "core/transform/reconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <iterator>
#include <vector>

#include "core/numeric/extended.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "tests/support/reference/reconstruct_reference.h"

namespace rux {
namespace {

constexpr int kLuma = 32, kChroma = 16;
constexpr uint8_t kSentinel = 0xA5;

class Reconstruct : public ::testing::Test {
 protected:
  void SetUp() override {
    slots = std::make_unique<PredictionSlots>();
    y.assign(kLuma * kLuma, kSentinel);
    cr.assign(kChroma * kChroma, kSentinel);
    cb.assign(kChroma * kChroma, kSentinel);
    state.luma_width = state.luma_height = kLuma;
    state.chroma_width = state.chroma_height = kChroma;
    state.plane_y = y.data();
    state.plane_cr = cr.data();
    state.plane_cb = cb.data();
    set_weighted_quantiser(state, 60);
  }
  // Every sample of a w x w block at (x, y) in `plane` of width `stride`.
  static std::vector<int> block(const std::vector<uint8_t>& plane, int stride, int x, int y, int w) {
    std::vector<int> out;
    for (int r = 0; r < w; ++r)
      for (int c = 0; c < w; ++c) out.push_back(plane[(y + r) * stride + x + c]);
    return out;
  }
  static int outside(const std::vector<uint8_t>& plane, int stride, int x, int y, int w) {
    int n = 0;
    for (int r = 0; r < stride; ++r)
      for (int c = 0; c < stride; ++c) {
        const bool in = r >= y && r < y + w && c >= x && c < x + w;
        n += !in && plane[r * stride + c] != kSentinel;
      }
    return n;
  }
  static void fill_pattern(int32_t* pred, int n, int seed) {
    for (int i = 0; i < n; ++i) pred[i] = (i * 29 + seed * 7) % 256;
  }

  CodecState state;
  std::unique_ptr<PredictionSlots> slots;
  std::vector<uint8_t> y, cr, cb;
};

// One kind of block reconstruction, through the decoder entry points.
enum class Kind { b16, b8_flat, b8_weighted, b8_float, b8_float_weighted, b4, chroma };

struct KindCase {
  Kind kind;
  int size;
};

class ReconstructKinds : public Reconstruct, public ::testing::WithParamInterface<KindCase> {
 protected:
  // Reconstructs levels (cr levels for chroma; cb gets `cb_levels`) at
  // (x, y) with slot 1 (Cb: slot 2) and returns the block.
  std::vector<int> run(const int32_t* levels, int x, int yy, const int32_t* cb_levels = nullptr) {
    const Kind k = GetParam().kind;
    state.optimised = (k == Kind::b8_float || k == Kind::b8_float_weighted);
    switch (k) {
      case Kind::b16: reconstruct_luma_16x16(state, *slots, levels, x, yy, 1); break;
      case Kind::b8_flat:
      case Kind::b8_float: reconstruct_luma_8x8(state, *slots, levels, x, yy, 1, 0); break;
      case Kind::b8_weighted:
      case Kind::b8_float_weighted: reconstruct_luma_8x8(state, *slots, levels, x, yy, 1, 1); break;
      case Kind::b4: reconstruct_luma_4x4(state, *slots, levels, x, yy, 1); break;
      case Kind::chroma: {
        static const int32_t zero[64] = {};
        reconstruct_chroma_8x8(state, *slots, levels, cb_levels ? cb_levels : zero, x, yy, 1, 2);
        return block(cr, kChroma, x, yy, 8);
      }
    }
    return block(y, kLuma, x, yy, GetParam().size);
  }
  const int32_t* pred() const {
    switch (GetParam().kind) {
      case Kind::b16: return slots->pred_luma_16x16[1];
      case Kind::b4: return slots->pred_luma_4x4[1];
      case Kind::chroma: return slots->pred_cr_8x8[1];
      default: return slots->pred_luma_8x8[1];
    }
  }
  int32_t* mutable_pred() { return const_cast<int32_t*>(pred()); }
  void fill_slots(int seed) {
    fill_pattern(slots->pred_luma_16x16[1], 256, seed);
    fill_pattern(slots->pred_luma_8x8[1], 64, seed);
    fill_pattern(slots->pred_luma_4x4[1], 16, seed);
    fill_pattern(slots->pred_cr_8x8[1], 64, seed);
    fill_pattern(slots->pred_cb_8x8[2], 64, seed + 1);
  }
};

TEST_P(ReconstructKinds, ZeroLevelsGiveThePredictionInPlace) {
  fill_slots(3);
  state.luma_qindex = 57;
  state.chroma_qindex = 44;
  const int n = GetParam().size;
  const int32_t levels[256] = {};
  const int x = GetParam().kind == Kind::chroma ? 8 : 16 - n % 16, yy = GetParam().kind == Kind::chroma ? 0 : 16;
  const std::vector<int> out = run(levels, x, yy);
  for (int i = 0; i < n * n; ++i) EXPECT_EQ(out[i], pred()[i]) << i;
  if (GetParam().kind == Kind::chroma) {
    EXPECT_EQ(outside(cr, kChroma, x, yy, 8), 0);
    EXPECT_EQ(outside(cb, kChroma, x, yy, 8), 0);
    const std::vector<int> b = block(cb, kChroma, x, yy, 8);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], slots->pred_cb_8x8[2][i]) << i;
  } else {
    EXPECT_EQ(outside(y, kLuma, x, yy, n), 0);
  }
}

// Random levels of any size: defined behaviour (the suite also runs under
// the sanitizers), the same pixels every time, nothing outside the block.
TEST_P(ReconstructKinds, HugeLevelsAreDefinedAndRepeatable) {
  const int n = GetParam().size;
  uint32_t s = 987654321u;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 20; ++trial) {
    int32_t levels[256], levels_cb[64];
    for (auto& l : levels) l = static_cast<int32_t>(next());
    for (auto& l : levels_cb) l = static_cast<int32_t>(next());
    if (trial == 0) std::fill(levels, levels + 256, INT32_MIN);
    if (trial == 1) std::fill(levels, levels + 256, INT32_MAX);
    for (int i = 0; i < n * n; ++i) mutable_pred()[i] = static_cast<int32_t>(next() % 256);
    slots->pred_cb_8x8[2][0] = static_cast<int32_t>(next());  // even damaged predictions stay defined
    state.luma_qindex = static_cast<int32_t>(next() % 101);
    state.chroma_qindex = static_cast<int32_t>(next() % 81);
    set_weighted_quantiser(state, static_cast<int32_t>(next() % 101));
    const std::vector<int32_t> before(levels, levels + 256);
    const std::vector<int> a = run(levels, 0, 0, levels_cb);
    const std::vector<int> b = run(levels, 0, 0, levels_cb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::vector<int32_t>(levels, levels + 256), before) << "levels must not change";
  }
  EXPECT_EQ(outside(y, kLuma, 0, 0, GetParam().kind == Kind::chroma ? 0 : n), 0);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ReconstructKinds,
                         ::testing::Values(KindCase{Kind::b16, 16}, KindCase{Kind::b8_flat, 8},
                                           KindCase{Kind::b8_weighted, 8}, KindCase{Kind::b8_float, 8},
                                           KindCase{Kind::b8_float_weighted, 8}, KindCase{Kind::b4, 4},
                                           KindCase{Kind::chroma, 8}));

// A DC level on a flat prediction: every sample moves by the same amount.
struct DcCase {
  const char* name;
  int size;
  int32_t q;
  int32_t level;
  int32_t pred;
  int optimised;
  int weighted;
  int expect;
};

TEST_F(Reconstruct, DcLevelsShiftEverySample) {
  const DcCase cases[] = {
      {"4x4 L1 q0: (10 + 32) >> 6", 4, 0, 1, 100, 0, 0, 100},
      {"4x4 L7 q0: (70 + 32) >> 6", 4, 0, 7, 100, 0, 0, 101},
      {"8x8 L1 q96: 5120 / 256", 8, 96, 1, 100, 0, 0, 120},
      {"8x8 L4 q96 integer: 20480 / 256", 8, 96, 4, 100, 0, 0, 180},
      {"8x8 L4 q96 float: 4 * 161.28 / 8 + 0.5", 8, 96, 4, 100, 1, 0, 181},
      {"8x8 L-2 q40 float: -2 * 6.4 / 8 + 0.5", 8, 40, -2, 100, 1, 0, 98},
      {"8x8 weighted L3 integer: 3 * 288 / 256", 8, 0, 3, 100, 0, 1, 103},
      {"8x8 weighted L3 float: 3 * 9 / 8 + 0.5", 8, 0, 3, 100, 1, 1, 103},
      {"16x16 L1 q96: (16 * 41288 + 32768) >> 16", 16, 96, 1, 100, 0, 0, 110},
      {"16x16 L-1 q96: rounded away from zero", 16, 96, -1, 100, 0, 0, 90},
      {"16x16 L1 q0: (16 * 161 + 32768) >> 16", 16, 0, 1, 100, 0, 0, 100},
      {"clip high: 250 + 20", 8, 96, 1, 250, 0, 0, 255},
      {"clip low: 10 - 20", 8, 96, -1, 10, 0, 0, 0},
      {"clip high float", 8, 96, 1, 250, 1, 0, 255},
      {"clip low float", 8, 96, -1, 10, 1, 0, 0},
      {"clip high 16x16", 16, 96, 1, 250, 0, 0, 255},
      {"clip low 4x4: 5 - 10", 4, 72, -1, 5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t levels[256] = {c.level};
    std::fill(&slots->pred_luma_16x16[0][0], &slots->pred_luma_16x16[0][0] + 9 * 256, c.pred);
    std::fill(&slots->pred_luma_8x8[0][0], &slots->pred_luma_8x8[0][0] + 10 * 64, c.pred);
    std::fill(&slots->pred_luma_4x4[0][0], &slots->pred_luma_4x4[0][0] + 10 * 16, c.pred);
    state.luma_qindex = c.q;
    state.optimised = c.optimised;
    if (c.size == 16) reconstruct_luma_16x16(state, *slots, levels, 0, 0, 4);
    if (c.size == 8) reconstruct_luma_8x8(state, *slots, levels, 0, 0, 9, c.weighted);
    if (c.size == 4) reconstruct_luma_4x4(state, *slots, levels, 0, 0, 9);
    for (int v : block(y, kLuma, 0, 0, c.size)) ASSERT_EQ(v, c.expect) << c.name;
  }
}

// The inverse DCT of a DC of -4 is -0.5 - 2^-53 per sample; pred + d + 0.5
// is then just below 100, which only extended precision can hold: the
// sample is 99. (Formed in double, or truncated after rounding to double,
// it would be 100.)
TEST_F(Reconstruct, FloatPathTruncatesInExtendedPrecision) {
  set_weighted_quantiser(state, 0);  // DC step 1
  ASSERT_EQ(state.weighted_step_8x8[0], 1);
  int32_t pred[64];
  std::fill(pred, pred + 64, 100);
  uint8_t out[64];
  const int32_t minus4[64] = {-4}, plus4[64] = {4};
  reconstruct_block_8x8_float(state, pred, minus4, 0, 1, out, 8);
  for (uint8_t v : out) ASSERT_EQ(v, 99);
  reconstruct_block_8x8_float(state, pred, plus4, 0, 1, out, 8);
  for (uint8_t v : out) ASSERT_EQ(v, 101);
}

// The floating-point samples against the rule written out, on residuals that
// put prediction + residual + 0.5 on an integer, a unit in the last place or
// a little more beside one, or anywhere, including out of range.
TEST(FloatSamples, FollowTheExtendedPrecisionRule) {
  auto rule = [](int32_t pred, double r) {
    const Extended v = Extended(pred) + Extended(r) + Extended(0.5);
    if (v < 0) return 0;
    if (v > 255) return 255;
    int32_t t = static_cast<int32_t>(static_cast<double>(v));
    if (Extended(t) > v) --t;
    return int(t);
  };
  std::mt19937_64 rng(5);
  const int32_t preds[] = {-3, 0, 17, 100, 254, 255, 300, INT32_MIN, INT32_MAX};
  for (int trial = 0; trial < 2000; ++trial) {
    int32_t pred[64];
    double residual[64];
    for (int i = 0; i < 64; ++i) {
      pred[i] = preds[rng() % std::size(preds)];
      const double target = double(int(rng() % 300) - 20);  // where pred + r + 0.5 should land
      double r = (target - double(pred[i])) - 0.5;
      switch (rng() % 6) {
        case 0: break;
        case 1: r = std::nextafter(r, 1e300); break;
        case 2: r = std::nextafter(r, -1e300); break;
        case 3: r += (rng() % 2 ? 1 : -1) * std::ldexp(1.0, -int(rng() % 60)); break;
        case 4: r = std::ldexp(double(int64_t(rng())), -int(rng() % 80)); break;
        default: r += double(int(rng() % 1000)) / 1000; break;
      }
      residual[i] = r;
    }
    uint8_t out[64];
    add_residual_8x8_float(pred, residual, out, 8);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(out[i], rule(pred[i], residual[i])) << "pred " << pred[i] << " residual " << residual[i];
  }
}

// The 16x16 kernel divides by 256 with rounding half away from zero before
// the factor. C[0][1] = +-2 gives +-128 * T[1][j] in column j; column 1
// (T = 87) is +-11136 = +-43.5 * 256, which must become +-44 (flooring or
// truncating would give -44 or -43 on one side).
TEST_F(Reconstruct, Block16x16RoundsHalfAwayFromZero) {
  int32_t pred[256];
  std::fill(pred, pred + 256, 100);
  uint8_t out[256];
  for (int32_t level : {2, -2}) {
    int32_t levels[256] = {0, level};
    reconstruct_block_16x16(pred, levels, 96, out, 16);
    // +-44 * 41288 = +-1816672; (6553600 +- 1816672 + 32768) >> 16
    for (int r = 0; r < 16; ++r) ASSERT_EQ(out[16 * r + 1], level > 0 ? 128 : 72) << level;
  }
}

TEST_F(Reconstruct, ChromaUsesChromaIndexAndBothPlanes) {
  state.luma_qindex = 0;
  state.chroma_qindex = 72;  // o 6, p 0: (20 << 6 + 128) >> 8 = 5 per level
  std::fill(slots->pred_cr_8x8[4], slots->pred_cr_8x8[4] + 64, 60);
  std::fill(slots->pred_cb_8x8[7], slots->pred_cb_8x8[7] + 64, 200);
  const int32_t lcr[64] = {1}, lcb[64] = {-2};
  reconstruct_chroma_8x8(state, *slots, lcr, lcb, 8, 8, 4, 7);
  for (int v : block(cr, kChroma, 8, 8, 8)) ASSERT_EQ(v, 65);
  for (int v : block(cb, kChroma, 8, 8, 8)) ASSERT_EQ(v, 190);
  EXPECT_EQ(outside(cr, kChroma, 8, 8, 8), 0);
  EXPECT_EQ(outside(cb, kChroma, 8, 8, 8), 0);
  EXPECT_EQ(outside(y, kLuma, 0, 0, 0), 0);
  state.optimised = 1;  // chroma never takes the floating-point path
  reconstruct_chroma_8x8(state, *slots, lcr, lcb, 0, 0, 4, 7);
  for (int v : block(cr, kChroma, 0, 0, 8)) ASSERT_EQ(v, 65);
}

// Huge levels wrap exactly at 32 bits: 4096 * 2^20 is 0 mod 2^32, and
// 20 * 2^30 (flat 8x8, q 0) also vanishes.
TEST_F(Reconstruct, WrappedProductsVanish) {
  int32_t pred[256];
  fill_pattern(pred, 256, 5);
  uint8_t out[256];
  int32_t l16[256] = {1 << 20};
  reconstruct_block_16x16(pred, l16, 50, out, 16);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], pred[i]);
  // 4096 * 2^19 wraps to INT32_MIN; 128 - INT32_MIN wraps too, so the
  // rounded value is +2^23 (not -2^23): times 41288 it wraps negative.
  int32_t flat[256];
  std::fill(flat, flat + 256, 100);
  int32_t lmin[256] = {1 << 19};
  reconstruct_block_16x16(flat, lmin, 96, out, 16);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 0);
  int32_t l8[64] = {1 << 30};
  reconstruct_block_8x8_int(state, pred, l8, 0, 0, out, 8);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], pred[i]);
}

// Encoder side: residual -> forward transform -> forward quantiser -> the
// reconstruction kernel gives back the source, closely at a fine quantiser.
struct RoundTripCase {
  const char* name;
  int32_t q;
  int max_error;
};

class RoundTrip : public Reconstruct, public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  void SetUp() override {
    Reconstruct::SetUp();
    uint32_t s = 2024;
    for (int i = 0; i < 256; ++i) {
      s = s * 1664525u + 1013904223u;
      src[i] = 30 + static_cast<int32_t>((s >> 16) % 196);  // 30..225
      pred[i] = 128 + (i % 16) - (i / 16);
    }
    set_weighted_quantiser(state, GetParam().q);
  }
  int max_error(const uint8_t* out, int n) const {
    int e = 0;
    for (int i = 0; i < n * n; ++i) e = std::max(e, std::abs(out[i] - src[i]));
    return e;
  }
  int32_t src[256], pred[256];
};

TEST_P(RoundTrip, EveryPathReconstructsTheSource) {
  const int32_t q = GetParam().q;
  uint8_t out[256];
  {
    int32_t c[16], l[16];
    for (int i = 0; i < 16; ++i) c[i] = src[i] - pred[i];
    forward_transform_4x4(c);
    for (int i = 0; i < 16; ++i) l[i] = quantise_4x4(c[i], i, q);
    reconstruct_block_4x4(pred, l, q, out, 4);
    EXPECT_LE(max_error(out, 4), GetParam().max_error) << "4x4";
  }
  for (int weighted = 0; weighted < 2; ++weighted) {
    int32_t c[64], l[64];
    for (int i = 0; i < 64; ++i) c[i] = src[i] - pred[i];
    forward_transform_8x8(c);
    for (int i = 0; i < 64; ++i) l[i] = weighted ? quantise_weighted_8x8(state, c[i], i) : quantise_flat_8x8(c[i], i, q);
    reconstruct_block_8x8_int(state, pred, l, q, weighted, out, 8);
    EXPECT_LE(max_error(out, 8), GetParam().max_error) << "8x8 integer, weighted " << weighted;

    double d[64];
    for (int i = 0; i < 64; ++i) d[i] = src[i] - pred[i];
    forward_dct_8x8(d);
    for (int i = 0; i < 64; ++i)
      l[i] = weighted ? quantise_float_weighted(d[i], state.weighted_step_8x8[i]) : quantise_float(d[i], flat_step(q));
    reconstruct_block_8x8_float(state, pred, l, q, weighted, out, 8);
    EXPECT_LE(max_error(out, 8), GetParam().max_error) << "8x8 float, weighted " << weighted;
  }
  {
    double d[256];
    int32_t l[256];
    for (int i = 0; i < 256; ++i) d[i] = src[i] - pred[i];
    forward_dct_16x16(d);
    for (int i = 0; i < 256; ++i) l[i] = quantise_float(d[i], flat_step(q));
    reconstruct_block_16x16(pred, l, q, out, 16);
    EXPECT_LE(max_error(out, 16), GetParam().max_error) << "16x16";
  }
}

// At index 0 (steps of about 0.6) the error stays within a grey level or two;
// at a coarse index it stays within the step.
INSTANTIATE_TEST_SUITE_P(Indices, RoundTrip,
                         ::testing::Values(RoundTripCase{"fine", 0, 2}, RoundTripCase{"mid", 30, 8}));

// The vectorised kernels against their plain forms (tests/support/reference),
// on random inputs of every size and on inputs built for their edges: for
// the 16x16 kernel wrapping products and the rounding of negative values,
// for the floating-point kernel sums within a few units in the last place
// of an integer, where the double-precision form must give way to the
// long-double one.
namespace kernels {

std::string first_difference(const uint8_t* expected, const uint8_t* got, int n, int stride) {
  for (int i = 0; i < n * n; ++i) {
    const int at = (i / n) * stride + i % n;
    if (expected[at] != got[at])
      return "first difference at row " + std::to_string(i / n) + " column " + std::to_string(i % n) + ": plain " +
             std::to_string(expected[at]) + ", fast " + std::to_string(got[at]);
  }
  return "";
}

TEST(ReconstructKernels, Residual16x16MatchesThePlainForm) {
  std::mt19937 rng(16);
  for (int trial = 0; trial < 2000; ++trial) {
    int32_t pred[256], t[256];
    const int kind = trial % 4;
    for (int i = 0; i < 256; ++i) {
      pred[i] = int32_t(rng() % 256);
      const uint32_t r = rng();
      t[i] = kind == 0   ? int32_t(r % 20001) - 10000
             : kind == 1 ? int32_t(r)                                  // anything, wrapping
             : kind == 2 ? int32_t(r % 512) - 256 + (r & 1 ? 128 : -128)  // ties of the rounding
                         : (r % 3 == 0 ? INT32_MIN : INT32_MAX - int32_t(r % 300));
    }
    const int32_t q = int32_t(rng() % 101);
    uint8_t expected[16 * 20], got[16 * 20];
    std::fill(std::begin(expected), std::end(expected), kSentinel);
    std::fill(std::begin(got), std::end(got), kSentinel);
    reference::add_residual_16x16(pred, t, dequant_factor_16x16(q), expected, 20);
    add_residual_16x16(pred, t, q, got, 20);
    ASSERT_EQ(first_difference(expected, got, 16, 20), "") << "trial " << trial << " q " << q;
    ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(got))) << "outside the block";
  }
}

TEST(ReconstructKernels, Residual8x8FloatMatchesThePlainFormAtEveryEdge) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 4000; ++trial) {
    int32_t pred[64];
    double r[64];
    const int kind = trial % 5;
    for (int i = 0; i < 64; ++i) {
      pred[i] = int32_t(rng() % 256);
      const double u = double(rng()) / 4294967296.0;
      const int k = int(rng() % 300) - 20;  // target integers below, inside and above 0 .. 255
      switch (kind) {
        case 0: r[i] = (u - 0.5) * 600.0; break;
        // pred + r + 0.5 within a few units in the last place of k, both sides.
        case 1: r[i] = double(k) - pred[i] - 0.5; for (int s = int(rng() % 5); s > 0; --s) r[i] = std::nextafter(r[i], 1e9); break;
        case 2: r[i] = double(k) - pred[i] - 0.5; for (int s = int(rng() % 5); s > 0; --s) r[i] = std::nextafter(r[i], -1e9); break;
        // Tiny residuals around the half: the prediction itself, or one below.
        case 3: r[i] = (u - 0.5) * 1e-12 - (rng() % 2 ? 0.5 : 0.0); break;
        default: r[i] = (u - 0.5) * 1e12; break;  // damaged streams
      }
    }
    uint8_t expected[8 * 11], got[8 * 11];
    std::fill(std::begin(expected), std::end(expected), kSentinel);
    std::fill(std::begin(got), std::end(got), kSentinel);
    reference::add_residual_8x8_float(pred, r, expected, 11);
    add_residual_8x8_float(pred, r, got, 11);
    ASSERT_EQ(first_difference(expected, got, 8, 11), "") << "trial " << trial << " kind " << kind;
    ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(got))) << "outside the block";
  }
}

// The approximate floating-point 8x8 path of the level refinement
// (level_refinement.cpp): the accepted coefficients' rows pass by the rule,
// their columns pass in double plus pred + 0.5, and a candidate that
// changes the coefficient at p as a rank-one change of that, decided with
// the error bound 2^-25 that holds while the coefficients' magnitudes sum
// below 2^20.
// Wherever the kernels decide, they must give the rule's samples. The edges:
// residuals a tiny distance from a half (samples next to a step of the
// rounding, on both sides, at distances around the margin), and huge
// coefficients whose change cancels them, which sits at the limit of the
// bound.
TEST(ReconstructKernels, ApproximateResidual8x8FloatDecidesAsTheRule) {
  std::mt19937 rng(26);
  const double error = 0x1p-25;
  int decided[4] = {}, near_decided = 0;
  for (int trial = 0; trial < 8000; ++trial) {
    int32_t pred[64];
    double coef[64] = {};
    for (int i = 0; i < 64; ++i) pred[i] = int32_t(rng() % 256);
    const int kind = trial % 4;
    int p = int(rng() % 64);
    double now = 0.0;
    if (kind == 0) {
      // Sparse dequantised levels, as the refinement sees them.
      const int32_t q = int32_t(rng() % 60);
      for (int i = 0; i < 64; ++i)
        if (rng() % 3 == 0) coef[i] = dequant_float_8x8(int32_t(rng() % 21) - 10, q);
      now = dequant_float_8x8(int32_t(rng() % 21) - 10, q);
    } else if (kind == 1) {
      // DC only, the residual k + 0.5 + delta, delta = +-2^-e for e from 18
      // to 50: the samples sit next to a step.
      p = 0;
      const int e = 18 + int(rng() % 33);
      const double delta = (rng() % 2 ? 1.0 : -1.0) * std::ldexp(1.0, -e);
      const int k = int(rng() % 200) - 100;
      coef[0] = dequant_float_8x8(int32_t(rng() % 9) - 4, 30);
      now = 8.0 * (double(k) + 0.5 + delta);
    } else if (kind == 3) {
      // Both: a huge DC changed to one that puts the residual next to a
      // step, at distances about the size of the cancellation's error.
      p = 0;
      const double delta = (rng() % 2 ? 1.0 : -1.0) * std::ldexp(1.0, -(24 + int(rng() % 17)));
      coef[0] = (rng() % 2 ? 1.0 : -1.0) * (0x1p19 + double(rng() % 100000) / 3.0);
      now = 8.0 * (double(int(rng() % 200) - 100) + 0.5 + delta);
    } else {
      // Coefficients that sum to just below 2^20, the one at p the largest,
      // changed to a small one: the residual is what is left of their
      // cancellation.
      double left = 0x1p20 - 1.0;
      coef[p] = (rng() % 2 ? 1.0 : -1.0) * (left * 0.75 + double(rng() % 1000) / 7.0);
      left -= std::fabs(coef[p]);
      for (int i = 0; i < 64 && left > 100.0; ++i) {
        if (i == p) continue;
        coef[i] = (double(rng() % 2001) - 1000.0) / 3.0;
        left -= std::fabs(coef[i]);
      }
      now = (double(rng() % 2001) - 1000.0) / 8.0;
      if (left < std::fabs(now)) now = 0.0;
    }
    double magnitude = std::fabs(now);
    for (int i = 0; i < 64; ++i) magnitude += std::fabs(coef[i]);
    ASSERT_LT(magnitude, 0x1p20) << "trial " << trial;

    double rows[64], base[64];
    inverse_dct_8x8_rows(coef, rows, 0, 8);
    approximate_inverse_dct_8x8_columns(rows, base);
    for (int i = 0; i < 64; ++i) base[i] = base[i] + (double(pred[i]) + 0.5);
    // The accepted levels themselves.
    {
      double r[64];
      std::copy(coef, coef + 64, r);
      inverse_dct_8x8(r);
      uint8_t expected[64], got[64];
      reference::add_residual_8x8_float(pred, r, expected, 8);
      const double unchanged[8] = {};
      if (rank_one_samples_8x8_float(base, dct_basis_8[0], unchanged, error, got, 8)) {
        ASSERT_EQ(first_difference(expected, got, 8, 8), "") << "trial " << trial << " kind " << kind << " accepted";
      }
    }
    double candidate[64];
    std::copy(coef, coef + 64, candidate);
    candidate[p] = now;
    inverse_dct_8x8(candidate);
    double row[8];
    for (int j = 0; j < 8; ++j) row[j] = (now - coef[p]) * dct_basis_8[p % 8][j];
    uint8_t expected[8 * 11], got[8 * 11];
    std::fill(std::begin(expected), std::end(expected), kSentinel);
    std::fill(std::begin(got), std::end(got), kSentinel);
    reference::add_residual_8x8_float(pred, candidate, expected, 11);
    if (rank_one_samples_8x8_float(base, dct_basis_8[p / 8], row, error, got, 11)) {
      ++decided[kind];
      if (kind % 2 == 1 && std::fabs(now / 8.0 - std::round(now / 8.0 - 0.5) - 0.5) < 0x1p-20) ++near_decided;
      ASSERT_EQ(first_difference(expected, got, 8, 11), "") << "trial " << trial << " kind " << kind << " p " << p;
      ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(got))) << "outside the block";
    } else {
      ASSERT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(expected) + 0, [](uint8_t g, uint8_t) {
        return g == kSentinel;
      })) << "a refused block is left untouched";
    }
  }
  // Nearly every block is decided, those a little further than the margin
  // from a step among them (of the steps, those within about 2^-26 are
  // not).
  EXPECT_GT(decided[0], 1950);
  EXPECT_GT(decided[2], 1950);
  EXPECT_GT(near_decided, 300);
  EXPECT_LT(decided[1], 1000);
  EXPECT_GT(decided[3], 150);
}

// The bound above takes every basis value as at most 1.
TEST(ReconstructKernels, DctBasisValuesAreAtMostOne) {
  for (const auto& row : dct_basis_8)
    for (double v : row) EXPECT_LE(std::fabs(v), 1.0);
}

}  // namespace kernels
}  // namespace
}  // namespace rux
