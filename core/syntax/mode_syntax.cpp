/*
 * Codes block types, prediction modes, parameters and coded flags as binary decisions on context
 * models, in either direction. An element is one template taking a Writer or a Reader; it usually
 * picks its model from the records of the blocks to the left and above, codes its decisions and,
 * except for the two chroma coded flags, stores the result in the records. Later elements take
 * their contexts, most probable modes and inferred types from those records, so both directions
 * must visit blocks and elements in the same order, neighbours first. The write and read functions
 * at the end bind the templates to the pass's encoder or decoder.
 */
#include "core/syntax/mode_syntax.h"

#include <algorithm>

#include "core/predict/prediction_slots.h"

namespace rux {
namespace {

// ---------------------------------------------------------------------------
// Direction of coding. Every element is written once, as a template over the
// direction: the writer codes the decision it is given, the reader decodes
// one and ignores its argument. Both return the decision actually coded, so
// the binarisation code rebuilds the same value in both directions and a
// reader can only ever produce values inside the element's alphabet.

struct Writer {
  ArithEncoder& enc;
  // Hands back the decision it was given, so the caller's branches follow the same path the reader
  // will take from the decoded bit.
  int bit(int b, BinModel& m) const {
    encode_bit(enc, b, m);
    return b;
  }
};

// The first argument of bit() is dropped, so whatever placeholder value the read functions pass in
// has no effect on the result.
struct Reader {
  ArithDecoder& dec;
  int bit(int, BinModel& m) const { return decode_bit(dec, m); }
};

// ternary_a: 0 -> 1; 1 -> 0,1; 2 -> 0,0.
template <class Dir>
int code_ternary_a(Dir d, int value, BinModel& first, BinModel& second) {
  // The second decision is coded only when the first is 0; value 0 costs one decision, the others
  // two.
  if (d.bit(value == 0, first)) return 0;
  return d.bit(value == 1, second) ? 1 : 2;
}

// ternary_b: 0 -> 1; 1 -> 0,0; 2 -> 0,1.
template <class Dir>
int code_ternary_b(Dir d, int value, BinModel& first, BinModel& second) {
  if (d.bit(value == 0, first)) return 0;
  return d.bit(value == 2, second) ? 2 : 1;
}

// A mode 0..8 against its most probable mode p: the flag, else the three
// bits of the remainder (the mode with p taken out), least significant first.
template <class Dir>
int code_mode(Dir d, int mode, int p, BinModel& flag, BinModel& rem0, BinModel& rem1, BinModel& rem2) {
  // p must lie in 0..8. With p = 3, mode 5 codes flag 0 and remainder 4 as bits 0, 0, 1; mode 1
  // codes remainder 1 as bits 1, 0, 0.
  if (d.bit(mode == p, flag)) return p;
  // In the reader mode is a placeholder, so r means nothing there (it is -1 when p is 0); its bits
  // are passed to a reader that ignores them.
  const int r = mode < p ? mode : mode - 1;
  int coded = d.bit(r & 1, rem0);
  coded |= d.bit((r >> 1) & 1, rem1) << 1;
  coded |= d.bit((r >> 2) & 1, rem2) << 2;
  // Puts p back into the numbering: with p = 3, remainder 4 becomes mode 5 and remainder 1 stays
  // 1. This path cannot return p, so comparing the result with p recovers the flag exactly.
  return coded < p ? coded : coded + 1;
}

// The remainder models are selected by p as well as by bit position, so p is an array index here
// and must already be limited to 0..8, as the most probable mode functions do.
template <class Dir>
int code_mode_by_mpm(Dir d, int mode, int p, int ctx, ModeModels& m) {
  return code_mode(d, mode, p, m.flag[ctx], m.rem[0][p], m.rem[1][p], m.rem[2][p]);
}

// Clears the bit as well as setting it, so a value left in the record by an earlier use of the
// same position does not survive.
void store_bit(uint16_t& mask, int bit, int value) {
  mask = uint16_t(value ? mask | (1u << bit) : mask & ~(1u << bit));
}
void store_bit(uint8_t& mask, int bit, int value) {
  mask = uint8_t(value ? mask | (1u << bit) : mask & ~(1u << bit));
}

bool basic_syntax(const CodecState& s) { return s.variant == SyntaxVariant::basic; }
bool detail_syntax(const CodecState& s) { return s.detail_mode == 4; }

// ---------------------------------------------------------------------------
// Luma neighbours. A reference names the block (of the size the element
// looks at) containing one sample, with its kind: outside the image, inside
// an unsplit macroblock, or the block type of its quadrant. Unsplit
// macroblocks do not exist in the basic syntax, so their records are always
// read as split there.

constexpr int kind_unavailable = -1;
// Both special kinds are negative and so cannot collide with a block type; a test for kind < 0
// catches the two together.
constexpr int kind_unsplit = -2;

// A default-constructed reference stands for a block outside the image. Its kind matches no block
// type, so rules that test kind first never touch the null record.
struct LumaRef {
  const MacroblockInfo* mb = nullptr;
  int kind = kind_unavailable;
  int quadrant = 0;
  int block4 = 0;

