// Mode and flag syntax: every writer/reader pair round-trips random values
// in random neighbourhoods and leaves identical records; the context rules,
// binarisations and most probable modes select the models the format names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/image_buffers.h"
#include "core/syntax/macroblock_info.h"
#include "core/syntax/mode_syntax.h"

namespace rux {
namespace {

// One row selects a bitstream syntax: the variant, detail mode and optimisation flag are copied
// into a CodecState by Image, while the name labels test instances and failure messages.
struct Syntax {
  const char* name;
  SyntaxVariant variant;
  int detail_mode;
  int mse_optimised;
};

// The order matters: dm0, dm4 and basic are taken below as entries 0, 1 and 3, and the special
// chroma test uses entry 2 directly. Append new rows at the end so these indices keep their
// meaning.
constexpr Syntax syntaxes[] = {
    {"detail0", SyntaxVariant::full, 0, 0},
    {"detail4", SyntaxVariant::full, 4, 0},
    {"detail0_or", SyntaxVariant::full, 0, 1},
    {"basic", SyntaxVariant::basic, 0, 0},
};

// An image record with its buffers, records zeroed byte for byte so that two
// images can be compared with memcmp.
struct Image {
  CodecState state;
  ImageBuffers buffers;

  // The state fields come first because allocate_image_buffers receives the state to lay out the
  // buffers. Without full chroma both chroma dimensions are halved: 48x32 luma gives 24x16 chroma.
  Image(int luma_w, int luma_h, const Syntax& syntax, int full_chroma = 0) {
    state.variant = syntax.variant;
    state.detail_mode = syntax.detail_mode;
    state.mse_optimised = syntax.mse_optimised;
    state.luma_width = luma_w;
    state.luma_height = luma_h;
    state.full_chroma = full_chroma;
    state.chroma_width = full_chroma ? luma_w : luma_w / 2;
    state.chroma_height = full_chroma ? luma_h : luma_h / 2;
    allocate_image_buffers(state, buffers);
    // Clearing raw bytes also clears padding, which memcmp would otherwise compare with
    // indeterminate content. It also gives every test the same baseline: split 0, block types 0,
    // modes 0 and empty masks, whatever the allocation left there.
    std::memset(static_cast<void*>(buffers.mb_info.data()), 0, buffers.mb_info.size() * sizeof(MacroblockInfo));
    std::memset(static_cast<void*>(buffers.chroma_info.data()), 0,
                buffers.chroma_info.size() * sizeof(ChromaBlockInfo));
  }
  // Takes luma sample coordinates, not macroblock numbers: mb(16, 0) is the second macroblock of
  // the top row.
  MacroblockInfo& mb(int x, int y) { return state.mb_info[macroblock_index(state, x, y)]; }
  // Takes chroma sample coordinates with one record per 8x8 block. A 32x32 luma image without full
  // chroma has a 16x16 chroma plane, so (8, 8) is the fourth block, index 3.
  ChromaBlockInfo& chroma(int x, int y) { return state.chroma_info[chroma_block_index(state, x, y)]; }
  // Both images must have the same dimensions and chroma format, because the byte counts come from
  // this image alone. State settings and sample data are not copied.
  void copy_records_from(const Image& other) {
    std::memcpy(static_cast<void*>(buffers.mb_info.data()), other.buffers.mb_info.data(),
                buffers.mb_info.size() * sizeof(MacroblockInfo));
    std::memcpy(static_cast<void*>(buffers.chroma_info.data()), other.buffers.chroma_info.data(),
                buffers.chroma_info.size() * sizeof(ChromaBlockInfo));
  }
  // Precondition as for copy_records_from: equal dimensions. The comparison is bytewise, so a
  // field that the reader leaves stale fails the test even if no later element depends on it.
  bool same_records(const Image& other) const {
    return std::memcmp(buffers.mb_info.data(), other.buffers.mb_info.data(),
                       buffers.mb_info.size() * sizeof(MacroblockInfo)) == 0 &&
           std::memcmp(buffers.chroma_info.data(), other.buffers.chroma_info.data(),
                       buffers.chroma_info.size() * sizeof(ChromaBlockInfo)) == 0;
  }
};

// Writer and reader passes both come from here, so they begin with equal adaptive models.
// Arithmetic decoding depends on that, since each decision is decoded with the probabilities that
// coded it.
std::unique_ptr<CodingPass> fresh_pass(const CodecState& state) {
  auto pass = make_coding_pass();
  if (state.variant == SyntaxVariant::basic)
    reset_models_basic(pass->models);
  else
    reset_models(pass->models);
  return pass;
}

// Terminates the writer's code into a byte buffer and starts the reader on
// it.
struct Stream {
  // The decoder is started on a pointer into this vector, so the Stream has to outlive the reading
  // and the vector must not be resized meanwhile.
  std::vector<uint8_t> bytes;
  // The encoder is finished before the decoder starts, because its last bytes appear only then and
  // appending them may move the vector's storage.
  void hand_over(CodingPass& from, CodingPass& to) {
    ByteSink sink = vector_sink(bytes);
    finish_encoder(from.enc, sink);
    start_decoder(to.dec, bytes.data(), bytes.size());
  }
};

// Valid records of every kind a coded neighbour can leave, for the variant.
void randomise_records(Image& img, std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const bool basic = img.state.variant == SyntaxVariant::basic;
  const bool detail = img.state.detail_mode == 4;
  for (auto& mb : img.buffers.mb_info) {
    // Basic and detail mode 4 have no coded split flag and treat macroblocks as split, so an
    // unsplit record would be a neighbour that no stream of theirs can leave.
    mb.split = (basic || detail) ? 1 : uint8_t(pick(2));
    for (int q = 0; q < 4; ++q) {
      // Each pick() bound below has to equal the length of its array. Type 6 occurs here for basic
      // and detail mode 4 although random_op does not write it, since it can still stand in a
      // neighbour's record.
      static constexpr uint8_t full0[] = {2, 3, 4}, full4[] = {2, 3, 4, 5, 6}, basic_types[] = {2, 3, 5, 6};
      mb.block_type[q] = basic ? basic_types[pick(4)] : detail ? full4[pick(5)] : full0[pick(3)];
      // The full syntaxes get 0 to 9, where 9 marks a special block that supplies no mode to its
      // neighbours. Basic stays within the nine real modes, 0 to 8.
      mb.mode8[q] = int8_t(pick(basic ? 9 : 10));
      mb.special_param[q] = int8_t(pick(3));
    }
    for (auto& m : mb.mode4) m = int8_t(pick(basic ? 9 : 10));
    mb.mode16 = int8_t(pick(9));
    // Sixteen bits, one per 4x4 block of the macroblock. Basic keeps them clear, in line with
    // random_op, which does not draw the special 4x4 flag for it.
    mb.special4_mask = basic ? 0 : uint16_t(rng());
    mb.mpm4_mask = uint16_t(rng());
    mb.cbf4_mask = uint16_t(rng());
    // Four bits, one per quadrant, hence the range 0 to 15.
    mb.mpm8_mask = uint8_t(pick(16));
    mb.cbf8_mask = uint8_t(pick(16));
    mb.mpm16_flag = uint8_t(pick(2));
    mb.cbf16 = uint8_t(pick(2));
  }
  for (auto& c : img.buffers.chroma_info) {
    c.chroma_type = pick(2) ? 3 : 6;
    c.chroma_mode = uint8_t(pick(9));
    c.param_cr = uint8_t(pick(3));
    c.param_cb = uint8_t(pick(3));
    // The flag belongs to a coded chroma mode, so type-6 records, which carry parameters instead,
    // keep it at 0.
    c.chroma_mpm_flag = c.chroma_type == 3 ? uint8_t(pick(2)) : 0;
    c.cbf_cr = uint8_t(pick(2));
    c.cbf_cb = uint8_t(pick(2));
  }
}

// The order is used by random_op: everything from chroma_params on is addressed in chroma samples,
// and count has to stay last because it is the number of elements to draw from. Insert a new luma
// element before chroma_params.
enum class Element {
  split, mode16, cbf16, special_param, block_type, mode8, special8, special4, mode4, cbf4, cbf8,
  chroma_params, chroma_mode, cbf_cr, cbf_cb, count
};

// x and y are luma samples for luma elements and chroma samples for chroma ones. value2 is used by
// two elements: the Cb parameter for chroma_params and the Cr flag for cbf_cb. Elsewhere it stays
// 0.
struct Op {
  Element element;
  int x, y;
  int value, value2;
};

// One random syntax element at a random position with a random value of its
// alphabet, restricted to the elements the variant has.
Op random_op(const Image& img, std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const CodecState& s = img.state;
  const bool basic = s.variant == SyntaxVariant::basic;
  for (;;) {
    Op op{Element(pick(int(Element::count))), 0, 0, 0, 0};
    const bool full_only = op.element == Element::mode16 || op.element == Element::cbf16 ||
                           op.element == Element::special4 || op.element == Element::special8;
    // Elements that basic lacks are rejected and redrawn, so the remaining ones stay equally
    // likely.
    if (basic && full_only) continue;
    // The block size the element applies to, used to align its position. 4x4 elements keep this
    // default.
    int size = 4;
    switch (op.element) {
      case Element::split: case Element::mode16: case Element::cbf16: size = 16; break;
      case Element::special_param: case Element::block_type: case Element::mode8: case Element::special8:
      case Element::cbf8: size = 8; break;
      default: break;
    }
    const bool chroma = op.element >= Element::chroma_params;
    const int w = chroma ? s.chroma_width : s.luma_width, h = chroma ? s.chroma_height : s.luma_height;
    if (chroma) size = 8;
    // Picks a block number and scales it to the block's corner, so the block lies inside the
    // plane: width 48 with size 16 gives 0, 16 or 32.
    op.x = pick(w / size) * size;
    op.y = pick(h / size) * size;
    switch (op.element) {
      case Element::split: case Element::cbf16: case Element::special8: case Element::special4: case Element::cbf4:
      case Element::cbf8: case Element::cbf_cr: case Element::cbf_cb: op.value = pick(2); break;
      case Element::mode16: case Element::mode8: case Element::mode4: case Element::chroma_mode:
        op.value = pick(9);
        break;
      case Element::special_param: op.value = pick(3); break;
      case Element::chroma_params: op.value = pick(3); op.value2 = pick(3); break;
      case Element::block_type: {
        // The alphabets a writer accepts. They are the ones in randomise_records without type 6,
        // which is inferred from the neighbours by is_special8 and not written as a value here.
        static constexpr int full0[] = {2, 3, 4}, full4[] = {2, 3, 4, 5}, basic_types[] = {2, 3, 5};
        op.value = basic ? basic_types[pick(3)] : s.detail_mode == 4 ? full4[pick(4)] : full0[pick(3)];
        break;
      }
      default: break;
    }
    // Drawn freely instead of being read from a record, so both Cb contexts get exercised. The
    // reader is given the same number through the op.
    if (op.element == Element::cbf_cb) op.value2 = pick(2);  // the Cr flag of the position
    return op;
  }
}

// Levels whose coded flag is `flag`.
struct Levels {
  // Long enough for a 16x16 block; smaller blocks use the first entries.
  int32_t v[256] = {};
  explicit Levels(int flag, int at) {
    // A single negative level is enough to make a block coded, and it also catches a test that
    // looks for positive values alone.
    if (flag) v[at] = -3;
  }
};

// Writes the op; returns the value the reader must give back.
int write_op(Image& img, CodingPass& pass, const Op& op) {
  CodecState& s = img.state;
  const int x = op.x, y = op.y;
  // The modulo keeps the non-zero level among the first 16, so it falls inside even a 4x4 block:
  // (12, 8) gives 20 % 16 = 4. It is built for each op but used by the coded flags alone.
  const Levels lv(op.value, (x + y) % 16);
  switch (op.element) {
    // Returns the record, not the request. In detail mode 4 and basic nothing is coded and the
    // record becomes 1 even when 0 was asked for, and the reader must report the same.
    case Element::split: write_split_flag(s, pass, x, y, op.value); return img.mb(x, y).split;
    case Element::mode16: write_mode16(s, pass, x, y, op.value); return op.value;
    // The coded-flag writers take levels, work out the flag themselves and return it, so a wrong
    // flag would show up as a mismatch on reading.
    case Element::cbf16: return write_cbf16(s, pass, x, y, lv.v);
    case Element::special_param: write_special_param(s, pass, x, y, op.value); return op.value;
    case Element::block_type: write_block_type(s, pass, x, y, op.value); return op.value;
    case Element::mode8: {
      const int q = quadrant_of(x, y);
      // Computed separately from the neighbours' records, as a cross-check of the writer's return
      // value: 1 when the mode equals the prediction, else 0.
      const int p = most_probable_mode(s, x, y);
      EXPECT_EQ(write_mode8(s, pass, x, y, q, op.value), int(op.value == p));
      return op.value;
    }
    case Element::special8: write_special8_flag(s, pass, x, y, op.value); return op.value;
    case Element::special4: write_special4_flag(s, pass, x, y, op.value); return op.value;
    case Element::mode4: {
      const int p = most_probable_mode(s, x, y);
      EXPECT_EQ(write_mode4(s, pass, x, y, block4_index_of(x, y), op.value), int(op.value == p));
      return op.value;
    }
    case Element::cbf4: return write_cbf4(s, pass, x, y, lv.v);
    case Element::cbf8: return write_cbf8(s, pass, x, y, lv.v);
    case Element::chroma_params:
      write_chroma_params(s, pass, x, y, chroma_block_index(s, x, y), op.value, op.value2);
      // Packs two values from 0 to 2 into one number so that a single comparison covers both: Cr 2
      // and Cb 1 give 7. read_op packs them the same way.
      return op.value * 3 + op.value2;
    case Element::chroma_mode: {
      const int p = most_probable_chroma_mode(s, x, y);
      EXPECT_EQ(write_chroma_mode(s, pass, x, y, op.value), int(op.value == p));
      return op.value;
    }
    case Element::cbf_cr: return write_cbf_cr(s, pass, x, y, lv.v);
    // This writer gets no position or state: its context is the Cr flag of the same block, handed
    // in as value2.
    case Element::cbf_cb: return write_cbf_cb(pass, op.value2, lv.v);
    default: return -1;
  }
}

// Mirrors write_op case by case. The values go out as the reader functions return them, so the
// comparison in RoundTrip is against what the writer actually coded.
int read_op(Image& img, CodingPass& pass, const Op& op) {
  CodecState& s = img.state;
  const int x = op.x, y = op.y;
  switch (op.element) {
    case Element::split: return read_split_flag(s, pass, x, y);
    case Element::mode16: return read_mode16(s, pass, x, y);
    case Element::cbf16: return read_cbf16(s, pass, x, y);
    case Element::special_param: return read_special_param(s, pass, x, y);
    case Element::block_type: return read_block_type(s, pass, x, y);
    case Element::mode8: return read_mode8(s, pass, x, y, quadrant_of(x, y));
    case Element::special8: return read_special8_flag(s, pass, x, y);
    case Element::special4: return read_special4_flag(s, pass, x, y);
    case Element::mode4: return read_mode4(s, pass, x, y, block4_index_of(x, y));
    case Element::cbf4: return read_cbf4(s, pass, x, y);
    case Element::cbf8: return read_cbf8(s, pass, x, y);
    case Element::chroma_params: {
      // The reader stores the two parameters in the chroma record, so they are fetched from there
      // and packed as write_op packs them.
      read_chroma_params(s, pass, x, y, chroma_block_index(s, x, y));
      return img.chroma(x, y).param_cr * 3 + img.chroma(x, y).param_cb;
    }
    case Element::chroma_mode: return read_chroma_mode(s, pass, x, y);
    case Element::cbf_cr: return read_cbf_cr(s, pass, x, y);
    case Element::cbf_cb: return read_cbf_cb(pass, op.value2);
    default: return -1;
  }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Syntax. Without it a failing parameter prints as raw bytes.
void PrintTo(const Syntax& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Syntax> {};

TEST_P(RoundTrip, RandomElementsInRandomNeighbourhoodsReadBackWithIdenticalRecords) {
  // A fixed seed makes a failing trial and op repeatable. Adding or removing a draw anywhere
  // shifts the whole sequence that follows.
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 40; ++trial) {
    // 48x32 is three by two macroblocks, enough for picture edges and interior neighbours. Every
    // third trial uses full chroma, starting with trial 0.
    Image w(48, 32, GetParam(), trial % 3 == 0), r(48, 32, GetParam(), trial % 3 == 0);
    randomise_records(w, rng);
    // The reader derives contexts and predictions from its own records, so it has to start with
    // exactly the writer's neighbourhood.
    r.copy_records_from(w);
    auto wp = fresh_pass(w.state), rp = fresh_pass(r.state);
    std::vector<Op> ops(300);
    std::vector<int> expected;
    for (auto& op : ops) {
      op = random_op(w, rng);
      // Each write updates the records of w, so later ops see neighbours left by earlier ones on
      // top of the random start.
      expected.push_back(write_op(w, *wp, op));
    }
    Stream stream;
    stream.hand_over(*wp, *rp);
    for (size_t i = 0; i < ops.size(); ++i) {
      // Stops at the first mismatch: after one wrong decision the arithmetic decoder and its
      // models are out of step, and later differences would say nothing.
      ASSERT_EQ(read_op(r, *rp, ops[i]), expected[i]) << "trial " << trial << " op " << i << " element "
                                                      << int(ops[i].element);
    }
    EXPECT_TRUE(r.same_records(w)) << "trial " << trial;
    // A reader that picks a wrong model can still happen to decode the right value. Comparing the
    // adapted models exposes such a context mismatch.
    EXPECT_EQ(std::memcmp(&wp->models, &rp->models, sizeof(ModelSets)), 0) << "trial " << trial;
  }
}

// The names become part of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Syntaxes, RoundTrip, ::testing::ValuesIn(syntaxes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Context rules: which model of a set a decision lands on.

// Index of the one model of arr[0..n) that has been used, -1 when none,
// -2 when several.
int used_model(const BinModel* arr, int n) {
  int found = -1;
  for (int i = 0; i < n; ++i)
    if (arr[i].total != 2) found = found == -1 ? i : -2;
  return found;
}

// A split macroblock at (x, y) whose four quadrants have the given type.
void set_split(Image& img, int x, int y, int type) {
  MacroblockInfo& mb = img.mb(x, y);
  mb.split = 1;
  // Modes, masks and parameters are untouched, so in a new Image they are still zero and each case
  // adds just what it needs.
  for (auto& t : mb.block_type) t = uint8_t(type);
}

// setup shapes the neighbours, code writes one element, and models picks the array to inspect
// afterwards. count has to be that array's length, since used_model reads that many entries.
// expected is the index that must be the one used.
struct ContextCase {
  const char* name;
  Syntax syntax;
  std::function<void(Image&)> setup;
  std::function<void(Image&, CodingPass&)> code;
  std::function<const BinModel*(CodingPass&)> models;
  int count;
  int expected;
};

const Syntax dm0 = syntaxes[0], dm4 = syntaxes[1], basic = syntaxes[3];

const ContextCase context_cases[] = {
    {"detail4 first quadrant: escape context 3", dm4, [](Image&) {},
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 0, 0, 3); },
     [](CodingPass& p) { return p.models.block_type_detail.escape; }, 4, 3},
    {"detail4 first quadrant: ternary context 0", dm4, [](Image&) {},
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 0, 0, 3); },
     [](CodingPass& p) { return p.models.block_type_detail.first; }, 9, 0},
    {"detail4 escape: type-3 neighbours give 0", dm4, [](Image& i) { set_split(i, 0, 0, 3); },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 8, 8, 5); },
     [](CodingPass& p) { return p.models.block_type_detail.escape; }, 4, 0},
    {"detail4 ternary: above type 2, left type 3", dm4,
     [](Image& i) {
       // Quadrant 3 has quadrant 1 above and quadrant 2 on the left. In the ternary code type 4
       // counts 0, type 3 counts 1 and type 2 counts 2, so the context is 3 * 2 + 1 = 7.
       set_split(i, 0, 0, 3);
       i.mb(0, 0).block_type[1] = 2;
     },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 8, 8, 2); },
     [](CodingPass& p) { return p.models.block_type_detail.second; }, 9, 3 * 2 + 1},
    {"detail0 types: above type 4, left in unsplit macroblock", dm0,
     [](Image& i) {
       // Type 4 above counts 0, and the unsplit macroblock on the left also counts 0, giving
       // context 0. Type 3 is written because it reaches the second decision, which type 4 does
       // not.
       set_split(i, 16, 0, 4);
       i.mb(0, 16).split = 0;
     },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 16, 16, 3); },
     [](CodingPass& p) { return p.models.block_type.second; }, 9, 0},
    {"detail0 types: above type 2, left type 3", dm0,
     [](Image& i) {
       // Here the neighbours are other macroblocks: type 2 above counts 2 and type 3 on the left
       // counts 1, so 3 * 2 + 1 = 7.
       set_split(i, 16, 0, 2);
       set_split(i, 0, 16, 3);
     },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 16, 16, 4); },
     [](CodingPass& p) { return p.models.block_type.first; }, 9, 3 * 2 + 1},
    {"basic first quadrant: escape context 3", basic, [](Image&) {},
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 0, 0, 2); },
     [](CodingPass& p) { return p.models.block_type_basic.escape; }, 4, 3},
    {"basic first quadrant: decision context 0", basic, [](Image&) {},
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 0, 0, 2); },
     [](CodingPass& p) { return p.models.block_type_basic.decision; }, 9, 0},
    {"basic escape: coded type-6 neighbours give 3", basic,
     [](Image& i) {
       // The coded bits are set for all quadrants, so both neighbours of quadrant 3 count, and 1 +
       // 2 = 3.
       set_split(i, 0, 0, 6);
       i.mb(0, 0).cbf8_mask = 0xf;
     },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 8, 8, 3); },
     [](CodingPass& p) { return p.models.block_type_basic.escape; }, 4, 3},
    {"basic decision: above type 3, left type 2", basic,
     [](Image& i) {
       // Above is quadrant 1 with type 3, counting 1; left is quadrant 2 with type 2, counting 2.
       // The context is 3 * 1 + 2 = 5.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).block_type[1] = 3;
     },
     [](Image& i, CodingPass& p) { write_block_type(i.state, p, 8, 8, 3); },
     [](CodingPass& p) { return p.models.block_type_basic.decision; }, 9, 3 * 1 + 2},
    {"split flag: unavailable neighbours count as split", dm0, [](Image&) {},
     [](Image& i, CodingPass& p) { write_split_flag(i.state, p, 0, 0, 1); },
     [](CodingPass& p) { return p.models.split; }, 3, 2},
    {"split flag: one unsplit neighbour", dm0, [](Image& i) { i.mb(0, 0).split = 0; },
     [](Image& i, CodingPass& p) { write_split_flag(i.state, p, 16, 0, 1); },
     [](CodingPass& p) { return p.models.split; }, 3, 1},
    {"16x16 mode flag: left unsplit with mpm flag", dm0,
     [](Image& i) {
       // The left macroblock is unsplit with its flag set and counts 1. The one above has the flag
       // too but is split, so it counts 0; if its flag were used the context would be 3.
       i.mb(0, 16).mpm16_flag = 1;
       i.mb(16, 0).split = 1;
       i.mb(16, 0).mpm16_flag = 1;
     },
     [](Image& i, CodingPass& p) { write_mode16(i.state, p, 16, 16, 2); },
     [](CodingPass& p) { return p.models.mode16.flag; }, 4, 1},
    {"16x16 coded flag: unavailable 0, split 1", dm0, [](Image& i) { i.mb(0, 0).split = 1; },
     [](Image& i, CodingPass& p) { write_cbf16(i.state, p, 16, 0, Levels(0, 0).v); },
     [](CodingPass& p) { return p.models.cbf16; }, 4, 1},
    {"8x8 coded flag: unavailable neighbours give 1", dm0, [](Image&) {},
     [](Image& i, CodingPass& p) { write_cbf8(i.state, p, 0, 0, Levels(1, 0).v); },
     [](CodingPass& p) { return p.models.cbf8; }, 4, 3},
    {"8x8 coded flag: above unsplit, left type 2", dm0,
     [](Image& i) {
       // The unsplit macroblock above counts 0 although its 16x16 block is coded, and the type-2
       // quadrant on the left counts 1. The left neighbour has weight 1 and the upper one weight
       // 2, so the context is 1.
       i.mb(16, 0).split = 0;
       i.mb(16, 0).cbf16 = 1;
       set_split(i, 0, 16, 2);
     },
     [](Image& i, CodingPass& p) {
       i.mb(16, 16).split = 1;
       write_cbf8(i.state, p, 16, 16, Levels(1, 0).v);
     },
     [](CodingPass& p) { return p.models.cbf8; }, 4, 1},
    {"8x8 coded flag: type-3 neighbours by their mask bit", dm0,
     [](Image& i) {
       // The upper neighbour's bit is set and the left one's, bit 2, is clear, so the context is 0
       // + 2 * 1 = 2.
       set_split(i, 0, 0, 3);
       i.mb(0, 0).cbf8_mask = 1 << 1;  // above of quadrant 3 is quadrant 1
     },
     [](Image& i, CodingPass& p) { write_cbf8(i.state, p, 8, 8, Levels(0, 0).v); },
     [](CodingPass& p) { return p.models.cbf8; }, 4, 2},
    {"4x4 coded flag: neighbour quadrant of another type gives 0", dm0,
     [](Image& i) {
       // Block (12, 4) has number 7, with block 3 above and block 6 on the left, both in the
       // type-3 quadrant 1. The set bit for block 3 must be ignored, because 4x4 coded bits count
       // in type-2 quadrants.
       set_split(i, 0, 0, 3);
       i.mb(0, 0).block_type[0] = 2;
       i.mb(0, 0).cbf4_mask = 1 << 3;  // block4 3 lies in quadrant 1 (type 3)
     },
     [](Image& i, CodingPass& p) { write_cbf4(i.state, p, 12, 4, Levels(0, 0).v); },
     [](CodingPass& p) { return p.models.cbf4; }, 4, 0},
    {"4x4 coded flag: coded type-2 neighbours", dm0,
     [](Image& i) {
       // Block (4, 4) is number 5, with block 1 above and block 4 on the left. Both are coded, so
       // the context is 1 + 2 = 3.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).cbf4_mask = (1 << 1) | (1 << 4);
     },
     [](Image& i, CodingPass& p) { write_cbf4(i.state, p, 4, 4, Levels(0, 0).v); },
     [](CodingPass& p) { return p.models.cbf4; }, 4, 3},
    {"4x4 special flag: unavailable counts 1", dm0, [](Image& i) { set_split(i, 0, 0, 2); },
     [](Image& i, CodingPass& p) { write_special4_flag(i.state, p, 0, 4, 0); },
     [](CodingPass& p) { return p.models.special4; }, 3, 1},
    {"4x4 special flag: special neighbour counts 1", dm0,
     [](Image& i) {
       // The upper neighbour alone is special and gives 1, not 2: this context is a plain count of
       // neighbours, which is why the set has three models.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).special4_mask = 1 << 1;
     },
     [](Image& i, CodingPass& p) { write_special4_flag(i.state, p, 4, 4, 0); },
     [](CodingPass& p) { return p.models.special4; }, 3, 1},
    {"4x4 mode flag: L + 2T", dm0,
     [](Image& i) {
       // The upper neighbour, block 1, matched its prediction and the left one, block 4, did not:
       // L + 2T = 0 + 2 = 2.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).mpm4_mask = 1 << 1;
     },
     [](Image& i, CodingPass& p) { write_mode4(i.state, p, 4, 4, 5, 2); },
     [](CodingPass& p) { return p.models.mode4.flag; }, 4, 2},
    {"8x8 mode flag: type-5 neighbour with mpm bit", dm4,
     [](Image& i) {
       // Bit 2 is the left quadrant of quadrant 3, so L is 1 and T is 0. The case shows that type
       // 5 counts here as a type with an 8x8 mode.
       set_split(i, 0, 0, 5);
       i.mb(0, 0).mpm8_mask = 1 << 2;
     },
     [](Image& i, CodingPass& p) { write_mode8(i.state, p, 8, 8, 3, 2); },
     [](CodingPass& p) { return p.models.mode8.flag; }, 4, 1},
    {"8x8 mode flag: type-2 neighbour never counts", dm0,
     [](Image& i) {
       // All four bits are set, so a missing type check would give context 3 instead of 0.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).mpm8_mask = 0xf;
     },
     [](Image& i, CodingPass& p) { write_mode8(i.state, p, 8, 8, 3, 2); },
     [](CodingPass& p) { return p.models.mode8.flag; }, 4, 0},
    {"type-6 parameter: L + 4T, 3 for other types", dm4,
     [](Image& i) {
       // Left is quadrant 2, type 6 with parameter 2; above is quadrant 1, type 5, which counts 3.
       // That makes 2 + 4 * 3 = 14. Parameter 1 is written because parameter 0 ends after the
       // first decision.
       set_split(i, 0, 0, 6);
       i.mb(0, 0).block_type[1] = 5;
       i.mb(0, 0).special_param[2] = 2;
     },
     [](Image& i, CodingPass& p) { write_special_param(i.state, p, 8, 8, 1); },
     [](CodingPass& p) { return p.models.special_param.second; }, 16, 2 + 4 * 3},
    {"Cr parameter: type-6 neighbours", dm0,
     [](Image& i) {
       // The first three initialisers are type, Cr parameter and Cb parameter. Left has Cr 1 and
       // above has Cr 2, so the context is 1 + 4 * 2 = 9; the differing Cb values must not matter.
       i.chroma(0, 8) = ChromaBlockInfo{6, 1, 2, 0, 0, 0, 0};
       i.chroma(8, 0) = ChromaBlockInfo{6, 2, 0, 0, 0, 0, 0};
     },
     [](Image& i, CodingPass& p) { write_chroma_params(i.state, p, 8, 8, 3, 1, 1); },
     [](CodingPass& p) { return p.models.chroma_param[0].second; }, 16, 1 + 4 * 2},
    {"Cb parameter: its own context", dm0,
     [](Image& i) {
       // The left block gives its Cb parameter 2, not its Cr parameter 1. The type-3 block above
       // counts 3 in spite of its stored parameter, so the context is 2 + 4 * 3 = 14.
       i.chroma(0, 8) = ChromaBlockInfo{6, 1, 2, 0, 0, 0, 0};
       i.chroma(8, 0) = ChromaBlockInfo{3, 2, 0, 0, 0, 0, 0};
     },
     [](Image& i, CodingPass& p) { write_chroma_params(i.state, p, 8, 8, 3, 1, 1); },
     [](CodingPass& p) { return p.models.chroma_param[1].second; }, 16, 2 + 4 * 3},
    {"chroma mode flag: unavailable counts 1", dm0, [](Image&) {},
     [](Image& i, CodingPass& p) { write_chroma_mode(i.state, p, 0, 0, 2); },
     [](CodingPass& p) { return p.models.chroma_mode.flag; }, 4, 3},
    {"Cr coded flag: unavailable counts 0", dm0, [](Image& i) { i.chroma(0, 0).cbf_cr = 1; },
     [](Image& i, CodingPass& p) { write_cbf_cr(i.state, p, 8, 0, Levels(1, 0).v); },
     [](CodingPass& p) { return p.models.chroma.cbf_cr; }, 4, 1},
    {"Cb coded flag: context 1 when the Cr block is coded", dm0, [](Image&) {},
     [](Image&, CodingPass& p) { write_cbf_cb(p, 1, Levels(0, 0).v); },
     [](CodingPass& p) { return p.models.chroma.cbf_cb; }, 2, 1},
    {"Cb coded flag: context 0 when it is not", dm0, [](Image&) {},
     [](Image&, CodingPass& p) { write_cbf_cb(p, 0, Levels(1, 0).v); },
     [](CodingPass& p) { return p.models.chroma.cbf_cb; }, 2, 0},
};

