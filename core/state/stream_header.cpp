#include "core/state/stream_header.h"

#include "core/state/error.h"

namespace rux {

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

void write_stream_header(int32_t detail_mode, int32_t optimised, int32_t mse_optimised, int32_t orientation_code,
                         int32_t grayscale, int32_t quality_offset, int32_t full_chroma, int32_t chroma_qindex,
                         int32_t width, int32_t height, std::FILE* file) {
  const int32_t bytes[9] = {
      'R',
      'U' + detail_mode,
      optimised * 32 + mse_optimised * 16 + orientation_code,
      quality_offset + grayscale * 128,
      chroma_qindex + full_chroma * 128,
      width >> 8,
      width,
      height >> 8,
      height,
  };
  for (int32_t b : bytes) {
    if (std::fputc(b & 0xff, file) == EOF) throw Error(msg_write_failed);
  }
}

int read_stream_header(CodecState& state, std::FILE* file) {
  if (std::fgetc(file) != 'R') return 1;

  // An end of file reads as -1 and fails each of the checks below.
  const int32_t variant = std::fgetc(file) - 0x55;
  if (variant != 0 && variant != 4) return 1;
  state.detail_mode = variant;

  const int32_t flags = std::fgetc(file);
  if ((flags >> 6) != 0) return 1;
  state.optimised = (flags >> 5) & 1;
  state.mse_optimised = (flags >> 4) & 1;
  state.orientation_code = flags & 15;

  const int32_t quality = std::fgetc(file);
  if (quality == EOF) return 1;
  state.grayscale = quality >> 7;
  state.quality_offset = quality & 127;
  if (state.quality_offset > 100) return 1;
  state.luma_qindex = state.mse_optimised == 1 ? state.quality_offset : luma_qindex_table[state.quality_offset];

  const int32_t chroma = std::fgetc(file);
  if (chroma == EOF) return 1;
  state.full_chroma = chroma >> 7;
  state.chroma_qindex = chroma & 127;
  if (state.chroma_qindex > 80) return 1;

  // The dimensions have no range rule, but a header cut short inside them
  // cannot describe an image.
  int32_t size[4];
  for (int32_t& b : size) {
    b = std::fgetc(file);
    if (b == EOF) return 1;
  }
  state.width = size[0] * 256 + size[1];
  state.height = size[2] * 256 + size[3];
  return 0;
}

}  // namespace rux
