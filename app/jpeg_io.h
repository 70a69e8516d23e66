// JPEG files through libjpeg-turbo: baseline and progressive, grey or
// colour, with their ICC profile and EXIF orientation. CMYK and YCCK files
// are refused with a message; a file cut short or with damaged entropy-coded
// data is an error, not a partly grey image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/tool_image.h"

namespace rux {

// True when `data` starts with a JPEG start-of-image marker.
bool is_jpeg(const uint8_t* data, size_t size);

// Throws ToolError for a damaged, truncated or unsupported file, or one
// beyond `limits` (checked from the header, before the pixels are
// allocated).
PixelImage read_jpeg(const uint8_t* data, size_t size, const ImageLimits& limits);

}  // namespace rux