TEST(ContextRules, EachDecisionLandsOnTheModelOfItsContext) {
  for (const auto& c : context_cases) {
    // A new image and pass for each case keep earlier cases from marking models as used. With
    // 32x32 samples, macroblock (16, 16) has real neighbours both above and on the left.
    Image img(32, 32, c.syntax);
    c.setup(img);
    auto pass = fresh_pass(img.state);
    start_encoder(pass->enc);
    c.code(img, *pass);
    EXPECT_EQ(used_model(c.models(*pass), c.count), c.expected) << c.name;
  }
}

TEST(ContextRules, SplitFlagIsCodedOnlyInDetailMode0OfTheFullSyntax) {
  for (const Syntax& syntax : {dm4, basic}) {
    Image img(16, 16, syntax);
    auto pass = fresh_pass(img.state);
    start_encoder(pass->enc);
    // Asks for an unsplit macroblock on purpose: the writer has to record 1 regardless, touch no
    // split model and produce no bits.
    write_split_flag(img.state, *pass, 0, 0, 0);
    EXPECT_EQ(used_model(pass->models.split, 3), -1) << syntax.name;
    EXPECT_EQ(img.mb(0, 0).split, 1) << syntax.name;
    EXPECT_EQ(bits_written(pass->enc), 0) << syntax.name;
  }
}

