/*
 * Moves images between files and sample planes. On input, the readers produce an InputImage with
 * planes packed at image width, and prepare_source_planes spreads them into padded planes,
 * optionally in four orientations. On output, the undo functions turn the state's planes back in
 * place; the writers do not do this themselves, so it has to happen before write_decoded_image.
 * Failed reads, writes and allocations are reported by throwing Error.
 */
#include "full/image_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/state/error.h"
#include "full/colour.h"

namespace rux {

namespace {

// Reads exactly n sample bytes; a file that ends early is corrupt.
void read_samples(std::FILE* file, uint8_t* data, size_t n) {
  if (n > 0 && std::fread(data, 1, n, file) != n) throw Error(msg_corrupt_input);
}

// Geometry of one plane inside a buffer: the image part of w x h samples at
// stride `stride`, inside a plane of `rows` rows.
struct PlaneShape {
  // Offset and stride count bytes. Padding relies on stride >= w and rows >= h.
  size_t offset;
  int32_t stride;
  int32_t rows;
  int32_t w;
  int32_t h;
};

// Luma, Cb and Cr of a source-planes buffer.
void source_plane_shapes(int32_t width, int32_t height, int32_t luma_width, int32_t luma_height, int32_t full_chroma,
                         PlaneShape shapes[3]) {
  // With a 16x16 luma plane, full chroma starts at 256 and 512, subsampled chroma at 256 and 320
  // with a stride of 8.
  const size_t luma = size_t(luma_width) * size_t(luma_height);
  shapes[0] = {0, luma_width, luma_height, width, height};
  if (full_chroma == 1) {
    shapes[1] = {luma, luma_width, luma_height, width, height};
    shapes[2] = {2 * luma, luma_width, luma_height, width, height};
  } else {
    // Odd sizes round up, so 5 luma columns have 3 chroma columns.
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t chroma = size_t(luma_width / 2) * size_t(luma_height / 2);
    shapes[1] = {luma, luma_width / 2, luma_height / 2, cw, ch};
    shapes[2] = {luma + chroma, luma_width / 2, luma_height / 2, cw, ch};
  }
}

void flip_rows(uint8_t* plane, size_t stride, int32_t w, int32_t h) {
  // Stopping at h / 2 swaps each pair once: for h = 5, rows 0 and 4, then 1 and 3, while row 2
  // stays.
  for (int32_t i = 0; i < h / 2; ++i) {
    std::swap_ranges(plane + size_t(i) * stride, plane + size_t(i) * stride + w, plane + size_t(h - 1 - i) * stride);
  }
}

void mirror_rows(uint8_t* plane, size_t stride, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* row = plane + size_t(i) * stride;
    for (int32_t k = 0; k < w / 2; ++k) std::swap(row[k], row[w - 1 - k]);
  }
}

// Repeats the last column of each image row, then the last image row.
void pad_plane(uint8_t* plane, const PlaneShape& s) {
  // Columns go first because the row copies below take the whole stride, including this padding.
  // Both w and h must be at least 1, since the last sample and the last row are read.
  for (int32_t i = 0; i < s.h; ++i) {
    uint8_t* row = plane + size_t(i) * size_t(s.stride);
    std::memset(row + s.w, row[s.w - 1], size_t(s.stride - s.w));
  }
  for (int32_t i = s.h; i < s.rows; ++i) {
    uint8_t* row = plane + size_t(i) * size_t(s.stride);
    // The source is the row just above, so the last image row cascades down through the padding.
    std::memcpy(row, row - s.stride, size_t(s.stride));
  }
}

}  // namespace

std::vector<uint8_t> allocate_bytes(size_t n) {
  try {
    return std::vector<uint8_t>(n, 0);
  } catch (const std::bad_alloc&) {
    throw Error(msg_alloc_failed);
  } catch (const std::length_error&) {
    // A size beyond what a vector can hold raises length_error instead of bad_alloc; callers see
    // the same Error for both.
    throw Error(msg_alloc_failed);
  }
}

void check_image_dimensions(int64_t width, int64_t height) {
  if (width < 1 || width > max_image_dimension || height < 1 || height > max_image_dimension) {
    throw Error(msg_bad_dimensions);
  }
}

