#include "core/encode/level_refinement.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/entropy/coef_coding.h"
#include "core/numeric/extended.h"
#include "core/syntax/mode_syntax.h"
#include "core/transform/dct.h"
#include "core/transform/integer_transform.h"
#include "core/transform/quantiser.h"
#include "core/transform/reconstruct.h"

namespace rux {

namespace {

// The scan index of each raster position of a scan of n positions.
template <std::size_t n>
std::array<uint8_t, n> scan_indices(const uint8_t* scan) {
  std::array<uint8_t, n> t{};
  for (std::size_t s = 0; s < n; ++s) t[scan[s]] = static_cast<uint8_t>(s);
  return t;
}

const std::array<uint8_t, 256> scan_index_16x16 = scan_indices<256>(zigzag_16x16);
const std::array<uint8_t, 64> scan_index_8x8 = scan_indices<64>(zigzag_8x8);
const std::array<uint8_t, 16> scan_index_4x4 = scan_indices<16>(zigzag_4x4);
const std::array<std::array<uint8_t, 16>, 9> mode_scan_index_4x4 = [] {
  std::array<std::array<uint8_t, 16>, 9> t{};
  for (int mode = 0; mode < 9; ++mode) t[size_t(mode)] = scan_indices<16>(mode_scan_4x4[mode]);
  return t;
}();

// What distinguishes the members: block size, the positions visited (in
// processing order), how a candidate is reconstructed and written, and the
// model group the trial codings touch.
template <RefineMember M>
struct Member;

template <>
struct Member<RefineMember::luma_16x16> {
  // The scan of its coefficient writer and the scan index of each position.
  static const uint8_t* scan(const RefineBlock&) { return zigzag_16x16; }
  static const uint8_t* scan_index(const RefineBlock&) { return scan_index_16x16.data(); }
  static constexpr int size = 16;
  // Scan positions 164 down to 0 of the 16x16 zigzag: row + column <= 17.
  static constexpr int count = 165;
  static constexpr ModelGroup group = ModelGroup::coef16;
  static int position(int i) { return zigzag_16x16[164 - i]; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_16x16(b.pred, levels, b.q, out, size);
  }
  template <class Counter>
  static void write(const CodecState&, CodingPass& pass, Counter& counter, const RefineBlock&,
                    const int32_t* levels) {
    write_coef16(counter, pass.models.coef16, levels);
  }
};

template <>
struct Member<RefineMember::luma_8x8> {
  static const uint8_t* scan(const RefineBlock&) { return zigzag_8x8; }  // of its coefficient writer
  static const uint8_t* scan_index(const RefineBlock&) { return scan_index_8x8.data(); }
  static constexpr int size = 8;
  static constexpr int count = 64;
  static constexpr ModelGroup group = ModelGroup::coef8;
  static int position(int i) { return 63 - i; }
  static void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_8x8_float(state, b.pred, levels, b.q, 0, out, size);
  }
  template <class Counter>
  static void write(const CodecState& state, CodingPass& pass, Counter& counter, const RefineBlock&,
                    const int32_t* levels) {
    write_coef8(counter, pass.models.coef8, levels, state.luma_qindex);
  }
};

template <>
struct Member<RefineMember::luma_8x8_int> {
  static const uint8_t* scan(const RefineBlock&) { return zigzag_8x8; }  // of its coefficient writer
  static const uint8_t* scan_index(const RefineBlock&) { return scan_index_8x8.data(); }
  static constexpr int size = 8;
  static constexpr int count = 64;
  static constexpr ModelGroup group = ModelGroup::coef8;
  static int position(int i) { return 63 - i; }
  static void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_8x8_int(state, b.pred, levels, b.q, 0, out, size);
  }
  template <class Counter>
  static void write(const CodecState& state, CodingPass& pass, Counter& counter, const RefineBlock&,
                    const int32_t* levels) {
    write_coef8(counter, pass.models.coef8, levels, state.luma_qindex);
  }
};

template <>
struct Member<RefineMember::luma_4x4> {
  static const uint8_t* scan(const RefineBlock& b) { return mode_scan_4x4[b.mode]; }  // of write_coef4
  static const uint8_t* scan_index(const RefineBlock& b) { return mode_scan_index_4x4[size_t(b.mode)].data(); }
  static constexpr int size = 4;
  static constexpr int count = 16;
  static constexpr ModelGroup group = ModelGroup::coef4;
  static int position(int i) { return 15 - i; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_4x4(b.pred, levels, b.q, out, size);
  }
  template <class Counter>
  static void write(const CodecState&, CodingPass& pass, Counter& counter, const RefineBlock& b,
                    const int32_t* levels) {
    write_coef4(counter, pass.models.coef4, b.mode, levels);
  }
};

