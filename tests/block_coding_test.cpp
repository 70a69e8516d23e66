// Rate-distortion block coding: the run-level bit estimates, the multipliers,
// the block coders' reconstruction against the decoder's, and level
// refinement (never raises the cost, leaves coder and models untouched,
// keeps its positions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "core/encode/bit_estimates.h"
#include "core/encode/block_coding.h"
#include "core/encode/block_trial.h"
#include "core/encode/level_refinement.h"
#include "core/entropy/coef_coding.h"
#include "core/state/stream_header.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"
#include "tests/support/reference/bit_estimates_reference.h"
#include "tests/support/reference/block_trial_reference.h"

namespace rux {
namespace {

// A block given by (scan position, level) pairs along a scan.
template <int N>
void place(int32_t* levels, const uint8_t* scan, std::initializer_list<std::pair<int, int32_t>> at) {
  std::fill(levels, levels + N, 0);
  for (auto [pos, v] : at) levels[scan[pos]] = v;
}

TEST(RunLevelBits, FourByFour) {
  const struct {
    const char* what;
    int mode;
    std::initializer_list<std::pair<int, int32_t>> at;
    int32_t bits;
  } cases[] = {
      {"all zero", 2, {}, 1},
      {"level 1 at scan 0", 2, {{0, 1}}, 3 + 1},
      {"level -1 at scan 0", 5, {{0, -1}}, 3 + 1},
      {"level 5 at scan 0: escape 16", 2, {{0, 5}}, 11 + 1},
      {"level 2 after a run of 3: escape 19", 0, {{3, 2}}, 11 + 1},
      {"level 1 after a run of 3", 0, {{3, 1}}, 7 + 1},
      {"last position, no trailing zeros: escape 31", 1, {{15, 1}}, 11},
      {"two levels", 4, {{0, 4}, {2, 2}}, 9 + 9 + 1},
      {"run of 10: escape 26", 3, {{10, 1}}, 11 + 1},
  };
  for (const auto& c : cases) {
    int32_t levels[16];
    place<16>(levels, mode_scan_4x4[c.mode], c.at);
    EXPECT_EQ(c.bits, runlevel_bits_4x4(c.mode, levels)) << c.what;
  }
  EXPECT_EQ(11, runlevel_pair_bits(3, 2));
  EXPECT_EQ(2 * 7 + 1, runlevel_pair_bits(0, 8));  // 0 + 16 x 4 = 64: 7 digits
}

TEST(RunLevelBits, FourByFourFollowsTheModeScan) {
  int32_t levels[16] = {};
  levels[4] = 1;  // raster (1, 0): scan position 3 for mode 0, 1 for mode 1
  EXPECT_EQ(7 + 1, runlevel_bits_4x4(0, levels));
  EXPECT_EQ(5 + 1, runlevel_bits_4x4(1, levels));
}

TEST(RunLevelBits, EightByEightInSegments) {
  const struct {
    const char* what;
    std::initializer_list<std::pair<int, int32_t>> at;
    int32_t bits;
  } cases[] = {
      {"all zero", {}, 1},
      {"level 1 at zigzag 0", {{0, 1}}, 4 + 1 + 1 + 1},
      {"level 1 opening segment 1", {{16, 1}}, 1 + 4 + 1 + 1},
      {"the run restarts per segment", {{20, 1}}, 1 + (7 + 1) + 1 + 1},
      {"last position", {{63, 1}}, 1 + 1 + 1 + 11},
  };
  for (const auto& c : cases) {
    int32_t levels[64];
    place<64>(levels, zigzag_8x8, c.at);
    EXPECT_EQ(c.bits, runlevel_bits_8x8(levels)) << c.what;
  }
}

// The mask-driven estimates against their plain forms
// (tests/support/reference) on random blocks of every density, levels at the
// table's edges and beyond (escapes, INT32_MIN), and the first and last scan
// positions; the first difference is dumped.
TEST(RunLevelBits, FastFormsMatchThePlainForms) {
  std::mt19937 rng(77);
  // 63 and 64 sit on either side of the small-magnitude table.
  const int32_t edges[] = {1, -1, 2, -2, 3, 4, -4, 5, 8, 63, -63, 64, -64, 1000, -65536, INT32_MAX, INT32_MIN};
  auto dump = [](const int32_t* levels, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::to_string(levels[i]) + (i + 1 < n ? "," : "");
    return s;
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const uint32_t density = rng() % 17;  // out of 16
    int32_t levels[64];
    for (int32_t& v : levels) {
      v = rng() % 16 < density ? edges[rng() % std::size(edges)] : 0;
      if (trial % 3 == 0 && v != 0) v = static_cast<int32_t>(rng() % 9) - 4;
    }
    const int32_t fast8 = runlevel_bits_8x8(levels), plain8 = reference::runlevel_bits_8x8(levels);
    ASSERT_EQ(plain8, fast8) << "8x8 trial " << trial << ": " << dump(levels, 64);
    ASSERT_GE(fast8, 1);  // the least estimate, which the mode searches' bound assumes
    for (int mode = 0; mode < 9; ++mode) {
      const int32_t fast4 = runlevel_bits_4x4(mode, levels + 16 * (trial % 4));
      const int32_t plain4 = reference::runlevel_bits_4x4(mode, levels + 16 * (trial % 4));
      ASSERT_EQ(plain4, fast4) << "4x4 mode " << mode << " trial " << trial << ": "
                               << dump(levels + 16 * (trial % 4), 16);
      ASSERT_GE(fast4, 1);
    }
  }
  // Only the first, only the last position of each scan.
  for (int mode = 0; mode < 9; ++mode)
    for (int at : {0, 15}) {
      int32_t levels[16] = {};
      levels[mode_scan_4x4[mode][at]] = 3;
      EXPECT_EQ(reference::runlevel_bits_4x4(mode, levels), runlevel_bits_4x4(mode, levels)) << mode << "/" << at;
    }
}

// The fused integer trials against the stages one by one
// (tests/support/reference): levels, samples and distortion, at every
// quantiser index, flat and weighted, on smooth and noisy residuals, the
// largest residuals (255 against 0 and back), flat residuals (only a DC
// level, the trials' shortcut), and predictions far outside the sample
// range, whose residuals and products wrap. The first difference is dumped.
TEST(BlockTrial, FusedTrialsMatchTheStagesOneByOne) {
  std::mt19937 rng(2024);
  CodecState state;
  constexpr int stride = 13;
  for (int trial = 0; trial < 6000; ++trial) {
    const int32_t q = trial % 101, rq = (trial / 101 + trial) % 101;
    const int kind = trial % 6;
    const int32_t far = static_cast<int32_t>(rng());
    int32_t src[64], pred[64];
    const int32_t base = static_cast<int32_t>(rng() % 256);
    for (int i = 0; i < 64; ++i) {
      switch (kind) {
        case 0:  // noise
          src[i] = static_cast<int32_t>(rng() % 256);
          pred[i] = static_cast<int32_t>(rng() % 256);
          break;
        case 1:  // smooth, small residuals
          src[i] = std::clamp(base + static_cast<int32_t>(rng() % 9) - 4, 0, 255);
          pred[i] = std::clamp(base + static_cast<int32_t>(rng() % 5) - 2, 0, 255);
          break;
        case 2:  // largest residuals, alternating sign
          src[i] = ((i + i / 8 + trial) % 2) * 255;
          pred[i] = 255 - src[i];
          break;
        case 3:  // constant residual: a DC level alone
          src[i] = 255;
          pred[i] = trial % 2 == 0 ? 0 : 254;
          break;
        case 4:  // a flat prediction far outside the range: a huge DC alone
          src[i] = 255;
          pred[i] = far;
          break;
        default:  // predictions of a damaged stream's range
          src[i] = static_cast<int32_t>(rng() % 256);
          pred[i] = static_cast<int32_t>(rng());
          break;
      }
    }
    const int weighted = (trial / 6) % 2;  // every kind both ways
    if (weighted == 1) set_weighted_quantiser(state, q);
    int32_t levels[64], expected_levels[64];
    uint8_t dst[8 * stride] = {}, expected[8 * stride] = {};
    const int32_t d = trial_block_8x8_int(state, src, pred, q, rq, weighted, levels, dst, stride);
    const int32_t e = reference::trial_block_8x8_int(state, src, pred, q, rq, weighted, expected_levels, expected, stride);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(expected_levels[i], levels[i]) << "8x8 trial " << trial << " level " << i << " q " << q;
      ASSERT_EQ(expected[(i / 8) * stride + i % 8], dst[(i / 8) * stride + i % 8])
          << "8x8 trial " << trial << " sample " << i << " q " << q << " rq " << rq << " pred " << pred[i];
    }
    ASSERT_EQ(e, d) << "8x8 trial " << trial;
    const int32_t d4 = trial_block_4x4(src, pred, q, rq, levels, dst, stride);
    const int32_t e4 = reference::trial_block_4x4(src, pred, q, rq, expected_levels, expected, stride);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(expected_levels[i], levels[i]) << "4x4 trial " << trial << " level " << i << " q " << q;
      ASSERT_EQ(expected[(i / 4) * stride + i % 4], dst[(i / 4) * stride + i % 4])
          << "4x4 trial " << trial << " sample " << i << " q " << q << " rq " << rq << " pred " << pred[i];
    }
    ASSERT_EQ(e4, d4) << "4x4 trial " << trial;
  }
}

