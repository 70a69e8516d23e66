#include "core/entropy/arith_coder.h"

#include <cstddef>
#include <cstring>

#include "core/state/error.h"

namespace rux {

namespace {

// Makes room for `bytes` more bytes at out_pos. The buffer only grows: a
// macroblock with its trial encodings may produce far more than the 1000
// bytes left above the flush threshold.
void reserve_output(ArithEncoder& enc, int32_t bytes) {
  const std::size_t needed = std::size_t(enc.out_pos) + std::size_t(bytes);
  if (needed > enc.out_buffer.size()) {
    std::size_t size = enc.out_buffer.size() * 2;
    if (size < needed) size = needed;
    enc.out_buffer.resize(size);
  }
}

void append_byte(ArithEncoder& enc, uint32_t byte) {
  reserve_output(enc, 1);
  enc.out_buffer[std::size_t(enc.out_pos)] = uint8_t(byte);
  enc.out_pos += 1;
}

}  // namespace

namespace coder_detail {

void store_group(ArithEncoder& enc) {
  reserve_output(enc, 4);
  uint8_t* p = enc.out_buffer.data() + enc.out_pos;
  p[0] = uint8_t(enc.bit_acc >> 24);
  p[1] = uint8_t(enc.bit_acc >> 16);
  p[2] = uint8_t(enc.bit_acc >> 8);
  p[3] = uint8_t(enc.bit_acc);
  enc.out_pos += 4;
  enc.bit_count = 0;
}

}  // namespace coder_detail

void start_encoder(ArithEncoder& enc) {
  enc.low = 0;
  enc.high = 0xffff;
  enc.pending = 0;
  enc.bit_count = 0;
  enc.out_pos = 0;
  enc.flushed_bytes = 0;
}

void flush_output(ArithEncoder& enc, ByteSink& sink) {
  if (enc.out_pos <= coder_flush_threshold) return;
  const std::size_t count = std::size_t(enc.out_pos);
  put_bytes(sink, enc.out_buffer.data(), count);
  enc.flushed_bytes += int64_t(count);
  enc.out_pos = 0;
}

void finish_encoder(ArithEncoder& enc, ByteSink& sink) {
  // 01 or 10 followed by the pending bits lies inside the final interval
  // whatever bits the decoder reads after them.
  enc.pending += 1;
  coder_detail::emit_bit(enc, enc.low >= 0x4000 ? 1u : 0u);
  // The remaining bits, most significant first, the last byte completed
  // with zeros.
  while (enc.bit_count > 0) {
    append_byte(enc, ((enc.bit_acc << (32 - enc.bit_count)) >> 24) & 0xff);
    enc.bit_count -= 8;
  }
  put_bytes(sink, enc.out_buffer.data(), std::size_t(enc.out_pos));
}

void start_decoder(ArithDecoder& dec, const uint8_t* data, size_t size) {
  if (data == nullptr) size = 0;
  dec.next = data;
  dec.end = data + size;
  dec.pad = size > 0 ? data[(size - 1) / size_t(coder_block_size) * size_t(coder_block_size)] : 0;
  dec.window = 0;
  dec.window_bits = 0;
  dec.low = 0;
  dec.range = 0x10000;
  dec.offset = coder_detail::read_bits(dec, 16);
}

}  // namespace rux
