// The one EXIF field the tools use: the orientation (tag 0x0112 of the first
// image directory) of a TIFF-structured EXIF block, as PNG's eXIf chunk
// holds it and a JPEG's APP1 segment holds it after "Exif\0\0". Every
// offset is checked against the block; anything malformed reads as 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rux {

// 1..8 as EXIF defines them (1: as stored, 6: turn 90 degrees clockwise to
// view, ...); 1 when the block has no valid orientation.
int exif_orientation(const uint8_t* tiff, size_t size);

}  // namespace rux
