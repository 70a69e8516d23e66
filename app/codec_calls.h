// The library calls of both programs: an image read from a file encoded
// with the settings their command lines resolved, and a stream decoded into
// a PGM/PPM or raw file, with the -s progress display where it applies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/image_files.h"
#include "rux/rux.h"

namespace rux {

// The settings as the programs' parsers leave them.
struct EncodeRequest {
  rux_format format = RUX_FORMAT_FULL;
  int32_t quality_offset = 60;
  int32_t chroma_qindex = 56;
  int32_t full_chroma = 0;
  int32_t plc_strength = 32000;  // 0: off
  int32_t edge_priority = 43;
  rux_search search = RUX_SEARCH_OFF;
  bool show_progress = false;
};

// Refuses (ProgramError(msg_alloc_failed)) an encode whose memory plan,
// with the program's `input_bytes` of pixels, does not fit.
void check_encode_memory(int32_t width, int32_t height, int32_t full_chroma, bool search, uint64_t input_bytes);

// Encodes the image and writes the stream to `out`. Throws ProgramError.
void encode_to_file(const EncodeRequest& request, const PixelImage& image, std::FILE* out);

struct DecodeRequest {
  rux_format format = RUX_FORMAT_FULL;  // the program's format; others are refused
  bool alternate_filter = false;
  bool show_progress = false;
  bool image_file_output = true;  // PGM/PPM; false: raw Y / YUV 4:2:0
};

// Decodes the stream and writes the image to `out`. Throws ProgramError.
void decode_to_file(const std::vector<uint8_t>& stream, const DecodeRequest& request, std::FILE* out);

}  // namespace rux
