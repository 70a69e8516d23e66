// PNG files through libpng: reading any PNG (every bit depth, palette, grey,
// alpha, interlacing; 16-bit samples kept as 16 bits) with its ICC profile
// and EXIF orientation, and writing 8-bit grey or RGB images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/tool_image.h"

namespace rux {

// True when `data` starts with the PNG signature.
bool is_png(const uint8_t* data, size_t size);

// Throws ToolError for a damaged or truncated file, or one beyond `limits`
// (checked from the header, before the pixels are allocated).
PixelImage read_png(const uint8_t* data, size_t size, const ImageLimits& limits);

// A PNG of width x height pixels of `channels` (1 grey, 3 RGB) 8-bit samples,
// rows packed.
std::vector<uint8_t> write_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels);

}  // namespace rux
