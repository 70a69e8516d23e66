#include "core/filter/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/filter/alternate_filter.h"
#include "core/filter/restore_screen.h"
#include "core/state/error.h"
#include "core/syntax/image_buffers.h"
#include "core/transform/dct.h"
#include "tests/support/plain_denoise_16x16.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/reference/screen_reference.h"

namespace rux {
namespace {

using testing_support::ProgressRecorder;

using Line = std::array<int, 14>;  // p6 .. p0 | q0 .. q6

struct StepCase {
  const char* name;
  int s;
  int mse_optimised;
  Line before;
  Line after;
};

class LumaStepTest : public testing::TestWithParam<StepCase> {};

// The line across the vertical edge at column 16 (rows 16..31) or the
// horizontal edge at row 16 (columns 16..31) of a 48x48 plane.
TEST_P(LumaStepTest, SmoothsAllSixteenLinesInBothDirections) {
  const StepCase& t = GetParam();
  for (int horizontal = 0; horizontal < 2; ++horizontal) {
    std::vector<uint8_t> plane(48 * 48, 77);
    auto at = [&](int i, int k) -> uint8_t& {
      return horizontal ? plane[(9 + k) * 48 + 16 + i] : plane[(16 + i) * 48 + 9 + k];
    };
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 14; ++k) at(i, k) = uint8_t(t.before[k]);
    smooth_luma_step_edge(plane.data(), 48, t.s, 16, 16, t.mse_optimised, horizontal);
    for (int i = 0; i < 16; ++i) {
      Line got;
      for (int k = 0; k < 14; ++k) got[k] = at(i, k);
      EXPECT_EQ(got, t.after) << t.name << " horizontal " << horizontal << " line " << i;
    }
  }
}

constexpr Line step_up = {40, 40, 40, 40, 40, 40, 40, 52, 52, 52, 52, 52, 52, 52};
constexpr Line ramp_up = {40, 41, 42, 43, 44, 45, 46, 46, 47, 48, 49, 50, 51, 52};
constexpr Line rough_up = {40, 42, 41, 40, 42, 40, 40, 52, 52, 50, 52, 54, 52, 52};

INSTANTIATE_TEST_SUITE_P(
    Restore, LumaStepTest,
    testing::Values(
        // u = 12, w = 6: p5 .. p0 = 40 + (18, 30, .., 78) / 13.
        StepCase{"ramp_s30", 30, 0, step_up, ramp_up},
        // u = -12: the divisions truncate towards zero (-30 / 13 = -2).
        StepCase{"ramp_down", 30, 0, {52, 52, 52, 52, 52, 52, 52, 40, 40, 40, 40, 40, 40, 40},
                 {52, 51, 50, 49, 48, 47, 46, 46, 45, 44, 43, 42, 41, 40}},
        StepCase{"s19_off", 19, 0, step_up, step_up},
        StepCase{"s20_on", 20, 0, step_up, ramp_up},
        // |p0 - q0| = 19 reaches the step threshold of s = 30.
        StepCase{"step_too_big", 30, 0, {40, 40, 40, 40, 40, 40, 40, 59, 59, 59, 59, 59, 59, 59},
                 {40, 40, 40, 40, 40, 40, 40, 59, 59, 59, 59, 59, 59, 59}},
        // Runs within 2 of their outer sample pass the flat limit 3 of s = 30 ...
        StepCase{"rough_s30", 30, 0, rough_up, ramp_up},
        // ... but not the limit 1 of minimum-MSE streams, nor the limit 1 of s = 29.
        StepCase{"rough_mse", 30, 1, rough_up, rough_up}, StepCase{"rough_s29", 29, 0, rough_up, rough_up},
        StepCase{"exact_mse", 30, 1, step_up, ramp_up}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

std::vector<uint8_t> noise_plane(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> plane(size_t(width) * height);
  for (uint8_t& v : plane) v = uint8_t(rng() % 256);
  return plane;
}

// A smooth picture with some noise, so that thresholds clear some
// coefficients and keep others.
std::vector<uint8_t> textured_plane(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> plane(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane[size_t(y) * width + x] = uint8_t(std::clamp(int(128 + 60 * std::sin(x * 0.3) * std::cos(y * 0.2)) +
                                                            int(rng() % 9) - 4 + (x > width / 2 ? 30 : 0),
                                                        0, 255));
  return plane;
}

// With nothing cleared every estimate is its own sample, which the denoiser
// takes as proven and skips the transforms: the plain transforms must agree,
// also at full swing (0 and 255 only) where their rounding is largest.
TEST(Denoise16x16, ThresholdZeroReturnsThePlane) {
  CodecState state;
  std::vector<uint8_t> swing = noise_plane(40, 24, 2);
  for (uint8_t& v : swing) v = v < 128 ? 0 : 255;
  for (const std::vector<uint8_t>& before : {noise_plane(40, 24, 1), swing, textured_plane(40, 24, 3)}) {
    std::vector<uint8_t> plain = before, plane = before;
    plain_denoise_16x16(plain.data(), 40, 24, 0.0);
    EXPECT_EQ(plain, before);
    denoise_shifted_16x16(plane.data(), 40, 24, 0.0, state, 0.0f, 0.0f);
    EXPECT_EQ(plane, before);
  }
}

// A constant v transforms to the DC 16 (v - 128) alone; cleared, every
// estimate becomes 128.
TEST(Denoise16x16, ConstantPlaneKeepsOrLosesItsDc) {
  struct Case {
    int value;
    double threshold;
    int expected;
  };
  const Case cases[] = {{130, 32.0, 130}, {130, 32.5, 128}, {100, 448.0, 100}, {100, 448.5, 128}, {0, 2048.5, 128}};
  CodecState state;
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(24 * 16, uint8_t(c.value));
    denoise_shifted_16x16(plane.data(), 24, 16, c.threshold, state, 0.0f, 0.0f);
    EXPECT_EQ(plane, std::vector<uint8_t>(24 * 16, uint8_t(c.expected)))
        << "value " << c.value << " threshold " << c.threshold;
  }
}

TEST(Denoise16x16, MatchesThePlainTransformsBitForBit) {
  CodecState state;
  for (const double threshold : {2.52, 7.0, 45.0}) {
    std::vector<uint8_t> plane = textured_plane(40, 24, 7);
    std::vector<uint8_t> expected = plane;
    plain_denoise_16x16(expected.data(), 40, 24, threshold);
    denoise_shifted_16x16(plane.data(), 40, 24, threshold, state, 0.0f, 0.0f);
    EXPECT_EQ(plane, expected) << "threshold " << threshold;
    EXPECT_NE(plane, textured_plane(40, 24, 7)) << "threshold " << threshold;
  }
}

// The shifts are shared out among threads, each with its own accumulator,
// and the cleared coefficients are left out of the inverse transform: any
// number of threads must give the plain result, also on a plane whose width
// and height are not whole blocks.
TEST(Denoise16x16, GivesThePlainResultOnAnyNumberOfThreads) {
  CodecState state;
  for (const double threshold : {2.52, 7.0, 45.0}) {
    std::vector<uint8_t> expected = textured_plane(72, 40, 3);
    plain_denoise_16x16(expected.data(), 72, 40, threshold);
    for (const int threads : {1, 2, 3, 7, 64}) {
      std::vector<uint8_t> plane = textured_plane(72, 40, 3);
      denoise_shifted_16x16(plane.data(), 72, 40, threshold, state, 0.0f, 0.0f, threads);
      EXPECT_EQ(plane, expected) << "threshold " << threshold << " threads " << threads;
    }
  }
}

// Workers beyond the first take memory the decode's plan does not count, so
// they start only as far as its spare bytes go; and the fewest workers that
// take no more rounds of the sixteen shift units run. With the spare memory
// for none of them, the planes are those of any other count.
TEST(Denoise16x16, WorkersFitTheSpareMemoryAndTheRoundsOfUnits) {
  struct Case {
    int threads;
    uint64_t spare;
    uint64_t per_worker;
    int workers;
  };
  constexpr uint64_t plenty = UINT64_MAX;
  const Case cases[] = {
      {1, plenty, 100, 1},  {4, plenty, 100, 4},  {7, plenty, 100, 6}, {15, plenty, 100, 8},
      {16, plenty, 100, 16}, {64, plenty, 100, 16}, {0, plenty, 100, 1}, {15, plenty, 0, 8},
      {15, 0, 100, 1},       {15, 99, 100, 1},      {15, 350, 100, 4},  {15, 250, 100, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(denoise_workers(c.threads, c.spare, c.per_worker), c.workers)
        << c.threads << " threads, " << c.spare << " spare bytes, " << c.per_worker << " a worker";

  std::vector<uint8_t> expected = textured_plane(72, 40, 3);
  plain_denoise_16x16(expected.data(), 72, 40, 7.0);
  CodecState state;
  state.spare_memory = 0;
  std::vector<uint8_t> plane = textured_plane(72, 40, 3);
  denoise_shifted_16x16(plane.data(), 72, 40, 7.0, state, 0.0f, 0.0f, 8);
  EXPECT_EQ(plane, expected);
}

// The decoder denoises only the samples that its output reads (the image
// inside the padded plane): those must be the plain result's, and the padding
// keeps its values, on shapes down to a single row or column and with the
// partial blocks of every shift.
TEST(Denoise16x16, DenoisesOnlyTheKeptPartAsThePlainTransformDoes) {
  struct Case {
    int width, height, kept_width, kept_height;
  };
  const Case cases[] = {{48, 16, 48, 1}, {16, 48, 1, 48}, {32, 16, 17, 1}, {16, 16, 1, 1},
                        {48, 32, 37, 19}, {40, 24, 40, 24}, {24, 24, 8, 23}};
  CodecState state;
  for (const Case& c : cases) {
    const std::vector<uint8_t> source = textured_plane(c.width, c.height, 5);
    std::vector<uint8_t> expected = source;
    plain_denoise_16x16(expected.data(), c.width, c.height, 7.0);
    for (const int threads : {1, 3}) {
      std::vector<uint8_t> plane = source;
      denoise_shifted_16x16(plane.data(), c.width, c.height, 7.0, state, 0.0f, 0.0f, threads, nullptr,
                            c.kept_width, c.kept_height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const size_t at = size_t(y) * c.width + x;
          const bool kept = x < c.kept_width && y < c.kept_height;
          ASSERT_EQ(plane[at], kept ? expected[at] : source[at])
              << c.width << "x" << c.height << " kept " << c.kept_width << "x" << c.kept_height << " at (" << x
              << ", " << y << ") threads " << threads;
        }
    }
  }
}

// With the threshold at a coefficient of the unshifted block, or one unit in
// the last place above it, a coefficient computed one unit off is kept by one
// denoiser and cleared by the other. Large coefficients make that visible in
// the averaged output.
TEST(Denoise16x16, SplitsCoefficientsAtTheThresholdLikeThePlainTransform) {
  CodecState state;
  const std::vector<uint8_t> source = noise_plane(16, 16, 9);
  double block[256];
  for (int i = 0; i < 256; ++i) block[i] = double(source[i] - 128);
  forward_dct_16x16(block);
  std::vector<int> largest(255);
  for (int i = 0; i < 255; ++i) largest[i] = i + 1;
  std::partial_sort(largest.begin(), largest.begin() + 3, largest.end(),
                    [&](int a, int b) { return std::fabs(block[a]) > std::fabs(block[b]); });
  for (int k = 0; k < 3; ++k) {
    const double magnitude = std::fabs(block[largest[k]]);
    for (const double threshold : {magnitude, std::nextafter(magnitude, 1e9)}) {
      std::vector<uint8_t> plane = source, expected = source;
      plain_denoise_16x16(expected.data(), 16, 16, threshold);
      denoise_shifted_16x16(plane.data(), 16, 16, threshold, state, 0.0f, 0.0f);
      EXPECT_EQ(plane, expected) << "coefficient " << largest[k] << " threshold " << threshold;
    }
  }
}

// The double-precision screening of one block against the plain block: on
// random blocks and thresholds it either gives up or gives the plain
// estimates, and it gives up on few of them.
bool screened_block(const uint8_t* src, int stride, double threshold, uint8_t* out, uint32_t row_mask = screen_all,
                    uint32_t column_mask = screen_all) {
  static const ScreenKernel screen;
  double row_pass[256];
  const double* rows[16];
  for (int n = 0; n < 16; ++n) {
    screen_forward_rows(screen, src + size_t(n) * stride, 1, row_pass + 16 * n);
    rows[n] = row_pass + 16 * n;
  }
  return screen_block(screen, rows, threshold, out, row_mask, column_mask);
}

std::string first_difference(const uint8_t* expected, const uint8_t* got) {
  for (int k = 0; k < 256; ++k)
    if (expected[k] != got[k])
      return "first difference at row " + std::to_string(k / 16) + " column " + std::to_string(k % 16) +
             ": plain " + std::to_string(expected[k]) + ", screened " + std::to_string(got[k]);
  return "";
}

TEST(DenoiseScreening, AgreesWithThePlainBlockOrGivesUp) {
  std::mt19937 rng(14);
  const double thresholds[] = {0.0, 2.1, 7.0, 14.0, 45.0, 200.0};
  int given_up = 0, blocks = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    uint8_t src[256];
    const int kind = trial % 3;  // noise, smooth ramp with noise, flat with a few steps
    for (int k = 0; k < 256; ++k) {
      const int r = k / 16, c = k % 16;
      int v = kind == 0 ? int(rng() % 256)
                        : kind == 1 ? 60 + 5 * r + 3 * c + int(rng() % 7) : (c > 7 ? 140 : 120) + int(rng() % 2);
      src[k] = uint8_t(std::clamp(v, 0, 255));
    }
    const double threshold = thresholds[trial % 6];
    uint8_t expected[256], got[256];
    plain_denoise_block_16x16(src, 16, threshold, expected);
    ++blocks;
    if (!screened_block(src, 16, threshold, got)) {
      ++given_up;
      continue;
    }
    ASSERT_EQ(first_difference(expected, got), "") << "trial " << trial << " threshold " << threshold;
    // Part of the estimates, as for a block at the edge of the kept samples:
    // those must agree.
    const uint32_t row_mask = 1u + rng() % 0xffffu, column_mask = 1u + rng() % 0xffffu;
    uint8_t part[256];
    if (!screened_block(src, 16, threshold, part, row_mask, column_mask)) continue;
    for (int k = 0; k < 256; ++k) {
      if (((row_mask >> (k / 16)) & (column_mask >> (k % 16)) & 1u) != 0) {
        ASSERT_EQ(part[k], expected[k]) << "trial " << trial << " row " << k / 16 << " column " << k % 16;
      }
    }
  }
  EXPECT_LT(given_up * 20, blocks) << given_up << " of " << blocks << " blocks left to the exact path";
}

// The bound in restore_screen.cpp takes the table's symmetries to hold to
// within 2e-15. A unit sample (129 among 128s) through the row pass, and a
// unit row-pass value through the folded column pass, give exactly the basis
// values that the folds use in place of the table's; and the inverse passes
// mirror the table's rows.
TEST(DenoiseScreening, FoldsTheBasisToWithinTheBoundsDelta) {
  const ScreenKernel screen;
  constexpr double delta = 2e-15;
  for (int j = 0; j < 16; ++j) {
    uint8_t samples[16];
    for (uint8_t& s : samples) s = 128;
    samples[j] = 129;
    double row[16];
    screen_forward_rows(screen, samples, 1, row);
    double unit[16][16] = {};
    for (int i = 0; i < 16; ++i) unit[j][i] = 1.0;
    const double* rows[16];
    for (int n = 0; n < 16; ++n) rows[n] = unit[n];
    double columns[256];
    screen_columns(screen, rows, columns);
    for (int k = 0; k < 16; ++k) {
      EXPECT_LE(std::fabs(row[k] - dct_basis_16[k][j]), delta) << "row pass, frequency " << k << " sample " << j;
      EXPECT_LE(std::fabs(columns[16 * k + 5] - dct_basis_16[k][j]), delta)
          << "column pass, frequency " << k << " row " << j;
      const double mirrored = (k & 1) ? -dct_basis_16[k][15 - j] : dct_basis_16[k][15 - j];
      EXPECT_LE(std::fabs(mirrored - dct_basis_16[k][j]), delta) << "frequency " << k << " sample " << j;
    }
  }
}

// The folded column pass against the plain sum in long double, on blocks
// built to reach the bound's largest coefficients (the signs of a product of
// two basis functions at full swing, |c| near 4096) and on noise: within the
// bound of one column pass over exact inputs, 17 e A + 16 delta X.
TEST(DenoiseScreening, ColumnPassStaysWithinItsBoundAtFullSwing) {
  const ScreenKernel screen;
  std::mt19937 rng(11);
  const double bound = 17 * 1.12e-16 * 4096.2 + 16 * 2e-15 * 724.1;
  double worst = 0.0;
  for (int trial = 0; trial < 600; ++trial) {
    uint8_t block[256];
    const int k1 = trial % 16, k2 = (trial / 16) % 16;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const bool up = dct_basis_16[k1][r] * dct_basis_16[k2][c] >= 0;
        block[16 * r + c] = trial < 256 ? uint8_t(up ? 255 : 0) : uint8_t(rng() % 256);
      }
    double row_pass[256];
    const double* rows[16];
    for (int n = 0; n < 16; ++n) {
      screen_forward_rows(screen, block + 16 * n, 1, row_pass + 16 * n);
      rows[n] = row_pass + 16 * n;
    }
    double got[256];
    long double expected[256];
    screen_columns(screen, rows, got);
    reference::screen_column_pass(rows, expected);
    for (int k = 0; k < 256; ++k) {
      const double gap = double(std::fabs(expected[k] - static_cast<long double>(got[k])));
      worst = std::max(worst, gap);
      ASSERT_LE(gap, bound) << "trial " << trial << " frequency " << k / 16 << " column " << k % 16 << ": plain "
                            << double(expected[k]) << ", folded " << got[k];
    }
  }
  EXPECT_GT(worst, 0.0);  // the folds do round
}

// Inputs on the two boundaries. A block whose 256 samples sum to 256 k + 128,
// with two values differing by one, has its AC energy 64 spread so that no
// AC coefficient reaches 8: with a threshold of 10 only the DC is kept and
// every estimate is k + 1 up to rounding, right on a truncation boundary.
// The DC and the estimates of a block that keeps only the DC are exact in
// both paths, so the screening decides such a block itself, also with the
// DC right on the threshold; the denoiser's result stays the plain one. A
// threshold equal to the magnitude of an AC coefficient puts that
// coefficient on the threshold: the screening must give up there.
TEST(DenoiseScreening, GivesUpOnBlocksAtTheMarginsAndTheDenoiserStaysExact) {
  std::mt19937 rng(3);
  for (const int base : {20, 100, 130, 200}) {
    uint8_t src[256];
    for (int k = 0; k < 256; ++k) src[k] = uint8_t(base);
    std::vector<int> places(256);
    for (int k = 0; k < 256; ++k) places[k] = k;
    std::shuffle(places.begin(), places.end(), rng);
    for (int k = 0; k < 128; ++k) src[places[k]] = uint8_t(base + 1);
    double block[256];
    for (int k = 0; k < 256; ++k) block[k] = src[k] - 128.0;
    forward_dct_16x16(block);
    for (int k = 1; k < 256; ++k) ASSERT_LT(std::fabs(block[k]), 10.0);
    for (const double threshold : {10.0, std::fabs(block[0]), std::nextafter(std::fabs(block[0]), 1e9)}) {
      uint8_t expected[256], got[256];
      plain_denoise_block_16x16(src, 16, threshold, expected);
      ASSERT_TRUE(screened_block(src, 16, threshold, got)) << "base " << base << " threshold " << threshold;
      EXPECT_EQ(first_difference(expected, got), "") << "base " << base << " threshold " << threshold;
    }

    // The same block tiled: every unshifted block sits on the boundary.
    CodecState state;
    std::vector<uint8_t> plane(32 * 32), expected;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) plane[size_t(y) * 32 + x] = src[16 * (y % 16) + x % 16];
    expected = plane;
    plain_denoise_16x16(expected.data(), 32, 32, 10.0);
    denoise_shifted_16x16(plane.data(), 32, 32, 10.0, state, 0.0f, 0.0f, 2);
    EXPECT_EQ(plane, expected) << "base " << base;
  }

  const std::vector<uint8_t> source = noise_plane(16, 16, 9);
  double block[256];
  for (int i = 0; i < 256; ++i) block[i] = double(source[i] - 128);
  forward_dct_16x16(block);
  for (const int k : {1, 17, 100}) {
    uint8_t got[256];
    EXPECT_FALSE(screened_block(source.data(), 16, std::fabs(block[k]), got)) << "coefficient " << k;
    EXPECT_FALSE(screened_block(source.data(), 16, std::nextafter(std::fabs(block[k]), 1e9), got));
  }
}

// A checkerboard of v and v + 1 whose AC coefficients are all cleared
// leaves the DC alone: every output is v + 0.5 - 128 up to rounding, so
// output + 128.5 sits on the integer v + 1 and the rounding of the
// transforms decides each truncation. Both denoisers must decide alike.
TEST(Denoise16x16, OutputsOnAnIntegerTruncateLikeThePlainTransform) {
  CodecState state;
  for (const int v : {0, 127, 254}) {
    std::vector<uint8_t> source(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) source[size_t(y) * 16 + x] = uint8_t(v + ((x + y) & 1));
    std::vector<uint8_t> plane = source, expected = source;
    plain_denoise_16x16(expected.data(), 16, 16, 20.0);
    denoise_shifted_16x16(plane.data(), 16, 16, 20.0, state, 0.0f, 0.0f);
    EXPECT_EQ(plane, expected) << "v " << v;
  }
}

TEST(Denoise16x16, ReportsAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of throwing";
#endif
  CodecState state;
  uint8_t dummy[16] = {};
  try {
    denoise_shifted_16x16(dummy, 1 << 30, 1 << 30, 1.0, state, 0.0f, 0.0f);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), Status::out_of_memory);
  }
}

