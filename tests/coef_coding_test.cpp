#include "core/entropy/coef_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace rux {
namespace {

using Block = std::vector<int32_t>;

enum class Kind { coef16, coef8, coef4, coef4z, chroma };

// One coder with its argument (selector of the 8x8 luma coder, mode of the
// predicted 4x4 coder).
struct Coder {
  Kind kind;
  int arg;
  int size;
  const uint8_t* scan;
  std::string name() const {
    const char* names[] = {"coef16", "coef8", "coef4", "coef4z", "chroma"};
    return std::string(names[int(kind)]) + "/" + std::to_string(arg);
  }
};

std::vector<Coder> all_coders() {
  std::vector<Coder> c = {
      {Kind::coef16, 0, 256, zigzag_16x16},
      {Kind::coef8, 40, 64, zigzag_8x8},
      {Kind::coef8, 41, 64, zigzag_8x8},
      {Kind::coef4z, 0, 16, zigzag_4x4},
      {Kind::chroma, 0, 64, zigzag_8x8},
  };
  for (int mode = 0; mode < 9; ++mode) c.push_back({Kind::coef4, mode, 16, mode_scan_4x4[mode]});
  return c;
}

void write_block(ArithEncoder& enc, ModelSets& m, const Coder& c, const int32_t* levels) {
  switch (c.kind) {
    case Kind::coef16: write_coef16(enc, m.coef16, levels); break;
    case Kind::coef8: write_coef8(enc, m.coef8, levels, c.arg); break;
    case Kind::coef4: write_coef4(enc, m.coef4, c.arg, levels); break;
    case Kind::coef4z: write_coef4z(enc, m.coef4z, levels); break;
    case Kind::chroma: write_coef_chroma(enc, m.chroma.coef_chroma, levels); break;
  }
}

void read_block(ArithDecoder& dec, ModelSets& m, const Coder& c, int32_t* levels) {
  switch (c.kind) {
    case Kind::coef16: read_coef16(dec, m.coef16, levels); break;
    case Kind::coef8: read_coef8(dec, m.coef8, levels, c.arg); break;
    case Kind::coef4: read_coef4(dec, m.coef4, c.arg, levels); break;
    case Kind::coef4z: read_coef4z(dec, m.coef4z, levels); break;
    case Kind::chroma: read_coef_chroma(dec, m.chroma.coef_chroma, levels); break;
  }
}

// A block given by scan position -> level.
Block at_scan(const Coder& c, std::initializer_list<std::pair<int, int32_t>> entries) {
  Block b(std::size_t(c.size), 0);
  for (auto [pos, v] : entries) b[c.scan[pos]] = v;
  return b;
}

Block random_block(const Coder& c, std::mt19937& rng) {
  Block b(std::size_t(c.size), 0);
  const int density = int(rng() % 100) + 1;
  for (int32_t& v : b) {
    if (int(rng() % 100) >= density) continue;
    const uint32_t r = rng() % 1000;
    v = r < 700 ? 1 : r < 950 ? int32_t(2 + rng() % 10) : r < 998 ? int32_t(12 + rng() % 500) : int32_t(rng() % 20000);
    if (v == 0) v = 1;
    if (rng() & 1) v = -v;
  }
  if (std::all_of(b.begin(), b.end(), [](int32_t v) { return v == 0; })) b[c.scan[rng() % uint32_t(c.size)]] = -1;
  return b;
}

// Codes the blocks into one stream and decodes them again; returns the
// decoded blocks and checks that both sides end with the same models.
std::vector<Block> round_trip(const Coder& c, const std::vector<Block>& blocks) {
  ModelSets enc_models;
  reset_models(enc_models);
  ArithEncoder enc;
  start_encoder(enc);
  for (const Block& b : blocks) write_block(enc, enc_models, c, b.data());
  std::vector<uint8_t> stream;
  ByteSink sink = vector_sink(stream);
  finish_encoder(enc, sink);

  ModelSets dec_models;
  reset_models(dec_models);
  ArithDecoder dec;
  start_decoder(dec, stream.data(), stream.size());
  std::vector<Block> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Block b(std::size_t(c.size), 0);
    read_block(dec, dec_models, c, b.data());
    out.push_back(b);
  }
  EXPECT_EQ(std::memcmp(static_cast<void*>(&enc_models), &dec_models, sizeof(ModelSets)), 0) << c.name();
  return out;
}

