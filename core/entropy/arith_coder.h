// Binary arithmetic coder with 16-bit registers (low/high/underflow kind).
// Adaptive decisions split the interval by a BinModel's counts, bypass bits
// split it in half. The encoder gathers output bits in a 32-bit word, keeps
// the bytes in a buffer that grows as needed and hands it to a ByteSink only
// on flush; the decoder reads its input, a byte span, through a 64-bit
// window. Past the end of the input the decoder reads the first byte of the
// last 8192-byte block again and again (0 when the input is empty): the
// input was once read from a file in such blocks, and that byte was what a
// refill that read nothing left in the buffer.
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

// The decoder keeps low as the encoder does, the range high - low + 1 in
// place of high, and the code as its distance from low (code - low, which
// lies in 0 .. range - 1). The input
// bits not yet taken sit at the top of `window`; window_bits of them are
// valid, and the bits below those are the stream's next bits too (or 0).
// The registers are 64-bit so that no store to a model (32-bit counts) can
// be taken for a store to them: the hot loops keep them in registers.
struct ArithDecoder {
  uint64_t low = 0;
  uint64_t range = 0x10000;  // high - low + 1
  uint64_t offset = 0;       // code - low
  uint64_t window = 0;
  int64_t window_bits = 0;
  const uint8_t* next = nullptr;  // the input not yet taken into the window
  const uint8_t* end = nullptr;
  uint8_t pad = 0;  // what the input reads as past its end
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
// The code register, low + offset.
inline int32_t decoder_code(const ArithDecoder& dec) { return int32_t(dec.low + dec.offset); }
// True when every decision from here on decodes as 1, whatever the models:
// every bit still to be read is 0 (the input has been taken whole, the byte
// it reads as past its end is 0, and the window holds no 1), and the code
// sits at the bottom of the interval. A 1 keeps low, and a scaling step
// shifts the same 0 into low and code, so code == low holds from then on,
// and with it code < low + split for every split of at least 1.
inline bool decoder_reads_ones_forever(const ArithDecoder& dec) {
  return dec.offset == 0 && dec.window == 0 && dec.next == dec.end && dec.pad == 0;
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

// range x (ones x r) is the same product as (range x ones) x r, and below
// 2^55; the factor that depends on the model alone is ready before the range
// is, which shortens the decoder's chain from one decision to the next.
// (The empty asm keeps the compiler from reassociating the product back.)
inline uint32_t split_interval(uint32_t range, const BinModel& model) {
  uint64_t scaled_ones = uint64_t{model.ones} * reciprocal_table[model.total];
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  __asm__("" : "+r"(scaled_ones));
#endif
  return uint32_t((uint64_t{range} * scaled_ones) >> 32);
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

// Fills the window to at least 57 valid bits: eight bytes at a time while
// they last, then byte by byte, the pad byte past the end. Inline, like the
// rest of the decoder, so that a hot loop working on a local copy of the
// decoder keeps every register in a machine register.
inline void refill_window(ArithDecoder& dec) {
  if (dec.end - dec.next >= 8) {
    uint64_t v;
    __builtin_memcpy(&v, dec.next, 8);
    v = __builtin_bswap64(v);
    // The bytes that fit whole; the bits of the next byte that also land in
    // the window are its own bits, which a later refill puts there again.
    const int64_t taken = (63 - dec.window_bits) >> 3;
    dec.window |= v >> dec.window_bits;
    dec.next += taken;
    dec.window_bits += 8 * taken;
    return;
  }
  while (dec.window_bits <= 56) {
    const uint8_t byte = dec.next != dec.end ? *dec.next++ : dec.pad;
    dec.window |= uint64_t(byte) << (56 - dec.window_bits);
    dec.window_bits += 8;
  }
}

// The next n (0..16) input bits, most significant first.
inline uint64_t read_bits(ArithDecoder& dec, int32_t n) {
  if (dec.window_bits < n) refill_window(dec);
  // Two shifts, so that n = 0 reads nothing without a shift by 64.
  const uint64_t bits = (dec.window >> 1) >> (63 - n);
  dec.window <<= n;
  dec.window_bits -= n;
  return bits;
}

inline int32_t read_bit(ArithDecoder& dec) { return int32_t(read_bits(dec, 1)); }

// The encoder's scaling steps, all at once, for the interval low .. high of
// `range` values left by a decision.
//
// How many: a step is taken while the interval lies in the lower half, the
// upper half or the middle half of the 16-bit space, and each step doubles
// the space around the half it took. After j steps the interval has
// therefore lain, for every i <= j, in a window of 2^(16-i) values starting
// at a multiple of 2^(15-i), and the loop stops at the first j for which no
// window of the next level holds it (a window of level i + 1 that holds the
// interval always has one inside the level-i window taken, so which half
// the loop took when two held it does not matter). The count is thus the
// largest n with (high >> (15 - n)) - (low >> (15 - n)) <= 1. With
// 2^(c-1) < range <= 2^c, the difference at shift c is at most 1 (high -
// low < 2^c) and at shift c - 2 at least 2 (range > 2^(c-1)), so n is
// 16 - c or 15 - c, and which is told by D = (high >> (c-1)) - (low >> (c-1)),
// 1 or 2: n = 17 - c - D. This replaces a loop of unpredictable branches by
// a few operations; the ranges after decisions are at least 165 (split and
// range - split are at least range / 99, and range > 2^14 between
// decisions), so c >= 8 and n <= 8.
//
// Where: each step shifts low, high and code left, drops the bits above
// bit 14 (low's top bit is 0 and high's 1 afterwards) and takes a 0 into
// low, a 1 into high and an input bit into code; so after n steps
//   low = (low << n) & 0x7fff,  range = range << n,
//   code - low = ((code - low) << n) | the next n input bits.
inline void renormalise(ArithDecoder& dec, uint64_t low, uint64_t range, uint64_t offset) {
  const int32_t s = 63 - __builtin_clzll(range - 1);  // c - 1
  const uint64_t high = low + range - 1;
  const int32_t n = 16 - s - int32_t((high >> s) - (low >> s));
  dec.low = (low << n) & 0x7fff;
  dec.range = range << n;
  dec.offset = (offset << n) | read_bits(dec, n);
}

// Takes the lower part (a 1) or the upper part of the interval at `split`,
// then scales. An adaptive decision is mostly the likelier value, so a
// branch that the processor predicts lets the next decision start before
// this one is known: a branch, not selects.
inline int take_likely_part(ArithDecoder& dec, uint64_t split) {
  if (dec.offset < split) {
    renormalise(dec, dec.low, split, dec.offset);
    return 1;
  }
  renormalise(dec, dec.low + split, dec.range - split, dec.offset - split);
  return 0;
}

// The same for an equiprobable bit, with masks rather than a branch: the
// bit is as unpredictable as the data.
inline int take_part(ArithDecoder& dec, uint64_t split) {
  const uint64_t one = dec.offset < split ? 1 : 0;
  const uint64_t keep_low = 0 - one;  // all ones for a 1
  const uint64_t upper = dec.range - split;
  const uint64_t range = upper ^ ((upper ^ split) & keep_low);
  const uint64_t moved = split & ~keep_low;
  renormalise(dec, dec.low + moved, range, dec.offset - moved);
  return int(one);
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
  const int bit = coder_detail::take_likely_part(dec, coder_detail::split_interval(uint32_t(dec.range), model));
  update_model(model, bit);
  return bit;
}

inline int decode_bypass(ArithDecoder& dec) { return coder_detail::take_part(dec, dec.range >> 1); }

}  // namespace rux