TEST(Denoise16x16, ReportsEachShiftToTheSink) {
  CodecState state;
  std::vector<uint8_t> plane(16 * 16, 90);
  denoise_shifted_16x16(plane.data(), 16, 16, 1.0, state, 40.0f, 20.0f);  // no sink: nothing to report to

  ProgressRecorder recorder;
  state.progress = &recorder.sink;
  denoise_shifted_16x16(plane.data(), 16, 16, 1.0, state, 40.0f, 20.0f);
  const std::vector<float>& reports = recorder.reports;
  ASSERT_EQ(reports.size(), 256u);
  EXPECT_FLOAT_EQ(reports[0], 40.078125f);  // 1 x 20 / 256 + 40
  EXPECT_FLOAT_EQ(reports[127], 50.0f);
  EXPECT_FLOAT_EQ(reports[255], 60.0f);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// Shifts finish in any order on several threads; the reports still count
// them one by one, and a stop answer ends the work on every thread.
TEST(Denoise16x16, ReportsTheSameOnSeveralThreadsAndStops) {
  CodecState state;
  const std::vector<uint8_t> source = textured_plane(40, 24, 5);
  std::vector<std::vector<float>> runs;
  for (const int threads : {1, 5}) {
    ProgressRecorder recorder;
    state.progress = &recorder.sink;
    std::vector<uint8_t> plane = source;
    denoise_shifted_16x16(plane.data(), 40, 24, 3.0, state, 10.0f, 30.0f, threads);
    runs.push_back(recorder.reports);
  }
  ASSERT_EQ(runs[0].size(), 256u);
  EXPECT_EQ(runs[1], runs[0]);

  for (const int threads : {1, 5}) {
    ProgressRecorder stop(100);
    state.progress = &stop.sink;
    std::vector<uint8_t> plane = source;
    try {
      denoise_shifted_16x16(plane.data(), 40, 24, 3.0, state, 10.0f, 30.0f, threads);
      ADD_FAILURE() << "not cancelled on " << threads << " threads";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), Status::cancelled);
    }
    // Workers already past their shift when the answer came may each
    // report once more (and get stop too); none goes on to the next unit.
    EXPECT_GE(stop.reports.size(), 100u) << threads << " threads";
    EXPECT_LT(stop.reports.size(), size_t(100 + threads)) << threads << " threads";
  }
}

