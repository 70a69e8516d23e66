/*
 * Refuses, from dimensions alone, images that are empty, too large for a stream or beyond the
 * caller's limits.
 */
#include "app/tool_image.h"

#include "app/tool_common.h"

namespace rux {

void check_image_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel, const ImageLimits& limits) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) throw ToolError("the image is empty (" + size + ")");
  if (width > max_codec_dimension || height > max_codec_dimension)
    throw ToolError("the image is " + size + ": larger than the 65535x65535 a stream can hold");
  // Safe from overflow only after the dimension check: at most 65535 * 65535. The message shifts
  // bytes down to whole MiB, so 8000x6000 at 3 bytes reports 137.
  const uint64_t pixels = width * height;
  if (pixels > limits.max_pixels)
    throw ToolError("the image is " + size + ": more than the limit of " + std::to_string(limits.max_pixels) +
                    " pixels");
  if (limits.max_bytes != 0 && pixels * bytes_per_pixel > limits.max_bytes)
    throw ToolError("the image is " + size + ": reading it needs " + std::to_string(pixels * bytes_per_pixel >> 20) +
                    " MiB, more than the memory available");
}

}  // namespace rux
