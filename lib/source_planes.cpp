/*
 * Lays an unpadded three-plane image out as padded source planes, makes the flipped and mirrored
 * candidates, and reverses an orientation on decoded planes. PlaneShape carries the geometry
 * through the copying, mirroring and padding loops. Bit 0 of a candidate index means flipped
 * vertically and bit 1 mirrored, and the undo functions read the orientation code by the same two
 * bits. Padding has to come last, so that it sits at the right and bottom of the image in every
 * orientation.
 */
#include "lib/source_planes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/state/error.h"

namespace rux {

namespace {

// Geometry of one plane inside a buffer: the image part of w x h samples at
// stride `stride`, inside a plane of `rows` rows.
struct PlaneShape {
  // Counted from the start of the buffer; pad_plane expects a pointer to which it has already been
  // added.
  size_t offset;
  int32_t stride;
  int32_t rows;
  int32_t w;
  int32_t h;
};

// Luma, Cb and Cr of a source-planes buffer.
void source_plane_shapes(int32_t width, int32_t height, int32_t luma_width, int32_t luma_height, int32_t full_chroma,
                         PlaneShape shapes[3]) {
  const size_t luma = size_t(luma_width) * size_t(luma_height);
  shapes[0] = {0, luma_width, luma_height, width, height};
  if (full_chroma == 1) {
    shapes[1] = {luma, luma_width, luma_height, width, height};
    shapes[2] = {2 * luma, luma_width, luma_height, width, height};
  } else {
    // With 48 x 32 luma and a 33 x 29 image, Cb starts at 1536 and Cr at 1920, each holding a 17 x
    // 15 image part in a 24 x 16 plane.
    const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t chroma = size_t(luma_width / 2) * size_t(luma_height / 2);
    shapes[1] = {luma, luma_width / 2, luma_height / 2, cw, ch};
    shapes[2] = {luma + chroma, luma_width / 2, luma_height / 2, cw, ch};
  }
}

void flip_rows(uint8_t* plane, size_t stride, int32_t w, int32_t h) {
  // Five rows swap 0 with 4 and 1 with 3, and the middle row stays. Swapping w samples leaves the
  // columns beyond the image alone.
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
  // Needs w and h of at least 1. With stride 16 and w 13, columns 13 to 15 repeat sample 12.
  for (int32_t i = 0; i < s.h; ++i) {
    uint8_t* row = plane + size_t(i) * size_t(s.stride);
    std::memset(row + s.w, row[s.w - 1], size_t(s.stride - s.w));
  }
  for (int32_t i = s.h; i < s.rows; ++i) {
    uint8_t* row = plane + size_t(i) * size_t(s.stride);
    std::memcpy(row, row - s.stride, size_t(s.stride));
  }
}

}  // namespace

std::vector<uint8_t> allocate_bytes(size_t n) {
  try {
    return std::vector<uint8_t>(n, 0);
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  } catch (const std::length_error&) {
    // The vector reports a size beyond its maximum as a length error rather than a failed
    // allocation.
    throw Error(Status::out_of_memory);
  }
}

void prepare_source_planes(const uint8_t* image, int32_t width, int32_t height, uint8_t* const* candidates,
                           int32_t luma_width, int32_t luma_height, int32_t with_candidates, int32_t full_chroma) {
  PlaneShape shapes[3];
  source_plane_shapes(width, height, luma_width, luma_height, full_chroma, shapes);

  // Candidate 0: the image parts at their strides. The unpadded image packs
  // each plane at its own image width.
  size_t image_offset = 0;
  // All three planes are read here, so the image must hold chroma samples even when it is
  // greyscale.
  for (const PlaneShape& s : shapes) {
    for (int32_t i = 0; i < s.h; ++i) {
      std::memcpy(candidates[0] + s.offset + size_t(i) * size_t(s.stride),
                  image + image_offset + size_t(i) * size_t(s.w), size_t(s.w));
    }
    image_offset += size_t(s.w) * size_t(s.h);
  }

  const int32_t count = with_candidates == 1 ? 4 : 1;
  if (count == 4) {
    const size_t total = 3 * size_t(luma_width) * size_t(luma_height);
    for (int32_t k = 1; k < 4; ++k) {
      if (k == 2) {
        std::memcpy(candidates[2], candidates[0], total);
        continue;
      }
      // Candidates 1 and 3 take the rows of candidate 0 in reverse order; the mirroring below then
      // turns 2 and 3 into their final form.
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

  for (int32_t k = 0; k < count; ++k) {
    for (const PlaneShape& s : shapes) pad_plane(candidates[k] + s.offset, s);
  }
}

void undo_luma_orientation(CodecState& state) {
  // Code 9 gives m = 2, so luma is mirrored back but not flipped. Both operations are their own
  // inverse and their order does not matter. They cover the image area, not the padded plane, or
  // padding would move into the picture.
  const int32_t m = state.orientation_code >> 2;
  if (m & 1) flip_rows(state.plane_y, size_t(state.luma_width), state.width, state.height);
  if ((m >> 1) != 0) mirror_rows(state.plane_y, size_t(state.luma_width), state.width, state.height);
}

void undo_chroma_orientation(CodecState& state) {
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

}  // namespace rux
