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

// Largest padded luma area the codec accepts. Every stage addresses the
// plane buffer (three luma-sized regions) with 32-bit offsets, as a 32-bit
// process must; an image whose plane buffer would not fit below 2^31 bytes
// is refused as an allocation failure, just as that process's allocation
// would fail.
inline constexpr int64_t max_padded_luma_samples = (int64_t{1} << 31) / 3;

// Throws Error(msg_alloc_failed) when an image of width x height (padded to
// whole macroblocks) needs more than max_padded_luma_samples luma samples.
void check_plane_budget(int64_t width, int64_t height);

// Needs luma_width, luma_height, chroma_width and chroma_height set. Sizes
// the buffers, points plane_y / plane_cb / plane_cr, mb_info, chroma_info and
// luma_done_map of the state into them and clears the done map. Throws
// Error(msg_alloc_failed) when memory runs out.
void allocate_image_buffers(CodecState& state, ImageBuffers& buffers);

}  // namespace rux