  bool available() const { return mb != nullptr; }
  bool bit(uint16_t mask, int n) const { return (mask >> n) & 1; }
  // Dereferences the record, so the caller must have ruled out a block outside the image.
  bool cbf8() const { return bit(mb->cbf8_mask, quadrant); }
};

// The sample must lie inside the image, as nothing is checked here. The record returned is
// writable even though the state is const.
MacroblockInfo& mb_at(const CodecState& s, int x, int y) { return s.mb_info[macroblock_index(s, x, y)]; }

// Sample (20, 12) gives the second macroblock of the first row, quadrant 2 and 4x4 block 13. The
// sample must be inside the image; above() and left() guarantee this at the top and left edges.
LumaRef luma_ref(const CodecState& s, int x, int y) {
  LumaRef r;
  r.mb = &mb_at(s, x, y);
  r.quadrant = quadrant_of(x, y);
  r.block4 = block4_index_of(x, y);
  // block_type is consulted only for split macroblocks, so an unsplit one need not hold meaningful
  // types.
  r.kind = (basic_syntax(s) || r.mb->split) ? r.mb->block_type[r.quadrant] : kind_unsplit;
  return r;
}

// The block of the given size above / to the left of the block at (x, y).
LumaRef above(const CodecState& s, int x, int y, int size) { return y == 0 ? LumaRef{} : luma_ref(s, x, y - size); }
// Stepping back by the block size may stay within the current macroblock: the left neighbour of
// quadrant 1 is quadrant 0. What was just stored for one block is therefore already context for
// the next.
LumaRef left(const CodecState& s, int x, int y, int size) { return x == 0 ? LumaRef{} : luma_ref(s, x - size, y); }

// Context value rules, one per element: what a neighbour contributes.
int split_value(const LumaRef& r) { return !r.available() ? 1 : (r.mb->split != 0); }
int mpm16_value(const LumaRef& r) { return r.kind == kind_unsplit ? (r.mb->mpm16_flag != 0) : 0; }
// A split neighbour counts as coded whatever its smaller blocks hold, while one outside the image
// counts as uncoded.
int cbf16_value(const LumaRef& r) {
  if (!r.available()) return 0;
  return r.kind == kind_unsplit ? (r.mb->cbf16 != 0) : 1;
}
// Parameters are 0..2, so 3 is free to mean that the neighbour has none.
int special_param_value(const LumaRef& r) { return r.kind == 6 ? r.mb->special_param[r.quadrant] : 3; }
// Three-value alphabet: 4 -> 0, 3 -> 1, any other split type -> 2.
int block_type_value(const LumaRef& r) {
  // Neighbours outside the image and unsplit macroblocks share the value of type 4.
  if (r.kind < 0 || r.kind == 4) return 0;
  return r.kind == 3 ? 1 : 2;
}
// Escape flag of the four-value and the basic alphabets.
int escape_value(const LumaRef& r) { return !r.available() || r.kind == 5 || r.kind == 6; }
// Ternary of the four-value alphabet and the decision of the basic one.
int detail_type_value(const LumaRef& r) { return r.kind == 3 ? 1 : r.kind == 2 ? 2 : 0; }
int mode8_flag_value(const LumaRef& r) { return (r.kind == 3 || r.kind == 5) && r.bit(r.mb->mpm8_mask, r.quadrant); }
// Gives 0 only for a type-2 neighbour whose special bit is clear; one outside the image gives 1.
int special4_value(const LumaRef& r) { return r.kind == 2 && !r.bit(r.mb->special4_mask, r.block4) ? 0 : 1; }
int mode4_flag_value(const LumaRef& r) { return r.kind == 2 && r.bit(r.mb->mpm4_mask, r.block4); }
// Outside the image counts as coded, but a neighbour inside it that is not type 2 counts as
// uncoded, even if its own 8x8 or 16x16 flag is set.
int cbf4_value(const LumaRef& r) { return !r.available() || (r.kind == 2 && r.bit(r.mb->cbf4_mask, r.block4)); }
// Type 2 counts as coded without looking at its 4x4 flags, and an unsplit macroblock as uncoded
// without looking at cbf16. Only the remaining types use their own bit of cbf8_mask.
int cbf8_value(const LumaRef& r) {
  if (!r.available()) return 1;
  if (r.kind == kind_unsplit) return 0;
  return r.kind == 2 ? 1 : r.cbf8();
}

// Mode of the block containing sample (x, y): 9 for blocks without a
// directional mode.
int mode_at(const CodecState& s, int x, int y) {
  const LumaRef r = luma_ref(s, x, y);
  switch (r.kind) {
    case kind_unsplit: return r.mb->mode16;
    case 2: return r.mb->mode4[r.block4];
    case 3:
    // A type-5 quadrant may hold 9 here, stored by code_special8_flag.
    case 5: return r.mb->mode8[r.quadrant];
    default: return pred_special;
  }
}

// Type codes of the full alphabets: 0 type 4, 1 type 3, 2 type 2, 3 type 5.
constexpr int type_of_code[4] = {4, 3, 2, 5};
// Any type other than 4, 3 or 2 maps to 3, including the reader's placeholder 0, whose code is
// then ignored.
int code_of_type(int type) { return type == 4 ? 0 : type == 3 ? 1 : type == 2 ? 2 : 3; }

// ---------------------------------------------------------------------------
// Chroma neighbours: the record of the position above / to the left, or null.

const ChromaBlockInfo* chroma_at(const CodecState& s, int x, int y) {
  return &s.chroma_info[chroma_block_index(s, x, y)];
}
// Null at the top edge. The value rules below that accept null turn it into a fixed value;
// chroma_mode_of does not accept it.
const ChromaBlockInfo* chroma_above(const CodecState& s, int x, int y) {
  return y == 0 ? nullptr : chroma_at(s, x, y - 8);
}
const ChromaBlockInfo* chroma_left(const CodecState& s, int x, int y) {
  return x == 0 ? nullptr : chroma_at(s, x - 8, y);
}

// chroma_mode is looked at only for type 3; other types count as having no directional mode.
int chroma_mode_of(const ChromaBlockInfo* c) { return c->chroma_type == 3 ? int(c->chroma_mode) : int(pred_special); }
int param_cr_value(const ChromaBlockInfo* c) { return c && c->chroma_type == 6 ? c->param_cr : 3; }
int param_cb_value(const ChromaBlockInfo* c) { return c && c->chroma_type == 6 ? c->param_cb : 3; }
// A neighbour outside the image counts as 1 here but as 0 in cbf_cr_value. The flag is read
// without checking chroma_type, so type-6 positions must hold a valid one too.
int chroma_mpm_value(const ChromaBlockInfo* c) { return !c || c->chroma_mpm_flag != 0; }
int cbf_cr_value(const ChromaBlockInfo* c) { return c && c->cbf_cr != 0; }

// L + w T from one rule over the two luma neighbours of the given size.
template <class Rule>
int luma_ctx(const CodecState& s, int x, int y, int size, int weight_above, Rule rule) {
  // The weight must match the rule's range to keep the contexts distinct: weight 2 with 0/1 values
  // gives 0..3, weight 4 with 0..3 gives 0..15. Weight 1 merely counts, 0..2, without telling left
  // from above.
  return rule(left(s, x, y, size)) + weight_above * rule(above(s, x, y, size));
}

// ---------------------------------------------------------------------------
// The elements, once per direction.

template <class Dir>
int code_split_flag(Dir d, CodecState& s, CodingPass& pass, int x, int y, int split) {
  if (basic_syntax(s) || detail_syntax(s)) {
    // Nothing is coded, but the value is still stored below because luma_ref and split_value read
    // it for later blocks.
    split = 1;
  } else {
    // Edges count as split, so the top-left macroblock uses context 2.
    const int ctx = luma_ctx(s, x, y, 16, 1, split_value);
    split = d.bit(split != 0, pass.models.split[ctx]);
  }
  mb_at(s, x, y).split = uint8_t(split);
  return split;
}

template <class Dir>
int code_mode16(Dir d, CodecState& s, CodingPass& pass, int x, int y, int mode) {
  const int p = most_probable_mode(s, x, y);
  const int ctx = luma_ctx(s, x, y, 16, 2, mpm16_value);
  ModeModels& m = pass.models.mode16;
  // Unlike the 8x8, 4x4 and chroma modes, the remainder models here do not depend on p: row 0 is
  // used throughout.
  mode = code_mode(d, mode, p, m.flag[ctx], m.rem[0][0], m.rem[1][0], m.rem[2][0]);
  MacroblockInfo& mb = mb_at(s, x, y);
  mb.mode16 = int8_t(mode);
  mb.mpm16_flag = mode == p;
  return mode;
}

template <class Dir>
int code_cbf16(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  const int ctx = luma_ctx(s, x, y, 16, 2, cbf16_value);
  flag = d.bit(flag, pass.models.cbf16[ctx]);
  mb_at(s, x, y).cbf16 = uint8_t(flag);
  return flag;
}

template <class Dir>
int code_special_param(Dir d, CodecState& s, CodingPass& pass, int x, int y, int param) {
  // Left parameter 1 with an above neighbour that is not type 6 gives 1 + 4 * 3 = 13.
  const int ctx = luma_ctx(s, x, y, 8, 4, special_param_value);
  param = code_ternary_b(d, param, pass.models.special_param.first[ctx], pass.models.special_param.second[ctx]);
  mb_at(s, x, y).special_param[quadrant_of(x, y)] = int8_t(param);
  return param;
}

template <class Dir>
int code_block_type(Dir d, CodecState& s, CodingPass& pass, int x, int y, int type) {
  const LumaRef a = above(s, x, y, 8), l = left(s, x, y, 8);
  ModelSets& m = pass.models;
  // Three alphabets: the basic one yields 5, 3 or 2, the detail one 5, 4, 3 or 2, and the
  // remaining one 4, 3 or 2. Type 6 is not coded by any of them; is_special8 infers it.
  if (basic_syntax(s)) {
    if (d.bit(type == 5, m.block_type_basic.escape[escape_value(l) + 2 * escape_value(a)])) {
      type = 5;
    } else {
      // Above weighs 3 and left 1, the reverse roles of the escape context's weights being 2 and
      // 1. Above type 3 and left type 2 give 3 * 1 + 2 = 5, within 0..8.
      const int ctx = 3 * detail_type_value(a) + detail_type_value(l);
      type = d.bit(type == 3, m.block_type_basic.decision[ctx]) ? 3 : 2;
    }
  } else if (detail_syntax(s)) {
    if (d.bit(type == 5, m.block_type_detail.escape[escape_value(l) + 2 * escape_value(a)])) {
      type = 5;
    } else {
      const int ctx = 3 * detail_type_value(a) + detail_type_value(l);
      // Type 5 was settled by the escape, so the ternary's codes 0..2 cover types 4, 3 and 2.
      type = type_of_code[code_ternary_a(d, code_of_type(type), m.block_type_detail.first[ctx],
                                         m.block_type_detail.second[ctx])];
    }
  } else {
    const int ctx = 3 * block_type_value(a) + block_type_value(l);
    type = type_of_code[code_ternary_a(d, code_of_type(type), m.block_type.first[ctx], m.block_type.second[ctx])];
  }
  // Stored at once, because the kind of this quadrant steers the contexts of the blocks after it.
  mb_at(s, x, y).block_type[quadrant_of(x, y)] = uint8_t(type);
  return type;
}

template <class Dir>
int code_mode8(Dir d, CodecState& s, CodingPass& pass, int x, int y, int quadrant, int mode) {
  const int p = most_probable_mode(s, x, y);
  const int ctx = luma_ctx(s, x, y, 8, 2, mode8_flag_value);
  mode = code_mode_by_mpm(d, mode, p, ctx, pass.models.mode8);
  MacroblockInfo& mb = mb_at(s, x, y);
  mb.mode8[quadrant] = int8_t(mode);
  // The remainder path never yields p, so this comparison equals the flag that was coded.
  store_bit(mb.mpm8_mask, quadrant, mode == p);
  return mode;
}

template <class Dir>
int code_special8_flag(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  // One model serves all positions; no neighbour is consulted.
  flag = d.bit(flag != 0, pass.models.special8[0]);
  // When the flag is 0, mode8 is left as it was until code_mode8 stores a mode.
  if (flag) mb_at(s, x, y).mode8[quadrant_of(x, y)] = pred_special;
  return flag;
}

template <class Dir>
int code_special4_flag(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  // With weight 1 the context is the number of neighbours, 0 to 2, that are not a type-2 block
  // with a clear special bit.
  const int ctx = luma_ctx(s, x, y, 4, 1, special4_value);
  flag = d.bit(flag != 0, pass.models.special4[ctx]);
  MacroblockInfo& mb = mb_at(s, x, y);
  const int n = block4_index_of(x, y);
  store_bit(mb.special4_mask, n, flag);
  if (flag) mb.mode4[n] = pred_special;
  return flag;
}

template <class Dir>
int code_mode4(Dir d, CodecState& s, CodingPass& pass, int x, int y, int block4_index, int mode) {
  // Reads the neighbouring 4x4 modes, so the blocks of a quadrant must be coded in an order that
  // stores the ones above and to the left first.
  const int p = most_probable_mode(s, x, y);
  const int ctx = luma_ctx(s, x, y, 4, 2, mode4_flag_value);
  mode = code_mode_by_mpm(d, mode, p, ctx, pass.models.mode4);
  MacroblockInfo& mb = mb_at(s, x, y);
  mb.mode4[block4_index] = int8_t(mode);
  // The bit goes to the caller's block4_index, but neighbours look it up through block4_index_of,
  // so the index must be the one belonging to (x, y).
  store_bit(mb.mpm4_mask, block4_index, mode == p);
  return mode;
}

template <class Dir>
int code_cbf4(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  const int ctx = luma_ctx(s, x, y, 4, 2, cbf4_value);
  flag = d.bit(flag, pass.models.cbf4[ctx]);
  store_bit(mb_at(s, x, y).cbf4_mask, block4_index_of(x, y), flag);
  return flag;
}

template <class Dir>
int code_cbf8(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  // In the top-left corner both neighbours count as coded, giving context 1 + 2 * 1 = 3.
  const int ctx = luma_ctx(s, x, y, 8, 2, cbf8_value);
  flag = d.bit(flag, pass.models.cbf8[ctx]);
  store_bit(mb_at(s, x, y).cbf8_mask, quadrant_of(x, y), flag);
  return flag;
}

template <class Dir>
void code_chroma_params(Dir d, CodecState& s, CodingPass& pass, int x, int y, int index, int param_cr,
                        int param_cb) {
  // Cr is coded before Cb, each with its own models and with contexts from the same component of
  // the neighbours. chroma_type is not stored here, yet later positions use these parameters only
  // where it is 6.
  const ChromaBlockInfo *a = chroma_above(s, x, y), *l = chroma_left(s, x, y);
  TernaryModels16& cr = pass.models.chroma_param[0];
  TernaryModels16& cb = pass.models.chroma_param[1];
  const int ctx_cr = param_cr_value(l) + 4 * param_cr_value(a);
  param_cr = code_ternary_b(d, param_cr, cr.first[ctx_cr], cr.second[ctx_cr]);
  const int ctx_cb = param_cb_value(l) + 4 * param_cb_value(a);
  param_cb = code_ternary_b(d, param_cb, cb.first[ctx_cb], cb.second[ctx_cb]);
  ChromaBlockInfo& c = s.chroma_info[index];
  c.param_cr = uint8_t(param_cr);
  c.param_cb = uint8_t(param_cb);
  // chroma_mpm_value reads this flag whatever the type, so a stale 1 would shift the mode contexts
  // of later positions.
  c.chroma_mpm_flag = 0;
}

template <class Dir>
int code_chroma_mode(Dir d, CodecState& s, CodingPass& pass, int x, int y, int mode) {
  // Taken from the neighbours before this position is stored; the same p is used below to rebuild
  // the mode and set the flag.
  const int p = most_probable_chroma_mode(s, x, y);
  const int ctx = chroma_mpm_value(chroma_left(s, x, y)) + 2 * chroma_mpm_value(chroma_above(s, x, y));
  mode = code_mode_by_mpm(d, mode, p, ctx, pass.models.chroma_mode);
  ChromaBlockInfo& c = s.chroma_info[chroma_block_index(s, x, y)];
  c.chroma_mode = uint8_t(mode);
  c.chroma_mpm_flag = mode == p;
  return mode;
}

template <class Dir>
int code_cbf_cr(Dir d, CodecState& s, CodingPass& pass, int x, int y, int flag) {
  // The neighbours' cbf_cr must already be in their records; a late or skipped store changes this
  // context and puts the reader out of step with the writer.
  const int ctx = cbf_cr_value(chroma_left(s, x, y)) + 2 * cbf_cr_value(chroma_above(s, x, y));
  return d.bit(flag, pass.models.chroma.cbf_cr[ctx]);
}

template <class Dir>
int code_cbf_cb(Dir d, CodingPass& pass, int cbf_cr, int flag) {
  // The context is the Cr flag of the same position, so Cr has to be coded first and both
  // directions must pass the same value.
  return d.bit(flag, pass.models.chroma.cbf_cb[cbf_cr != 0]);
}

Writer writer(CodingPass& pass) { return Writer{pass.enc}; }
Reader reader(CodingPass& pass) { return Reader{pass.dec}; }

}  // namespace

// Returns exactly 0 or 1, which the flag writers pass straight on as a decision; an empty range
// gives 0.
int has_coefficients(const int32_t* levels, int n) {
  for (int i = 0; i < n; ++i)
    if (levels[i] != 0) return 1;
  return 0;
}

int most_probable_mode(const CodecState& state, int x, int y) {
  // One missing neighbour is enough for DC; the mode of the other is not looked at.
  if (x == 0 || y == 0) return pred_dc;
  // The offset is 4 for every block size, so it hits the 4x4 row or column touching the block: for
  // a block at (8, 8), samples (8, 4) and (4, 8). Since 9 is the largest mode, min(9, 2) still
  // gives 2, and DC replaces it only when both are 9.
  const int m = std::min(mode_at(state, x, y - 4), mode_at(state, x - 4, y));
  // 9 (no directional mode) falls back to DC; so does anything a record
  // could never legitimately hold.
  return (m < 0 || m >= pred_special) ? int(pred_dc) : m;
}

int most_probable_chroma_mode(const CodecState& state, int x, int y) {
  if (x == 0 || y == 0) return pred_dc;
  // The edge test above also ensures that neither pointer is null, which chroma_mode_of requires.
  const int m = std::min(chroma_mode_of(chroma_above(state, x, y)), chroma_mode_of(chroma_left(state, x, y)));
  return m >= pred_special ? int(pred_dc) : m;
}

void write_split_flag(CodecState& state, CodingPass& pass, int x, int y, int split) {
  code_split_flag(writer(pass), state, pass, x, y, split);
}
int read_split_flag(CodecState& state, CodingPass& pass, int x, int y) {
  return code_split_flag(reader(pass), state, pass, x, y, 0);
}

void write_mode16(CodecState& state, CodingPass& pass, int x, int y, int mode) {
  code_mode16(writer(pass), state, pass, x, y, mode);
}
int read_mode16(CodecState& state, CodingPass& pass, int x, int y) {
  return code_mode16(reader(pass), state, pass, x, y, 0);
}

// levels must hold all 256 values of the macroblock; the flag is derived from them, so it cannot
// disagree with the levels passed.
int write_cbf16(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels) {
  return code_cbf16(writer(pass), state, pass, x, y, has_coefficients(levels, 256));
}
int read_cbf16(CodecState& state, CodingPass& pass, int x, int y) {
  return code_cbf16(reader(pass), state, pass, x, y, 0);
}

// Codes nothing: both sides reach the same answer from the records alone. Both neighbours must be
// type 5 or 6 with a clear cbf8 bit, so that bit has to be up to date for type-6 quadrants as
// well. An unsplit neighbour rules the type out.
bool is_special8(const CodecState& state, int x, int y) {
  if (x < 8 || y < 8) return false;
  const auto inferable = [](const LumaRef& r) { return (r.kind == 5 || r.kind == 6) && !r.cbf8(); };
  return inferable(above(state, x, y, 8)) && inferable(left(state, x, y, 8));
}

void write_special_param(CodecState& state, CodingPass& pass, int x, int y, int param) {
  code_special_param(writer(pass), state, pass, x, y, param);
}
int read_special_param(CodecState& state, CodingPass& pass, int x, int y) {
  return code_special_param(reader(pass), state, pass, x, y, 0);
}

void write_block_type(CodecState& state, CodingPass& pass, int x, int y, int type) {
  code_block_type(writer(pass), state, pass, x, y, type);
}
int read_block_type(CodecState& state, CodingPass& pass, int x, int y) {
  return code_block_type(reader(pass), state, pass, x, y, 0);
}

int write_mode8(CodecState& state, CodingPass& pass, int x, int y, int quadrant, int mode) {
  code_mode8(writer(pass), state, pass, x, y, quadrant, mode);
  // Reads back the bit code_mode8 has just stored, so the returned flag is the one later contexts
  // will see.
  return (mb_at(state, x, y).mpm8_mask >> quadrant) & 1;
}
int read_mode8(CodecState& state, CodingPass& pass, int x, int y, int quadrant) {
  return code_mode8(reader(pass), state, pass, x, y, quadrant, 0);
}

void write_special8_flag(CodecState& state, CodingPass& pass, int x, int y, int flag) {
  code_special8_flag(writer(pass), state, pass, x, y, flag);
}
int read_special8_flag(CodecState& state, CodingPass& pass, int x, int y) {
  return code_special8_flag(reader(pass), state, pass, x, y, 0);
}

void write_special4_flag(CodecState& state, CodingPass& pass, int x, int y, int flag) {
  code_special4_flag(writer(pass), state, pass, x, y, flag);
}
int read_special4_flag(CodecState& state, CodingPass& pass, int x, int y) {
  return code_special4_flag(reader(pass), state, pass, x, y, 0);
}

int write_mode4(CodecState& state, CodingPass& pass, int x, int y, int block4_index, int mode) {
  code_mode4(writer(pass), state, pass, x, y, block4_index, mode);
  return (mb_at(state, x, y).mpm4_mask >> block4_index) & 1;
}
int read_mode4(CodecState& state, CodingPass& pass, int x, int y, int block4_index) {
  return code_mode4(reader(pass), state, pass, x, y, block4_index, 0);
}

int write_cbf4(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels) {
  return code_cbf4(writer(pass), state, pass, x, y, has_coefficients(levels, 16));
}
int read_cbf4(CodecState& state, CodingPass& pass, int x, int y) {
  return code_cbf4(reader(pass), state, pass, x, y, 0);
}

int write_cbf8(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels) {
  return code_cbf8(writer(pass), state, pass, x, y, has_coefficients(levels, 64));
}
int read_cbf8(CodecState& state, CodingPass& pass, int x, int y) {
  return code_cbf8(reader(pass), state, pass, x, y, 0);
}

bool is_special_chroma(const CodecState& state, int x, int y) {
  // The basic format has no optimised streams, so its special positions are
  // always possible.
  if (!basic_syntax(state) && state.mse_optimised != 0) return false;
  // All three neighbours read below, the diagonal one included, exist only from the second row and
  // column on.
  if (x < 8 || y < 8) return false;
  const auto uncoded = [](const ChromaBlockInfo* c) { return c->cbf_cr == 0 && c->cbf_cb == 0; };
  // Both components of the left, above and above-left positions must be uncoded, so their two
  // flags must be stored before this is asked.
  return uncoded(chroma_at(state, x - 8, y - 8)) && uncoded(chroma_at(state, x, y - 8)) &&
         uncoded(chroma_at(state, x - 8, y));
}

// The neighbours come from (x, y) but the result goes to index, so index must equal the chroma
// block index of (x, y).
void write_chroma_params(CodecState& state, CodingPass& pass, int x, int y, int index, int param_cr, int param_cb) {
  code_chroma_params(writer(pass), state, pass, x, y, index, param_cr, param_cb);
}
// Returns nothing; the decoded parameters are picked up from the record at index.
void read_chroma_params(CodecState& state, CodingPass& pass, int x, int y, int index) {
  code_chroma_params(reader(pass), state, pass, x, y, index, 0, 0);
}

int write_chroma_mode(CodecState& state, CodingPass& pass, int x, int y, int mode) {
  code_chroma_mode(writer(pass), state, pass, x, y, mode);
  return state.chroma_info[chroma_block_index(state, x, y)].chroma_mpm_flag;
}
int read_chroma_mode(CodecState& state, CodingPass& pass, int x, int y) {
  return code_chroma_mode(reader(pass), state, pass, x, y, 0);
}

int write_cbf_cr(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels) {
  return code_cbf_cr(writer(pass), state, pass, x, y, has_coefficients(levels, 64));
}
int read_cbf_cr(CodecState& state, CodingPass& pass, int x, int y) {
  return code_cbf_cr(reader(pass), state, pass, x, y, 0);
}

// Takes no position or state, as its context depends on the Cr flag alone.
int write_cbf_cb(CodingPass& pass, int cbf_cr, const int32_t* levels) {
  return code_cbf_cb(writer(pass), pass, cbf_cr, has_coefficients(levels, 64));
}
int read_cbf_cb(CodingPass& pass, int cbf_cr) { return code_cbf_cb(reader(pass), pass, cbf_cr, 0); }

}  // namespace rux