TEST(RdLambda, FloatingPointExponent) {
  EXPECT_EQ(0.5, rd_lambda(lambda_rule::macroblock, 24));
  EXPECT_EQ(1.0, rd_lambda(lambda_rule::macroblock, 30));
  // (27 - 24) / 6 is 0.5, not 0.
  EXPECT_EQ(0.5 * std::pow(2.0, 0.5), rd_lambda(lambda_rule::macroblock, 27));
  EXPECT_EQ(0.2 * std::pow(2.0, -24.0 / 7.2), rd_lambda(lambda_rule::search_8x8_estimated_low_contrast, 0));
}

// A 32x32 luma plane with random content, models reset and coder started.
struct BlockFixture : ::testing::Test {
  CodecState state;
  ImageBuffers buffers;
  std::unique_ptr<CodingPass> pass = make_coding_pass();
  std::mt19937 rng{1234};

  void SetUp() override {
    state.luma_width = state.luma_height = 32;
    state.chroma_width = state.chroma_height = 16;
    state.quality_offset = 40;
    state.luma_qindex = luma_qindex_table[40];
    state.chroma_qindex = 40;
    set_weighted_quantiser(state, state.quality_offset);
    allocate_image_buffers(state, buffers);
    for (int i = 0; i < 32 * 32; ++i) state.plane_y[i] = static_cast<uint8_t>(rng() & 255);
    reset_models(pass->models);
    start_encoder(pass->enc);
    // Some adapted models, so that saving and restoring is visible.
    int32_t levels[64] = {3, -1, 0, 2, 1};
    write_coef8(pass->enc, pass->models.coef8, levels, state.luma_qindex);
    write_coef4(pass->enc, pass->models.coef4, 0, levels);
  }

