// What the fuzz targets share: the fuzz input as a read-only file, a sink
// for the output, and the bound that keeps decoder iterations fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rux_fuzz {

// Inputs whose header announces more (padded) pixels than this are skipped by the
// targets (the codec itself has no such bound): decoding is linear in the
// padded image area, and a damaged payload costs about 3 microseconds a pixel in a
// release build, twenty times that here, so large images only slow the
// search down. The restoration filter of optimised streams costs another
// 14 microseconds a pixel and gets a smaller bound.
inline constexpr uint64_t max_pixels = uint64_t(1) << 14;
inline constexpr uint64_t max_restored_pixels = uint64_t(1) << 12;

// The bytes as a file opened for reading (an empty input reads as an empty
// file). Never null.
inline std::FILE* open_bytes(const uint8_t* data, size_t size) {
  std::FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
  if (f == nullptr) __builtin_trap();
  return f;
}

// Output that takes every write.
inline std::FILE* null_output() {
  static std::FILE* const f = std::fopen("/dev/null", "wb");
  if (f == nullptr) __builtin_trap();
  return f;
}

// The samples of the luma plane once padded to whole macroblocks: what the
// decoding work is proportional to (a 1 x 8000 image costs as much as a
// 16 x 8000 one).
inline uint64_t padded_pixels(uint64_t width, uint64_t height) {
  return (width + 15) / 16 * 16 * ((height + 15) / 16 * 16);
}

// Two big-endian bytes, as the stream headers store the image size.
inline uint64_t size_at(const uint8_t* p) { return uint64_t(p[0]) << 8 | p[1]; }

}  // namespace rux_fuzz