// ---------------------------------------------------------------------------
// Binarisations: the decisions each value produces, seen on fresh models.

// Decisions recorded on a model: 0, 1, or -1 when unused (fresh models).
int decision(const BinModel& m) { return m.total == 2 ? -1 : int(m.ones) - 1; }

// The remainder is the mode itself below the prediction and mode - 1 above it, so eight values fit
// in three bits. b0 is the lowest bit: mode 4 against prediction 3 has remainder 3, coded 1, 1, 0.
struct ModeCase {
  int mode, mpm;
  int flag, b0, b1, b2;  // decisions; -1: not coded
};

TEST(Binarisation, ModeAgainstItsMostProbableMode) {
  // The 4x4 block at (4, 4) of a type-2 quadrant: above block 1, left block 4.
  const ModeCase cases[] = {
      {0, 0, 1, -1, -1, -1},  // one decision
      {0, 3, 0, 0, 0, 0},     // remainder 0
      {8, 3, 0, 1, 1, 1},     // remainder 7
      {3, 3, 1, -1, -1, -1},
      {4, 3, 0, 1, 1, 0},     // remainder 3
      {2, 3, 0, 0, 1, 0},     // remainder 2
      {8, 8, 1, -1, -1, -1},
      {7, 8, 0, 1, 1, 1},     // remainder 7 below the mpm
  };
  for (const auto& c : cases) {
    Image img(16, 16, dm0);
    set_split(img, 0, 0, 2);
    // The prediction is the smaller neighbouring mode, so placing 8, the largest, on the left lets
    // the upper block alone decide it.
    img.mb(0, 0).mode4[1] = int8_t(c.mpm);
    img.mb(0, 0).mode4[4] = 8;
    auto pass = fresh_pass(img.state);
    start_encoder(pass->enc);
    // Checked as a hard precondition because the expectations below use c.mpm as a model index.
    ASSERT_EQ(most_probable_mode(img.state, 4, 4), c.mpm);
    write_mode4(img.state, *pass, 4, 4, 5, c.mode);
    const ModeModels& m = pass->models.mode4;
    // Context 0, since neither neighbour has its prediction-match bit set.
    EXPECT_EQ(decision(m.flag[0]), c.flag) << c.mode << " vs " << c.mpm;
    // The remainder models are chosen by bit number and by the predicted mode, so the second index
    // has to be the prediction, not the written mode.
    EXPECT_EQ(decision(m.rem[0][c.mpm]), c.b0) << c.mode << " vs " << c.mpm;
    EXPECT_EQ(decision(m.rem[1][c.mpm]), c.b1) << c.mode << " vs " << c.mpm;
    EXPECT_EQ(decision(m.rem[2][c.mpm]), c.b2) << c.mode << " vs " << c.mpm;
    EXPECT_EQ(img.mb(0, 0).mode4[5], c.mode);
    EXPECT_EQ((img.mb(0, 0).mpm4_mask >> 5) & 1, c.mode == c.mpm);
  }
}