int read_pnm_char(std::FILE* file) {
  int c = std::fgetc(file);
  // A comment collapses into the newline that ends it, so it also separates numbers: "12#x",
  // newline, "34" reads as 12 and 34.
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
  if (c < '0' || c > '9') throw Error(msg_corrupt_input);
  int64_t value = 0;
  do {
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
    if (value > INT32_MAX) throw Error(msg_corrupt_input);
    // The character that ends the number is consumed. After the last header number this is the
    // single separator, which leaves the file at the first sample byte.
    c = read_pnm_char(file);
  } while (c >= '0' && c <= '9');
  return int32_t(value);
}

PnmHeader read_pnm_header(std::FILE* file) {
  PnmHeader h;
  if (std::fgetc(file) != 'P') throw Error(msg_not_pnm);
  const int kind = std::fgetc(file);
  if (kind != '5' && kind != '6') throw Error(msg_not_pnm);
  h.grayscale = kind == '5' ? 1 : 0;
  h.width = read_pnm_integer(file);
  h.height = read_pnm_integer(file);
  read_pnm_integer(file);  // maxval: every sample is one byte whatever it says
  check_image_dimensions(h.width, h.height);
  return h;
}

InputImage read_pnm_samples(std::FILE* file, const PnmHeader& header, int32_t full_chroma) {
  InputImage in;
  in.width = header.width;
  in.height = header.height;
  in.grayscale = header.grayscale;
  const size_t pixels = size_t(in.width) * size_t(in.height);
  // Three bytes per pixel are allocated for every format. A grayscale image fills only the first
  // third and leaves the rest zero.
  in.image = allocate_bytes(3 * pixels);
  if (in.grayscale == 1) {
    read_samples(file, in.image.data(), pixels);
  } else {
    std::vector<uint8_t> rgb = allocate_bytes(3 * pixels);
    read_samples(file, rgb.data(), 3 * pixels);
    build_colour_tables();
    if (full_chroma == 1) {
      rgb_to_ycbcr_full(rgb.data(), in.image.data(), in.width, in.height);
    } else {
      rgb_to_ycbcr_subsampled(rgb.data(), in.image.data(), in.width, in.height);
    }
  }
  return in;
}

InputImage read_pnm_image(std::FILE* file, int32_t full_chroma) {
  return read_pnm_samples(file, read_pnm_header(file), full_chroma);
}

InputImage read_raw_image(std::FILE* file, int32_t width, int32_t height, int32_t grayscale) {
  check_image_dimensions(width, height);
  InputImage in;
  in.width = width;
  in.height = height;
  in.grayscale = grayscale;
  const size_t luma = size_t(width) * size_t(height);
  // A 5x3 image takes 15 + 2 * 3 * 2 = 27 bytes. Grayscale input reads just the 15 and leaves the
  // chroma zero.
  const size_t size = luma + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
  in.image = allocate_bytes(size);
  read_samples(file, in.image.data(), grayscale == 1 ? luma : size);
  return in;
}

void prepare_source_planes(const uint8_t* image, int32_t width, int32_t height, uint8_t* const* candidates,
                           int32_t luma_width, int32_t luma_height, int32_t with_candidates, int32_t full_chroma) {
  PlaneShape shapes[3];
  source_plane_shapes(width, height, luma_width, luma_height, full_chroma, shapes);

  // Candidate 0: the image parts at their strides. The unpadded image packs
  // each plane at its own image width.
  size_t image_offset = 0;
  for (const PlaneShape& s : shapes) {
    for (int32_t i = 0; i < s.h; ++i) {
      std::memcpy(candidates[0] + s.offset + size_t(i) * size_t(s.stride),
                  image + image_offset + size_t(i) * size_t(s.w), size_t(s.w));
    }
    image_offset += size_t(s.w) * size_t(s.h);
  }

  // In the candidate number, bit 0 means rows flipped and bit 1 means columns mirrored, so 3 is
  // both. Without candidates only buffer 0 is touched.
  const int32_t count = with_candidates == 1 ? 4 : 1;
  if (count == 4) {
    // The full-chroma size is copied even for subsampled images, so buffers 0 and 2 must be that
    // large.
    const size_t total = 3 * size_t(luma_width) * size_t(luma_height);
    for (int32_t k = 1; k < 4; ++k) {
      if (k == 2) {
        std::memcpy(candidates[2], candidates[0], total);
        continue;
      }
      for (const PlaneShape& s : shapes) {
        for (int32_t i = 0; i < s.h; ++i) {
          std::memcpy(candidates[k] + s.offset + size_t(i) * size_t(s.stride),
                      candidates[0] + s.offset + size_t(s.h - 1 - i) * size_t(s.stride), size_t(s.w));
        }
      }
    }
    for (int32_t k = 2; k < 4; ++k) {
      for (const PlaneShape& s : shapes) mirror_rows(candidates[k] + s.offset, size_t(s.stride), s.w, s.h);
    }
  }

  // Padding comes after flipping and mirroring, so that it repeats the edges of the turned image
  // and stays at the right and bottom.
  for (int32_t k = 0; k < count; ++k) {
    for (const PlaneShape& s : shapes) pad_plane(candidates[k] + s.offset, s);
  }
}

