// Y4M (YUV4MPEG2) video files, the first frame: 8-bit 4:2:0 (C420,
// C420jpeg, C420paldv, C420mpeg2, or no colour-space tag) and grey (Cmono)
// in, the same out. Chroma planes are ((width + 1) / 2) x ((height + 1) / 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/tool_image.h"

namespace rux {

bool is_y4m(const uint8_t* data, size_t size);

// The first frame. Throws ToolError for a damaged or short file, another
// chroma layout or bit depth, or one beyond `limits`. Sets *more_frames when
// the file holds further frames (which are ignored).
Yuv420Image read_y4m(const uint8_t* data, size_t size, const ImageLimits& limits, bool* more_frames);

// A one-frame Y4M of `image` (Cmono when grey, else C420jpeg, full range).
std::vector<uint8_t> write_y4m(const Yuv420Image& image);

}  // namespace rux
