// The image files of both programs: PGM/PPM and raw Y / YUV 4:2:0 input
// read into pixel buffers for the library, and the PGM/PPM and raw output
// writers. Every read of sample data and every write is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace rux {

inline constexpr int32_t max_image_dimension = 65535;

// Pixels as read: grey (one byte a pixel), RGB (three) or YUV 4:2:0 (the Y
// plane, then Cb and Cr at ((width + 1) / 2) x ((height + 1) / 2)), rows
// packed.
enum class PixelLayout { gray, rgb, yuv420 };

struct PixelImage {
  int32_t width = 0;
  int32_t height = 0;
  PixelLayout layout = PixelLayout::gray;
  std::vector<uint8_t> pixels;
};

// The bytes of the pixels of a width x height image in `layout`.
uint64_t pixel_bytes(PixelLayout layout, int32_t width, int32_t height);

// A zeroed buffer of n bytes; throws ProgramError(msg_alloc_failed) when
// memory runs out.
std::vector<uint8_t> allocate_pixels(size_t n);
// Throws ProgramError(msg_bad_dimensions) unless both are 1..65535, the
// range the stream headers can carry.
void check_image_dimensions(int64_t width, int64_t height);

// The next byte, with a "#" comment up to its line feed read as that line
// feed (or as the end of file, EOF).
int read_pnm_char(std::FILE* file);
// A decimal header number after optional whitespace; the byte that ends it is
// consumed. Throws ProgramError(msg_corrupt_input) when no digit starts it or
// the value does not fit an int32_t.
int32_t read_pnm_integer(std::FILE* file);

// What a PGM/PPM header says.
struct PnmHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t grayscale = 0;
};

// Magic ("P5" or "P6"), width, height and maxval, leaving the file at the
// first sample. Throws ProgramError(msg_not_pnm, msg_corrupt_input or
// msg_bad_dimensions).
PnmHeader read_pnm_header(std::FILE* file);
// The samples that follow the header: grey for PGM, RGB for PPM.
PixelImage read_pnm_samples(std::FILE* file, const PnmHeader& header);
// Raw Y (grayscale 1) or raw YUV 4:2:0 (grayscale 0) of the given size.
PixelImage read_raw_image(std::FILE* file, int32_t width, int32_t height, int32_t grayscale);

// Checked block write; throws ProgramError(msg_write_failed).
void write_bytes(std::FILE* file, const uint8_t* data, size_t n);
// "P5\n%ld %ld\n255\n" (grayscale) or "P6\n...".
void write_pnm_header(std::FILE* file, int32_t grayscale, int32_t width, int32_t height);

}  // namespace rux
