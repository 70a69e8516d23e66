#include "core/entropy/arith_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/entropy/byte_sink.h"
#include "core/state/error.h"
#include "tests/support/reference/arith_decoder_reference.h"
#include "tests/support/reference/block_file_reader.h"

namespace rux {
namespace {

using Bytes = std::vector<uint8_t>;

// A sink over a byte vector: what the encoder hands out, in order.
struct Output {
  Bytes bytes;
  ByteSink sink = vector_sink(bytes);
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
  Output t;
  finish_encoder(enc, t.sink);
  EXPECT_EQ(t.sink.written, int64_t(t.bytes.size()));
  return t.bytes;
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
void expect_decodes(const Bytes& input, const std::vector<Decision>& ds, int pool) {
  ArithDecoder dec;
  start_decoder(dec, input.data(), input.size());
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
    const Bytes stream = finish_to_bytes(enc);
    EXPECT_EQ(stream, plain.finish());
    expect_decodes(stream, ds, pool);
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
  const Bytes stream = finish_to_bytes(enc);
  EXPECT_EQ(stream, plain.finish());
  expect_decodes(stream, ds, 1);
}

TEST(ArithCoder, FlushesOnlyAboveThreshold) {
  ArithEncoder enc;
  start_encoder(enc);
  for (int i = 0; i < 7193; ++i) enc.out_buffer[std::size_t(i)] = uint8_t(i * 31);
  Output t;
  enc.out_pos = 7192;
  flush_output(enc, t.sink);
  EXPECT_EQ(enc.out_pos, 7192);
  EXPECT_TRUE(t.bytes.empty());
  EXPECT_EQ(enc.flushed_bytes, 0);

  enc.out_pos = 7193;
  flush_output(enc, t.sink);
  EXPECT_EQ(enc.out_pos, 0);
  const Bytes& written = t.bytes;
  ASSERT_EQ(written.size(), 7193u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), enc.out_buffer.begin()));
  EXPECT_EQ(enc.flushed_bytes, 7193);
  EXPECT_EQ(t.sink.written, 7193);

  // A counting sink takes the same flush and only counts it.
  ByteSink counter = counting_sink();
  enc.out_pos = 7500;
  flush_output(enc, counter);
  EXPECT_EQ(enc.out_pos, 0);
  EXPECT_EQ(counter.written, 7500);
  EXPECT_EQ(enc.flushed_bytes, 7193 + 7500);
}

TEST(ArithCoder, FlushedStreamEqualsUnflushedStream) {
  // Flushing after every "macroblock" of 2000 decisions writes the same file
  // as keeping everything in the buffer.
  const int pool = 12;
  const auto ds = random_decisions(7, 400000, pool);
  ArithEncoder enc;
  start_encoder(enc);
  std::vector<BinModel> models(pool);
  Output t;
  ByteSink counter = counting_sink();
  int flushes = 0;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const Decision& d = ds[i];
    if (d.model < 0) encode_bypass(enc, d.bit);
    else encode_bit(enc, d.bit, models[std::size_t(d.model)]);
    if (i % 2000 == 1999) {
      const int32_t before = enc.out_pos;
      flush_output(enc, t.sink);
      flushes += enc.out_pos < before;
    }
  }
  // A counting pass over the same decisions counts what the real pass wrote.
  ArithEncoder counted;
  start_encoder(counted);
  std::vector<BinModel> counted_models(pool);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    const Decision& d = ds[i];
    if (d.model < 0) encode_bypass(counted, d.bit);
    else encode_bit(counted, d.bit, counted_models[std::size_t(d.model)]);
    if (i % 2000 == 1999) flush_output(counted, counter);
  }
  EXPECT_EQ(counter.written, enc.flushed_bytes);
  finish_encoder(enc, t.sink);
  finish_encoder(counted, counter);
  EXPECT_GT(flushes, 2);
  EXPECT_EQ(t.bytes, encode_plain(ds, pool));
  EXPECT_EQ(counter.written, int64_t(t.bytes.size()));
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
      expect_decodes(padded, ds, pool);
    }
    expect_decodes(payload, ds, pool);
  }
}

