// The special 8x8 fit's integer normal-equation kernels: the fast forms
// against the plain ones (tests/support/reference/gram_reference.h). The
// updates on random rows, lists and starting sums, at the extremes of the
// byte range and at the longest list; the target gathering on random planes
// and offsets, up to the last byte of the plane. The first differing entry
// is reported.
#include "core/predict/gram_update.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/predict/special_predict.h"
#include "tests/support/reference/gram_reference.h"

namespace rux {
namespace {

// The first entry where the two sums differ, or an empty string.
std::string first_difference(const std::vector<int32_t>& fast, const std::vector<int32_t>& plain) {
  for (size_t e = 0; e < fast.size(); ++e) {
    if (fast[e] != plain[e]) {
      return "entry (" + std::to_string(e / gram_row_stride) + ", " + std::to_string(e % gram_row_stride) +
             "): fast " + std::to_string(fast[e]) + ", plain " + std::to_string(plain[e]);
    }
  }
  return {};
}

enum class Rows { random, all_max, all_zero, max_and_zero };

struct GramCase {
  const char* name;
  int n;
  int count;  // rows listed
  Rows rows;
  bool subtract;
};

class GramUpdate : public ::testing::TestWithParam<GramCase> {};

TEST_P(GramUpdate, FastEqualsPlain) {
  const GramCase& c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.count * 131 + c.n * 7 + int(c.rows) * 3 + c.subtract));
  // The rows as the fit forms them: bytes, zero from entry n on.
  const int available = max_training_8x8;
  std::vector<int16_t> rows(size_t(available) * gram_row_stride, 0);
  for (int o = 0; o < available; ++o) {
    for (int k = 0; k < c.n; ++k) {
      int16_t v = 0;
      switch (c.rows) {
        case Rows::random: v = int16_t(rng() % 256); break;
        case Rows::all_max: v = 255; break;
        case Rows::all_zero: v = 0; break;
        case Rows::max_and_zero: v = int16_t((o + k) % 2 ? 255 : 0); break;
      }
      rows[size_t(o) * gram_row_stride + k] = v;
    }
  }
  // A list of rows in any order, some listed more than once.
  std::vector<int32_t> indices(size_t(c.count) + 1);
  for (int r = 0; r < c.count; ++r) indices[size_t(r)] = int32_t(rng() % available);
  // A starting sum of any values (taking rows away may pass below zero).
  std::vector<int32_t> fast(size_t(max_template) * gram_row_stride);
  for (auto& e : fast) e = int32_t(rng() % 2000000) - 1000000;
  std::vector<int32_t> plain = fast;
  update_gram(fast.data(), c.n, rows.data(), indices.data(), c.count, c.subtract);
  reference::reference_update_gram(plain.data(), c.n, rows.data(), indices.data(), c.count, c.subtract);
  EXPECT_EQ(first_difference(fast, plain), "");
  // Without a list, the first `count` rows in order.
  std::vector<int32_t> in_order(size_t(c.count) + 1);
  for (int r = 0; r < c.count; ++r) in_order[size_t(r)] = r;
  update_gram(fast.data(), c.n, rows.data(), nullptr, c.count, c.subtract);
  reference::reference_update_gram(plain.data(), c.n, rows.data(), in_order.data(), c.count, c.subtract);
  EXPECT_EQ(first_difference(fast, plain), "");
}

// Counts around the fast form's steps of four rows, and the longest list.
constexpr GramCase gram_cases[] = {
    {"nothing", 19, 0, Rows::random, false},
    {"one_row", 19, 1, Rows::random, false},
    {"two_rows_taken_away", 19, 2, Rows::random, true},
    {"three_rows", 16, 3, Rows::random, false},
    {"four_rows_taken_away", 16, 4, Rows::random, true},
    {"five_rows", 19, 5, Rows::random, false},
    {"many_rows", 19, 257, Rows::random, false},
    {"many_rows_taken_away", 16, 258, Rows::random, true},
    {"longest_list_of_largest_bytes", 19, max_training_8x8, Rows::all_max, false},
    {"longest_list_taken_away", 19, max_training_8x8, Rows::all_max, true},
    {"largest_and_zero_bytes", 16, 99, Rows::max_and_zero, true},
    {"zero_rows", 19, 7, Rows::all_zero, false},
    {"short_template", 11, 37, Rows::random, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, GramUpdate, ::testing::ValuesIn(gram_cases),
                         [](const ::testing::TestParamInfo<GramCase>& info) { return std::string(info.param.name); });

// The targets of a row of samples, for lists around the fast form's steps
// of eight rows, with offsets anywhere in the plane up to its last eight
// bytes (so that a read past them would be seen by the sanitizers).
TEST(GatherRowTargets, FastEqualsPlain) {
  constexpr int plane_size = 4096;
  std::mt19937 rng(77);
  for (const int count : {0, 1, 7, 8, 9, 15, 16, 17, 63, 200, max_training_8x8}) {
    std::vector<uint8_t> plane(plane_size);
    for (auto& b : plane) b = uint8_t(rng() % 256);
    std::vector<int32_t> offsets(size_t(count) + 1);
    for (int o = 0; o < count; ++o)
      offsets[size_t(o)] = o % 5 == 0 ? plane_size - 8 : int32_t(rng() % (plane_size - 7));
    std::vector<int16_t> fast(8 * column_stride, -1), plain(8 * column_stride, -1);
    gather_row_targets(plane.data(), offsets.data(), count, fast.data(), column_stride);
    reference::reference_gather_row_targets(plane.data(), offsets.data(), count, plain.data(), column_stride);
    for (size_t e = 0; e < fast.size(); ++e) {
      ASSERT_EQ(fast[e], plain[e]) << count << " rows: sample " << e / column_stride << ", row " << e % column_stride;
    }
  }
}

}  // namespace
}  // namespace rux