// 32x32 luma and 16x16 chroma planes (subsampled) of a decoded image.
struct RestoreFixture : testing::Test {
  CodecState state;
  ImageBuffers buffers;
  void SetUp() override {
    state.luma_width = state.luma_height = 32;
    state.chroma_width = state.chroma_height = 16;
    allocate_image_buffers(state, buffers);
  }
  std::vector<uint8_t> luma() const { return {state.plane_y, state.plane_y + 32 * 32}; }
  std::vector<uint8_t> cr() const { return {state.plane_cr, state.plane_cr + 16 * 16}; }
  std::vector<uint8_t> cb() const { return {state.plane_cb, state.plane_cb + 16 * 16}; }
  void fill(const std::vector<uint8_t>& y, const std::vector<uint8_t>& cr, const std::vector<uint8_t>& cb) {
    std::copy(y.begin(), y.end(), state.plane_y);
    std::copy(cr.begin(), cr.end(), state.plane_cr);
    std::copy(cb.begin(), cb.end(), state.plane_cb);
  }
};

// Flat quarters with steps of 12 across the inner vertical macroblock edge
// and of 24 across the horizontal one.
std::vector<uint8_t> stepped_luma() {
  std::vector<uint8_t> plane(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) plane[y * 32 + x] = uint8_t(40 + (x >= 16 ? 12 : 0) + (y >= 16 ? 24 : 0));
  return plane;
}

