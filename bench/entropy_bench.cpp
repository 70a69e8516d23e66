// Throughput of the arithmetic coder (adaptive decisions and bypass bits,
// encode and decode) and of the coefficient block coders. The baseline is
// the coder written plainly (a division per decision, one output bit at a
// time), measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/coef_coding.h"
#include "tests/support/reference/arith_decoder_reference.h"

namespace rux {
namespace {

// One iteration of a coder benchmark handles 1048576 decisions.
constexpr int decision_count = 1 << 20;
constexpr int model_pool = 32;

struct Decision {
  int model;
  int bit;
};

// Decisions on a pool of models with fixed biases, as skewed as the
// significance and level decisions of real blocks tend to be.
const std::vector<Decision>& decisions() {
  // Built on the first call and shared afterwards. The fixed seed gives each benchmark the same
  // decisions, which makes their rates comparable.
  static const std::vector<Decision> d = [] {
    std::mt19937 rng(1);
    std::vector<double> bias(model_pool);
    for (double& b : bias) b = std::uniform_real_distribution<double>(0.02, 0.98)(rng);
    std::vector<Decision> v(decision_count);
    for (Decision& x : v) {
      x.model = int(rng() % model_pool);
      // The bias is the probability of a 1: a model with bias 0.9 yields about nine ones in ten
      // decisions.
      x.bit = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < bias[std::size_t(x.model)] ? 1 : 0;
    }
    return v;
  }();
  return d;
}

void set_rate(benchmark::State& state, int64_t per_iteration) {
  state.counters["Mdecisions/s"] =
      benchmark::Counter(double(per_iteration) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The plain form of the encoder, for the baseline.
struct PlainEncoder {
  // The interval from low to high includes both ends. pending counts the bits whose value is still
  // open, and bit_count the bits gathered in bit_acc.
  int32_t low = 0, high = 0xffff, pending = 0, bit_count = 0;
  uint32_t bit_acc = 0;
  std::vector<uint8_t> out;
  void put_bit(int b) {
    bit_acc = (bit_acc << 1) | uint32_t(b);
    if (++bit_count == 32) {
      // A full word goes out with its oldest bit first, as the top bit of the first byte.
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(bit_acc >> s));
      bit_count = 0;
    }
  }
  // The open bits turn out to be the opposite of the one that settles them: with pending at 2, a 0
  // is written as 0, 1, 1.
  void emit_bit(int b) {
    put_bit(b);
    for (; pending > 0; --pending) put_bit(1 - b);
  }
  void encode_bit(int bit, BinModel& m) {
    // Ones take the lower part of the interval in proportion to their count. For the full range of
    // 65536 and a ratio of one half, split is 32768: a 1 keeps 0 to 32767, a 0 keeps 32768 to
    // 65535. The product is unsigned because 65536 * ones leaves the signed 32-bit range once ones
    // reaches 32768.
    const int32_t split = int32_t(uint32_t(high - low + 1) * m.ones / m.total);
    if (bit) high = low + split - 1; else low = low + split;
    // Updated only after the split is computed, since a decoder must find the same split before it
    // knows the bit.
    update_model(m, bit);
    for (;;) {
      // Both ends lie in the lower half, so the next output bit is certainly 0; in the upper half
      // it is 1.
      if (high < 0x8000) {
        emit_bit(0);
      } else if (low >= 0x8000) {
        emit_bit(1);
        low -= 0x8000;
        high -= 0x8000;
      } else if (low >= 0x4000 && high < 0xc000) {
        // The interval straddles the middle but stays within the two central quarters, so the next
        // bit is not known yet. It is counted and the interval widened around the middle: 0x5000
        // to 0xa000 becomes 0x2000 to 0xc001.
        pending += 1;
        low -= 0x4000;
        high -= 0x4000;
      } else {
        break;
      }
      low = 2 * low;
      // high is inclusive, so a 1 is shifted in: 0x7fff becomes 0xffff.
      high = 2 * high + 1;
    }
  }
};

void BM_EncodeBitPlainBaseline(benchmark::State& state) {
  const auto& ds = decisions();
  for (auto _ : state) {
    PlainEncoder enc;
    // One bit per decision would fill 131072 bytes; reserving twice that spares the vector from
    // regrowing while timed.
    enc.out.reserve(decision_count / 4);
    BinModel models[model_pool];
    for (const Decision& d : ds) enc.encode_bit(d.bit, models[d.model]);
    benchmark::DoNotOptimize(enc.out.data());
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_EncodeBitPlainBaseline);

void BM_EncodeBit(benchmark::State& state) {
  const auto& ds = decisions();
  ArithEncoder enc;
  for (auto _ : state) {
    start_encoder(enc);
    // Declared inside the loop so that each iteration adapts from the same starting point.
    BinModel models[model_pool];
    for (const Decision& d : ds) encode_bit(enc, d.bit, models[d.model]);
    benchmark::DoNotOptimize(enc.out_buffer.data());
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_EncodeBit);

void BM_EncodeBypass(benchmark::State& state) {
  const auto& ds = decisions();
  ArithEncoder enc;
  for (auto _ : state) {
    start_encoder(enc);
    for (const Decision& d : ds) encode_bypass(enc, d.bit);
    benchmark::DoNotOptimize(enc.out_buffer.data());
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_EncodeBypass);

// The encoded decisions, for the decoder.
std::vector<uint8_t> encoded_decisions(bool bypass) {
  // The bypass choice has to match the calls that later read the stream, and the models are used
  // in the order of the decisions, which the decoding loops repeat.
  const auto& ds = decisions();
  ArithEncoder enc;
  start_encoder(enc);
  BinModel models[model_pool];
  for (const Decision& d : ds) {
    if (bypass) encode_bypass(enc, d.bit);
    else encode_bit(enc, d.bit, models[d.model]);
  }
  std::vector<uint8_t> stream;
  ByteSink sink = vector_sink(stream);
  // Without this the last bits would still be inside the coder and missing from the stream.
  finish_encoder(enc, sink);
  return stream;
}

void BM_DecodeBit(benchmark::State& state) {
  const auto& ds = decisions();
  const std::vector<uint8_t> stream = encoded_decisions(false);
  auto dec = std::make_unique<ArithDecoder>();
  for (auto _ : state) {
    start_decoder(*dec, stream.data(), stream.size());
    BinModel models[model_pool];
    int sum = 0;
    for (int i = 0; i < decision_count; ++i) sum += decode_bit(*dec, models[ds[std::size_t(i)].model]);
    // Using the sum keeps the compiler from dropping the decoded bits as unused.
    benchmark::DoNotOptimize(sum);
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_DecodeBit);

// The plain decoder (one scaling step and one input bit at a time).
void BM_DecodeBitPlain(benchmark::State& state) {
  const auto& ds = decisions();
  // The same stream as in BM_DecodeBit, so the two rates differ only by the decoder.
  const std::vector<uint8_t> stream = encoded_decisions(false);
  auto dec = std::make_unique<reference::PlainDecoder>();
  for (auto _ : state) {
    dec->start(stream.data(), stream.size());
    BinModel models[model_pool];
    int sum = 0;
    for (int i = 0; i < decision_count; ++i) sum += dec->decode_bit(models[ds[std::size_t(i)].model]);
    benchmark::DoNotOptimize(sum);
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_DecodeBitPlain);

void BM_DecodeBypass(benchmark::State& state) {
  const std::vector<uint8_t> stream = encoded_decisions(true);
  auto dec = std::make_unique<ArithDecoder>();
  for (auto _ : state) {
    start_decoder(*dec, stream.data(), stream.size());
    int sum = 0;
    for (int i = 0; i < decision_count; ++i) sum += decode_bypass(*dec);
    benchmark::DoNotOptimize(sum);
  }
  set_rate(state, decision_count);
}
BENCHMARK(BM_DecodeBypass);

// 8x8 blocks with a few low-frequency levels, as a mid quality gives.
std::vector<std::vector<int32_t>> typical_8x8_blocks() {
  std::mt19937 rng(3);
  std::vector<std::vector<int32_t>> blocks(256, std::vector<int32_t>(64, 0));
  for (auto& b : blocks) {
    for (int i = 0; i < 64; ++i) {
      // The chance of a level falls from 40 in 64 at i = 0 to 9 in 64 at i = 63. The first six
      // positions in zigzag order get values from -6 to 5, later ones from -1 to 1.
      if (int(rng() % 64) < 40 - i / 2) b[zigzag_8x8[i]] = int32_t(rng() % (i < 6 ? 12 : 3)) - (i < 6 ? 6 : 1);
    }
    // Guarantees that no block is empty.
    b[0] = b[0] == 0 ? 1 : b[0];
  }
  return blocks;
}

void BM_WriteCoef8(benchmark::State& state) {
  const auto blocks = typical_8x8_blocks();
  ArithEncoder enc;
  // Kept outside the loop, so adaptation carries over between iterations, unlike in BM_EncodeBit.
  CoefModels8 models;
  for (auto _ : state) {
    start_encoder(enc);
    for (const auto& b : blocks) write_coef8(enc, models, b.data(), 64);
    benchmark::DoNotOptimize(enc.out_buffer.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
}
BENCHMARK(BM_WriteCoef8);

void BM_ReadCoef8(benchmark::State& state) {
  const auto blocks = typical_8x8_blocks();
  ArithEncoder enc;
  start_encoder(enc);
  CoefModels8 models;
  for (const auto& b : blocks) write_coef8(enc, models, b.data(), 64);
  std::vector<uint8_t> stream;
  ByteSink sink = vector_sink(stream);
  finish_encoder(enc, sink);
  auto dec = std::make_unique<ArithDecoder>();
  int32_t levels[64];
  for (auto _ : state) {
    start_decoder(*dec, stream.data(), stream.size());
    // Fresh for each pass, because the stream was written starting from fresh models too.
    CoefModels8 read_models;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // The array is shared by all blocks, so the levels of the previous one are cleared first;
      // this is part of the measured time.
      std::fill(levels, levels + 64, 0);
      read_coef8(*dec, read_models, levels, 64);
    }
    benchmark::DoNotOptimize(levels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
}
BENCHMARK(BM_ReadCoef8);

}  // namespace
}  // namespace rux
