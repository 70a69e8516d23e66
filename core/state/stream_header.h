// The nine-byte header of a full stream, and the table that maps the quality
// offset to the luma quantiser index.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/state/codec_state.h"

namespace rux {

extern const int8_t luma_qindex_table[101];

// Writes the nine bytes; throws Error(msg_write_failed) when a write fails.
void write_stream_header(int32_t detail_mode, int32_t optimised, int32_t mse_optimised, int32_t orientation_code,
                         int32_t grayscale, int32_t quality_offset, int32_t full_chroma, int32_t chroma_qindex,
                         int32_t width, int32_t height, std::FILE* file);
// Returns 0 and fills the state's header fields, or 1 when the header is
// rejected (fields read before the rejection keep their values).
int read_stream_header(CodecState& state, std::FILE* file);

}  // namespace rux