template <>
struct Member<RefineMember::special_4x4> {
  static const uint8_t* scan(const RefineBlock&) { return zigzag_4x4; }  // of write_coef4z
  static const uint8_t* scan_index(const RefineBlock&) { return scan_index_4x4.data(); }
  static constexpr int size = 4;
  static constexpr int count = 16;
  static constexpr ModelGroup group = ModelGroup::coef4z;
  static int position(int i) { return 15 - i; }
  static void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_4x4(b.pred, levels, b.q, out, size);
  }
  template <class Counter>
  static void write(const CodecState&, CodingPass& pass, Counter& counter, const RefineBlock&,
                    const int32_t* levels) {
    write_coef4z(counter, pass.models.coef4z, levels);
  }
};

template <>
struct Member<RefineMember::chroma> {
  static const uint8_t* scan(const RefineBlock&) { return zigzag_8x8; }  // of its coefficient writer
  static const uint8_t* scan_index(const RefineBlock&) { return scan_index_8x8.data(); }
  static constexpr int size = 8;
  static constexpr int count = 64;
  static constexpr ModelGroup group = ModelGroup::chroma;
  static int position(int i) { return 63 - i; }
  static void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, uint8_t* out) {
    reconstruct_block_8x8_int(state, b.pred, levels, b.q, 0, out, size);
  }
  template <class Counter>
  static void write(const CodecState&, CodingPass& pass, Counter& counter, const RefineBlock&,
                    const int32_t* levels) {
    write_coef_chroma(counter, pass.models.chroma.coef_chroma, levels);
  }
};

// How a member measures its candidates. The plain form reconstructs the
// whole block from its levels and trial-codes all of them. Every candidate
// differs from the levels last accepted in one level, at position p, by
// delta (-1 or +1; p = -1 for the levels as they stand), which lets the
// forms below reuse work.
template <RefineMember M>
struct PlainTrials {
  using T = Member<M>;
  CoderSnapshot snapshot;
  double snapshot_log2 = 0.0;  // range_log2 of the snapshot's registers
  void start(const CodecState&, CodingPass&, const RefineBlock&, const int32_t*, const CoderSnapshot& s) {
    snapshot = s;
    snapshot_log2 = range_log2(s.low, s.high);
  }
  void reconstruct(const CodecState& state, const RefineBlock& b, const int32_t* levels, int, int, uint8_t* out) {
    T::reconstruct(state, b, levels, out);
  }
  void write(const CodecState& state, CodingPass& pass, BitCounter& counter, const RefineBlock& b,
             const int32_t* levels, int) {
    T::write(state, pass, counter, b, levels);
  }
  void accept(const CodecState&, const RefineBlock&, const int32_t*, int, int) {}
  // Bits (from the start of the block) that the candidate's coding is known
  // to begin with.
  int32_t known_bits(const CodecState&, CodingPass&, const int32_t*, int, int32_t) { return 0; }
  // A lower bound of the candidate's bits from the start of the block, from
  // the information of its decisions; the count may stop once it shows
  // `need` bits. The models are left as they were.
  int32_t info_bits(const CodecState& state, CodingPass& pass, const RefineBlock& b, const int32_t* levels, int,
                    int32_t, int32_t need) {
    InfoCounter c;
    const double lg = snapshot_log2;
    c.limit = info_needed_for_at(need, lg);
    T::write(state, pass, c, b, levels);
    restore_models(pass.models, pass.backups, T::group);
    return info_bits_lower_bound_at(c, lg);
  }
};

template <RefineMember M>
struct Trials : PlainTrials<M> {};

// The rows pass of the inverse transform of a block's accepted levels: a
// candidate that differs from them at p changes only p's row. N x N blocks,
// with their dequantiser and rows pass.
template <int N, int32_t (*Dequant)(int32_t, int, int32_t), void (*Rows)(int32_t*, int, int)>
struct AcceptedRows {
  int32_t coef[N * N];  // dequantised accepted levels
  int32_t rows[N * N];  // their rows pass

