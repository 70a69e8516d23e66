// Binary arithmetic coder with 16-bit registers (low/high/underflow kind).
// The encoder gathers output bits in a 32-bit word, keeps the bytes in a
// buffer that grows as needed and writes it to the file only on flush; the
// decoder reads its input in 8192-byte blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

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
};

struct ArithDecoder {
  int32_t low = 0;
  int32_t high = 0xffff;
  int32_t code = 0;
  uint8_t in_buffer[coder_block_size] = {};
  int32_t in_count = 0;
  int32_t in_index = 0;
  int32_t bits_left = 0;
  std::FILE* in_file = nullptr;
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
void encode_bit(ArithEncoder& enc, int bit, BinModel& model);
void encode_bypass(ArithEncoder& enc, int bit);
// Writes the buffer when it holds more than 7192 bytes. Throws Error
// (msg_write_failed) when the file takes fewer bytes than given.
void flush_output(ArithEncoder& enc, std::FILE* file);
// Terminates the code and writes what is left; returns true when the final
// write was complete.
bool finish_encoder(ArithEncoder& enc, std::FILE* file);
// 8 x out_pos + bit_count + pending.
int32_t bits_written(const ArithEncoder& enc);
void save_coder(const ArithEncoder& enc, CoderSnapshot& snapshot);
void restore_coder(ArithEncoder& enc, const CoderSnapshot& snapshot);

void start_decoder(ArithDecoder& dec, std::FILE* file);
int decode_bit(ArithDecoder& dec, BinModel& model);
int decode_bypass(ArithDecoder& dec);

}  // namespace rux
