/*
 * Reads PGM/PPM and raw images from an open file into one packed byte buffer, and writes headers
 * and sample blocks back out. PNM input takes two calls in order: read_pnm_header checks the size
 * and stops at the first sample, and read_pnm_samples continues from that position. Dimensions are
 * checked before a buffer is sized from them, and failures are thrown as ProgramError.
 */
#include "app/image_files.h"

#include <new>
#include <stdexcept>

#include "app/messages.h"

namespace rux {

namespace {

// Reads exactly n sample bytes; a file that ends early is corrupt.
void read_samples(std::FILE* file, uint8_t* data, size_t n) {
  if (n > 0 && std::fread(data, 1, n, file) != n) throw ProgramError(msg_corrupt_input);
}

}  // namespace

// The product is formed in 64 bits because 65535 * 65535 exceeds int32_t. A 5 x 3 image takes 15
// bytes as grey, 45 as RGB and 15 + 2 * 3 * 2 = 27 as YUV 4:2:0.
uint64_t pixel_bytes(PixelLayout layout, int32_t width, int32_t height) {
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (layout == PixelLayout::gray) return pixels;
  if (layout == PixelLayout::rgb) return 3 * pixels;
  return pixels + 2 * uint64_t((width + 1) / 2) * uint64_t((height + 1) / 2);
}

std::vector<uint8_t> allocate_pixels(size_t n) {
  try {
    return std::vector<uint8_t>(n, 0);
  } catch (const std::bad_alloc&) {
    throw ProgramError(msg_alloc_failed);
  } catch (const std::length_error&) {
    // The vector throws length_error, not bad_alloc, when n is beyond its maximum size.
    throw ProgramError(msg_alloc_failed);
  }
}

void check_image_dimensions(int64_t width, int64_t height) {
  if (width < 1 || width > max_image_dimension || height < 1 || height > max_image_dimension) {
    throw ProgramError(msg_bad_dimensions);
  }
}

int read_pnm_char(std::FILE* file) {
  int c = std::fgetc(file);
  // A comment directly after a number also ends it: "12#x" and its line feed read as 12.
  if (c == '#') {
    do c = std::fgetc(file);
    while (c != '\n' && c != EOF);
  }
  return c;
}

int32_t read_pnm_integer(std::FILE* file) {
  int c;
  do c = read_pnm_char(file);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (c < '0' || c > '9') throw ProgramError(msg_corrupt_input);
  int64_t value = 0;
  do {
    value = value * 10 + (c - '0');
    // Tested after each digit, so value stays below about 2.2e10 and the int64_t cannot overflow
    // however long the digit run is.
    if (value > INT32_MAX) throw ProgramError(msg_corrupt_input);
    c = read_pnm_char(file);
  } while (c >= '0' && c <= '9');
  return int32_t(value);
}

PnmHeader read_pnm_header(std::FILE* file) {
  PnmHeader h;
  if (std::fgetc(file) != 'P') throw ProgramError(msg_not_pnm);
  const int kind = std::fgetc(file);
  if (kind != '5' && kind != '6') throw ProgramError(msg_not_pnm);
  h.grayscale = kind == '5' ? 1 : 0;
  h.width = read_pnm_integer(file);
  h.height = read_pnm_integer(file);
  // The call must stay although its result is dropped: it also consumes the one byte that
  // separates the header from the samples.
  read_pnm_integer(file);  // maxval: every sample is one byte whatever it says
  check_image_dimensions(h.width, h.height);
  return h;
}

PixelImage read_pnm_samples(std::FILE* file, const PnmHeader& header) {
  PixelImage in;
  in.width = header.width;
  in.height = header.height;
  in.layout = header.grayscale == 1 ? PixelLayout::gray : PixelLayout::rgb;
  in.pixels = allocate_pixels(size_t(pixel_bytes(in.layout, in.width, in.height)));
  read_samples(file, in.pixels.data(), in.pixels.size());
  return in;
}

PixelImage read_raw_image(std::FILE* file, int32_t width, int32_t height, int32_t grayscale) {
  check_image_dimensions(width, height);
  PixelImage in;
  in.width = width;
  in.height = height;
  in.layout = grayscale == 1 ? PixelLayout::gray : PixelLayout::yuv420;
  in.pixels = allocate_pixels(size_t(pixel_bytes(in.layout, width, height)));
  read_samples(file, in.pixels.data(), in.pixels.size());
  return in;
}

void write_bytes(std::FILE* file, const uint8_t* data, size_t n) {
  // An empty write succeeds without touching data, which may then be null.
  if (n > 0 && std::fwrite(data, 1, n, file) != n) throw ProgramError(msg_write_failed);
}

void write_pnm_header(std::FILE* file, int32_t grayscale, int32_t width, int32_t height) {
  if (std::fprintf(file, grayscale == 1 ? "P5\n%ld %ld\n255\n" : "P6\n%ld %ld\n255\n", long(width), long(height)) < 0) {
    throw ProgramError(msg_write_failed);
  }
}

}  // namespace rux
