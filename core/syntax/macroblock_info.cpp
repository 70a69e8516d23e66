#include "core/syntax/macroblock_info.h"

#include <cstring>

namespace rux {

namespace {

// Rows of a block of a fixed size: the compiler writes each row as one store.
template <int size>
void fill_rows(uint8_t* row, size_t stride, uint8_t value) {
  for (int r = 0; r < size; ++r, row += stride) std::memset(row, value, size);
}

}  // namespace

void mark_done(CodecState& state, int x, int y, int size, uint8_t value) {
  uint8_t* row = state.luma_done_map + size_t(y) * size_t(state.luma_width) + size_t(x);
  const size_t stride = size_t(state.luma_width);
  switch (size) {
    case 4: fill_rows<4>(row, stride, value); break;
    case 8: fill_rows<8>(row, stride, value); break;
    case 16: fill_rows<16>(row, stride, value); break;
    default:
      for (int r = 0; r < size; ++r, row += stride) std::memset(row, value, size_t(size));
  }
}

}  // namespace rux
