#include "core/encode/bit_estimates.h"

#include <bit>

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

// Sixteen positions along `scan`: the cost of every non-zero level after its
// run, plus 1 when the walk ends in zeros. The non-zero positions are found
// first, as a mask in scan order, so the walk visits only them; the run of a
// level is the number of zeros since the previous one.
int32_t runlevel_bits_16(const int32_t* levels, const uint8_t* scan) {
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= uint32_t(levels[scan[i]] != 0) << i;
  int32_t bits = (mask & 0x8000u) == 0 ? 1 : 0;
  int next = 0;  // the scan position after the previous non-zero level
  while (mask != 0) {
    const int i = std::countr_zero(mask);
    mask &= mask - 1;
    const int32_t v = levels[scan[i]];
    bits += runlevel_pair_bits(i - next, v < 0 ? -v : v);
    next = i + 1;
  }
  return bits;
}

}  // namespace

int32_t runlevel_bits_4x4(int mode, const int32_t* levels) { return runlevel_bits_16(levels, mode_scan_4x4[mode]); }

int32_t runlevel_bits_8x8(const int32_t* levels) {
  if (!has_coefficients(levels, 64)) return 1;
  int32_t bits = 0;
  for (int s = 0; s < 4; ++s) bits += runlevel_bits_16(levels, zigzag_8x8 + 16 * s);
  return bits;
}

int32_t estimate_bits_16x16(CodecState& state, CodingPass& pass, int x, int y) {
  const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
  int32_t bits = mb.mode16 == most_probable_mode(state, x, y) ? 2 : 5;
  const int32_t* levels = pass.levels.levels16;
  if (has_coefficients(levels, 256)) {
    const int32_t start = bits_written(pass.enc);
    CoderSnapshot snapshot;
    save_coder(pass.enc, snapshot);
    save_models(pass.models, pass.backups, ModelGroup::coef16);
    write_coef16(pass.enc, pass.models.coef16, levels);
    bits += bits_written(pass.enc) - start;
    restore_coder(pass.enc, snapshot);
    restore_models(pass.models, pass.backups, ModelGroup::coef16);
  }
  return bits;
}

int32_t estimate_bits_split(CodecState& state, CodingPass& pass, int x, int y, int32_t qindex) {
  const MacroblockInfo& mb = state.mb_info[macroblock_index(state, x, y)];
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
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
  restore_coder(enc, snapshot);
  restore_models(pass.models, pass.backups, ModelGroup::coef4);
  restore_models(pass.models, pass.backups, ModelGroup::coef8);
  restore_models(pass.models, pass.backups, ModelGroup::coef4z);
  return bits;
}

}  // namespace rux
