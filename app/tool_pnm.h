// Binary PGM ("P5") and PPM ("P6") files for the tools: 8- and 16-bit
// samples (any maxval up to 65535, scaled to the full 8- or 16-bit range),
// with "#" comments in the header; and the 8-bit writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/tool_image.h"

namespace rux {

bool is_pnm(const uint8_t* data, size_t size);

// Throws ToolError for a damaged or short file or one beyond `limits`.
PixelImage read_pnm(const uint8_t* data, size_t size, const ImageLimits& limits);

// A PGM (channels 1) or PPM (channels 3) with maxval 255.
std::vector<uint8_t> write_pnm(const uint8_t* pixels, uint32_t width, uint32_t height, int channels);

}  // namespace rux
