// The decoder's input as it was read from a file: fread of 8192-byte blocks
// into one buffer, a refill tried whenever the block is used up. At the end
// of the file the refill reads nothing and the first byte of the buffer (the
// first byte of the last block, or 0 for an empty file) is read again at
// every byte boundary. Kept as the definition the span reader must match.
#pragma once

#include <cstdint>
#include <cstdio>

namespace rux::reference {

struct BlockFileReader {
  static constexpr int32_t block_size = 8192;

  uint8_t in_buffer[block_size] = {};
  int32_t in_count = 0;
  int32_t in_index = 0;
  int32_t bits_left = 0;
  std::FILE* in_file = nullptr;
  int32_t code = 0;

  void next_input_byte() {
    in_index += 1;
    if (in_index >= in_count) {
      in_count = int32_t(std::fread(in_buffer, 1, block_size, in_file));
      in_index = 0;
    }
    bits_left = 8;
  }

  int32_t read_bit() {
    if (bits_left == 0) next_input_byte();
    bits_left -= 1;
    return (in_buffer[in_index] >> bits_left) & 1;
  }

  // As the decoder starts: the first block, then the code from 16 bits.
  void start(std::FILE* file) {
    in_file = file;
    in_count = int32_t(std::fread(in_buffer, 1, block_size, file));
    in_index = 0;
    bits_left = 8;
    code = 0;
    for (int i = 0; i < 16; ++i) code = 2 * code + read_bit();
  }
};

}  // namespace rux::reference
