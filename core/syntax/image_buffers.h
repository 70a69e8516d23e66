// The run-long buffers the driver owns: the plane buffer, the side
// information arrays and the done map, allocated once the padded
// dimensions are known.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/state/codec_state.h"
#include "core/syntax/macroblock_info.h"

namespace rux {

// An allocator that takes its memory zeroed from calloc and whose resize
// leaves the new bytes as the memory holds them: zero in a new allocation,
// what they were when a vector shrank and grows again within its capacity.
// Fresh memory from the system is zero already, so calloc does not clear it
// again, and pages that are never touched (the parts of the chroma areas a
// subsampled image never uses, a greyscale image's chroma areas) cost
// nothing. A vector of it is cleared by replacing it with a new one.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n > 0 ? n : 1, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // Default construction keeps the zero bytes as the value (the bytes of
  // calloc's memory are the objects of an implicit-lifetime type).
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

// Whether allocate_image_buffers clears the planes: `zero` for the encoder,
// whose trials may look at samples not yet coded; `overwritten` for the
// decoder, which reconstructs every luma and chroma sample before any read
// (a greyscale stream's chroma areas, never decoded, are cleared all the
// same).
enum class PlaneFill { zero, overwritten };

struct ImageBuffers {
  std::vector<uint8_t, ZeroedAllocator<uint8_t>> planes;  // 3 x luma_width x luma_height: Y, Cb, Cr
  std::vector<MacroblockInfo> mb_info;
  std::vector<ChromaBlockInfo> chroma_info;
  std::vector<uint8_t, ZeroedAllocator<uint8_t>> luma_done_map;
};

// Sets luma_width / luma_height (rounded up to 16) and the chroma plane
// size from width, height and full_chroma.
void set_padded_dimensions(CodecState& state, int32_t width, int32_t height);

// The bytes allocate_image_buffers takes for the state's padded dimensions.
uint64_t image_buffers_bytes(const CodecState& state);

// Needs luma_width, luma_height, chroma_width and chroma_height set. Sizes
// the buffers, points plane_y / plane_cb / plane_cr, mb_info, chroma_info and
// luma_done_map of the state into them and clears the done map, and the
// planes as `fill` says. Throws Error(Status::out_of_memory) when memory
// runs out.
void allocate_image_buffers(CodecState& state, ImageBuffers& buffers, PlaneFill fill = PlaneFill::zero);

}  // namespace rux
