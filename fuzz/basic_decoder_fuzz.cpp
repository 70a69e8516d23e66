// Any bytes as a basic stream, decoded by the path of "rux d": header (with
// or without its extension bytes), the basic luma and chroma loops,
// deblocking and the PGM/PPM writer.
#include <cstdint>
#include <cstdio>

#include "basic/rux_driver.h"
#include "core/state/error.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The size follows the flags byte, ten bytes later with the extension.
  if (size >= 6) {
    const size_t at = (data[5] & 1) != 0 ? 16 : 6;
    if (size >= at + 4) {
      const uint64_t pixels = rux_fuzz::padded_pixels(rux_fuzz::size_at(data + at), rux_fuzz::size_at(data + at + 2));
      if (pixels > rux_fuzz::max_pixels) return 0;
    }
  }
  std::FILE* in = rux_fuzz::open_bytes(data, size);
  try {
    rux::decompress_rux(in, rux_fuzz::null_output());
  } catch (const rux::Error&) {
  }
  std::fclose(in);
  return 0;
}
