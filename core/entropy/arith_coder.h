// Binary arithmetic coder with 16-bit registers (low/high/underflow kind).
// Adaptive decisions split the interval by a BinModel's counts, bypass bits
// split it in half. The encoder gathers output bits in a 32-bit word, keeps
// the bytes in a buffer that grows as needed and hands it to a ByteSink only
// on flush; the decoder reads its input, a byte span, in 8192-byte blocks.
// Past the end of the input the decoder keeps reading the first byte of the
// last block (0 when the input is empty).
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <vector>

#include "core/entropy/byte_sink.h"
#include "core/entropy/models.h"

namespace rux {

inline constexpr int32_t coder_block_size = 8192;
inline constexpr int32_t coder_flush_threshold = 7192;

struct ArithEncoder {
  int32_t low = 0;
  int32_t high = 0xffff;
  int32_t pending = 0;
  uint32_t bit_acc = 0;
  int32_t bit_count = 0;
  int32_t out_pos = 0;
  std::vector<uint8_t> out_buffer = std::vector<uint8_t>(coder_block_size);
  int64_t flushed_bytes = 0;  // handed to the sink since start_encoder
};

struct ArithDecoder {
  int32_t low = 0;
  int32_t high = 0xffff;
  int32_t code = 0;
  const uint8_t* block = nullptr;  // the current block of the input
  int32_t in_count = 0;            // bytes of the last refill
  int32_t in_index = 0;
  int32_t bits_left = 0;
  const uint8_t* in_next = nullptr;  // the input not yet taken into a block
  size_t in_left = 0;
};

// The six encoder registers, in order.
struct CoderSnapshot {
  int32_t low;
  int32_t high;
  int32_t pending;
  uint32_t bit_acc;
  int32_t bit_count;
  int32_t out_pos;
};

void start_encoder(ArithEncoder& enc);
inline void encode_bit(ArithEncoder& enc, int bit, BinModel& model);
inline void encode_bypass(ArithEncoder& enc, int bit);
// Hands the buffer to the sink when it holds more than 7192 bytes. Throws
// Error(Status::write_failed) when the sink refuses them. A counting sink
// only counts, for passes that measure their size without writing it.
void flush_output(ArithEncoder& enc, ByteSink& sink);
// Terminates the code and hands what is left to the sink (throws as
// flush_output).
void finish_encoder(ArithEncoder& enc, ByteSink& sink);
// 8 x out_pos + bit_count + pending.
inline int32_t bits_written(const ArithEncoder& enc);
inline void save_coder(const ArithEncoder& enc, CoderSnapshot& snapshot);
inline void restore_coder(ArithEncoder& enc, const CoderSnapshot& snapshot);

// The length of what an encoder would write, without the bits themselves:
// the same interval registers and pending count, and the number of bits
// emitted so far. Trial codings that only need their size run on a counter
// started from the encoder's registers; bits_written then agrees with the
// encoder's after the same decisions.
struct BitCounter {
  int32_t low;
  int32_t high;
  int32_t pending;
  int32_t emitted;  // 8 x out_pos + bit_count of the encoder
};

inline void start_counter(BitCounter& counter, const CoderSnapshot& snapshot);
inline void encode_bit(BitCounter& counter, int bit, BinModel& model);
inline void encode_bypass(BitCounter& counter, int bit);
inline int32_t bits_written(const BitCounter& counter);

// Reads `size` bytes at `data`, which must outlive the decoder's use.
void start_decoder(ArithDecoder& dec, const uint8_t* data, size_t size);
inline int decode_bit(ArithDecoder& dec, BinModel& model);
inline int decode_bypass(ArithDecoder& dec);
// True when every decision from here on decodes as 1, whatever the models:
// the input has ended (every further bit comes from the first byte of the
// last block) and that byte is 0, and the code sits at the bottom of the
// interval. A 1 keeps low, and a scaling step shifts the same 0 into low and
// code, so code == low holds from then on, and with it code < low + split
// for every split of at least 1.
inline bool decoder_reads_ones_forever(const ArithDecoder& dec) {
  return dec.in_count == 0 && dec.in_left == 0 && dec.block[0] == 0 && dec.code == dec.low;
}

// ---------------------------------------------------------------------------
// Inline hot paths.

namespace coder_detail {

// (x / total) for x < 2^23 and total in 2..99 as one multiplication:
// with r = ceil(2^32 / total) = (2^32 + e) / total, 0 <= e < total, the
// error term x * e / (total * 2^32) stays below 1 / total because
// x * e < 2^23 * 99 < 2^32, so the quotient is exact.
inline constexpr std::array<uint64_t, 100> reciprocal_table = [] {
  std::array<uint64_t, 100> t{};
  for (uint64_t d = 1; d < 100; ++d) t[d] = ((uint64_t{1} << 32) + d - 1) / d;
  return t;
}();

inline uint32_t split_interval(uint32_t range, const BinModel& model) {
  const uint64_t product = uint64_t{range * model.ones};
  return uint32_t((product * reciprocal_table[model.total]) >> 32);
}

// Appends the four bytes of bit_acc (out of line: grows the buffer).
void store_group(ArithEncoder& enc);

inline void put_bit(ArithEncoder& enc, uint32_t b) {
  enc.bit_acc = (enc.bit_acc << 1) | b;
  if (++enc.bit_count == 32) store_group(enc);
}

// `count` copies of bit b, gathered up to 32 at a time.
inline void put_run(ArithEncoder& enc, uint32_t b, int32_t count) {
  while (count > 0) {
    int32_t k = 32 - enc.bit_count;
    if (k > count) k = count;
    const uint64_t fill = b ? (uint64_t{1} << k) - 1 : 0;
    enc.bit_acc = uint32_t((uint64_t{enc.bit_acc} << k) | fill);
    enc.bit_count += k;
    count -= k;
    if (enc.bit_count == 32) store_group(enc);
  }
}

// The bit, then the pending bits as its complement.
inline void emit_bit(ArithEncoder& enc, uint32_t b) {
  put_bit(enc, b);
  if (enc.pending > 0) {
    put_run(enc, b ^ 1u, enc.pending);
    enc.pending = 0;
  }
}

// A counter emits a bit and the pending bits it releases by counting them.
inline void emit_bit(BitCounter& counter, uint32_t) {
  counter.emitted += 1 + counter.pending;
  counter.pending = 0;
}

// Scaling while both bounds share their top bit emits that bit; scaling
// while low is in the second quarter and high in the third (low has bit 14
// set, high has it clear) removes bit 14 of both and defers a bit. One rule
// for the encoder and the counter, which differ only in emit_bit.
template <class Coder>
inline void renormalise_encoder(Coder& coder) {
  int32_t low = coder.low;
  int32_t high = coder.high;
  for (;;) {
    if (((low ^ high) & 0x8000) == 0) {
      emit_bit(coder, uint32_t(high) >> 15);
      low = (low << 1) & 0xffff;
      high = ((high << 1) | 1) & 0xffff;
    } else if (low & ~high & 0x4000) {
      coder.pending += 1;
      low = (low << 1) & 0x7fff;
      high = ((high << 1) & 0x7fff) | 0x8001;
    } else {
      break;
    }
  }
  coder.low = low;
  coder.high = high;
}

// One adaptive decision of the encoder or the counter: a 1 takes the lower
// part of the interval, a 0 the upper part.
template <class Coder>
inline void encode_decision(Coder& coder, int bit, BinModel& model) {
  const uint32_t range = uint32_t(coder.high - coder.low + 1);
  const int32_t split = int32_t(split_interval(range, model));
  const int32_t low = coder.low;
  coder.high = bit ? low + split - 1 : coder.high;
  coder.low = bit ? low : low + split;
  update_model(model, bit);
  renormalise_encoder(coder);
}

// An equiprobable bit: the interval halved, no model.
template <class Coder>
inline void encode_equiprobable(Coder& coder, int bit) {
  const int32_t split = (coder.high - coder.low + 1) >> 1;
  if (bit) {
    coder.high = coder.low + split - 1;
  } else {
    coder.low = coder.low + split;
  }
  renormalise_encoder(coder);
}

// Moves to the next input byte, taking the next block when this one is used
// up. At the end of the input the refill takes nothing and the first byte of
// the last block is read again, a refill being tried at every byte boundary.
void next_input_byte(ArithDecoder& dec);

inline int32_t read_bit(ArithDecoder& dec) {
  if (dec.bits_left == 0) next_input_byte(dec);
  dec.bits_left -= 1;
  return (dec.block[dec.in_index] >> dec.bits_left) & 1;
}

// As the encoder's, with `code` (which lies within low..high) scaled
// alongside and taking the next input bit.
inline void renormalise(ArithDecoder& dec) {
  int32_t low = dec.low;
  int32_t high = dec.high;
  for (;;) {
    if (((low ^ high) & 0x8000) == 0) {
      low = (low << 1) & 0xffff;
      high = ((high << 1) | 1) & 0xffff;
      dec.code = ((dec.code << 1) & 0xffff) | read_bit(dec);
    } else if (low & ~high & 0x4000) {
      low = (low << 1) & 0x7fff;
      high = ((high << 1) & 0x7fff) | 0x8001;
      dec.code = ((dec.code - 0x4000) << 1) | read_bit(dec);
    } else {
      break;
    }
  }
  dec.low = low;
  dec.high = high;
}

}  // namespace coder_detail

inline void encode_bit(ArithEncoder& enc, int bit, BinModel& model) { coder_detail::encode_decision(enc, bit, model); }
inline void encode_bypass(ArithEncoder& enc, int bit) { coder_detail::encode_equiprobable(enc, bit); }

inline void start_counter(BitCounter& counter, const CoderSnapshot& snapshot) {
  counter = {snapshot.low, snapshot.high, snapshot.pending, 8 * snapshot.out_pos + snapshot.bit_count};
}

inline void encode_bit(BitCounter& counter, int bit, BinModel& model) {
  coder_detail::encode_decision(counter, bit, model);
}
inline void encode_bypass(BitCounter& counter, int bit) { coder_detail::encode_equiprobable(counter, bit); }

inline int32_t bits_written(const BitCounter& counter) { return counter.emitted + counter.pending; }

inline int32_t bits_written(const ArithEncoder& enc) {
  return 8 * enc.out_pos + enc.bit_count + enc.pending;
}

inline void save_coder(const ArithEncoder& enc, CoderSnapshot& snapshot) {
  snapshot = {enc.low, enc.high, enc.pending, enc.bit_acc, enc.bit_count, enc.out_pos};
}

inline void restore_coder(ArithEncoder& enc, const CoderSnapshot& snapshot) {
  enc.low = snapshot.low;
  enc.high = snapshot.high;
  enc.pending = snapshot.pending;
  enc.bit_acc = snapshot.bit_acc;
  enc.bit_count = snapshot.bit_count;
  enc.out_pos = snapshot.out_pos;
}

inline int decode_bit(ArithDecoder& dec, BinModel& model) {
  const uint32_t range = uint32_t(dec.high - dec.low + 1);
  const int32_t t = dec.low + int32_t(coder_detail::split_interval(range, model));
  // Selects rather than branches: the decision is as unpredictable as the data.
  const int bit = dec.code < t ? 1 : 0;
  dec.low = bit ? dec.low : t;
  dec.high = bit ? t - 1 : dec.high;
  update_model(model, bit);
  coder_detail::renormalise(dec);
  return bit;
}

inline int decode_bypass(ArithDecoder& dec) {
  const int32_t t = dec.low + ((dec.high - dec.low + 1) >> 1);
  int bit;
  if (dec.code >= t) {
    bit = 0;
    dec.low = t;
  } else {
    bit = 1;
    dec.high = t - 1;
  }
  coder_detail::renormalise(dec);
  return bit;
}

}  // namespace rux
