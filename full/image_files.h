// Image files of both programs and the plane preparation around the codec:
// PGM/PPM and raw Y / YUV 4:2:0 input into the unpadded image buffer, the
// padded source planes (and the three flipped copies the orientation search
// trial-encodes), the orientation undo after decoding, and the PGM/PPM and
// raw output writers. Every read of sample data and every write is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/state/codec_state.h"

namespace rux {

inline constexpr const char* msg_bad_dimensions = "Image dimensions out of range (1..65535).";
inline constexpr int32_t max_image_dimension = 65535;

// The unpadded image: Y, then Cb and Cr (full size with full chroma, else
// (width + 1) / 2 x (height + 1) / 2), each plane packed at its own width.
struct InputImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t grayscale = 0;
  std::vector<uint8_t> image;
};

// A zeroed buffer of n bytes; throws Error(msg_alloc_failed) when memory runs out.
std::vector<uint8_t> allocate_bytes(size_t n);
// Throws Error(msg_bad_dimensions) unless both are 1..65535, the range the
// stream headers can carry.
void check_image_dimensions(int64_t width, int64_t height);

// The next byte, with a "#" comment up to its line feed read as that line
// feed (or as the end of file, EOF).
int read_pnm_char(std::FILE* file);
// A decimal header number after optional whitespace; the byte that ends it is
// consumed. Throws Error(msg_corrupt_input) when no digit starts it or the
// value does not fit an int32_t.
int32_t read_pnm_integer(std::FILE* file);

// What a PGM/PPM header says.
struct PnmHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t grayscale = 0;
};

// Magic ("P5" or "P6"), width, height and maxval, leaving the file at the
// first sample. Throws Error(msg_not_pnm), Error(msg_corrupt_input) or
// Error(msg_bad_dimensions).
PnmHeader read_pnm_header(std::FILE* file);
// The samples that follow the header; PPM pixels are converted to YCbCr at
// full resolution when full_chroma is 1, else subsampled.
InputImage read_pnm_samples(std::FILE* file, const PnmHeader& header, int32_t full_chroma);
// Both of the above: a whole PGM ("P5") or PPM ("P6") file.
InputImage read_pnm_image(std::FILE* file, int32_t full_chroma);
// Raw Y (grayscale 1) or raw YUV 4:2:0 (grayscale 0) of the given size.
InputImage read_raw_image(std::FILE* file, int32_t width, int32_t height, int32_t grayscale);

// Fills candidate 0 (and with_candidates: 1 flipped vertically, 2 mirrored,
// 3 both) from the unpadded image, each candidate a buffer of
// 3 x luma_width x luma_height bytes laid out as source planes, padded by
// repeating the last column and row of the (flipped) image.
void prepare_source_planes(const uint8_t* image, int32_t width, int32_t height, uint8_t* const* candidates,
                           int32_t luma_width, int32_t luma_height, int32_t with_candidates, int32_t full_chroma);

// Inverse of the orientation code on the decoded image area (luma first).
void undo_luma_orientation(CodecState& state);
void undo_chroma_orientation(CodecState& state);

// Checked block write; throws Error(msg_write_failed).
void write_bytes(std::FILE* file, const uint8_t* data, size_t n);
// "P5\n%ld %ld\n255\n" (grayscale) or "P6\n...".
void write_pnm_header(std::FILE* file, int32_t grayscale, int32_t width, int32_t height);
// The Y image area and, unless grayscale, the subsampled Cb then Cr areas.
void write_raw_planes(const CodecState& state, std::FILE* file);
void write_rgb_rows(const uint8_t* rgb, int32_t width, int32_t height, std::FILE* file);
// The decoded image as PGM/PPM (image_file_output) or raw Y / YUV 4:2:0.
void write_decoded_image(const CodecState& state, std::FILE* file, bool image_file_output);

}  // namespace rux
