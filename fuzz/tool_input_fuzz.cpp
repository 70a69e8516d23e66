// Any bytes as an image file for ruxenc's and ruxcompare's input:
// load_image, the entry point the tools use (format detection, the
// PNG and JPEG readers and the rest of the input policy: ICC conversion,
// compositing, 16-bit rounding, orientation). The seeds are PNG files of
// every layout and JPEG files (grey, colour, CMYK, progressive), with ICC
// profiles and EXIF orientations; the other readers are reached by mutation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/tool_common.h"
#include "app/tool_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rux::InputPolicy policy;
  // Large images only slow the search down; the bound is checked from the
  // header, as the tools check theirs.
  policy.limits.max_pixels = 1 << 16;
  policy.auto_grey = size > 0 && (data[size - 1] & 1) != 0;
  std::vector<std::string> notes;
  try {
    const rux::CodecImage image = rux::load_image(data, size, policy, notes);
    const size_t pixels = size_t(image.width) * image.height;
    if (image.width == 0 || image.height == 0) __builtin_trap();
    if (!image.is_yuv420 && image.pixels.size() != pixels * size_t(image.channels)) __builtin_trap();
    if (image.is_yuv420 && image.yuv.y.size() != pixels) __builtin_trap();
  } catch (const rux::ToolError&) {
  }
  return 0;
}
