// The arithmetic decoder in its plain form: one scaling step and one input
// bit at a time, the input read in 8192-byte blocks of a byte span (past the
// end the first byte of the last block again and again, 0 for no input).
// Kept as the definition the fast decoder must match, decision for decision
// and register for register; its test and the entropy benchmark use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/entropy/models.h"

namespace rux::reference {

struct PlainDecoder {
  static constexpr int32_t block_size = 8192;

  int32_t low = 0;
  int32_t high = 0xffff;
  int32_t code = 0;
  const uint8_t* block = nullptr;
  int32_t in_count = 0;
  int32_t in_index = 0;
  int32_t bits_left = 0;
  const uint8_t* in_next = nullptr;
  size_t in_left = 0;

  void refill_block() {
    const size_t count = in_left < size_t(block_size) ? in_left : size_t(block_size);
    if (count > 0) block = in_next;
    in_next += count;
    in_left -= count;
    in_count = int32_t(count);
    in_index = 0;
  }

  int32_t read_bit() {
    if (bits_left == 0) {
      in_index += 1;
      if (in_index >= in_count) refill_block();
      bits_left = 8;
    }
    bits_left -= 1;
    return (block[in_index] >> bits_left) & 1;
  }

  void start(const uint8_t* data, size_t size) {
    static constexpr uint8_t no_input = 0;
    block = &no_input;
    in_next = data;
    in_left = data != nullptr ? size : 0;
    refill_block();
    bits_left = 8;
    low = 0;
    high = 0xffff;
    code = 0;
    for (int i = 0; i < 16; ++i) code = 2 * code + read_bit();
  }

  void renormalise() {
    for (;;) {
      if (high < 0x8000) {
      } else if (low >= 0x8000) {
        low -= 0x8000;
        high -= 0x8000;
        code -= 0x8000;
      } else if (low >= 0x4000 && high < 0xc000) {
        low -= 0x4000;
        high -= 0x4000;
        code -= 0x4000;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
      code = 2 * code + read_bit();
    }
  }

  // A 1 takes the lower part of the interval, split by the model's counts.
  int decode_bit(BinModel& m) {
    const int32_t split = int32_t(uint32_t(high - low + 1) * m.ones / m.total);
    const int bit = code < low + split ? 1 : 0;
    if (bit) high = low + split - 1; else low = low + split;
    update_model(m, bit);
    renormalise();
    return bit;
  }

  int decode_bypass() {
    const int32_t split = (high - low + 1) >> 1;
    const int bit = code < low + split ? 1 : 0;
    if (bit) high = low + split - 1; else low = low + split;
    renormalise();
    return bit;
  }
};

}  // namespace rux::reference
