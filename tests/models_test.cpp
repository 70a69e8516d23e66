/*
 * Checks the adaptive counts of a binary model, kept as a total and the number of ones in it, and
 * the reset, save and restore of whole model sets. The update tests step single models through
 * hand-worked halvings, long runs and random bits, then hold the one-step run of 1s against
 * repeated single updates. The set tests copy a set to and from a flat array of models, so that a
 * model left out or wrongly touched shows up by its index.
 */
#include "core/entropy/models.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

namespace rux {
namespace {

bool operator==(const BinModel& a, const BinModel& b) { return a.total == b.total && a.ones == b.ones; }

TEST(Models, UpdateExamples) {
  struct Case {
    BinModel start;
    std::vector<int> bits;
    std::vector<BinModel> after;  // state after each bit
  };
  // A total that would reach 100 is halved at once, ones and zeros separately and each rounded up.
  // Neither count can thus fall to 0, and the new total is 50 or, when both counts were odd, 51.
  const Case cases[] = {
      {{2, 1}, {1, 1, 0}, {{3, 2}, {4, 3}, {5, 3}}},
      {{99, 98}, {1}, {{51, 50}}},  // 100/99: ones 50, zeros 1 -> 1
      {{99, 98}, {0}, {{50, 49}}},  // 100/98: ones 49, zeros 2 -> 1
      {{99, 49}, {1}, {{50, 25}}},  // 100/50: both halves 25
      {{99, 1}, {0}, {{51, 1}}},    // 100/1: ones 1, zeros 99 -> 50
      {{98, 97}, {1, 1}, {{99, 98}, {51, 50}}},
  };
  for (const Case& c : cases) {
    BinModel m = c.start;
    for (std::size_t i = 0; i < c.bits.size(); ++i) {
      update_model(m, c.bits[i]);
      EXPECT_EQ(m.total, c.after[i].total) << c.start.total << "/" << c.start.ones << " step " << i;
      EXPECT_EQ(m.ones, c.after[i].ones) << c.start.total << "/" << c.start.ones << " step " << i;
    }
  }
}

TEST(Models, OnlyOnesSaturateAndCycle) {
  BinModel m;
  for (int i = 0; i < 97; ++i) update_model(m, 1);
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
  EXPECT_TRUE((m == BinModel{99, 98}));
  uint32_t lowest = 99, highest = 0;
  // From 99/98 the next 1 gives 51/50 and 48 more lead back to 99/98, a cycle of 49 updates that
  // 1000 rounds pass many times.
  for (int i = 0; i < 1000; ++i) {
    update_model(m, 1);
    ASSERT_LT(m.ones, m.total);
    lowest = std::min(lowest, m.total);
    highest = std::max(highest, m.total);
  }
  EXPECT_EQ(lowest, 51u);
  EXPECT_EQ(highest, 99u);
}

TEST(Models, CountsStayInRange) {
  std::mt19937 rng(5);
  for (int bias : {1, 50, 99}) {
    BinModel m;
    for (int i = 0; i < 100000; ++i) {
      update_model(m, int(rng() % 100) < bias ? 1 : 0);
      ASSERT_GE(m.total, 2u);
      ASSERT_LE(m.total, 99u);
      ASSERT_GE(m.ones, 1u);
      ASSERT_LE(m.ones, m.total - 1);
    }
  }
}

// The model sets seen as one array of models, to fill and compare them whole.
static_assert(std::is_trivially_copyable_v<ModelSets>);
static_assert(sizeof(ModelSets) % sizeof(BinModel) == 0);
constexpr std::size_t model_count = sizeof(ModelSets) / sizeof(BinModel);

std::vector<BinModel> all_models(const ModelSets& s) {
  std::vector<BinModel> v(model_count);
  std::memcpy(static_cast<void*>(v.data()), &s, sizeof(ModelSets));
  return v;
}

void fill_models(ModelSets& s, uint32_t salt) {
  std::vector<BinModel> v(model_count);
  // Totals run from 3 to 92 and ones are 1 or 2, so every model is valid and none equals the reset
  // state 2/1. Neighbouring salts give each index a different total: model 0 is 4/2 for salt 1 and
  // 5/1 for salt 2.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {uint32_t(3 + (i + salt) % 90), uint32_t(1 + (i * 7 + salt) % 2)};
  std::memcpy(static_cast<void*>(&s), v.data(), sizeof(ModelSets));
}

TEST(Models, ResetSetsEveryModelToHalf) {
  for (void (*reset)(ModelSets&) : {reset_models, reset_models_basic}) {
    ModelSets s;
    fill_models(s, 1);
    reset(s);
    for (const BinModel& m : all_models(s)) ASSERT_TRUE((m == BinModel{2, 1}));
  }
}

TEST(Models, GroupRestoreTouchesOnlyItsGroup) {
  struct Case {
    ModelGroup group;
    std::size_t offset, size;
  };
  const Case cases[] = {
      {ModelGroup::coef16, offsetof(ModelSets, coef16), sizeof(CoefModels16)},
      {ModelGroup::coef8, offsetof(ModelSets, coef8), sizeof(CoefModels8)},
      {ModelGroup::coef4, offsetof(ModelSets, coef4), sizeof(CoefModels4)},
      {ModelGroup::coef4z, offsetof(ModelSets, coef4z), sizeof(CoefModels4)},
      {ModelGroup::chroma, offsetof(ModelSets, chroma), sizeof(ChromaGroupModels)},
  };
  for (const Case& c : cases) {
    ModelSets s;
    fill_models(s, 1);
    const auto saved_state = all_models(s);
    ModelBackups backups;
    save_models(s, backups, c.group);
    EXPECT_EQ(std::memcmp(&all_models(s)[0], &saved_state[0], sizeof(ModelSets)), 0);

    fill_models(s, 2);  // the trial changes every model
    const auto trial_state = all_models(s);
    restore_models(s, backups, c.group);
    const auto restored = all_models(s);
    // Byte offsets become model indices: the group covers first up to but not including last, and
    // models outside it must keep the trial's values.
    const std::size_t first = c.offset / sizeof(BinModel), last = first + c.size / sizeof(BinModel);
    for (std::size_t i = 0; i < model_count; ++i) {
      const BinModel& want = (i >= first && i < last) ? saved_state[i] : trial_state[i];
      ASSERT_TRUE(restored[i] == want) << "group " << int(c.group) << " model " << i;
    }
  }
}

// A run of n 1s in one step, from every reachable state, against n updates.
TEST(Models, UpdatingWithManyOnesEqualsUpdatingOneAtATime) {
  for (uint32_t total = 2; total < 100; ++total)
    for (uint32_t ones = 1; ones < total; ones += 7)
      for (const uint32_t n : {0u, 1u, 48u, 49u, 50u, 51u, 97u, 1000u, 65535u, 65536u}) {
        BinModel fast{total, ones}, slow{total, ones};
        // Halvings in a run lie 49 or 50 updates apart, so the lengths 48 to 51 end on either side
        // of one.
        update_model_with_ones(fast, n);
        for (uint32_t i = 0; i < n; ++i) update_model(slow, 1);
        ASSERT_EQ(fast.total, slow.total) << ones << "/" << total << " n " << n;
        ASSERT_EQ(fast.ones, slow.ones) << ones << "/" << total << " n " << n;
      }
}

}  // namespace
}  // namespace rux
