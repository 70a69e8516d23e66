// Any bytes as a PGM/PPM file: the programs' header and sample readers, then
// what the library does with the pixels before coding them: the colour
// conversion of RGB (full or subsampled chroma, picked by the last input
// byte) and the plane preparation with the four orientation candidates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/image_files.h"
#include "app/messages.h"
#include "core/state/codec_state.h"
#include "core/syntax/image_buffers.h"
#include "fuzz/fuzz_files.h"
#include "lib/colour.h"
#include "lib/source_planes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using rux_fuzz::require;
  const int32_t full_chroma = size > 0 ? data[size - 1] & 1 : 0;
  std::FILE* in = rux_fuzz::open_bytes(data, size);
  try {
    const rux::PnmHeader header = rux::read_pnm_header(in);
    require(header.width >= 1 && header.width <= rux::max_image_dimension);
    require(header.height >= 1 && header.height <= rux::max_image_dimension);
    if (rux_fuzz::padded_pixels(uint64_t(header.width), uint64_t(header.height)) <= rux_fuzz::max_pixels) {
      const rux::PixelImage pixels = rux::read_pnm_samples(in, header);
      require(pixels.width == header.width && pixels.height == header.height);
      require(pixels.layout == (header.grayscale ? rux::PixelLayout::gray : rux::PixelLayout::rgb));
      require(pixels.pixels.size() == rux::pixel_bytes(pixels.layout, pixels.width, pixels.height));

      // The unpadded Y, Cb, Cr image as the library builds it.
      rux::InputImage image;
      image.width = pixels.width;
      image.height = pixels.height;
      image.grayscale = header.grayscale;
      const size_t area = size_t(image.width) * size_t(image.height);
      if (header.grayscale) {
        image.image = pixels.pixels;
        image.image.resize(3 * area, 0);
      } else if (full_chroma) {
        image.image.resize(3 * area);
        rux::rgb_to_ycbcr_full(pixels.pixels.data(), image.image.data(), image.width, image.height);
      } else {
        image.image.resize(area + 2 * size_t((image.width + 1) / 2) * size_t((image.height + 1) / 2));
        rux::rgb_to_ycbcr_subsampled(pixels.pixels.data(), image.image.data(), image.width, image.height);
      }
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
  } catch (const rux::ProgramError&) {
    // Refused with the message the programs print.
  }
  std::fclose(in);
  return 0;
}
