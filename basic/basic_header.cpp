/*
 * Converts between the coding parameters and the fixed-layout bytes at the start of a basic
 * stream. Writing packs each one-bit switch above a seven-bit number in the same byte; reading
 * takes the bytes in the same order and rejects out-of-range fields as it goes. The state is
 * filled field by field, so after a return of 1 it may hold part of a header.
 */
#include "basic/basic_header.h"

#include "core/state/error.h"
#include "core/state/stream_header.h"

namespace rux {

namespace {

// Reads n (at most 4) big-endian bytes into value; false at an end of file.
bool read_big_endian(std::FILE* file, int n, int64_t& value) {
  value = 0;
  for (int i = 0; i < n; ++i) {
    const int b = std::fgetc(file);
    if (b == EOF) return false;
    // Most significant byte first: 1 and then 64 give 1 * 256 + 64 = 320.
    value = value * 256 + b;
  }
  return true;
}

}  // namespace

void write_basic_header(int32_t grayscale, int32_t full_chroma, int32_t quality_offset, int32_t chroma_qindex,
                        int32_t width, int32_t height, int32_t payload_length, std::FILE* file) {
  const uint32_t length = uint32_t(payload_length);
  const int32_t bytes[14] = {
      'R',
      'U',
      'X',
      quality_offset + grayscale * 128,
      chroma_qindex + full_chroma * 128,
      0,
      width >> 8,
      width,
      height >> 8,
      height,
      int32_t(length >> 24),
      int32_t(length >> 16),
      int32_t(length >> 8),
      int32_t(length),
  };
  for (int32_t b : bytes) {
    // The mask keeps the low byte of each entry, so the width needs no masking in the table above.
    if (std::fputc(b & 0xff, file) == EOF) throw Error(msg_write_failed);
  }
}

int read_basic_header(CodecState& state, std::FILE* file) {
  for (const char c : {'R', 'U', 'X'}) {
    if (std::fgetc(file) != c) return 1;
  }

  const int quality = std::fgetc(file);
  if (quality == EOF) return 1;
  // A byte of 168 splits into grayscale 1 and quality_offset 40.
  state.grayscale = quality >> 7;
  state.quality_offset = quality & 127;
  if (state.quality_offset > 100) return 1;
  state.luma_qindex = luma_qindex_table[state.quality_offset];

  const int chroma = std::fgetc(file);
  if (chroma == EOF) return 1;
  state.full_chroma = chroma >> 7;
  state.chroma_qindex = chroma & 127;
  if (state.chroma_qindex > 80) return 1;

  const int flags = std::fgetc(file);
  // Bits 2 to 7 must be clear; bit 1 is accepted without effect.
  if (flags == EOF || (flags >> 2) != 0) return 1;
  if ((flags & 1) != 0) {
    for (int i = 0; i < 10; ++i) {
      if (std::fgetc(file) == EOF) return 1;
    }
  }

  int64_t width, height;
  if (!read_big_endian(file, 2, width) || !read_big_endian(file, 2, height)) return 1;
  state.width = int32_t(width);
  state.height = int32_t(height);

  // The payload length is not needed: the payload runs to the end of the file.
  int64_t payload_length;
  if (!read_big_endian(file, 4, payload_length)) return 1;
  return 0;
}

}  // namespace rux