  // Source near a prediction: pred + noise of the given amplitude.
  void fill(int32_t* pred, int32_t* src, int n, int noise) {
    for (int i = 0; i < n; ++i) {
      pred[i] = static_cast<int32_t>(64 + rng() % 128);
      src[i] = std::clamp(pred[i] + static_cast<int32_t>(rng() % (2 * noise + 1)) - noise, 0, 255);
    }
  }
};

// The block coders must leave in plane_y what the decoder's reconstruction
// makes of the same levels.
TEST_F(BlockFixture, CodersReconstructLikeTheDecoder) {
  for (int optimised = 0; optimised < 2; ++optimised) {
    state.optimised = optimised;
    state.tools.float_8x8 = optimised == 1;
    for (int weighted = 0; weighted < 2; ++weighted) {
      SCOPED_TRACE(::testing::Message() << "optimised " << optimised << " weighted " << weighted);
      int32_t src[64];
      fill(pass->pred.pred_luma_8x8[5], src, 64, 40);
      code_block_8x8(state, *pass, src, state.luma_qindex, 5, 8, 16, 2, 0, weighted, optimised);
      std::vector<uint8_t> encoded(state.plane_y, state.plane_y + 32 * 32);
      reconstruct_luma_8x8(state, pass->pred, pass->levels.levels8[2], 8, 16, 5, weighted);
      EXPECT_EQ(encoded, std::vector<uint8_t>(state.plane_y, state.plane_y + 32 * 32));
      EXPECT_TRUE(has_coefficients(pass->levels.levels8[2], 64));
    }
    for (int special = 0; special < 2; ++special) {
      int32_t src[16];
      const int mode = special ? 9 : 3;
      fill(pass->pred.pred_luma_4x4[mode], src, 16, 30);
      code_block_4x4(state, *pass, src, state.luma_qindex, mode, 20, 4, 6, optimised, special);
      std::vector<uint8_t> encoded(state.plane_y, state.plane_y + 32 * 32);
      reconstruct_luma_4x4(state, pass->pred, pass->levels.levels4[6], 20, 4, mode);
      EXPECT_EQ(encoded, std::vector<uint8_t>(state.plane_y, state.plane_y + 32 * 32)) << "special " << special;
    }
    int32_t src[256];
    fill(pass->pred.pred_luma_16x16[1], src, 256, 50);
    code_block_16x16(state, *pass, src, state.luma_qindex, 1, 16, 16, optimised);
    std::vector<uint8_t> encoded(state.plane_y, state.plane_y + 32 * 32);
    int32_t levels[256];
    std::memcpy(levels, pass->levels.levels16, sizeof levels);
    reconstruct_luma_16x16(state, pass->pred, levels, 16, 16, 1);
    EXPECT_EQ(encoded, std::vector<uint8_t>(state.plane_y, state.plane_y + 32 * 32));
  }
}