TEST(Binarisation, Mode16UsesOneModelPerRemainderBit) {
  Image img(16, 16, dm0);
  auto pass = fresh_pass(img.state);
  start_encoder(pass->enc);
  write_mode16(img.state, *pass, 0, 0, 8);  // mpm 2: remainder 7
  // Remainder 7 is binary 111, so the three bits are all 1. The second index stays 0 here,
  // whatever the prediction, unlike the 4x4 modes.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(decision(pass->models.mode16.rem[k][0]), 1);
  EXPECT_EQ(img.mb(0, 0).mode16, 8);
  EXPECT_EQ(img.mb(0, 0).mpm16_flag, 0);
}

TEST(Binarisation, TernariesOfTypesAndParameters) {
  struct Case {
    int value, first, second;
  };
  // Block types (ternary_a on codes: type 4 -> 0, 3 -> 1, 2 -> 2).
  for (const Case c : {Case{4, 1, -1}, Case{3, 0, 1}, Case{2, 0, 0}}) {
    Image img(16, 16, dm0);
    auto pass = fresh_pass(img.state);
    start_encoder(pass->enc);
    write_block_type(img.state, *pass, 0, 0, c.value);
    // In the first quadrant both neighbours are outside the image and count 0, hence model 0. Type
    // 4 ends with the first decision, so the second model stays unused.
    EXPECT_EQ(decision(pass->models.block_type.first[0]), c.first) << "type " << c.value;
    EXPECT_EQ(decision(pass->models.block_type.second[0]), c.second) << "type " << c.value;
    EXPECT_EQ(img.mb(0, 0).block_type[0], c.value);
  }
  // Type-6 parameters (ternary_b).
  for (const Case c : {Case{0, 1, -1}, Case{1, 0, 0}, Case{2, 0, 1}}) {
    Image img(16, 16, dm4);
    auto pass = fresh_pass(img.state);
    start_encoder(pass->enc);
    write_special_param(img.state, *pass, 8, 8, c.value);
    // The neighbours of quadrant 3 are zeroed records and not type 6, so each counts 3 and the
    // context is 3 + 4 * 3 = 15.
    EXPECT_EQ(decision(pass->models.special_param.first[15]), c.first) << "param " << c.value;
    EXPECT_EQ(decision(pass->models.special_param.second[15]), c.second) << "param " << c.value;
    EXPECT_EQ(img.mb(0, 0).special_param[3], c.value);
  }
  // Type 5 in the four-value alphabet is the escape alone.
  Image img(16, 16, dm4);
  auto pass = fresh_pass(img.state);
  start_encoder(pass->enc);
  write_block_type(img.state, *pass, 0, 0, 5);
  // Escape context 3 is the one for two unavailable neighbours. The ternary models must then stay
  // untouched, since decision 1 already identifies type 5.
  EXPECT_EQ(decision(pass->models.block_type_detail.escape[3]), 1);
  EXPECT_EQ(used_model(pass->models.block_type_detail.first, 9), -1);
}