  void start(const int32_t* levels, int32_t q) {
    for (int i = 0; i < N * N; ++i) coef[i] = Dequant(levels[i], i, q);
    std::memcpy(rows, coef, sizeof rows);
    Rows(rows, 0, N);
  }
  // The rows pass of the candidate's levels (p < 0: the accepted ones).
  void candidate(const int32_t* levels, int p, int32_t q, int32_t* c) const {
    std::memcpy(c, rows, sizeof rows);
    if (p < 0) return;
    const int r = p / N;
    for (int j = N * r; j < N * r + N; ++j) c[j] = coef[j];
    c[p] = Dequant(levels[p], p, q);
    Rows(c, r, 1);
  }
  void accept(const int32_t* levels, int p, int32_t q) {
    const int r = p / N;
    coef[p] = Dequant(levels[p], p, q);
    for (int j = N * r; j < N * r + N; ++j) rows[j] = coef[j];
    Rows(rows, r, 1);
  }
};

// 4x4 and special 4x4: a candidate changes one dequantised coefficient, so
// one row of the rows pass of the inverse transform; the other rows of the
// accepted levels' pass are kept, and the columns pass runs on the whole
// block as in inverse_transform_4x4. Trial codings as in the plain form.
template <RefineMember M>
struct RowTrials4 : PlainTrials<M> {
  AcceptedRows<4, dequant_4x4, inverse_transform_4x4_rows> accepted;

  void start(const CodecState& state, CodingPass& pass, const RefineBlock& b, const int32_t* levels,
             const CoderSnapshot& s) {
    PlainTrials<M>::start(state, pass, b, levels, s);
    accepted.start(levels, b.q);
  }
  void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int, uint8_t* out) {
    int32_t c[16];
    accepted.candidate(levels, p, b.q, c);
    inverse_transform_4x4_columns(c);
    add_residual_4x4(b.pred, c, out, 4);
  }
  void accept(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int delta) {
    if (delta != 0) accepted.accept(levels, p, b.q);
  }
};

template <>
struct Trials<RefineMember::luma_4x4> : RowTrials4<RefineMember::luma_4x4> {};
template <>
struct Trials<RefineMember::special_4x4> : RowTrials4<RefineMember::special_4x4> {};

// The bits a coder holds at a snapshot, as bits_written counts them.
int32_t snapshot_bits(const CoderSnapshot& s) { return 8 * s.out_pos + s.bit_count + s.pending; }

// The inverse transform of a single 1 at each of the first 165 scan
// positions of a 16x16 block, built on first use (165 KB that a decode, or
// an encode without 16x16 refinement, never needs).
const std::vector<std::array<int32_t, 256>>& single_level_transforms_16x16() {
  static const std::vector<std::array<int32_t, 256>> transforms = [] {
    std::vector<std::array<int32_t, 256>> t(Member<RefineMember::luma_16x16>::count);
    for (size_t s = 0; s < t.size(); ++s) {
      t[s].fill(0);
      t[s][zigzag_16x16[s]] = 1;
      inverse_transform_16x16(t[s].data());
    }
    return t;
  }();
  return transforms;
}

// 16x16: the integer inverse transform is linear modulo 2^32, so a
// candidate's transform is the kept one plus or minus that of a single 1 at
// p. Positions are visited in descending scan order, so every level before
// the current scan position still has its starting value: the significance
// pass over those positions is coded once, and each candidate that keeps a
// non-zero level at or after its position is coded from there on.
template <>
struct Trials<RefineMember::luma_16x16> {
  using T = Member<RefineMember::luma_16x16>;
  int32_t transformed[256];  // inverse transform of the accepted levels
  int32_t basis[256];        // inverse transform of a single 1 at basis_position
  int basis_position = -1;
  CoderSnapshot prefix[T::count];  // registers before each scan position
  CoderSnapshot snapshot;

