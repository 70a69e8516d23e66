// What the fuzz targets share: the bound that keeps iterations fast, the
// fuzz input as a read-only file for the image file readers, and one decode
// through the library's decoder handle with the checks every result must
// pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rux/rux.h"

namespace rux_fuzz {

// Inputs whose header announces more (padded) pixels than this are skipped by the
// targets (the codec itself has no such bound): decoding is linear in the
// padded image area, and a damaged payload costs about 3 microseconds a pixel in a
// release build, twenty times that here, so large images only slow the
// search down. The restoration filter of optimised streams costs another
// 14 microseconds a pixel and gets a smaller bound.
inline constexpr uint64_t max_pixels = uint64_t(1) << 14;
inline constexpr uint64_t max_restored_pixels = uint64_t(1) << 12;

// A broken invariant is a finding.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The bytes as a file opened for reading (an empty input reads as an empty
// file), for the PGM/PPM reader, whose input is a file. Never null.
inline std::FILE* open_bytes(const uint8_t* data, size_t size) {
  std::FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
  if (f == nullptr) __builtin_trap();
  return f;
}

// The samples of the luma plane once padded to whole macroblocks: what the
// decoding work is proportional to (a 1 x 8000 image costs as much as a
// 16 x 8000 one).
inline uint64_t padded_pixels(uint64_t width, uint64_t height) {
  return (width + 15) / 16 * 16 * ((height + 15) / 16 * 16);
}

// True when the stream is small enough to decode here: a header that does
// not read is always decoded (its refusal is worth reaching).
inline bool small_enough(rux_status info_status, const rux_info& info) {
  if (info_status != RUX_STATUS_OK) return true;
  const bool restored = info.format == RUX_FORMAT_FULL && info.search != RUX_SEARCH_OFF;
  return padded_pixels(info.width, info.height) <= (restored ? max_restored_pixels : max_pixels);
}

inline uint64_t packed_bytes(rux_pixel_format format, uint64_t w, uint64_t h) {
  if (format == RUX_PIXELS_RGB) return 3 * w * h;
  if (format == RUX_PIXELS_GRAY) return w * h;
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// The decoder's options from one byte: bit 0 the alternate filter, bit 1 the
// fast preview, bits 2..3 the pixel format (0 and 3: RGB, 1: grey, 2: YUV
// 4:2:0).
struct DecodeChoice {
  bool alternate_filter = false;
  bool fast_preview = false;
  rux_pixel_format pixels = RUX_PIXELS_RGB;
};

inline DecodeChoice decode_choice(uint8_t byte) {
  DecodeChoice c;
  c.alternate_filter = (byte & 1) != 0;
  c.fast_preview = (byte & 2) != 0;
  const int format = (byte >> 2) & 3;
  c.pixels = format == 1 ? RUX_PIXELS_GRAY : format == 2 ? RUX_PIXELS_YUV420 : RUX_PIXELS_RGB;
  return c;
}

// Decodes through a decoder handle and checks what any outcome must be: a
// header that rux_get_info refuses is refused by the decoder too (as a bad
// stream); a stream it reads decodes, unless 4:2:0 is asked of a stream
// with full chroma, to its dimensions and the packed size of the format;
// and RGB or grey decoded into a caller buffer with a wider stride gives the
// same rows, the bytes between rows untouched. Returns the status.
inline rux_status decode_and_check(const uint8_t* data, size_t size, const DecodeChoice& choice) {
  rux_info info;
  const rux_status info_status = rux_get_info(data, size, &info);
  rux_decoder* d = rux_decoder_create();
  require(d != nullptr);
  require(rux_decoder_set_option(d, RUX_DECODER_PIXELS, choice.pixels) == RUX_STATUS_OK);
  require(rux_decoder_set_option(d, RUX_DECODER_ALTERNATE_FILTER, choice.alternate_filter) == RUX_STATUS_OK);
  require(rux_decoder_set_option(d, RUX_DECODER_FAST_PREVIEW, choice.fast_preview) == RUX_STATUS_OK);
  uint8_t* pixels = nullptr;
  size_t pixels_size = 0;
  uint32_t width = 0, height = 0;
  const rux_status status = rux_decoder_decode(d, data, size, &pixels, &pixels_size, &width, &height);
  if (info_status != RUX_STATUS_OK) {
    require(info_status == RUX_STATUS_BAD_STREAM && status == RUX_STATUS_BAD_STREAM);
  } else if (choice.pixels == RUX_PIXELS_YUV420 && info.full_chroma == 1 && info.grayscale == 0) {
    require(status == RUX_STATUS_UNSUPPORTED);
  } else {
    require(status == RUX_STATUS_OK);
    require(width == info.width && height == info.height);
    require(pixels != nullptr && pixels_size == packed_bytes(choice.pixels, width, height));
    if (choice.pixels != RUX_PIXELS_YUV420 && pixels_size > 0) {
      const size_t row = pixels_size / height, stride = row + 3;
      std::vector<uint8_t> buffer(stride * height, 0xa5);
      require(rux_decoder_decode_into(d, data, size, buffer.data(), buffer.size(), stride) == RUX_STATUS_OK);
      for (size_t r = 0; r < height; ++r) {
        require(std::memcmp(buffer.data() + r * stride, pixels + r * row, row) == 0);
        for (size_t k = row; k < stride; ++k) require(buffer[r * stride + k] == 0xa5);
      }
    }
  }
  if (status != RUX_STATUS_OK) require(pixels == nullptr);
  rux_free(pixels);
  rux_decoder_destroy(d);
  return status;
}

}  // namespace rux_fuzz