// ---------------------------------------------------------------------------
// Most probable modes and inferred types.

struct MpmCase {
  // setup fills the records around luma position (x, y), and expected is the prediction there.
  // Where the expectation is 2, no usable pair of neighbours was found and the default applies.
  const char* name;
  Syntax syntax;
  std::function<void(Image&)> setup;
  int x, y;
  int expected;
};

// In the two edge cases the neighbour that does exist has mode 0, so a 2 proves that one missing
// side is enough to force the default.
const MpmCase mpm_cases[] = {
    {"top row", dm0, [](Image& i) { set_split(i, 0, 0, 3); }, 8, 0, 2},
    {"left column", dm0, [](Image& i) { set_split(i, 0, 0, 3); }, 0, 8, 2},
    {"special 4x4 above, mode 5 left", dm0,
     [](Image& i) {
       // Mode 9 marks the upper block as special and supplies nothing, so the left mode 5 is used
       // by itself.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).mode4[1] = 9;
       i.mb(0, 0).mode4[4] = 5;
     },
     4, 4, 5},
    {"types 4 and 6 supply no mode", dm4,
     [](Image& i) {
       // The stored modes are set to 0, the smallest, so using either of them by mistake would
       // give 0 instead of 2.
       set_split(i, 0, 0, 4);
       i.mb(0, 0).block_type[2] = 6;
       i.mb(0, 0).mode8[1] = 0;
       i.mb(0, 0).mode8[2] = 0;
     },
     8, 8, 2},
    {"special type 5 supplies no mode", dm4,
     [](Image& i) {
       // Quadrant 1 above is special through its mode 9, which leaves the 7 of quadrant 2 on the
       // left.
       set_split(i, 0, 0, 5);
       i.mb(0, 0).mode8[1] = 9;
       i.mb(0, 0).mode8[2] = 7;
     },
     8, 8, 7},
    {"unsplit neighbours give their 16x16 mode", dm0,
     [](Image& i) {
       // The left neighbour of (16, 16) is the sample at (15, 16), in block 3 of its macroblock.
       // Its mode 4 is smaller than the 6 from above.
       i.mb(16, 0).mode16 = 6;
       set_split(i, 0, 16, 2);
       i.mb(0, 16).mode4[3] = 4;
     },
     16, 16, 4},
    {"the smaller mode wins", dm0,
     [](Image& i) {
       i.mb(16, 0).mode16 = 1;
       i.mb(0, 16).mode16 = 6;
     },
     16, 16, 1},
    {"sample above 4 rows up: 4x4 of the quadrant above", dm0,
     [](Image& i) {
       // Above (4, 16) lies row 12, column 4 of the upper macroblock: block 1 + 4 * 3 = 13, whose
       // mode 0 is the smallest possible and so wins. The 8s sit in records that a wrong index
       // would hit.
       set_split(i, 0, 0, 2);
       i.mb(0, 0).mode4[13] = 0;  // block (4, 12)
       i.mb(0, 0).mode4[14] = 8;
       i.mb(16, 0).split = 1;
       i.mb(16, 0).block_type[2] = 3;
       i.mb(16, 0).mode8[2] = 8;
       i.mb(0, 16).split = 1;
       i.mb(0, 16).block_type[1] = 3;
       i.mb(0, 16).mode8[1] = 8;
     },
     4, 16, 0},
    {"basic reads every record as split", basic,
     [](Image& i) {
       // Were the split field honoured, the 16x16 mode 0 would win. Basic goes to the quadrants
       // instead and takes the smaller of 6 and 7.
       i.mb(0, 0).split = 0;
       i.mb(0, 0).mode16 = 0;
       i.mb(0, 0).block_type[1] = 3;
       i.mb(0, 0).block_type[2] = 3;
       i.mb(0, 0).mode8[1] = 6;
       i.mb(0, 0).mode8[2] = 7;
     },
     8, 8, 6},
};

