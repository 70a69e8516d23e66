#include "core/entropy/arith_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/state/error.h"

namespace rux {
namespace {

using Bytes = std::vector<uint8_t>;

// A temporary file: write through it, then read back what it holds.
struct TempFile {
  std::FILE* f = std::tmpfile();
  TempFile() { EXPECT_NE(f, nullptr); }
  ~TempFile() { std::fclose(f); }
  Bytes contents() {
    std::fflush(f);
    const long end = std::ftell(f);
    Bytes b(std::size_t(end > 0 ? end : 0));
    std::rewind(f);
    EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
    return b;
  }
  void write(const Bytes& b) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
  }
};

// The coder exactly as the format defines it: one division per adaptive
// decision, one bit at a time into the accumulator. The fast coder must
// produce the same bytes and the same bit counts.
struct PlainEncoder {
  int32_t low = 0, high = 0xffff, pending = 0, bit_count = 0;
  uint32_t bit_acc = 0;
  Bytes out;

  void put_bit(int b) {
    bit_acc = (bit_acc << 1) | uint32_t(b);
    if (++bit_count == 32) {
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(bit_acc >> s));
      bit_count = 0;
    }
  }
  void emit_bit(int b) {
    put_bit(b);
    for (; pending > 0; --pending) put_bit(1 - b);
  }
  void code(int bit, int32_t split) {
    if (bit) high = low + split - 1; else low = low + split;
    for (;;) {
      if (high < 0x8000) {
        emit_bit(0);
      } else if (low >= 0x8000) {
        emit_bit(1);
        low -= 0x8000;
        high -= 0x8000;
      } else if (low >= 0x4000 && high < 0xc000) {
        pending += 1;
        low -= 0x4000;
        high -= 0x4000;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
    }
  }
  void encode_bit(int bit, BinModel& m) {
    const int32_t split = int32_t(uint32_t(high - low + 1) * m.ones / m.total);
    code(bit, split);
    update_model(m, bit);
  }
  void encode_bypass(int bit) { code(bit, (high - low + 1) / 2); }
  int32_t bits_written() const { return 8 * int32_t(out.size()) + bit_count + pending; }
  Bytes finish() {
    pending += 1;
    emit_bit(low >= 0x4000 ? 1 : 0);
    for (; bit_count > 0; bit_count -= 8) out.push_back(uint8_t(((bit_acc << (32 - bit_count)) >> 24) & 0xff));
    return out;
  }
};

// One decision of a test sequence: model index, or -1 for a bypass bit.
struct Decision {
  int model;
  int bit;
};

// Random decisions on a pool of models, each model with its own bias so that
// the counts wander over their whole range; bypass bits mixed in.
std::vector<Decision> random_decisions(uint32_t seed, int count, int pool) {
  std::mt19937 rng(seed);
  std::vector<double> bias(static_cast<std::size_t>(pool));
  for (double& b : bias) b = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  std::vector<Decision> d(static_cast<std::size_t>(count));
  for (Decision& x : d) {
    x.model = int(rng() % uint32_t(pool + 1)) - 1;
    const double p = x.model < 0 ? 0.5 : bias[std::size_t(x.model)];
    x.bit = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p ? 1 : 0;
  }
  return d;
}

void encode_all(ArithEncoder& enc, std::vector<BinModel>& models, const std::vector<Decision>& ds) {
  for (const Decision& d : ds) {
    if (d.model < 0) encode_bypass(enc, d.bit);
    else encode_bit(enc, d.bit, models[std::size_t(d.model)]);
  }
}

Bytes finish_to_bytes(ArithEncoder& enc) {
  TempFile t;
  EXPECT_TRUE(finish_encoder(enc, t.f));
  return t.contents();
}

Bytes encode_plain(const std::vector<Decision>& ds, int pool) {
  PlainEncoder p;
  std::vector<BinModel> models(static_cast<std::size_t>(pool));
  for (const Decision& d : ds) {
    if (d.model < 0) p.encode_bypass(d.bit);
    else p.encode_bit(d.bit, models[std::size_t(d.model)]);
  }
  return p.finish();
}

// Decodes `ds` from the stream and checks every decision.
void expect_decodes(std::FILE* f, const std::vector<Decision>& ds, int pool) {
  ArithDecoder dec;
  start_decoder(dec, f);
  std::vector<BinModel> models(static_cast<std::size_t>(pool));
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const Decision& d = ds[i];
    const int bit = d.model < 0 ? decode_bypass(dec) : decode_bit(dec, models[std::size_t(d.model)]);
    ASSERT_EQ(bit, d.bit) << "decision " << i;
  }
}