TEST(CoefCoding, ScansFollowTheZigzagRule) {
  const std::vector<uint8_t> z4(zigzag_4x4, zigzag_4x4 + 16);
  EXPECT_EQ(z4, (std::vector<uint8_t>{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15}));
  const std::vector<uint8_t> z8(zigzag_8x8, zigzag_8x8 + 12);
  EXPECT_EQ(z8, (std::vector<uint8_t>{0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25}));
  const std::vector<uint8_t> z16(zigzag_16x16, zigzag_16x16 + 12);
  EXPECT_EQ(z16, (std::vector<uint8_t>{0, 1, 16, 32, 17, 2, 3, 18, 33, 48, 64, 49}));
  EXPECT_EQ(zigzag_8x8[63], 63);
  EXPECT_EQ(zigzag_16x16[255], 255);

  for (const Coder& c : all_coders()) {
    std::vector<int> seen(std::size_t(c.size), 0);
    for (int i = 0; i < c.size; ++i) seen[c.scan[i]] += 1;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << c.name();
  }
  for (auto [a, b] : {std::pair{3, 4}, {5, 7}, {6, 8}}) {
    EXPECT_EQ(std::memcmp(mode_scan_4x4[a], mode_scan_4x4[b], 16), 0) << a << " " << b;
  }
}

TEST(CoefCoding, ContextMaps) {
  const uint8_t sig_row3[16] = {12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12, 14};
  EXPECT_EQ(std::memcmp(sig_ctx_8x8 + 48, sig_row3, 16), 0);
  EXPECT_EQ(*std::max_element(sig_ctx_8x8, sig_ctx_8x8 + 63), 14);
  const int last_starts[] = {0, 1, 16, 32, 40, 48, 52, 56, 60, 64};
  for (int ctx = 0; ctx <= 8; ++ctx) {
    for (int pos = last_starts[ctx]; pos < last_starts[ctx + 1]; ++pos) EXPECT_EQ(last_ctx_8x8[pos], ctx) << pos;
  }
}

TEST(CoefCoding, RandomBlocksRoundTrip) {
  std::mt19937 rng(42);
  for (const Coder& c : all_coders()) {
    const int n = c.size - 1;
    std::vector<Block> blocks = {
        at_scan(c, {{0, 1}}),
        at_scan(c, {{n, -1}}),
        at_scan(c, {{0, 2}, {n, -7}}),
        at_scan(c, {{n, 300}}),
    };
    Block dense(std::size_t(c.size));
    for (int i = 0; i < c.size; ++i) dense[std::size_t(i)] = (i % 3 == 0 ? -1 : 1) * (1 + i % 5);
    blocks.push_back(dense);
    for (int i = 0; i < 200; ++i) blocks.push_back(random_block(c, rng));
    const auto decoded = round_trip(c, blocks);
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(decoded[i], blocks[i]) << c.name() << " block " << i;
  }
}

void count_block(BitCounter& counter, ModelSets& m, const Coder& c, const int32_t* levels) {
  switch (c.kind) {
    case Kind::coef16: write_coef16(counter, m.coef16, levels); break;
    case Kind::coef8: write_coef8(counter, m.coef8, levels, c.arg); break;
    case Kind::coef4: write_coef4(counter, m.coef4, c.arg, levels); break;
    case Kind::coef4z: write_coef4z(counter, m.coef4z, levels); break;
    case Kind::chroma: write_coef_chroma(counter, m.chroma.coef_chroma, levels); break;
  }
}

// A bit counter started from the encoder's registers measures what the
// encoder writes for the same blocks, and adapts the models alike; also in
// two parts (a significance prefix, then the rest) where the coder has them.
TEST(CoefCoding, BitCounterMeasuresWhatTheEncoderWrites) {
  std::mt19937 rng(7);
  for (const Coder& c : all_coders()) {
    ModelSets models;
    reset_models(models);
    ArithEncoder enc;
    start_encoder(enc);
    for (int i = 0; i < 300; ++i) {
      const Block b = random_block(c, rng);
      CoderSnapshot snapshot;
      save_coder(enc, snapshot);
      BitCounter counter;
      start_counter(counter, snapshot);
      ASSERT_EQ(bits_written(enc), bits_written(counter));
      ModelSets counted = models;
      // Every other block in two parts, split before its last non-zero level.
      int first = 0;
      if (i % 2 == 1 && c.kind != Kind::coef4 && c.kind != Kind::coef4z) {
        for (int s = 0; s < c.size; ++s)
          if (b[c.scan[s]] != 0) first = s;
      }
      if (first > 0 && c.kind == Kind::coef16) {
        // The prefix on the encoder, the rest on both from where it stands.
        std::vector<CoderSnapshot> at(static_cast<std::size_t>(first));
        save_sig_prefixes_16x16(enc, models.coef16, b.data(), first, at.data());
        CoderSnapshot middle;
        save_coder(enc, middle);
        counted = models;
        start_counter(counter, middle);
        write_coef16_from(enc, models.coef16, b.data(), first);
        write_coef16_from(counter, counted.coef16, b.data(), first);
      } else if (first > 0 && c.kind == Kind::coef8) {
        write_sig_prefix_8x8(enc, models.coef8, b.data(), c.arg, 0, first);
        write_coef8_from(enc, models.coef8, b.data(), c.arg, first);
        write_sig_prefix_8x8(counter, counted.coef8, b.data(), c.arg, 0, first);
        write_coef8_from(counter, counted.coef8, b.data(), c.arg, first);
      } else if (first > 0 && c.kind == Kind::chroma) {
        write_sig_prefix_chroma(enc, models.chroma.coef_chroma, b.data(), 0, first);
        write_coef_chroma_from(enc, models.chroma.coef_chroma, b.data(), first);
        write_sig_prefix_chroma(counter, counted.chroma.coef_chroma, b.data(), 0, first);
        write_coef_chroma_from(counter, counted.chroma.coef_chroma, b.data(), first);
      } else {
        write_block(enc, models, c, b.data());
        count_block(counter, counted, c, b.data());
      }
      ASSERT_EQ(bits_written(enc), bits_written(counter)) << c.name() << " block " << i;
      ASSERT_EQ(0, std::memcmp(static_cast<void*>(&models), &counted, sizeof models)) << c.name() << " block " << i;
    }
  }
}