TEST(MostProbableMode, FollowsTheNeighboursRecords) {
  for (const auto& c : mpm_cases) {
    Image img(32, 32, c.syntax);
    c.setup(img);
    EXPECT_EQ(most_probable_mode(img.state, c.x, c.y), c.expected) << c.name;
  }
}

TEST(MostProbableMode, ChromaUsesModesOfType3PositionsOnly) {
  Image img(32, 32, dm0);
  // The top row has no upper neighbour, so the default 2 applies.
  EXPECT_EQ(most_probable_chroma_mode(img.state, 8, 0), 2);
  // The fourth initialiser is the chroma mode, here 5 for the block above (8, 8).
  img.chroma(8, 0) = ChromaBlockInfo{3, 0, 0, 5, 0, 0, 0};
  img.chroma(0, 8) = ChromaBlockInfo{6, 0, 0, 1, 0, 0, 0};  // stale mode of a type-6 position
  EXPECT_EQ(most_probable_chroma_mode(img.state, 8, 8), 5);
  // Now neither neighbour is type 3, so the stored modes 5 and 1 are both ignored and the default
  // returns.
  img.chroma(8, 0).chroma_type = 6;
  EXPECT_EQ(most_probable_chroma_mode(img.state, 8, 8), 2);
  // Changing just the type brings the left block's stored mode 1 into use.
  img.chroma(0, 8).chroma_type = 3;
  EXPECT_EQ(most_probable_chroma_mode(img.state, 8, 8), 1);
}

