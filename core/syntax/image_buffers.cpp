/*
 * Turns an image size into padded plane dimensions, then into the memory behind them. The padded
 * sizes stored in the state drive both the byte count and the allocation, so set_padded_dimensions
 * has to run first. The state then only borrows pointers into ImageBuffers, which must outlive
 * their use.
 */
#include "core/syntax/image_buffers.h"

#include <new>

#include "core/state/error.h"

namespace rux {

void set_padded_dimensions(CodecState& state, int32_t width, int32_t height) {
  // Rounds up to whole macroblocks: a width of 17 gives (17 + 15) / 16 * 16 = 32, while 16 stays
  // 16.
  state.luma_width = (width + 15) / 16 * 16;
  state.luma_height = (height + 15) / 16 * 16;
  state.chroma_width = state.full_chroma == 1 ? state.luma_width : state.luma_width / 2;
  state.chroma_height = state.full_chroma == 1 ? state.luma_height : state.luma_height / 2;
}

uint64_t image_buffers_bytes(const CodecState& state) {
  const uint64_t luma = uint64_t(state.luma_width) * uint64_t(state.luma_height);
  const uint64_t chroma = uint64_t(state.chroma_width) * uint64_t(state.chroma_height);
  // The last term is the done map, one byte per luma sample.
  return 3 * luma + luma / 256 * sizeof(MacroblockInfo) + chroma / 64 * sizeof(ChromaBlockInfo) + luma;
}

void allocate_image_buffers(CodecState& state, ImageBuffers& buffers, PlaneFill fill) {
  const size_t luma = size_t(state.luma_width) * size_t(state.luma_height);
  const size_t chroma = size_t(state.chroma_width) * size_t(state.chroma_height);
  try {
    if (fill == PlaneFill::zero || state.grayscale == 1) {
      // Fresh zeroed memory (see ZeroedAllocator) rather than a clear of
      // what the buffer held.
      decltype(buffers.planes)(3 * luma).swap(buffers.planes);
    } else {
      // Clearing first leaves no old samples to copy if the resize has to reallocate.
      buffers.planes.clear();
      buffers.planes.resize(3 * luma);
    }
    buffers.mb_info.assign(luma / 256, MacroblockInfo{});
    buffers.chroma_info.assign(chroma / 64, ChromaBlockInfo{});
    decltype(buffers.luma_done_map)(luma).swap(buffers.luma_done_map);
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  } catch (const std::length_error&) {
    // A vector throws this instead of bad_alloc when the requested count exceeds its max_size.
    throw Error(Status::out_of_memory);
  }
  state.plane_y = buffers.planes.data();
  // Each chroma plane starts a full luma area after the previous plane, even when subsampling
  // leaves part of that area unused.
  state.plane_cb = state.plane_y + luma;
  state.plane_cr = state.plane_y + 2 * luma;
  state.mb_info = buffers.mb_info.data();
  state.chroma_info = buffers.chroma_info.data();
  state.luma_done_map = buffers.luma_done_map.data();
}

}  // namespace rux