TEST(CoefCoding, UnaryRunIsBounded) {
  // Runs at and beyond the bound: 65537 ends with a 0 after 65535 ones,
  // 65538 is 65536 ones without a 0, and anything larger codes as 65538.
  // The smaller levels coded after them and the next block must survive.
  for (const Coder& c : {all_coders()[3], all_coders()[1]}) {
    const std::vector<Block> blocks = {
        at_scan(c, {{0, 1}, {1, -2}, {5, 65537}}),
        at_scan(c, {{0, -3}, {2, 1}, {5, -65538}}),
        at_scan(c, {{0, 4}, {5, 70000}, {9, INT_MIN}}),
        at_scan(c, {{3, -5}}),
    };
    const auto decoded = round_trip(c, blocks);
    EXPECT_EQ(decoded[0], blocks[0]);
    EXPECT_EQ(decoded[1], blocks[1]);
    EXPECT_EQ(decoded[2], at_scan(c, {{0, 4}, {5, 65538}, {9, -65538}}));
    EXPECT_EQ(decoded[3], blocks[3]);
  }
}

TEST(CoefCoding, EmptyPayloadReadsLongestRun) {
  // Past the end of an empty payload every decision reads 1: significance and
  // last at position 0, sign 1, gt1 1 and then the bounded run.
  for (const Coder& c : all_coders()) {
    ModelSets m;
    reset_models(m);
    ArithDecoder dec;
    start_decoder(dec, nullptr, 0);
    Block b(std::size_t(c.size), 0);
    read_block(dec, m, c, b.data());
    EXPECT_EQ(b, at_scan(c, {{0, -(2 + max_unary_ones)}})) << c.name();
  }
}

// Which models one block touches, and how, seen from fresh models.
using Changes = std::vector<std::pair<const BinModel*, BinModel>>;

void expect_changes(const Coder& c, const Block& levels, Changes (*expected)(const ModelSets&)) {
  ModelSets m;
  reset_models(m);
  ArithEncoder enc;
  start_encoder(enc);
  write_block(enc, m, c, levels.data());

  ModelSets want;
  reset_models(want);
  const auto* base = reinterpret_cast<const unsigned char*>(&want);
  for (auto [model, counts] : expected(want)) {
    const std::size_t offset = std::size_t(reinterpret_cast<const unsigned char*>(model) - base);
    std::memcpy(reinterpret_cast<unsigned char*>(&want) + offset, &counts, sizeof(BinModel));
  }
  const auto* got = reinterpret_cast<const BinModel*>(&m);
  const auto* exp = reinterpret_cast<const BinModel*>(&want);
  for (std::size_t i = 0; i < sizeof(ModelSets) / sizeof(BinModel); ++i) {
    EXPECT_TRUE(got[i].total == exp[i].total && got[i].ones == exp[i].ones)
        << c.name() << " model " << i << ": " << got[i].total << "/" << got[i].ones << " want " << exp[i].total
        << "/" << exp[i].ones;
  }
}

constexpr BinModel one_1{3, 2}, one_0{3, 1};

