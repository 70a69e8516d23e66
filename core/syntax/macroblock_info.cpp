#include "core/syntax/macroblock_info.h"

#include <cstring>

namespace rux {

void mark_done(CodecState& state, int x, int y, int size, uint8_t value) {
  uint8_t* row = state.luma_done_map + size_t(y) * size_t(state.luma_width) + size_t(x);
  for (int r = 0; r < size; ++r, row += state.luma_width) std::memset(row, value, size_t(size));
}

}  // namespace rux
