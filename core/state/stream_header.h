// The stream headers of both formats as values that serialise to bytes and
// parse from them, and the table that maps the quality offset to the luma
// quantiser index.
//
// Full stream: "R", "U" (or "Y" with low-contrast syntax), a flags byte
// (bit 5 searched, bit 4 least-squared-error search, bits 3..0 orientation
// code, bits 7..6 zero), the quality byte (bit 7 greyscale, offset 0..100),
// the chroma byte (bit 7 full chroma, index 0..80), width and height
// big-endian: 9 bytes. Basic stream: "RUX", the quality and chroma bytes, a
// flags byte (bit 0: ten extension bytes follow it, skipped when reading;
// bits 7..2 zero), width and height, the payload length (32 bits): 14 bytes
// as written, 24 with the extension.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

extern const int8_t luma_qindex_table[101];

inline constexpr size_t full_header_size = 9;
inline constexpr size_t basic_header_size = 14;
inline constexpr size_t basic_extension_size = 10;

struct FullHeader {
  int32_t detail_mode = 0;  // 0, or 4 with low-contrast syntax
  bool optimised = false;
  bool mse_optimised = false;
  int32_t orientation_code = 0;  // 4 x luma orientation + chroma orientation
  bool grayscale = false;
  int32_t quality_offset = 0;  // 100 - quality
  bool full_chroma = false;
  int32_t chroma_qindex = 0;
  int32_t width = 0;  // 0..65535
  int32_t height = 0;
};

struct BasicHeader {
  bool grayscale = false;
  int32_t quality_offset = 0;
  bool full_chroma = false;
  int32_t chroma_qindex = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t payload_length = 0;
  size_t size = basic_header_size;  // bytes the header took (24 with the extension)
};

// The bytes of a header; each field is stored in its bit positions (the
// writer keeps the low bits of out-of-range values).
std::array<uint8_t, full_header_size> serialise_header(const FullHeader& header);
std::array<uint8_t, basic_header_size> serialise_header(const BasicHeader& header);

// True with the fields filled when `data` starts with a header the decoder
// reads; false when a field is out of range, a reserved bit is set or the
// data ends inside the header.
bool parse_header(const uint8_t* data, size_t size, FullHeader& header);
bool parse_header(const uint8_t* data, size_t size, BasicHeader& header);

// The header of the stream the state describes (its flags, quality,
// chroma and dimensions).
FullHeader full_header_of(const CodecState& state);
BasicHeader basic_header_of(const CodecState& state, uint32_t payload_length);

// The state's stream parameters from a header: the syntax variant, the
// flags, quality, chroma and dimensions, and the luma quantiser index
// (the quality offset itself for least-squared-error streams, else from the
// table).
void apply_header(const FullHeader& header, CodecState& state);
void apply_header(const BasicHeader& header, CodecState& state);

}  // namespace rux
