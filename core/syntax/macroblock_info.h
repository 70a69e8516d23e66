// Side information of coded blocks: one MacroblockInfo per 16x16 luma
// macroblock and one ChromaBlockInfo per 8x8 chroma position, read by the
// context rules of later blocks and by the deblocking filter; and the done
// map that tells the predictors which luma samples exist.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

struct MacroblockInfo {
  uint8_t split;
  uint8_t block_type[4];  // by quadrant: 2..6
  uint16_t special4_mask;
  uint8_t special8_mask;
  int8_t mode4[16];  // by block4_index
  int8_t mode8[4];   // by quadrant
  int8_t special_param[4];
  int8_t mode16;
  uint16_t mpm4_mask;
  uint8_t mpm8_mask;
  uint8_t mpm16_flag;
  uint16_t cbf4_mask;
  uint8_t cbf8_mask;
  uint8_t cbf16;
};

struct ChromaBlockInfo {
  uint8_t chroma_type;  // 3 or 6
  uint8_t param_cr;
  uint8_t param_cb;
  uint8_t chroma_mode;
  uint8_t chroma_mpm_flag;
  uint8_t cbf_cr;
  uint8_t cbf_cb;
};

inline int macroblock_index(const CodecState& s, int x, int y) { return (y / 16) * (s.luma_width / 16) + x / 16; }
inline int quadrant_of(int x, int y) { return ((y % 16) / 8) * 2 + (x % 16) / 8; }
inline int block4_index_of(int x, int y) { return ((y % 16) / 4) * 4 + (x % 16) / 4; }
inline int chroma_block_index(const CodecState& s, int x, int y) { return (y / 8) * (s.chroma_width / 8) + x / 8; }

// Coding order of the 4x4 blocks of a type-2 quadrant, four per quadrant.
inline constexpr int block4_order[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

void mark_done(CodecState& state, int x, int y, int size, uint8_t value);

}  // namespace rux