TEST(ArithCoder, ReadsFirstByteAgainPastEndOfInput) {
  {
    const Bytes input{0x12, 0x34, 0x56};
    ArithDecoder dec;
    start_decoder(dec, input.data(), input.size());
    EXPECT_EQ(decoder_code(dec), 0x1234);
    // 0x56 is still in the block; after it the refill takes nothing and
    // the first byte of the block comes again and again.
    uint32_t next = 0;
    for (int i = 0; i < 32; ++i) next = (next << 1) | uint32_t(coder_detail::read_bit(dec));
    EXPECT_EQ(next, 0x56121212u);
    EXPECT_EQ(dec.next, dec.end);
  }
  {
    // An input longer than one block: past the end, the first byte of the
    // last block read repeats.
    Bytes big(coder_block_size + 3);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + 1);
    ArithDecoder dec;
    start_decoder(dec, big.data(), big.size());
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

TEST(ArithCoder, SpanReaderDeliversTheBitsOfTheBlockFileReader) {
  // Random payloads around the block size, read well past their end: three
  // more blocks' worth of bits than the input holds.
  std::mt19937 rng(8192);
  for (std::size_t length : {0u, 1u, 8191u, 8192u, 8193u, 20000u}) {
    Bytes input(length);
    for (uint8_t& b : input) b = uint8_t(rng());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    if (!input.empty()) {
      ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    }
    std::rewind(file);
    reference::BlockFileReader expected;
    expected.start(file);

    const uint8_t none = 0xa5;  // a size of 0 reads nothing at the pointer
    ArithDecoder dec;
    start_decoder(dec, length == 0 ? &none : input.data(), input.size());
    EXPECT_EQ(decoder_code(dec), expected.code) << length;
    const std::size_t bits = 8 * (length + 3 * coder_block_size);
    for (std::size_t i = 16; i < bits; ++i) {
      ASSERT_EQ(coder_detail::read_bit(dec), expected.read_bit()) << "length " << length << ", bit " << i;
    }
    std::fclose(file);
  }
  // No input at all reads as zeros.
  ArithDecoder dec;
  start_decoder(dec, nullptr, 0);
  EXPECT_EQ(decoder_code(dec), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(coder_detail::read_bit(dec), 0);
}

// The fast decoder against the plain one, register for register after every
// decision: encoded decisions (which keep the interval where a real stream
// keeps it), and random bytes read as any model sequence would, on inputs
// ending at and around the block size and read far past their end, with
// models driven to both extremes (a split of the smallest range by 1/99 and
// 98/99 sits at the edge of the n <= 16 bound).
TEST(ArithCoder, DecoderMatchesThePlainDecoder) {
  std::mt19937 rng(14);
  struct Case {
    std::size_t length;
    bool encoded;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {7, false}, {9, false}, {8191, false},
                        {8192, false}, {8193, false}, {16384, false}, {20000, false}, {3000, true}};
  for (const Case& c : cases) {
    Bytes input(c.length);
    for (uint8_t& b : input) b = uint8_t(rng());
    std::vector<Decision> ds;
    const int pool = 6;
    if (c.encoded) {
      ds = random_decisions(77, 20000, pool);
      input = encode_plain(ds, pool);
    }
    ArithDecoder dec;
    reference::PlainDecoder plain;
    start_decoder(dec, input.data(), input.size());
    plain.start(input.data(), input.size());
    std::vector<BinModel> models(pool), plain_models(pool);
    const std::size_t decisions = 8 * c.length + 60000;
    for (std::size_t i = 0; i < decisions; ++i) {
      // Models 4 and 5 are pushed to 1/99 and 98/99 by their own decisions.
      const int m = c.encoded ? ds[i % ds.size()].model : int(rng() % uint32_t(pool + 1)) - 1;
      int bit, expected;
      if (m < 0) {
        bit = decode_bypass(dec);
        expected = plain.decode_bypass();
      } else {
        bit = decode_bit(dec, models[std::size_t(m)]);
        expected = plain.decode_bit(plain_models[std::size_t(m)]);
        if (m >= 4) {
          models[std::size_t(m)] = plain_models[std::size_t(m)] = BinModel{99, m == 4 ? 1u : 98u};
        }
      }
      ASSERT_EQ(bit, expected) << "length " << c.length << ", decision " << i;
      ASSERT_EQ(int32_t(dec.low), plain.low) << "length " << c.length << ", decision " << i;
      ASSERT_EQ(int32_t(dec.low + dec.range - 1), plain.high) << "length " << c.length << ", decision " << i;
      ASSERT_EQ(decoder_code(dec), plain.code) << "length " << c.length << ", decision " << i;
    }
  }
}

// Once every bit left to read is 0 and the code sits at low, every decision
// is a 1; the shortcut that relies on it must not fire before.
TEST(ArithCoder, ReadsOnesForeverOnlyWhenItDoes) {
  for (const Bytes& input : {Bytes{}, Bytes{0x00, 0x00, 0x00}, Bytes{0x80, 0x00}, Bytes{0x00, 0x01}}) {
    ArithDecoder dec;
    start_decoder(dec, input.data(), input.size());
    reference::PlainDecoder plain;
    plain.start(input.data(), input.size());
    BinModel m, pm;
    for (int i = 0; i < 200; ++i) {
      if (decoder_reads_ones_forever(dec)) {
        // The plain decoder agrees for a long while yet.
        for (int j = 0; j < 1000; ++j) ASSERT_EQ(plain.decode_bit(pm), 1) << i << " " << j;
        break;
      }
      ASSERT_EQ(decode_bit(dec, m), plain.decode_bit(pm));
    }
  }
  ArithDecoder dec;
  start_decoder(dec, nullptr, 0);
  EXPECT_TRUE(decoder_reads_ones_forever(dec));
  const Bytes one{0x00, 0x00, 0x01};
  start_decoder(dec, one.data(), one.size());
  EXPECT_FALSE(decoder_reads_ones_forever(dec));
}

TEST(ArithCoder, RefusedWritesThrowWriteFailed) {
  // A sink that takes `budget` calls and then refuses.
  struct Refusing {
    int budget;
    static bool write(void* context, const uint8_t*, size_t) { return static_cast<Refusing*>(context)->budget-- > 0; }
  };
  const auto expect_write_failed = [](auto&& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << " did not throw";
    } catch (const Error& e) {
      EXPECT_EQ(e.status(), Status::write_failed) << what;
    }
  };
  ArithEncoder enc;
  start_encoder(enc);
  enc.out_pos = coder_flush_threshold + 1;
  Refusing none{0};
  ByteSink refusing{&none, &Refusing::write};
  expect_write_failed([&] { flush_output(enc, refusing); }, "flush_output");
  EXPECT_EQ(refusing.written, 0);

  start_encoder(enc);
  encode_bypass(enc, 1);
  expect_write_failed([&] { finish_encoder(enc, refusing); }, "finish_encoder");

  // The flushes went through; the final write is refused.
  Refusing one{1};
  ByteSink late{&one, &Refusing::write};
  start_encoder(enc);
  enc.out_pos = coder_flush_threshold + 1;
  flush_output(enc, late);
  EXPECT_EQ(late.written, coder_flush_threshold + 1);
  encode_bypass(enc, 0);
  expect_write_failed([&] { finish_encoder(enc, late); }, "finish_encoder after a flush");
}

}  // namespace
}  // namespace rux