// What the refinement minimises, computed independently: the decoder's
// reconstruction of the levels and a real coding of them.
double refined_cost(CodecState& state, CodingPass& pass, RefineMember member, const RefineBlock& b,
                    const int32_t* levels) {
  const int n = member == RefineMember::luma_16x16 ? 256
                : (member == RefineMember::luma_4x4 || member == RefineMember::special_4x4) ? 16
                                                                                             : 64;
  const int size = n == 256 ? 16 : n == 64 ? 8 : 4;
  uint8_t recon[256];
  switch (member) {
    case RefineMember::luma_16x16: reconstruct_block_16x16(b.pred, levels, b.q, recon, size); break;
    case RefineMember::luma_8x8: reconstruct_block_8x8_float(state, b.pred, levels, b.q, 0, recon, size); break;
    case RefineMember::luma_8x8_int:
    case RefineMember::chroma: reconstruct_block_8x8_int(state, b.pred, levels, b.q, 0, recon, size); break;
    default: reconstruct_block_4x4(b.pred, levels, b.q, recon, size); break;
  }
  int32_t d = 0;
  for (int i = 0; i < n; ++i) d += (b.src[i] - recon[i]) * (b.src[i] - recon[i]);
  int32_t bits = 1;
  if (has_coefficients(levels, n)) {
    CodingPass copy = pass;
    const int32_t start = bits_written(copy.enc);
    switch (member) {
      case RefineMember::luma_16x16: write_coef16(copy.enc, copy.models.coef16, levels); break;
      case RefineMember::luma_8x8:
      case RefineMember::luma_8x8_int: write_coef8(copy.enc, copy.models.coef8, levels, state.luma_qindex); break;
      case RefineMember::luma_4x4: write_coef4(copy.enc, copy.models.coef4, b.mode, levels); break;
      case RefineMember::special_4x4: write_coef4z(copy.enc, copy.models.coef4z, levels); break;
      case RefineMember::chroma: write_coef_chroma(copy.enc, copy.models.chroma.coef_chroma, levels); break;
    }
    bits += bits_written(copy.enc) - start;
  }
  return d + bits * b.lambda;
}

