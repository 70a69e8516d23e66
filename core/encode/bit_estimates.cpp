#include "core/encode/bit_estimates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/entropy/coef_coding.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"

namespace rux {

const int32_t run_level_max[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};

// clang-format off
const int32_t run_level_bits[50] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // level 0: unused
    3, 5, 5, 7, 7, 7, 9, 9, 9, 9,  // level 1, runs 0..9
    7, 9, 9, 0, 0, 0, 0, 0, 0, 0,  // level 2, runs 0..2
    9, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // level 3, run 0
    9, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // level 4, run 0
};
// clang-format on

int32_t runlevel_pair_bits(int32_t run, int32_t magnitude) {
  const int32_t max = run_level_max[run];
  if (magnitude <= max) return run_level_bits[run + 10 * magnitude];
  const uint32_t escape = static_cast<uint32_t>(run) + 16u * static_cast<uint32_t>(magnitude - max);
  return 2 * static_cast<int32_t>(std::bit_width(escape)) + 1;
}

namespace {

// Bit i set where levels[i] != 0, for the first 16 x `groups` levels. With
// SSE2 the levels are narrowed with signed saturation to 16 and then 8 bits,
// which keeps a non-zero value non-zero, and one comparison gives 16 flags.
inline uint64_t nonzero_mask(const int32_t* levels, int groups) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int g = 0; g < groups; ++g) {
    const int32_t* p = levels + 16 * g;
    const __m128i a = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
    const __m128i b = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero)));
    mask |= static_cast<uint64_t>(~zeros & 0xffffu) << (16 * g);
  }
#else
  for (int i = 0; i < 16 * groups; ++i) mask |= static_cast<uint64_t>(levels[i] != 0) << i;
#endif
  return mask;
}

// A raster-order mask turned into scan order one byte at a time: entry
// [b][v] is the scan-order mask of the raster positions 8b + j with bit j
// set in v.
template <typename Mask, int Bytes>
struct ScanMasks {
  Mask of[Bytes][256];
};

template <typename Mask, int Bytes>
constexpr ScanMasks<Mask, Bytes> scan_masks(const uint8_t* scan) {
  ScanMasks<Mask, Bytes> t{};
  for (int i = 0; i < 8 * Bytes; ++i) {
    const int raster = scan[i];
    for (int v = 0; v < 256; ++v)
      if ((v >> (raster % 8)) & 1) t.of[raster / 8][v] |= static_cast<Mask>(Mask{1} << i);
  }
  return t;
}

template <typename Mask, int Bytes>
inline Mask to_scan_order(const ScanMasks<Mask, Bytes>& t, uint64_t raster) {
  Mask m = 0;
  for (int b = 0; b < Bytes; ++b) m |= t.of[b][(raster >> (8 * b)) & 0xff];
  return m;
}

// Built at compile time: a program that only decodes does not pay for them
// at start-up.
constexpr ScanMasks<uint64_t, 8> zigzag_masks = scan_masks<uint64_t, 8>(zigzag_8x8);
constexpr auto mode_scan_masks = [] {
  std::array<ScanMasks<uint16_t, 2>, 9> t{};
  for (int mode = 0; mode < 9; ++mode) t[size_t(mode)] = scan_masks<uint16_t, 2>(mode_scan_4x4[mode]);
  return t;
}();

// runlevel_pair_bits of every run and the magnitudes below 64 (nearly every
// level of a block); larger ones take the rule itself.
constexpr int small_magnitudes = 64;
const auto small_pair_bits = [] {
  std::array<std::array<int8_t, small_magnitudes>, 16> t{};
  for (int run = 0; run < 16; ++run)
    for (int m = 1; m < small_magnitudes; ++m) t[size_t(run)][size_t(m)] = static_cast<int8_t>(runlevel_pair_bits(run, m));
  return t;
}();

inline int32_t pair_bits(int32_t run, int32_t magnitude) {
  if (static_cast<uint32_t>(magnitude) < small_magnitudes) return small_pair_bits[size_t(run)][size_t(magnitude)];
  return runlevel_pair_bits(run, magnitude);
}

// Sixteen positions along `scan`, given the scan-order mask of the non-zero
// ones: the cost of every non-zero level after its run, plus 1 when the walk
// ends in zeros. The run of a level is the number of zeros since the
// previous one.
inline int32_t runlevel_bits_16(const int32_t* levels, const uint8_t* scan, uint32_t mask) {
  int32_t bits = (mask & 0x8000u) == 0 ? 1 : 0;
  int next = 0;  // the scan position after the previous non-zero level
  while (mask != 0) {
    const int i = std::countr_zero(mask);
    mask &= mask - 1;
    const int32_t v = levels[scan[i]];
    bits += pair_bits(i - next, v < 0 ? -v : v);
    next = i + 1;
  }
  return bits;
}

}  // namespace