TEST(CoefCoding, DecisionsAndContexts) {
  const Coder c4z = all_coders()[3], c16 = all_coders()[0];
  // Only position 0: sig 1, last 1, one gt1 decision 0.
  expect_changes(c4z, at_scan(c4z, {{0, -1}}), [](const ModelSets& m) {
    return Changes{{&m.coef4z.sig[0], one_1}, {&m.coef4z.last[0], one_1}, {&m.coef4z.gt1[0], one_0}};
  });
  // Only the final position: 255 significance decisions of 0, no last.
  expect_changes(c16, at_scan(c16, {{255, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef16.gt1[0], one_0}};
    for (int i = 0; i < 255; ++i) ch.push_back({&m.coef16.sig[i], one_0});
    return ch;
  });
  // Positions 0 and 15: last 0 after position 0, position 15 implied.
  expect_changes(c4z, at_scan(c4z, {{0, 1}, {15, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef4z.sig[0], one_1}, {&m.coef4z.last[0], one_0}, {&m.coef4z.gt1[0], one_0},
               {&m.coef4z.gt1[1], one_0}};
    for (int i = 1; i < 15; ++i) ch.push_back({&m.coef4z.sig[i], one_0});
    return ch;
  });
  // Levels 1, -1, 1, 3, 1 in reverse scan order: gt1 contexts 0..4, and the
  // 3 costs one 1 and a 0 on level[0].
  expect_changes(c4z, at_scan(c4z, {{4, 1}, {3, -1}, {2, 1}, {1, 3}, {0, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef4z.gt1[0], one_0}, {&m.coef4z.gt1[1], one_0}, {&m.coef4z.gt1[2], one_0},
               {&m.coef4z.gt1[3], one_1}, {&m.coef4z.gt1[4], one_0}, {&m.coef4z.level[0], {4, 2}},
               {&m.coef4z.last[4], one_1}};
    for (int i = 0; i < 5; ++i) ch.push_back({&m.coef4z.sig[i], one_1});
    for (int i = 0; i < 4; ++i) ch.push_back({&m.coef4z.last[i], one_0});
    return ch;
  });
  // Five magnitudes of 1: the count of ones stops at 3.
  expect_changes(c4z, at_scan(c4z, {{0, 1}, {1, 1}, {2, -1}, {3, 1}, {4, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef4z.gt1[0], one_0}, {&m.coef4z.gt1[1], one_0}, {&m.coef4z.gt1[2], one_0},
               {&m.coef4z.gt1[3], {4, 1}}, {&m.coef4z.last[4], one_1}};
    for (int i = 0; i < 5; ++i) ch.push_back({&m.coef4z.sig[i], one_1});
    for (int i = 0; i < 4; ++i) ch.push_back({&m.coef4z.last[i], one_0});
    return ch;
  });
  // Six magnitudes above 1: the first on gt1[0], the rest on gt1[4]; the
  // unary context climbs to 4 and stays.
  expect_changes(c4z, at_scan(c4z, {{0, 3}, {1, 3}, {2, -3}, {3, 3}, {4, 3}, {5, 2}}), [](const ModelSets& m) {
    Changes ch{{&m.coef4z.gt1[0], one_1}, {&m.coef4z.gt1[4], {7, 6}},   {&m.coef4z.level[0], one_0},
               {&m.coef4z.level[1], {4, 2}}, {&m.coef4z.level[2], {4, 2}}, {&m.coef4z.level[3], {4, 2}},
               {&m.coef4z.level[4], {6, 3}}, {&m.coef4z.last[5], one_1}};
    for (int i = 0; i < 6; ++i) ch.push_back({&m.coef4z.sig[i], one_1});
    for (int i = 0; i < 5; ++i) ch.push_back({&m.coef4z.last[i], one_0});
    return ch;
  });
}

TEST(CoefCoding, LumaSelectorChoosesSignificanceContexts) {
  // A single level at scan position 22 (the first with map context 6):
  // selector 40 codes position i on sig[sig_ctx_8x8[i]], 41 on sig[i]; the
  // last decision uses last_ctx_8x8 (context 2) either way.
  const Coder sel40 = all_coders()[1], sel41 = all_coders()[2];
  expect_changes(sel40, at_scan(sel40, {{22, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef8.last[2], one_1}, {&m.coef8.gt1[0], one_0}};
    // Contexts of positions 0..21: 0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4, 4, 4, 3, 3.
    const uint32_t zeros[6] = {1, 1, 1, 5, 10, 4};
    for (int k = 0; k < 6; ++k) ch.push_back({&m.coef8.sig[k], {2 + zeros[k], 1}});
    ch.push_back({&m.coef8.sig[6], one_1});
    return ch;
  });
  expect_changes(sel41, at_scan(sel41, {{22, 1}}), [](const ModelSets& m) {
    Changes ch{{&m.coef8.last[2], one_1}, {&m.coef8.gt1[0], one_0}, {&m.coef8.sig[22], one_1}};
    for (int i = 0; i < 22; ++i) ch.push_back({&m.coef8.sig[i], one_0});
    return ch;
  });
}

}  // namespace
}  // namespace rux