  void start(const CodecState&, CodingPass& pass, const RefineBlock&, const int32_t* levels,
             const CoderSnapshot& s) {
    snapshot = s;
    for (int i = 0; i < 256; ++i) transformed[i] = levels[i];
    inverse_transform_16x16(transformed);
    save_sig_prefixes_16x16(pass.enc, pass.models.coef16, levels, T::count, prefix);
    restore_coder(pass.enc, snapshot);
    restore_models(pass.models, pass.backups, T::group);
  }
  void reconstruct(const CodecState&, const RefineBlock& b, const int32_t*, int p, int delta, uint8_t* out) {
    if (p < 0) {
      add_residual_16x16(b.pred, transformed, b.q, out, T::size);
      return;
    }
    if (basis_position != p) {
      std::memcpy(basis, single_level_transforms_16x16()[size_t(scan_index(p))].data(), sizeof basis);
      basis_position = p;
    }
    int32_t r[256];
    for (int i = 0; i < 256; ++i) r[i] = candidate(i, delta);
    add_residual_16x16(b.pred, r, b.q, out, T::size);
  }
  // The scan position the candidate's coding resumes from, 0 for a full one.
  int resume_position(const int32_t* levels, int p) const {
    const int first = p < 0 ? 0 : scan_index(p);
    for (int s = first; s < 256; ++s)
      if (levels[zigzag_16x16[s]] != 0) return first;
    return 0;
  }
  int32_t known_bits(const CodecState&, CodingPass&, const int32_t* levels, int p, int32_t start) {
    const int first = resume_position(levels, p);
    return first > 0 ? snapshot_bits(prefix[first]) - start : 0;
  }
  // As in the plain form, from the coded prefix where there is one (its
  // models are the block's own: each belongs to one scan position).
  int32_t info_bits(const CodecState&, CodingPass& pass, const RefineBlock&, const int32_t* levels, int p,
                    int32_t start, int32_t need) {
    const int first = resume_position(levels, p);
    const CoderSnapshot& from = first > 0 ? prefix[first] : snapshot;
    const int32_t known = first > 0 ? snapshot_bits(from) - start : 0;
    InfoCounter c;
    const double lg = range_log2(from.low, from.high);
    c.limit = info_needed_for_at(need - known, lg);
    write_coef16_from(c, pass.models.coef16, levels, first);
    restore_models(pass.models, pass.backups, T::group);
    return known + info_bits_lower_bound_at(c, lg);
  }
  void write(const CodecState&, CodingPass& pass, BitCounter& counter, const RefineBlock&, const int32_t* levels,
             int p) {
    const int first = resume_position(levels, p);
    if (first > 0) {
      start_counter(counter, prefix[first]);
      write_coef16_from(counter, pass.models.coef16, levels, first);
    } else {
      write_coef16(counter, pass.models.coef16, levels);
    }
  }
  // Both candidates of p have been reconstructed, so basis is that of p.
  void accept(const CodecState&, const RefineBlock&, const int32_t*, int, int delta) {
    if (delta == 0) return;
    for (int i = 0; i < 256; ++i) transformed[i] = candidate(i, delta);
  }

  int32_t candidate(int i, int delta) const {
    const uint32_t t = static_cast<uint32_t>(transformed[i]), u = static_cast<uint32_t>(basis[i]);
    return static_cast<int32_t>(delta > 0 ? t + u : t - u);
  }
  // The scan index of a visited position (one of the first 165).
  static int scan_index(int p) { return scan_index_16x16[size_t(p)]; }
};

// The coded prefixes of the 8x8 and chroma members. A candidate differs from
// the accepted levels only at scan position s, so while it keeps a non-zero
// level at or after s its coding begins with the significance decisions of
// positions 0 .. s - 1 of the accepted levels (every last flag 0). Their
// registers and models are kept for s = 0 .. valid, extended as candidates
// need them, and cut back to the scan position of each accepted change.
template <RefineMember M>
struct SignificancePrefix8 {
  using T = Member<M>;
  // Models as bytes: the array is written before it is read, and default
  // constructing 64 model sets would cost more than a trial coding.
  struct StoredModels {
    alignas(CoefModels8) unsigned char bytes[sizeof(CoefModels8)];
  };
  static_assert(std::is_trivially_copyable_v<CoefModels8>);
  BitCounter regs[64];
  StoredModels models[64];
  double range_log2s[64];  // range_log2 of regs[s], -1 until an information count needs it
  int valid = 0;

  static void store(StoredModels& to, const CoefModels8& m) { std::memcpy(to.bytes, &m, sizeof m); }
  static void load(CoefModels8& m, const StoredModels& from) { std::memcpy(&m, from.bytes, sizeof m); }

