#include "core/encode/level_refinement.h"

#include "core/entropy/coef_coding.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/reconstruct.h"

namespace rux {

namespace {

// What distinguishes the members: block size, the positions visited (in
// processing order), how a candidate is reconstructed and written, and the
// model group the trial codings touch.
template <RefineMember M>
struct Member;

template <>
struct Member<RefineMember::luma_16x16> {
  static constexpr int size = 16;
  // Scan positions 164 down to 0 of the 16x16 zigzag: row + column <= 17.
  static constexpr int count = 165;
  static constexpr ModelGroup group = ModelGroup::coef16;
  static int position(int i) { return zigzag_16x16[164 - i]; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_16x16(b.pred, levels, b.q, out, size);
  }
  static void write(const CodecState&, CodingPass& pass, const RefineBlock&, const int32_t* levels) {
    write_coef16(pass.enc, pass.models.coef16, levels);
  }
};

template <>
struct Member<RefineMember::luma_8x8> {
  static constexpr int size = 8;
  static constexpr int count = 64;
  static constexpr ModelGroup group = ModelGroup::coef8;
  static int position(int i) { return 63 - i; }
  static void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_8x8_float(state, b.pred, levels, b.q, 0, out, size);
  }
  static void write(const CodecState& state, CodingPass& pass, const RefineBlock&, const int32_t* levels) {
    write_coef8(pass.enc, pass.models.coef8, levels, state.luma_qindex);
  }
};

template <>
struct Member<RefineMember::luma_4x4> {
  static constexpr int size = 4;
  static constexpr int count = 16;
  static constexpr ModelGroup group = ModelGroup::coef4;
  static int position(int i) { return 15 - i; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_4x4(b.pred, levels, b.q, out, size);
  }
  static void write(const CodecState&, CodingPass& pass, const RefineBlock& b, const int32_t* levels) {
    write_coef4(pass.enc, pass.models.coef4, b.mode, levels);
  }
};

template <>
struct Member<RefineMember::special_4x4> {
  static constexpr int size = 4;
  static constexpr int count = 16;
  static constexpr ModelGroup group = ModelGroup::coef4z;
  static int position(int i) { return 15 - i; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_4x4(b.pred, levels, b.q, out, size);
  }
  static void write(const CodecState&, CodingPass& pass, const RefineBlock&, const int32_t* levels) {
    write_coef4z(pass.enc, pass.models.coef4z, levels);
  }
};

template <>
struct Member<RefineMember::chroma> {
  static constexpr int size = 8;
  static constexpr int count = 64;
  static constexpr ModelGroup group = ModelGroup::chroma;
  static int position(int i) { return 63 - i; }
  static void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_8x8_int(state, b.pred, levels, b.q, 0, out, size);
  }
  static void write(const CodecState&, CodingPass& pass, const RefineBlock&, const int32_t* levels) {
    write_coef_chroma(pass.enc, pass.models.chroma.coef_chroma, levels);
  }
};

template <RefineMember M>
void refine_member(const CodecState& state, CodingPass& pass, const RefineBlock& b, int32_t* levels) {
  using T = Member<M>;
  constexpr int n = T::size * T::size;
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, T::group);

  // D + R x lambda of the levels as they stand; R is 1 plus the bits of a
  // trial coding of the block, which is then rolled back.
  auto cost_of_levels = [&]() -> double {
    uint8_t recon[n];
    T::reconstruct(state, b, levels, recon);
    int32_t bits = 1;
    if (has_coefficients(levels, n)) {
      T::write(state, pass, b, levels);
      bits += bits_written(enc) - start;
      restore_coder(enc, snapshot);
      restore_models(pass.models, pass.backups, T::group);
    }
    int32_t distortion = 0;
    for (int i = 0; i < n; ++i) {
      const int32_t d = b.src[i] - static_cast<int32_t>(recon[i]);
      distortion += d * d;
    }
    return static_cast<double>(distortion) + static_cast<double>(bits) * b.lambda;
  };

  // The unchanged candidate of a position has exactly the levels that the
  // previous position settled on, so its cost is carried over.
  double current = cost_of_levels();
  for (int i = 0; i < T::count; ++i) {
    const int p = T::position(i);
    const int32_t v = levels[p];
    const double c0 = current;
    levels[p] = v + 1;
    const double c1 = cost_of_levels();
    levels[p] = v - 1;
    const double c2 = cost_of_levels();
    if (c2 < c0 && c2 < c1) {
      levels[p] = v - 1;
      current = c2;
    } else if (c0 > c1) {
      levels[p] = v + 1;
      current = c1;
    } else {
      levels[p] = v;
      current = c0;
    }
  }
}

}  // namespace

void refine_levels(const CodecState& state, CodingPass& pass, RefineMember member, const RefineBlock& block,
                   int32_t* levels) {
  switch (member) {
    case RefineMember::luma_16x16: refine_member<RefineMember::luma_16x16>(state, pass, block, levels); break;
    case RefineMember::luma_8x8: refine_member<RefineMember::luma_8x8>(state, pass, block, levels); break;
    case RefineMember::luma_4x4: refine_member<RefineMember::luma_4x4>(state, pass, block, levels); break;
    case RefineMember::special_4x4: refine_member<RefineMember::special_4x4>(state, pass, block, levels); break;
    case RefineMember::chroma: refine_member<RefineMember::chroma>(state, pass, block, levels); break;
  }
}

}  // namespace rux