TEST_F(BlockFixture, RefinementNeverRaisesTheCostAndRollsBack) {
  const struct {
    RefineMember member;
    int n;
  } members[] = {{RefineMember::luma_16x16, 256},
                 {RefineMember::luma_8x8, 64},
                 {RefineMember::luma_8x8_int, 64},
                 {RefineMember::luma_4x4, 16},
                 {RefineMember::special_4x4, 16},
                 {RefineMember::chroma, 64}};
  for (const auto& m : members) {
    for (int noise : {3, 25, 90}) {
      SCOPED_TRACE(::testing::Message() << "member " << static_cast<int>(m.member) << " noise " << noise);
      std::vector<int32_t> pred(m.n), src(m.n), levels(m.n);
      fill(pred.data(), src.data(), m.n, noise);
      // Plain levels of the residual, roughly quantised.
      for (int i = 0; i < m.n; ++i) levels[i] = (i % 7 == 0) ? (src[i] - pred[i]) / 8 : 0;
      const RefineBlock b{src.data(), pred.data(), m.member == RefineMember::chroma ? 40 : state.luma_qindex, 6,
                          rd_lambda(lambda_rule::refine_4x4, state.luma_qindex)};
      const double before = refined_cost(state, *pass, m.member, b, levels.data());
      const ModelSets models = pass->models;
      const int32_t bits = bits_written(pass->enc);
      refine_levels(state, *pass, m.member, b, levels.data());
      EXPECT_LE(refined_cost(state, *pass, m.member, b, levels.data()), before);
      EXPECT_EQ(bits, bits_written(pass->enc));
      EXPECT_EQ(0, std::memcmp(&models, &pass->models, sizeof models));
    }
  }
}

// The greedy pass written out plainly: every candidate costed by a full
// reconstruction and a full coding, the same visiting order and tie rules.
// The refinement's shortcuts must land on exactly the same levels.
void plain_refinement(CodecState& state, CodingPass& pass, RefineMember member, const RefineBlock& b,
                      int32_t* levels) {
  const int n = member == RefineMember::luma_16x16 ? 256
                : (member == RefineMember::luma_4x4 || member == RefineMember::special_4x4) ? 16
                                                                                             : 64;
  const int count = n == 256 ? 165 : n;
  for (int i = 0; i < count; ++i) {
    const int p = n == 256 ? zigzag_16x16[164 - i] : n - 1 - i;
    const int32_t v = levels[p];
    if (b.nonzero_only && v == 0) continue;
    if (b.within_last && v == 0) {
      // The scan index of p and of the last non-zero level as they stand,
      // in the order of the member's coefficient writer.
      const uint8_t* scan = n == 256                              ? zigzag_16x16
                            : member == RefineMember::luma_4x4    ? mode_scan_4x4[b.mode]
                            : member == RefineMember::special_4x4 ? zigzag_4x4
                                                                  : zigzag_8x8;
      int at = 0, last = -1;
      for (int s = 0; s < n; ++s) {
        if (scan[s] == p) at = s;
        if (levels[scan[s]] != 0) last = s;
      }
      if (at > last) continue;
    }
    const double c0 = refined_cost(state, pass, member, b, levels);
    levels[p] = v + 1;
    const double c1 = refined_cost(state, pass, member, b, levels);
    levels[p] = v - 1;
    const double c2 = refined_cost(state, pass, member, b, levels);
    int delta = 0;
    if (c2 < c0 && c2 < c1) {
      delta = -1;
    } else if (c0 > c1) {
      delta = 1;
    }
    levels[p] = v + delta;
  }
}