  static CoefModels8& coef_models(CodingPass& pass) {
    if constexpr (M == RefineMember::chroma) {
      return pass.models.chroma.coef_chroma;
    } else {
      return pass.models.coef8;
    }
  }
  void start(CodingPass& pass, const CoderSnapshot& snapshot) {
    start_counter(regs[0], snapshot);
    store(models[0], coef_models(pass));
    range_log2s[0] = -1.0;
    valid = 0;
  }
  // The scan position the candidate's coding resumes from, 0 for a full one.
  static int resume_position(const int32_t* levels, int p) {
    const int first = p < 0 ? 0 : scan_index_8x8[p];
    for (int s = first; s < 64; ++s)
      if (levels[zigzag_8x8[s]] != 0) return first;
    return 0;
  }
  // From the prefix extended to the candidate's resume position (the
  // models are left as they were).
  int32_t known_bits(const CodecState& state, CodingPass& pass, const int32_t* levels, int p, int32_t start) {
    const int first = resume_position(levels, p);
    if (first > valid) {
      extend_to(state, coef_models(pass), levels, first);
      restore_models(pass.models, pass.backups, T::group);
    }
    return bits_written(regs[first]) - start;
  }
  // A lower bound from the information of the decisions after the longest
  // kept prefix, with that prefix's models.
  // The prefix is first extended to `first` (the registers after a coded
  // prefix are its exact bits, the strongest bound, and kept for the
  // candidates after this one), then the rest is bounded by its information.
  // Where the prefix is kept already, the count runs on a copy of its
  // models, which leaves the pass's as they were.
  int32_t info_bits(const CodecState& state, CodingPass& pass, const int32_t* levels, int p, int32_t start,
                    int32_t need) {
    const int first = resume_position(levels, p);
    union Copy {
      Copy() {}  // filled from models[first] before it is read
      CoefModels8 models;
    } copy;
    const bool extend = first > valid;
    CoefModels8& m = extend ? coef_models(pass) : copy.models;
    if (extend) {
      extend_to(state, m, levels, first);
    } else {
      load(copy.models, models[first]);
    }
    const BitCounter& r = regs[first];
    const int32_t known = bits_written(r) - start;
    InfoCounter c;
    if (range_log2s[first] < 0.0) range_log2s[first] = range_log2(r.low, r.high);
    const double lg = range_log2s[first];
    c.limit = info_needed_for_at(need - known, lg);
    if (known < need) {
      if constexpr (M == RefineMember::chroma) {
        write_coef_chroma_from(c, m, levels, first);
      } else {
        write_coef8_from(c, m, levels, state.luma_qindex, first);
      }
    }
    if (extend) restore_models(pass.models, pass.backups, T::group);
    return known + info_bits_lower_bound_at(c, lg);
  }
  // Codes the significance prefix of the accepted levels (those before
  // scan position `first`) as far as `first`, keeping the registers and
  // models of every position, and leaves `m` as they stand after it.
  void extend_to(const CodecState& state, CoefModels8& m, const int32_t* levels, int first) {
    // Both are scan positions 0 .. 63 (said for the compiler's bounds check).
    if (first < 0 || valid < 0) __builtin_unreachable();
    if (first <= valid) {
      load(m, models[first]);
      return;
    }
    BitCounter counter = regs[valid];
    load(m, models[valid]);
    for (int s = valid; s < first; ++s) {
      if constexpr (M == RefineMember::chroma) {
        write_sig_prefix_chroma(counter, m, levels, s, s + 1);
      } else {
        write_sig_prefix_8x8(counter, m, levels, state.luma_qindex, s, s + 1);
      }
      regs[s + 1] = counter;
      range_log2s[s + 1] = -1.0;
      store(models[s + 1], m);
    }
    valid = first;
  }
  void write(const CodecState& state, CodingPass& pass, BitCounter& counter, const RefineBlock& b,
             const int32_t* levels, int p) {
    const int first = resume_position(levels, p);
    if (first == 0) {
      T::write(state, pass, counter, b, levels);
      return;
    }
    CoefModels8& m = coef_models(pass);
    extend_to(state, m, levels, first);
    counter = regs[first];
    if constexpr (M == RefineMember::chroma) {
      write_coef_chroma_from(counter, m, levels, first);
    } else {
      write_coef8_from(counter, m, levels, state.luma_qindex, first);
    }
  }
  // The prefixes after p's scan position hold only whether p's level is
  // zero (its significance decision; every last flag is 0), so a change
  // that keeps it zero or non-zero leaves them as they are.
  void accept(const int32_t* levels, int p, int delta) {
    const bool was_zero = levels[p] - delta == 0, is_zero = levels[p] == 0;
    if (was_zero != is_zero && scan_index_8x8[p] < valid) valid = scan_index_8x8[p];
  }
};