TEST(ArithCoder, WorkedExamples) {
  ArithEncoder enc;
  start_encoder(enc);
  EXPECT_EQ(finish_to_bytes(enc), Bytes{0x40});

  start_encoder(enc);
  for (int b : {1, 0, 1}) encode_bypass(enc, b);
  EXPECT_EQ(bits_written(enc), 3);
  EXPECT_EQ(finish_to_bytes(enc), Bytes{0x48});
}

TEST(ArithCoder, SplitIsExactQuotient) {
  // The reciprocal split against the division it replaces, for every model
  // state and ranges across the whole span after renormalisation.
  for (uint32_t total = 2; total < 100; ++total) {
    for (uint32_t ones = 1; ones < total; ++ones) {
      const BinModel m{total, ones};
      for (uint32_t range = 0x4001; range <= 0x10000; range += (range < 0xffe0 ? 61 : 1)) {
        ASSERT_EQ(coder_detail::split_interval(range, m), range * ones / total)
            << range << " " << ones << "/" << total;
      }
    }
  }
  EXPECT_EQ(coder_detail::split_interval(0x10000, BinModel{}), 0x8000u);
  EXPECT_EQ(coder_detail::split_interval(0x4001, BinModel{}), 0x2000u);
}

TEST(ArithCoder, MatchesPlainCoderAndRoundTrips) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const int pool = 40;
    // 300000 decisions without a flush: the buffer grows well past 8192.
    const auto ds = random_decisions(seed, 300000, pool);
    PlainEncoder plain;
    std::vector<BinModel> plain_models(pool);
    ArithEncoder enc;
    start_encoder(enc);
    std::vector<BinModel> models(pool);
    for (const Decision& d : ds) {
      if (d.model < 0) {
        encode_bypass(enc, d.bit);
        plain.encode_bypass(d.bit);
      } else {
        encode_bit(enc, d.bit, models[std::size_t(d.model)]);
        plain.encode_bit(d.bit, plain_models[std::size_t(d.model)]);
      }
      ASSERT_EQ(bits_written(enc), plain.bits_written());
    }
    EXPECT_GT(enc.out_pos, coder_block_size);
    TempFile t;
    ASSERT_TRUE(finish_encoder(enc, t.f));
    EXPECT_EQ(t.contents(), plain.finish());
    std::rewind(t.f);
    expect_decodes(t.f, ds, pool);
  }
}

TEST(ArithCoder, LongPendingRunsComeOutAsComplements) {
  // Greedily pick each bit so that the interval keeps straddling the middle:
  // runs of pending scalings far longer than one 32-bit group.
  BinModel model;
  ArithEncoder enc;
  start_encoder(enc);
  PlainEncoder plain;
  BinModel plain_model;
  std::vector<Decision> ds;
  int32_t longest = 0;
  for (int i = 0; i < 20000; ++i) {
    ArithEncoder try1 = enc;
    BinModel m1 = model;
    encode_bit(try1, 1, m1);
    ArithEncoder try0 = enc;
    BinModel m0 = model;
    encode_bit(try0, 0, m0);
    // Prefer the bit that grows the pending count; break ties pseudo-randomly.
    const int bit = try1.pending != try0.pending ? (try1.pending > try0.pending) : (i * 7919 % 13 < 6);
    encode_bit(enc, bit, model);
    plain.encode_bit(bit, plain_model);
    ds.push_back({0, bit});
    if (enc.pending > longest) longest = enc.pending;
  }
  EXPECT_GT(longest, 40);
  TempFile t;
  ASSERT_TRUE(finish_encoder(enc, t.f));
  EXPECT_EQ(t.contents(), plain.finish());
  std::rewind(t.f);
  expect_decodes(t.f, ds, 1);
}

TEST(ArithCoder, FlushesOnlyAboveThreshold) {
  ArithEncoder enc;
  start_encoder(enc);
  for (int i = 0; i < 7193; ++i) enc.out_buffer[std::size_t(i)] = uint8_t(i * 31);
  TempFile t;
  enc.out_pos = 7192;
  flush_output(enc, t.f);
  EXPECT_EQ(enc.out_pos, 7192);
  EXPECT_TRUE(t.contents().empty());

  enc.out_pos = 7193;
  flush_output(enc, t.f);
  EXPECT_EQ(enc.out_pos, 0);
  const Bytes written = t.contents();
  ASSERT_EQ(written.size(), 7193u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), enc.out_buffer.begin()));
}

