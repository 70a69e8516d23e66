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

// The bytes allocate_image_buffers takes for the state's padded dimensions.
uint64_t image_buffers_bytes(const CodecState& state);

// Needs luma_width, luma_height, chroma_width and chroma_height set. Sizes
// the buffers, points plane_y / plane_cb / plane_cr, mb_info, chroma_info and
// luma_done_map of the state into them and clears the done map. Throws
// Error(msg_alloc_failed) when memory runs out.
void allocate_image_buffers(CodecState& state, ImageBuffers& buffers);

}  // namespace rux