TEST(InferredTypes, Special8NeedsUncodedType5Or6NeighboursInSplitMacroblocks) {
  struct Case {
    const char* name;
    int above_type, left_type, cbf8_mask, left_split;
    int x, y;
    bool expected;
  };
  // Quadrant 3 of the first macroblock, (8, 8): its neighbours are quadrants
  // 1 (above) and 2 (left) of the same macroblock.
  const Case cases[] = {
      {"both type 5, uncoded", 5, 5, 0, 1, 8, 8, true},
      {"type 6 above, type 5 left", 6, 5, 0, 1, 8, 8, true},
      {"above coded", 5, 5, 1 << 1, 1, 8, 8, false},
      {"left coded", 5, 6, 1 << 2, 1, 8, 8, false},
      {"left type 4", 5, 4, 0, 1, 8, 8, false},
      {"top row", 5, 5, 0, 1, 8, 0, false},
      {"left column", 5, 5, 0, 1, 0, 8, false},
  };
  for (const auto& c : cases) {
    Image img(32, 32, dm4);
    set_split(img, 0, 0, c.above_type);
    img.mb(0, 0).block_type[2] = uint8_t(c.left_type);
    // Quadrant 0 gets the left type as well, because it is the neighbour inside the image for (8,
    // 0) and (0, 8). With type 5 there, the edge cases fail on the missing neighbour and not on a
    // type.
    img.mb(0, 0).block_type[0] = uint8_t(c.left_type);
    img.mb(0, 0).cbf8_mask = uint8_t(c.cbf8_mask);
    EXPECT_EQ(is_special8(img.state, c.x, c.y), c.expected) << c.name;
  }
  // Neighbours in an unsplit macroblock never make a quadrant type 6.
  Image img(32, 32, dm0);
  set_split(img, 0, 16, 5);
  img.mb(0, 0).split = 0;
  // Type 5 is stored in an unsplit macroblock so that a check of the types without the split flag
  // would wrongly accept it.
  for (auto& t : img.mb(0, 0).block_type) t = 5;
  set_split(img, 16, 0, 5);
  img.mb(16, 16).split = 1;
  EXPECT_TRUE(is_special8(img.state, 16, 16));  // quadrant 2 of MB (16, 0) above, quadrant 1 of MB (0, 16) left
  EXPECT_FALSE(is_special8(img.state, 8, 16));  // above lies in the unsplit MB (0, 0)
}