// Floating-point 8x8: a candidate differs from the accepted levels in one
// coefficient, and in real arithmetic the inverse DCT is linear, so the
// candidate's residual is the accepted one plus the change times the outer
// product of two basis rows. That rank-one form, in double, lies close
// enough to the rule's sum (chains of extended-precision steps, each
// rounded to double) to decide nearly every sample; a block where it does
// not is reconstructed by the rule itself.
//
// The bound. Every basis value is at most 1 in magnitude. Let G be the sum
// of the magnitudes of the accepted coefficients plus that of the
// candidate's new one: it bounds the sum of the magnitudes of the terms of
// every chain of either pass, for the accepted levels and the candidate
// alike (up to a relative 2^-48). A step s' = double(s + t), the product
// and sum in extended precision, lies within 2^-52 (|s| + |t|) of s + t,
// and so does a step in double; a chain of at most 8 steps therefore ends
// within 2^-49 G of its real sum. For the rule's residual r and the real
// inverse DCT X of the same coefficients, |r - X| <= 2^-49 G (the rows'
// errors, carried by basis values of at most 1) + 2^-49 G (the columns) =
// 2^-48 G; the accepted residual here (the columns pass in double over the
// rule's rows) is within 2^-48 G of its X likewise. Kept as base = that +
// (pred + 0.5) (pred + 0.5 is exact), rounded: 2^-53 (G + 256) more. The
// change d = new - old (|d| <= G) rounded, its product with a basis value
// rounded, that times another rounded and added to base and rounded: at
// most 2^-53 (5 G + 512) more. The rule's v = pred + r + 0.5 in extended
// precision is within 2^-42 of its real value (|v| < 2^21). In all y lies
// within 2^-47 G + 2^-53 (6 G + 768) + 2^-42 < 2^-46 G + 2^-41 of v:
// below 2^-25 while G < 2^20 (G summed in double is within a relative
// 2^-46 of its value), the error rank_one_samples_8x8_float is given.
// Larger coefficients (which no 8-bit block needs) take the rule.
template <>
struct Trials<RefineMember::luma_8x8> {
  using T = Member<RefineMember::luma_8x8>;
  static constexpr double largest_magnitude = 0x1p20;
  static constexpr double sample_error = 0x1p-25;
  double coef[64];  // dequantised accepted levels
  double rows[64];  // first pass of the accepted levels, as the rule computes it
  double base[64];  // pred + 0.5 + the accepted residual, the columns pass in double
  double magnitude = 0.0;  // sum of |coef|
  SignificancePrefix8<RefineMember::luma_8x8> prefix;

  void settle(const RefineBlock& b) {
    approximate_inverse_dct_8x8_columns(rows, base);
    for (int i = 0; i < 64; ++i) base[i] = base[i] + (static_cast<double>(b.pred[i]) + 0.5);
    magnitude = 0.0;
    for (int i = 0; i < 64; ++i) magnitude += std::fabs(coef[i]);
  }
  void start(const CodecState& state, CodingPass& pass, const RefineBlock& b, const int32_t* levels,
             const CoderSnapshot& snapshot) {
    dequantise_float_8x8(state, levels, b.q, 0, coef);
    inverse_dct_8x8_rows(coef, rows, 0, 8);
    settle(b);
    prefix.start(pass, snapshot);
  }
  void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int, uint8_t* out) {
    static constexpr double unchanged[8] = {};
    if (p < 0) {
      if (magnitude < largest_magnitude &&
          rank_one_samples_8x8_float(base, dct_basis_8[0], unchanged, sample_error, out, T::size))
        return;
      double r[64];
      inverse_dct_8x8_columns(rows, r);
      add_residual_8x8_float(b.pred, r, out, T::size);
      return;
    }
    const int k = p / 8, m = p % 8;
    const double now = dequant_float_8x8(levels[p], b.q);
    if (magnitude + std::fabs(now) < largest_magnitude) {
      const double change = now - coef[p];
      double row[8];
      for (int j = 0; j < 8; ++j) row[j] = change * dct_basis_8[m][j];
      if (rank_one_samples_8x8_float(base, dct_basis_8[k], row, sample_error, out, T::size)) return;
    }
    // The rule: the accepted rows but row k, from the candidate's row k.
    double d[64], candidate[64], r[64];
    std::memcpy(candidate, rows, sizeof candidate);
    for (int j = 8 * k; j < 8 * k + 8; ++j) d[j] = coef[j];
    d[p] = now;
    inverse_dct_8x8_rows(d, candidate, k, 1);
    inverse_dct_8x8_columns(candidate, r);
    add_residual_8x8_float(b.pred, r, out, T::size);
  }
  void write(const CodecState& state, CodingPass& pass, BitCounter& counter, const RefineBlock& b,
             const int32_t* levels, int p) {
    prefix.write(state, pass, counter, b, levels, p);
  }
  int32_t known_bits(const CodecState& state, CodingPass& pass, const int32_t* levels, int p, int32_t start) {
    return prefix.known_bits(state, pass, levels, p, start);
  }
  int32_t info_bits(const CodecState& state, CodingPass& pass, const RefineBlock&, const int32_t* levels, int p,
                    int32_t start, int32_t need) {
    return prefix.info_bits(state, pass, levels, p, start, need);
  }
  void accept(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int delta) {
    prefix.accept(levels, p, delta);
    if (delta == 0) return;
    coef[p] = dequant_float_8x8(levels[p], b.q);
    inverse_dct_8x8_rows(coef, rows, p / 8, 1);
    settle(b);
  }
};