void undo_luma_orientation(CodecState& state) {
  // Luma orientation sits above the two chroma bits. Code 6 gives m = 1, which flips the luma
  // rows, while its low bits, 2, mirror the chroma columns.
  const int32_t m = state.orientation_code >> 2;
  if (m & 1) flip_rows(state.plane_y, size_t(state.luma_width), state.width, state.height);
  if ((m >> 1) != 0) mirror_rows(state.plane_y, size_t(state.luma_width), state.width, state.height);
}

void undo_chroma_orientation(CodecState& state) {
  // These must be the image sizes, not the padded ones; otherwise padding would be moved into the
  // picture.
  const int32_t w = state.full_chroma == 1 ? state.width : (state.width + 1) / 2;
  const int32_t h = state.full_chroma == 1 ? state.height : (state.height + 1) / 2;
  const size_t stride = size_t(state.chroma_width);
  if (state.orientation_code & 1) {
    flip_rows(state.plane_cr, stride, w, h);
    flip_rows(state.plane_cb, stride, w, h);
  }
  if (state.orientation_code & 2) {
    mirror_rows(state.plane_cr, stride, w, h);
    mirror_rows(state.plane_cb, stride, w, h);
  }
}

void write_bytes(std::FILE* file, const uint8_t* data, size_t n) {
  if (n > 0 && std::fwrite(data, 1, n, file) != n) throw Error(msg_write_failed);
}

void write_pnm_header(std::FILE* file, int32_t grayscale, int32_t width, int32_t height) {
  if (std::fprintf(file, grayscale == 1 ? "P5\n%ld %ld\n255\n" : "P6\n%ld %ld\n255\n", long(width), long(height)) < 0) {
    throw Error(msg_write_failed);
  }
}

void write_raw_planes(const CodecState& state, std::FILE* file) {
  // Rows are written one by one to leave out the padding between width and stride.
  for (int32_t i = 0; i < state.height; ++i) {
    write_bytes(file, state.plane_y + size_t(i) * size_t(state.luma_width), size_t(state.width));
  }
  if (state.grayscale == 1) return;
  const int32_t cw = (state.width + 1) / 2, ch = (state.height + 1) / 2;
  const size_t stride = size_t(state.luma_width / 2);
  for (const uint8_t* plane : {state.plane_cb, state.plane_cr}) {
    for (int32_t i = 0; i < ch; ++i) write_bytes(file, plane + size_t(i) * stride, size_t(cw));
  }
}

void write_rgb_rows(const uint8_t* rgb, int32_t width, int32_t height, std::FILE* file) {
  const size_t row = 3 * size_t(width);
  for (int32_t i = 0; i < height; ++i) write_bytes(file, rgb + size_t(i) * row, row);
}

void write_decoded_image(const CodecState& state, std::FILE* file, bool image_file_output) {
  if (!image_file_output) {
    write_raw_planes(state, file);
    return;
  }
  write_pnm_header(file, state.grayscale, state.width, state.height);
  // The raw writer stops after luma for grayscale, which is exactly the body a P5 file needs.
  if (state.grayscale == 1) {
    write_raw_planes(state, file);
    return;
  }
  if (state.width <= 0 || state.height <= 0) return;
  // Sized for the padded planes, although only width * height pixels are written, packed at 3 *
  // width bytes per row.
  std::vector<uint8_t> rgb = allocate_bytes(3 * size_t(state.luma_width) * size_t(state.luma_height));
  build_colour_tables();
  if (state.full_chroma == 1) {
    ycbcr_to_rgb_full(state.plane_y, rgb.data(), state.luma_width, state.luma_height, state.width, state.height);
  } else {
    ycbcr_to_rgb_subsampled(state.plane_y, rgb.data(), state.luma_width, state.luma_height, state.width,
                            state.height);
  }
  write_rgb_rows(rgb.data(), state.width, state.height, file);
}

}  // namespace rux
