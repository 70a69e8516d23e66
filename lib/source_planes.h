// The image around the codec: the unpadded Y, Cb, Cr image an encode starts
// from, the padded source planes the plane encoders read (and the three
// flipped copies that the orientation search trial-encodes), and the undoing
// of the orientation after decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/state/codec_state.h"

namespace rux {

// The unpadded image: Y, then Cb and Cr (full size with full chroma, else
// (width + 1) / 2 x (height + 1) / 2), each plane packed at its own width.
struct InputImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t grayscale = 0;
  std::vector<uint8_t> image;
};

// A zeroed buffer of n bytes; throws Error(Status::out_of_memory) when
// memory runs out.
std::vector<uint8_t> allocate_bytes(size_t n);

// Fills candidate 0 (and with_candidates: 1 flipped vertically, 2 mirrored,
// 3 both) from the unpadded image, each candidate a buffer of
// 3 x luma_width x luma_height bytes laid out as source planes, padded by
// repeating the last column and row of the (flipped) image.
void prepare_source_planes(const uint8_t* image, int32_t width, int32_t height, uint8_t* const* candidates,
                           int32_t luma_width, int32_t luma_height, int32_t with_candidates, int32_t full_chroma);

// Inverse of the orientation code on the decoded image area (luma first).
void undo_luma_orientation(CodecState& state);
void undo_chroma_orientation(CodecState& state);

}  // namespace rux