int32_t runlevel_bits_4x4(int mode, const int32_t* levels) {
  const uint16_t mask = to_scan_order(mode_scan_masks[size_t(mode)], nonzero_mask(levels, 1));
  return runlevel_bits_16(levels, mode_scan_4x4[mode], mask);
}

// The four segments in one walk over the 64-bit mask, so that the loop ends
// once per block: a level's run starts at the later of its segment's start
// and the position after the previous level, and each segment whose last
// position is zero adds 1.
int32_t runlevel_bits_8x8(const int32_t* levels) {
  const uint64_t raster = nonzero_mask(levels, 4);
  if (raster == 0) return 1;
  uint64_t mask = to_scan_order(zigzag_masks, raster);
  // (Shifts, not a population count, which baseline x86-64 lacks.)
  const uint64_t open = ~mask;
  int32_t bits = static_cast<int32_t>(((open >> 15) & 1) + ((open >> 31) & 1) + ((open >> 47) & 1) + (open >> 63));
  int next = 0;
  while (mask != 0) {
    const int i = std::countr_zero(mask);
    mask &= mask - 1;
    // The run restarts at each segment: at most i mod 16.
    const int run = std::min(i - next, i & 15);
    const int32_t v = levels[zigzag_8x8[i]];
    bits += pair_bits(run, v < 0 ? -v : v);
    next = i + 1;
  }
  return bits;
}

int32_t estimate_bits_16x16(CodecState& state, CodingPass& pass, int x, int y) {
  const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
  int32_t bits = mb.mode16 == most_probable_mode(state, x, y) ? 2 : 5;
  const int32_t* levels = pass.levels.levels16;
  if (has_coefficients(levels, 256)) {
    // Measured on a bit counter started from the coder's registers, which
    // ends with the bits_written the encoder would have.
    const int32_t start = bits_written(pass.enc);
    CoderSnapshot snapshot;
    save_coder(pass.enc, snapshot);
    BitCounter counter;
    start_counter(counter, snapshot);
    save_models(pass.models, pass.backups, ModelGroup::coef16);
    write_coef16(counter, pass.models.coef16, levels);
    bits += bits_written(counter) - start;
    restore_models(pass.models, pass.backups, ModelGroup::coef16);
  }
  return bits;
}

int32_t estimate_bits_split(CodecState& state, CodingPass& pass, int x, int y, int32_t qindex) {
  const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
  // Measured on a bit counter started from the coder's registers.
  const int32_t start = bits_written(pass.enc);
  CoderSnapshot snapshot;
  save_coder(pass.enc, snapshot);
  BitCounter enc;
  start_counter(enc, snapshot);
  save_models(pass.models, pass.backups, ModelGroup::coef4);
  save_models(pass.models, pass.backups, ModelGroup::coef8);
  save_models(pass.models, pass.backups, ModelGroup::coef4z);

  // The coefficient blocks are coded in stream order, quadrant by quadrant,
  // since the adaptive models make the figure depend on it.
  int32_t side = 6;
  for (int k = 0; k < 4; ++k) {
    const int bx = x + 8 * (k % 2), by = y + 8 * (k / 2);
    const int type = mb.block_type[k];
    if (type == 2) {
      for (int n = 0; n < 4; ++n) {
        const int j = block4_order[4 * k + n];
        const int px = x + 4 * (j % 4), py = y + 4 * (j / 4);
        const int32_t* levels = pass.levels.levels4[j];
        const bool special = (mb.special4_mask >> j) & 1;
        if (special) {
          side += 2;
        } else {
          side += mb.mode4[j] == most_probable_mode(state, px, py) ? 3 : 6;
        }
        if (has_coefficients(levels, 16)) {
          if (special) {
            write_coef4z(enc, pass.models.coef4z, levels);
          } else {
            write_coef4(enc, pass.models.coef4, mb.mode4[j], levels);
          }
        }
      }
    } else {
      if (type == 4) {
        side += 1;
      } else {
        side += mb.mode8[k] == most_probable_mode(state, bx, by) ? 2 : 5;
      }
      const int32_t* levels = pass.levels.levels8[k];
      if (has_coefficients(levels, 64)) write_coef8(enc, pass.models.coef8, levels, qindex);
    }
  }
  const int32_t bits = side + bits_written(enc) - start;
  restore_models(pass.models, pass.backups, ModelGroup::coef4);
  restore_models(pass.models, pass.backups, ModelGroup::coef8);
  restore_models(pass.models, pass.backups, ModelGroup::coef4z);
  return bits;
}

}  // namespace rux