// Integer 8x8 and chroma: the coded prefixes are kept, and as for the 4x4
// blocks (RowTrials4) the accepted levels' rows pass.
template <RefineMember M>
struct IntegerTrials8 {
  using T = Member<M>;
  SignificancePrefix8<M> prefix;
  AcceptedRows<8, dequant_8x8_int, inverse_transform_8x8_rows> accepted;

  void start(const CodecState&, CodingPass& pass, const RefineBlock& b, const int32_t* levels,
             const CoderSnapshot& snapshot) {
    prefix.start(pass, snapshot);
    accepted.start(levels, b.q);
  }
  void reconstruct(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int, uint8_t* out) {
    int32_t c[64];
    accepted.candidate(levels, p, b.q, c);
    inverse_transform_8x8_columns(c);
    add_residual_8x8_int(b.pred, c, out, 8);
  }
  void write(const CodecState& state, CodingPass& pass, BitCounter& counter, const RefineBlock& b,
             const int32_t* levels, int p) {
    prefix.write(state, pass, counter, b, levels, p);
  }
  int32_t known_bits(const CodecState& state, CodingPass& pass, const int32_t* levels, int p, int32_t start) {
    return prefix.known_bits(state, pass, levels, p, start);
  }
  int32_t info_bits(const CodecState& state, CodingPass& pass, const RefineBlock&, const int32_t* levels, int p,
                    int32_t start, int32_t need) {
    return prefix.info_bits(state, pass, levels, p, start, need);
  }
  void accept(const CodecState&, const RefineBlock& b, const int32_t* levels, int p, int delta) {
    prefix.accept(levels, p, delta);
    if (delta != 0) accepted.accept(levels, p, b.q);
  }
};

template <>
struct Trials<RefineMember::luma_8x8_int> : IntegerTrials8<RefineMember::luma_8x8_int> {};
template <>
struct Trials<RefineMember::chroma> : IntegerTrials8<RefineMember::chroma> {};

// The cost of a candidate whose trial coding was left out.
constexpr double not_chosen = std::numeric_limits<double>::infinity();

