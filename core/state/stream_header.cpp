/*
 * Converts stream parameters between three forms: header bytes, header structs and the CodecState
 * fields. When writing, a header_of function copies the state into a struct and serialise_header
 * packs it; when reading, parse_header checks the bytes and fills a struct, which apply_header
 * copies into the state. The luma quantiser index is not stored in either header but derived again
 * in apply_header, which relies on the range check made while parsing.
 */
#include "core/state/stream_header.h"


namespace rux {

// Indexed by quality offset 0..100; the values never fall as the offset grows, from 16 at offset 0
// to 97 at offset 100.
const int8_t luma_qindex_table[101] = {
    16, 17, 18, 18, 19, 20, 21, 22, 22, 23,  //
    24, 25, 26, 26, 27, 28, 29, 30, 30, 31,  //
    32, 33, 34, 34, 35, 36, 37, 38, 38, 39,  //
    40, 41, 42, 42, 43, 44, 45, 46, 46, 47,  //
    48, 49, 50, 50, 51, 52, 53, 54, 54, 55,  //
    56, 57, 58, 58, 59, 60, 61, 62, 62, 63,  //
    64, 65, 65, 66, 66, 67, 68, 68, 69, 69,  //
    70, 71, 72, 72, 73, 74, 75, 76, 76, 77,  //
    78, 79, 80, 80, 81, 82, 83, 84, 84, 85,  //
    86, 87, 88, 88, 89, 90, 91, 93, 94, 96,  //
    97};

// Fields are added into their bytes rather than masked, so each must be in range: an orientation
// code of 16 would read back as the mse_optimised bit. Detail mode 4 turns 'U' into 'Y'.
std::array<uint8_t, full_header_size> serialise_header(const FullHeader& h) {
  const int32_t bytes[full_header_size] = {
      'R',
      'U' + h.detail_mode,
      int32_t(h.optimised) * 32 + int32_t(h.mse_optimised) * 16 + h.orientation_code,
      h.quality_offset + int32_t(h.grayscale) * 128,
      h.chroma_qindex + int32_t(h.full_chroma) * 128,
      h.width >> 8,
      h.width,
      h.height >> 8,
      h.height,
  };
  std::array<uint8_t, full_header_size> out{};
  for (size_t i = 0; i < full_header_size; ++i) out[i] = uint8_t(bytes[i] & 0xff);
  return out;
}

// The flags byte is written as 0, so no extension follows and h.size plays no part. A payload
// length of 70000 ends the header as 0, 1, 17, 112.
std::array<uint8_t, basic_header_size> serialise_header(const BasicHeader& h) {
  const uint32_t length = h.payload_length;
  const int32_t bytes[basic_header_size] = {
      'R',
      'U',
      'X',
      h.quality_offset + int32_t(h.grayscale) * 128,
      h.chroma_qindex + int32_t(h.full_chroma) * 128,
      0,
      h.width >> 8,
      h.width,
      h.height >> 8,
      h.height,
      int32_t(length >> 24),
      int32_t(length >> 16),
      int32_t(length >> 8),
      int32_t(length),
  };
  std::array<uint8_t, basic_header_size> out{};
  for (size_t i = 0; i < basic_header_size; ++i) out[i] = uint8_t(bytes[i] & 0xff);
  return out;
}

bool parse_header(const uint8_t* data, size_t size, FullHeader& h) {
  if (data == nullptr || size < full_header_size) return false;
  if (data[0] != 'R') return false;
  // 0x55 is 'U', so only 'U' (0) and 'Y' (4) pass. A basic stream has 'U' here too, so its third
  // byte, 'X' (0x58), is turned away by the bit 6 test below.
  const int32_t variant = int32_t(data[1]) - 0x55;
  if (variant != 0 && variant != 4) return false;
  const int32_t flags = data[2];
  if ((flags >> 6) != 0) return false;
  const int32_t quality = data[3];
  const int32_t chroma = data[4];
  // The offset limit keeps the later lookup in the 101-entry table within bounds. The struct is
  // written only after the last check, so a failed parse leaves it unchanged.
  if ((quality & 127) > 100 || (chroma & 127) > 80) return false;
  h.detail_mode = variant;
  h.optimised = ((flags >> 5) & 1) != 0;
  h.mse_optimised = ((flags >> 4) & 1) != 0;
  h.orientation_code = flags & 15;
  h.grayscale = (quality >> 7) != 0;
  h.quality_offset = quality & 127;
  h.full_chroma = (chroma >> 7) != 0;
  h.chroma_qindex = chroma & 127;
  // The dimensions have no range rule.
  h.width = int32_t(data[5]) * 256 + data[6];
  // High byte first: 4 and 56 give 4 * 256 + 56 = 1080.
  h.height = int32_t(data[7]) * 256 + data[8];
  return true;
}

bool parse_header(const uint8_t* data, size_t size, BasicHeader& h) {
  if (data == nullptr || size < basic_header_size) return false;
  if (data[0] != 'R' || data[1] != 'U' || data[2] != 'X') return false;
  const int32_t quality = data[3];
  const int32_t chroma = data[4];
  const int32_t flags = data[5];
  // Bit 1 is accepted and has no effect.
  if ((quality & 127) > 100 || (chroma & 127) > 80 || (flags >> 2) != 0) return false;
  // The extension's ten bytes are skipped unread.
  const size_t rest = (flags & 1) != 0 ? 6 + basic_extension_size : 6;
  // The first size test covers only the 14-byte form; with the extension, rest is 16 and 24 bytes
  // are needed.
  if (size < rest + 8) return false;
  const uint8_t* p = data + rest;
  h.grayscale = (quality >> 7) != 0;
  h.quality_offset = quality & 127;
  h.full_chroma = (chroma >> 7) != 0;
  h.chroma_qindex = chroma & 127;
  h.width = int32_t(p[0]) * 256 + p[1];
  h.height = int32_t(p[2]) * 256 + p[3];
  h.payload_length = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | uint32_t(p[7]);
  h.size = rest + 8;
  return true;
}

FullHeader full_header_of(const CodecState& state) {
  FullHeader h;
  h.detail_mode = state.detail_mode;
  // Only the value 1 counts as set; any other nonzero value is written as false.
  h.optimised = state.optimised == 1;
  h.mse_optimised = state.mse_optimised == 1;
  h.orientation_code = state.orientation_code;
  h.grayscale = state.grayscale == 1;
  h.quality_offset = state.quality_offset;
  h.full_chroma = state.full_chroma == 1;
  h.chroma_qindex = state.chroma_qindex;
  h.width = state.width;
  h.height = state.height;
  return h;
}

BasicHeader basic_header_of(const CodecState& state, uint32_t payload_length) {
  BasicHeader h;
  h.grayscale = state.grayscale == 1;
  h.quality_offset = state.quality_offset;
  h.full_chroma = state.full_chroma == 1;
  h.chroma_qindex = state.chroma_qindex;
  h.width = state.width;
  h.height = state.height;
  h.payload_length = payload_length;
  return h;
}

void apply_header(const FullHeader& h, CodecState& state) {
  state.variant = SyntaxVariant::full;
  state.detail_mode = h.detail_mode;
  state.optimised = h.optimised ? 1 : 0;
  state.mse_optimised = h.mse_optimised ? 1 : 0;
  state.orientation_code = h.orientation_code;
  state.grayscale = h.grayscale ? 1 : 0;
  state.quality_offset = h.quality_offset;
  // Offset 20 gives index 20 in a least-squared-error stream, but 32 through the table otherwise.
  state.luma_qindex = h.mse_optimised ? h.quality_offset : luma_qindex_table[h.quality_offset];
  state.full_chroma = h.full_chroma ? 1 : 0;
  state.chroma_qindex = h.chroma_qindex;
  state.width = h.width;
  state.height = h.height;
}

// Leaves detail_mode, the two search flags and orientation_code as they were, since a basic header
// has none of them. The payload length and header size stay in the struct for the caller.
void apply_header(const BasicHeader& h, CodecState& state) {
  state.variant = SyntaxVariant::basic;
  state.grayscale = h.grayscale ? 1 : 0;
  state.quality_offset = h.quality_offset;
  state.luma_qindex = luma_qindex_table[h.quality_offset];
  state.full_chroma = h.full_chroma ? 1 : 0;
  state.chroma_qindex = h.chroma_qindex;
  state.width = h.width;
  state.height = h.height;
}

}  // namespace rux
