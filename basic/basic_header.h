// The header of a basic stream: "RUX", the quality and chroma bytes, a
// flags byte (an extension flag announces ten bytes to skip), the image size
// and the payload length, all big-endian; 14 bytes as written, 24 with the
// extension.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/state/codec_state.h"

namespace rux {

inline constexpr int32_t basic_header_size = 14;

// Writes the 14 bytes (flags byte 0); throws Error(msg_write_failed) when a
// write fails.
void write_basic_header(int32_t grayscale, int32_t full_chroma, int32_t quality_offset, int32_t chroma_qindex,
                        int32_t width, int32_t height, int32_t payload_length, std::FILE* file);

// Fills grayscale, quality_offset, luma_qindex, full_chroma, chroma_qindex,
// width and height and returns 0, or 1 when the header is rejected (a bad
// field, or the file ending anywhere inside the header).
int read_basic_header(CodecState& state, std::FILE* file);

}  // namespace rux
