/*
 * Reads and writes binary PGM and PPM. read_pnm takes width, height and maxval through
 * header_number, which advances a shared position, then checks size limits and remaining data
 * before allocating samples. Samples are scaled to the full range of 8 or 16 bits, so later steps
 * need not know maxval.
 */
#include "app/tool_pnm.h"

#include <string>

#include "app/tool_common.h"

namespace rux {

namespace {

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header number after whitespace and comments; `at` ends on the byte
// after it.
uint32_t header_number(const uint8_t* data, size_t size, size_t& at) {
  // Repeats because comments and whitespace may alternate any number of times before the number.
  for (;;) {
    while (at < size && is_space(data[at])) ++at;
    if (at < size && data[at] == '#') {
      while (at < size && data[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= size || data[at] < '0' || data[at] > '9') throw ToolError("damaged PGM/PPM header");
  uint64_t value = 0;
  while (at < size && data[at] >= '0' && data[at] <= '9') {
    value = value * 10 + uint64_t(data[at++] - '0');
    // Tested after every digit, so value is below 2^32 before each multiplication and the 64-bit
    // arithmetic cannot wrap however long the digit run is.
    if (value > 0xffffffffu) throw ToolError("damaged PGM/PPM header: a number is too large");
  }
  return uint32_t(value);
}

}  // namespace

bool is_pnm(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 'P' && (data[1] == '5' || data[1] == '6') && is_space(data[2]);
}

PixelImage read_pnm(const uint8_t* data, size_t size, const ImageLimits& limits) {
  if (!is_pnm(data, size)) throw ToolError("not a binary PGM/PPM file");
  const int channels = data[1] == '5' ? 1 : 3;
  size_t at = 2;
  const uint32_t width = header_number(data, size, at);
  const uint32_t height = header_number(data, size, at);
  const uint32_t maxval = header_number(data, size, at);
  if (maxval == 0 || maxval > 65535) throw ToolError("damaged PGM/PPM header: maxval must be 1 to 65535");
  // Exactly one whitespace byte is consumed here. Skipping more would eat samples whose values
  // happen to equal a space or line feed.
  if (at >= size || !is_space(data[at])) throw ToolError("damaged PGM/PPM header");
  ++at;  // the one whitespace byte before the samples
  const int bytes_per_sample = maxval > 255 ? 2 : 1;
  check_image_size(width, height, uint64_t(channels) * uint64_t(bytes_per_sample), limits);
  const size_t count = size_t(width) * height * size_t(channels);
  // Dividing the remaining bytes avoids multiplying count again. Bytes beyond the expected samples
  // are ignored.
  if ((size - at) / size_t(bytes_per_sample) < count) throw ToolError("the file is cut short");

  PixelImage image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  const uint8_t* in = data + at;
  const auto too_large = [] { return ToolError("damaged PGM/PPM file: a sample is larger than maxval"); };
  if (bytes_per_sample == 1) {
    image.depth = 8;
    image.samples8.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = in[i];
      if (v > maxval) throw too_large();
      // Scales with rounding to nearest, doubled to keep the half exact: v 50 of maxval 100 gives
      // (25500 + 100) / 200 = 128.
      image.samples8[i] = maxval == 255 ? uint8_t(v) : uint8_t((v * 255 * 2 + maxval) / (2 * maxval));
    }
  } else {
    image.depth = 16;
    image.samples16.resize(count);
    for (size_t i = 0; i < count; ++i) {
      // Two-byte samples are stored high byte first; assembling them by shifts gives native values
      // on any machine.
      const uint32_t v = uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
      if (v > maxval) throw too_large();
      // The same rounding as for 8 bits, in 64 bits because v * 65535 * 2 can exceed 32. For
      // maxval 1023, v 512 becomes 32800.
      image.samples16[i] =
          maxval == 65535 ? uint16_t(v) : uint16_t((uint64_t(v) * 65535 * 2 + maxval) / (2 * uint64_t(maxval)));
    }
  }
  return image;
}

// The caller must supply width * height * channels bytes, rows packed; nothing here can check
// that.
std::vector<uint8_t> write_pnm(const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  const std::string header = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                             std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), pixels, pixels + size_t(width) * height * size_t(channels));
  return bytes;
}

}  // namespace rux