TEST_F(BlockFixture, RefinementMatchesThePlainGreedyPass) {
  const RefineMember members[] = {RefineMember::luma_16x16,  RefineMember::luma_8x8,    RefineMember::luma_8x8_int,
                                  RefineMember::luma_4x4,    RefineMember::special_4x4, RefineMember::chroma};
  for (const RefineMember member : members) {
    const int n = member == RefineMember::luma_16x16 ? 256
                  : (member == RefineMember::luma_4x4 || member == RefineMember::special_4x4) ? 16
                                                                                               : 64;
    // The 8x8 coder shares significance models between scan positions at
    // quantisers up to 40 and has one per position above.
    const std::vector<int32_t> qindices =
        member == RefineMember::luma_8x8 || member == RefineMember::luma_8x8_int ? std::vector<int32_t>{30, 56}
                                                                                 : std::vector<int32_t>{56};
    for (const int32_t qindex : qindices) {
      state.luma_qindex = qindex;
      for (int noise : {3, 40, 120}) {
        for (double lambda_scale : {0.05, 1.0, 8.0})
        for (const char* visits : {"every level", "non-zero levels only", "up to the last non-zero level"}) {
          const bool nonzero_only = visits[0] == 'n', within_last = visits[0] == 'u';
          SCOPED_TRACE(::testing::Message() << "member " << static_cast<int>(member) << " quantiser " << qindex
                                            << " noise " << noise << " lambda x" << lambda_scale << " " << visits);
          std::vector<int32_t> pred(n), src(n), levels(n);
          fill(pred.data(), src.data(), n, noise);
          // Levels only in the first half of the raster order, so that a
          // block's last non-zero level comes well before its end.
          for (int i = 0; i < n; ++i) {
            levels[i] = (i % 5 == 0 || i < 6) ? (src[i] - pred[i]) / 6 : static_cast<int32_t>(rng() % 3) - 1;
            if (within_last && i >= n / 2) levels[i] = 0;
          }
          const RefineBlock b{src.data(), pred.data(), member == RefineMember::chroma ? 40 : qindex, 2,
                              lambda_scale * rd_lambda(lambda_rule::refine_8x8, qindex), nonzero_only, within_last};
          std::vector<int32_t> expected = levels;
          plain_refinement(state, *pass, member, b, expected.data());
          refine_levels(state, *pass, member, b, levels.data());
          EXPECT_EQ(expected, levels);
        }
      }
    }
  }
}

TEST_F(BlockFixture, RefinementKeepsAPerfectPredictionEmpty) {
  state.optimised = 1;
  state.tools.float_8x8 = true;
  int32_t src[64];
  fill(pass->pred.pred_luma_8x8[0], src, 64, 0);
  code_block_8x8(state, *pass, src, state.luma_qindex, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_FALSE(has_coefficients(pass->levels.levels8[0], 64));
  int32_t src4[16];
  fill(pass->pred.pred_luma_4x4[9], src4, 16, 0);
  code_block_4x4(state, *pass, src4, state.luma_qindex, 9, 0, 0, 0, 1, 1);
  EXPECT_FALSE(has_coefficients(pass->levels.levels4[0], 16));
}

TEST_F(BlockFixture, SixteenBySixteenRefinementStopsAtZigzag164) {
  int32_t src[256];
  fill(pass->pred.pred_luma_16x16[0], src, 256, 120);
  state.luma_qindex = 4;  // fine steps: many high-frequency levels
  code_block_16x16(state, *pass, src, state.luma_qindex, 0, 0, 0, 0);
  int32_t plain[256];
  std::memcpy(plain, pass->levels.levels16, sizeof plain);
  code_block_16x16(state, *pass, src, state.luma_qindex, 0, 0, 0, 1);
  int changed_inside = 0;
  for (int i = 0; i < 256; ++i) {
    const int r = zigzag_16x16[i];
    if (i > 164) {
      EXPECT_EQ(plain[r], pass->levels.levels16[r]) << "zigzag " << i;
    } else {
      changed_inside += plain[r] != pass->levels.levels16[r];
    }
  }
  EXPECT_GT(changed_inside, 0);
}

}  // namespace
}  // namespace rux