template <RefineMember M>
void refine_member(const CodecState& state, CodingPass& pass, const RefineBlock& b, int32_t* levels) {
  using T = Member<M>;
  constexpr int n = T::size * T::size;
  ArithEncoder& enc = pass.enc;
  const int32_t start = bits_written(enc);
  CoderSnapshot snapshot;
  save_coder(enc, snapshot);
  save_models(pass.models, pass.backups, T::group);
  Trials<M> trials;
  trials.start(state, pass, b, levels, snapshot);

  // D + R x lambda of the levels as they stand (differing from the accepted
  // ones at p by delta); R is 1 plus the bits of a trial coding of the
  // block, run on a bit counter started from the coder's registers, after
  // which the models are rolled back. The coder never takes bits back, so R
  // is at least 1 plus the bits of any coded prefix the trial coding would
  // begin with, and the cost grows with R: when that lower bound already
  // reaches `bound` the candidate cannot win against a cost of `bound` or
  // less, its trial coding is left out and it is given an infinite cost,
  // which the choice below treats alike.
  //
  // `nonzero` counts the candidate's non-zero levels. The coding gives each
  // a sign, a bypass decision, after whatever prefix it begins with, so the
  // prefix's bits and the signs' information bound R from below together
  // (before the information of every decision is counted).
  //
  // The two candidates of a zero level, +1 and -1, differ only in the sign,
  // a bypass decision of fixed information, so their information bounds
  // are the same count: the first candidate's (`shared`, filled in when
  // `fill` is set) serves the second. A count that stopped at its limit
  // shows at least that many bits (and serves a second whose limit is not
  // higher); one below its limit ran to the end and serves any.
  struct InfoCount {
    int32_t bits = -1;  // the count's lower bound; -1 when none was made
    int32_t need = 0;   // its limit in bits
  };
  auto cost_of_levels = [&](int p, int delta, double bound, int32_t nonzero, InfoCount* shared,
                            bool fill) -> double {
    uint8_t recon[n];
    trials.reconstruct(state, b, levels, p, delta, recon);
    int32_t distortion = 0;
    for (int i = 0; i < n; ++i) {
      const int32_t d = b.src[i] - static_cast<int32_t>(recon[i]);
      distortion += d * d;
    }
    int32_t bits = 1;
    if (nonzero > 0) {
      if (b.lambda >= 0) {
        const int32_t least = 1 + trials.known_bits(state, pass, levels, p, start) + sign_bits_from_any(nonzero);
        if (static_cast<double>(distortion) + static_cast<double>(least) * b.lambda >= bound) return not_chosen;
        // The information of the candidate's decisions bounds its bits from
        // below too (info_bound.h). It is counted only as far as the bits
        // that would make the cost reach `bound`.
        if (b.lambda > 0 && bound < not_chosen) {
          const double need = (bound - static_cast<double>(distortion)) / b.lambda - 1.0;
          // Here need > least - 1 >= 0 up to rounding (the check above failed),
          // well inside the range of ceil_to_int32.
          const int32_t need_bits = need > 1e9 ? 1000000000 : ceil_to_int32(need);
          int32_t info;
          if (!fill && shared != nullptr && shared->bits >= 0 &&
              (shared->bits < shared->need || shared->need >= need_bits)) {
            info = shared->bits;
          } else {
            info = trials.info_bits(state, pass, b, levels, p, start, need_bits);
            if (fill && shared != nullptr) *shared = InfoCount{info, need_bits};
          }
          const int32_t info_least = 1 + info;
          if (static_cast<double>(distortion) + static_cast<double>(info_least) * b.lambda >= bound)
            return not_chosen;
        }
      }
      BitCounter counter;
      start_counter(counter, snapshot);
      trials.write(state, pass, counter, b, levels, p);
      bits += bits_written(counter) - start;
      restore_models(pass.models, pass.backups, T::group);
    }
    return static_cast<double>(distortion) + static_cast<double>(bits) * b.lambda;
  };

  // The unchanged candidate of a position has exactly the levels that the
  // previous position settled on, so its cost is carried over. A candidate
  // costing c0 or more never wins: c1 only by c0 > c1, and c2 needs c2 < c0,
  // after which c2 < c1 holds for every c1 >= c0 (infinite included).
  int32_t nonzero = 0;
  for (int i = 0; i < n; ++i) nonzero += levels[i] != 0 ? 1 : 0;
  double current = cost_of_levels(-1, 0, not_chosen, nonzero, nullptr, false);
  // With `within_last`, the scan index of the last non-zero level (-1 for
  // none), kept up to date as changes are accepted.
  const bool within_last = b.within_last;
  const uint8_t* scan = T::scan(b);
  const uint8_t* scan_index = T::scan_index(b);
  auto last_nonzero = [&] {
    int last = n - 1;
    while (last >= 0 && levels[scan[last]] == 0) --last;
    return last;
  };
  int last = within_last ? last_nonzero() : n - 1;
  for (int i = 0; i < T::count; ++i) {
    const int p = T::position(i);
    const int32_t v = levels[p];
    if (b.nonzero_only && v == 0) continue;  // as if both candidates had lost
    if (within_last && v == 0 && scan_index[p] > last) continue;  // likewise
    const int32_t others = nonzero - (v != 0 ? 1 : 0);
    const double c0 = current;
    levels[p] = v + 1;
    InfoCount count;
    InfoCount* shared = v == 0 ? &count : nullptr;
    const double c1 = cost_of_levels(p, 1, c0, others + (levels[p] != 0 ? 1 : 0), shared, true);
    levels[p] = v - 1;
    const double c2 = cost_of_levels(p, -1, c0, others + (levels[p] != 0 ? 1 : 0), shared, false);
    int delta = 0;
    if (c2 < c0 && c2 < c1) {
      delta = -1;
      current = c2;
    } else if (c0 > c1) {
      delta = 1;
      current = c1;
    } else {
      current = c0;
    }
    levels[p] = v + delta;
    nonzero = others + (levels[p] != 0 ? 1 : 0);
    if (within_last && delta != 0) last = last_nonzero();
    trials.accept(state, b, levels, p, delta);
  }
}

}  // namespace

void refine_levels(const CodecState& state, CodingPass& pass, RefineMember member, const RefineBlock& block,
                   int32_t* levels) {
  switch (member) {
    case RefineMember::luma_16x16: refine_member<RefineMember::luma_16x16>(state, pass, block, levels); break;
    case RefineMember::luma_8x8: refine_member<RefineMember::luma_8x8>(state, pass, block, levels); break;
    case RefineMember::luma_8x8_int:
      refine_member<RefineMember::luma_8x8_int>(state, pass, block, levels);
      break;
    case RefineMember::luma_4x4: refine_member<RefineMember::luma_4x4>(state, pass, block, levels); break;
    case RefineMember::special_4x4: refine_member<RefineMember::special_4x4>(state, pass, block, levels); break;
    case RefineMember::chroma: refine_member<RefineMember::chroma>(state, pass, block, levels); break;
  }
}

}  // namespace rux
