/*
 * Reads the orientation from a TIFF-structured block by walking its first directory; every way of
 * failing to find a usable value gives 1.
 */
#include "app/tool_exif.h"

namespace rux {

int exif_orientation(const uint8_t* tiff, size_t size) {
  if (tiff == nullptr || size < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  const auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 : uint32_t(tiff[at]) << 8 | tiff[at + 1];
  };
  const auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  // Held in 64 bits so that an offset near 4 GiB plus the additions below cannot wrap and pass the
  // size checks.
  const uint64_t ifd = u32(4);
  if (ifd + 2 > size) return 1;
  const uint32_t entries = u16(size_t(ifd));
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
    // Checked per entry, so an orientation found before the cut in a truncated directory still
    // counts.
    if (entry + 12 > size) return 1;
    const size_t e = size_t(entry);
    if (u16(e) != 0x0112) continue;
    // SHORT (type 3), one value, held in the first two bytes of the value field.
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
    const uint32_t value = u16(e + 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

}  // namespace rux