TEST_F(RestoreFixture, SmoothsLumaEdgesOnlyWithoutDetailMode) {
  struct Case {
    int detail_mode;
    int mse_optimised;
    int filter_qindex;
    double strength;  // whole units of the table value
    bool smoothed;
  };
  const Case cases[] = {
      {0, 0, 60, 7.0, true},   // 7.3
      {0, 1, 60, 7.0, true},   // exactly flat runs pass the limit 1
      {4, 0, 60, 4.0, false},  // 4.1
      {0, 0, 39, 2.0, false},  // s = 19; 2.09
  };
  for (const Case& c : cases) {
    state.grayscale = 1;
    state.detail_mode = c.detail_mode;
    state.mse_optimised = c.mse_optimised;
    state.chroma_qindex = 0;
    fill(stepped_luma(), cr(), cb());
    std::vector<uint8_t> expected = stepped_luma();
    if (c.smoothed) {
      // Macroblocks in raster order, each its left edge and then its top edge.
      const int s = c.filter_qindex >> 1;
      smooth_luma_step_edge(expected.data(), 32, s, 0, 16, c.mse_optimised, 0);
      smooth_luma_step_edge(expected.data(), 32, s, 16, 0, c.mse_optimised, 1);
      smooth_luma_step_edge(expected.data(), 32, s, 16, 16, c.mse_optimised, 0);
      smooth_luma_step_edge(expected.data(), 32, s, 16, 16, c.mse_optimised, 1);
      ASSERT_NE(expected, stepped_luma());
    }
    plain_denoise_16x16(expected.data(), 32, 32, c.strength);
    restore_planes(state, c.filter_qindex);
    EXPECT_EQ(luma(), expected) << "detail_mode " << c.detail_mode << " filter index " << c.filter_qindex;
  }
}

