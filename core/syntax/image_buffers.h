// The run-long buffers the driver owns: the plane buffer, the side
// information arrays and the done map, allocated once the padded
// dimensions are known.
#pragma once

#include <cstdint>
#include <vector>

#include "core/state/codec_state.h"
#include "core/syntax/macroblock_info.h"

namespace rux {

struct ImageBuffers {
  std::vector<uint8_t> planes;  // 3 x luma_width x luma_height: Y, Cb, Cr
  std::vector<MacroblockInfo> mb_info;
  std::vector<ChromaBlockInfo> chroma_info;
  std::vector<uint8_t> luma_done_map;
};

// Sets luma_width / luma_height (rounded up to 16) and the chroma plane
// size from width, height and full_chroma.
void set_padded_dimensions(CodecState& state, int32_t width, int32_t height);

// The bytes allocate_image_buffers takes for the state's padded dimensions.
uint64_t image_buffers_bytes(const CodecState& state);

// Needs luma_width, luma_height, chroma_width and chroma_height set. Sizes
// the buffers, points plane_y / plane_cb / plane_cr, mb_info, chroma_info and
// luma_done_map of the state into them and clears the done map. Throws
// Error(Status::out_of_memory) when memory runs out.
void allocate_image_buffers(CodecState& state, ImageBuffers& buffers);

}  // namespace rux
