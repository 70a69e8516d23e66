// Images as the tools' readers hand them over, before the input policy
// (colour profile, alpha, 16-bit samples, orientation) makes them into the
// 8-bit grey or RGB pixels the codec takes; and the size check every reader
// makes from the header, before it allocates anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rux {

// Interleaved samples as stored: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
// channels; 8-bit samples in samples8, 16-bit ones in samples16 (native
// order), rows packed.
struct PixelImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  int depth = 8;
  std::vector<uint8_t> samples8;
  std::vector<uint16_t> samples16;
  std::vector<uint8_t> icc_profile;  // empty when the file carries none
  int orientation = 1;               // EXIF orientation 1..8 (1: as stored)
  bool had_metadata = false;         // EXIF, XMP or text that is dropped
};

// Y, Cb, Cr planes of 4:2:0 video (chroma ((width + 1) / 2) x
// ((height + 1) / 2)), or just Y when grey.
struct Yuv420Image {
  uint32_t width = 0;
  uint32_t height = 0;
  bool grey = false;
  std::vector<uint8_t> y, cb, cr;
};

// What the tools encode: 8-bit grey (channels 1) or RGB (channels 3)
// pixels, rows packed, or 4:2:0 planes as read from Y4M.
struct CodecImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_yuv420 = false;
  int channels = 0;
  std::vector<uint8_t> pixels;
  Yuv420Image yuv;
  bool grey() const { return is_yuv420 ? yuv.grey : channels == 1; }
};

// Bounds for images read by the tools.
struct ImageLimits {
  uint64_t max_pixels = uint64_t(65535) * 65535;
  uint64_t max_bytes = 0;  // memory the decoded samples may take; 0: no bound
};

// The largest width or height the stream headers can carry.
inline constexpr uint32_t max_codec_dimension = 65535;

// Throws ToolError unless width and height are 1..65535 and the image's
// bytes (bytes_per_pixel each) fit the limits. Called with the header's
// figures, before any sample buffer exists.
void check_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel, const ImageLimits& limits);

}  // namespace rux