TEST_F(RestoreFixture, LumaIndex30DenoisesWithThresholdZero) {
  state.chroma_qindex = 0;
  const std::vector<uint8_t> y = noise_plane(32, 32, 3);
  fill(y, cr(), cb());
  restore_planes(state, 30);
  EXPECT_EQ(luma(), y);
}

TEST_F(RestoreFixture, DenoisesChromaOnlyInColourStreams) {
  state.chroma_qindex = 80;
  const std::vector<uint8_t> y = textured_plane(32, 32, 4);
  const std::vector<uint8_t> u = textured_plane(16, 16, 5), v = textured_plane(16, 16, 6);
  std::vector<uint8_t> expected_cr = u, expected_cb = v;
  plain_denoise_16x16(expected_cr.data(), 16, 16, 14.0);
  plain_denoise_16x16(expected_cb.data(), 16, 16, 14.0);

  state.grayscale = 1;
  fill(y, u, v);
  restore_planes(state, 0);
  EXPECT_EQ(luma(), y);
  EXPECT_EQ(cr(), u);
  EXPECT_EQ(cb(), v);

  state.grayscale = 0;
  fill(y, u, v);
  restore_planes(state, 0);
  EXPECT_EQ(luma(), y);
  EXPECT_EQ(cr(), expected_cr);
  EXPECT_EQ(cb(), expected_cb);
}

TEST_F(RestoreFixture, ReportsProgressThroughThePlanesThenHundred) {
  // The decoder's shares for a visual stream with subsampled chroma.
  state.progress_luma_share = 67;
  state.restore_share_y = 23;
  state.restore_share_cr = 5;
  state.restore_share_cb = 5;
  ProgressRecorder recorder;
  state.progress = &recorder.sink;
  state.chroma_qindex = 60;
  restore_planes(state, 60);
  const std::vector<float>& reports = recorder.reports;
  ASSERT_EQ(reports.size(), 3u * 256 + 1);
  EXPECT_FLOAT_EQ(reports[0], 67.0f + 23.0f / 256);
  EXPECT_FLOAT_EQ(reports[255], 90.0f);
  EXPECT_FLOAT_EQ(reports[256], 90.0f + 5.0f / 256);  // Cr: 1 x 5 / 256 + 90
  EXPECT_FLOAT_EQ(reports[511], 95.0f);
  EXPECT_FLOAT_EQ(reports[767], 100.0f);
  EXPECT_FLOAT_EQ(reports[768], 100.0f);
}

}  // namespace
}  // namespace rux