TEST(ArithCoder, FlushedStreamEqualsUnflushedStream) {
  // Flushing after every "macroblock" of 2000 decisions writes the same file
  // as keeping everything in the buffer.
  const int pool = 12;
  const auto ds = random_decisions(7, 400000, pool);
  ArithEncoder enc;
  start_encoder(enc);
  std::vector<BinModel> models(pool);
  TempFile t;
  int flushes = 0;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const Decision& d = ds[i];
    if (d.model < 0) encode_bypass(enc, d.bit);
    else encode_bit(enc, d.bit, models[std::size_t(d.model)]);
    if (i % 2000 == 1999) {
      const int32_t before = enc.out_pos;
      flush_output(enc, t.f);
      flushes += enc.out_pos < before;
    }
  }
  ASSERT_TRUE(finish_encoder(enc, t.f));
  EXPECT_GT(flushes, 2);
  EXPECT_EQ(t.contents(), encode_plain(ds, pool));
}

TEST(ArithCoder, RestoredSnapshotLeavesNoTrace) {
  const int pool = 8;
  const auto before = random_decisions(11, 5000, pool);
  const auto trial = random_decisions(12, 200000, pool);  // > 8192 bytes
  const auto after = random_decisions(13, 5000, pool);

  ArithEncoder enc;
  start_encoder(enc);
  std::vector<BinModel> models(pool);
  encode_all(enc, models, before);
  const int32_t bits_before = bits_written(enc);
  CoderSnapshot snap;
  save_coder(enc, snap);
  std::vector<BinModel> trial_models = models;
  encode_all(enc, trial_models, trial);
  EXPECT_GT(bits_written(enc) - bits_before, 8 * coder_block_size);
  restore_coder(enc, snap);
  EXPECT_EQ(bits_written(enc), bits_before);
  encode_all(enc, models, after);

  std::vector<Decision> both = before;
  both.insert(both.end(), after.begin(), after.end());
  EXPECT_EQ(finish_to_bytes(enc), encode_plain(both, pool));
}

TEST(ArithCoder, DecodesWhateverFollowsThePayload) {
  const int pool = 5;
  for (int count : {0, 1, 7, 33, 1000}) {
    const auto ds = random_decisions(uint32_t(100 + count), count, pool);
    const Bytes payload = encode_plain(ds, pool);
    for (uint8_t fill : {0x00, 0xff, 0x5a}) {
      Bytes padded = payload;
      padded.insert(padded.end(), 64, fill);
      TempFile t;
      t.write(padded);
      expect_decodes(t.f, ds, pool);
    }
    TempFile bare;
    bare.write(payload);
    expect_decodes(bare.f, ds, pool);
  }
}

TEST(ArithCoder, ReadsFirstByteAgainPastEndOfInput) {
  {
    TempFile t;
    t.write({0x12, 0x34, 0x56});
    ArithDecoder dec;
    start_decoder(dec, t.f);
    EXPECT_EQ(dec.code, 0x1234);
    // 0x56 is still in the buffer; after it the refill reads nothing and
    // the first byte of the buffer comes again and again.
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i) next = (next << 1) | uint32_t(coder_detail::read_bit(dec));
    EXPECT_EQ(next, 0x56121212u);
    EXPECT_EQ(dec.in_count, 0);
  }
  {
    // An input longer than one block: past the end, the first byte of the
    // last block read repeats.
    Bytes big(coder_block_size + 3);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + 1);
    TempFile t;
    t.write(big);
    ArithDecoder dec;
    start_decoder(dec, t.f);
    for (std::size_t i = 2; i < big.size(); ++i) {
      int32_t byte = 0;
      for (int k = 0; k < 8; ++k) byte = 2 * byte + coder_detail::read_bit(dec);
      ASSERT_EQ(byte, big[i]) << i;
    }
    for (int r = 0; r < 3; ++r) {
      int32_t byte = 0;
      for (int k = 0; k < 8; ++k) byte = 2 * byte + coder_detail::read_bit(dec);
      EXPECT_EQ(byte, big[coder_block_size]);
    }
  }
}

TEST(ArithCoder, WriteFailures) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  ArithEncoder enc;
  start_encoder(enc);
  enc.out_pos = coder_flush_threshold + 1;
  try {
    flush_output(enc, full);
    ADD_FAILURE() << "flush_output did not throw";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), msg_write_failed);
  }
  start_encoder(enc);
  encode_bypass(enc, 1);
  EXPECT_FALSE(finish_encoder(enc, full));
  std::fclose(full);
}

}  // namespace
}  // namespace rux