TEST(InferredTypes, SpecialChromaNeedsThreeUncodedNeighboursAndNoMseOptimisation) {
  struct Case {
    const char* name;
    Syntax syntax;
    // Also the index into nx and ny below, so the numbering and those arrays have to stay in step.
    int coded_neighbour;  // -1 none, else 0 above-left, 1 above, 2 left
    int x, y;
    bool expected;
  };
  const Case cases[] = {
      {"uncoded neighbours", dm0, -1, 8, 8, true},
      {"above-left coded", dm0, 0, 8, 8, false},
      {"above coded", dm0, 1, 8, 8, false},
      {"left coded", dm0, 2, 8, 8, false},
      {"top row", dm0, -1, 8, 0, false},
      {"left column", dm0, -1, 0, 8, false},
      {"minimum-error stream", syntaxes[2], -1, 8, 8, false},
      {"basic ignores the optimisation flag", Syntax{"basic_or", SyntaxVariant::basic, 0, 1}, -1, 8, 8, true},
  };
  for (const auto& c : cases) {
    Image img(32, 32, c.syntax);
    // Positions of the three neighbours of block (8, 8), in the order of coded_neighbour.
    const int nx[] = {0, 8, 0}, ny[] = {0, 0, 8};
    if (c.coded_neighbour >= 0) {
      // The upper neighbour gets its Cb flag set and the other two their Cr flag, so the cases
      // together show that either component makes a neighbour count as coded.
      ChromaBlockInfo& n = img.chroma(nx[c.coded_neighbour], ny[c.coded_neighbour]);
      (c.coded_neighbour == 1 ? n.cbf_cb : n.cbf_cr) = 1;
    }
    EXPECT_EQ(is_special_chroma(img.state, c.x, c.y), c.expected) << c.name;
  }
}

TEST(HasCoefficients, AnyNonZeroLevel) {
  int32_t levels[64] = {};
  EXPECT_EQ(has_coefficients(levels, 64), 0);
  // The last position, with a negative value, checks that the scan reaches the end and accepts
  // either sign. The call with 63 then checks that it stops at the given count.
  levels[63] = -1;
  EXPECT_EQ(has_coefficients(levels, 64), 1);
  EXPECT_EQ(has_coefficients(levels, 63), 0);
}

}  // namespace
}  // namespace rux
