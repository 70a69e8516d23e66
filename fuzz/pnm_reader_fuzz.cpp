// Any bytes as a PGM/PPM file: the header reader, the sample reader with
// the colour conversion (full or subsampled chroma, picked by the last input
// byte), and the plane preparation with the four orientation candidates.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/state/codec_state.h"
#include "core/state/error.h"
#include "full/image_files.h"
#include "full/ruxr_driver.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t full_chroma = size > 0 ? data[size - 1] & 1 : 0;
  std::FILE* in = rux_fuzz::open_bytes(data, size);
  try {
    // The header decides whether the image is small enough to be worth
    // reading here; the same file is then read from the start.
    const rux::PnmHeader header = rux::read_pnm_header(in);
    if (rux_fuzz::padded_pixels(uint64_t(header.width), uint64_t(header.height)) <= rux_fuzz::max_pixels) {
      std::rewind(in);
      const rux::InputImage image = rux::read_pnm_image(in, full_chroma);
      if (image.width != header.width || image.height != header.height) __builtin_trap();
      rux::CodecState state;
      state.full_chroma = full_chroma;
      rux::set_padded_dimensions(state, image.width, image.height);
      const size_t candidate_size = 3 * size_t(state.luma_width) * size_t(state.luma_height);
      std::vector<uint8_t> buffers[4];
      uint8_t* candidates[4];
      for (int k = 0; k < 4; ++k) {
        buffers[k].resize(candidate_size);
        candidates[k] = buffers[k].data();
      }
      rux::prepare_source_planes(image.image.data(), image.width, image.height, candidates, state.luma_width,
                                 state.luma_height, 1, full_chroma);
    }
  } catch (const rux::Error&) {
  }
  std::fclose(in);
  return 0;
}
