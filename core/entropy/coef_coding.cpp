#include "core/entropy/coef_coding.h"

#include <array>
#include <type_traits>

namespace rux {

namespace {

// Context = scan position, for the coders without a context map.
constexpr std::array<uint8_t, 256> identity_ctx = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
  return t;
}();

// What distinguishes the five coders besides their model set.
struct CoefLayout {
  int32_t size;             // N levels
  const uint8_t* scan;      // raster index by scan position
  const uint8_t* sig_ctx;   // significance context by scan position
  const uint8_t* last_ctx;  // last context by scan position
};

// Counters of the level pass: `ones` counts the magnitudes of 1 coded so far
// (up to 3), `big` the magnitudes above 1 (up to 4).
struct LevelCounters {
  int32_t ones = 0;
  int32_t big = 0;
};

template <class Models>
BinModel& gt1_model(Models& m, const LevelCounters& c) {
  return c.big > 0 ? m.gt1[4] : m.gt1[c.ones];
}

// The counters after one level: `ones` moves only while no magnitude above 1
// has been coded (after that gt1[4] is used whatever it holds).
void after_gt1(LevelCounters& c, bool above_one) {
  if (c.big == 0 && c.ones < 3) c.ones += 1;
  if (above_one && c.big < 4) c.big += 1;
}

// Significance pass, then sign and magnitude of each non-zero level in
// reverse scan order. The magnitude is unary: m - 2 ones and a 0 on
// level[big] after the gt1 decision, the run cut at max_unary_ones ones
// (and then no 0).
//
// With `first` > 0 the significance pass starts at scan position `first`, as
// if positions 0 .. first - 1 had been coded already with a non-zero level
// still to come (see write_coef16_from).
// Only an information counter and a capped counter stop before the end,
// once their limit is reached (what it has summed by then is what it needs).
template <class Coder>
inline bool stop_early(const Coder&) {
  return false;
}
inline bool stop_early(const InfoCounter& c) { return info_limit_reached(c); }
inline bool stop_early(const CappedCounter& c) { return capped_limit_reached(c); }

template <class Coder, class Models>
void write_levels_on(Coder& enc, Models& m, const CoefLayout& layout, const int32_t* levels, int32_t first) {
  // The scan positions of the non-zero levels, gathered without branches
  // (whether a level is zero is as good as random): every position is
  // stored, and the count moves past the non-zero ones.
  uint8_t coded[256];
  int32_t count = 0;
  for (int32_t i = 0; i < first; ++i) {
    coded[count] = uint8_t(i);
    count += levels[layout.scan[i]] != 0 ? 1 : 0;
  }
  const int32_t before_first = count;
  for (int32_t i = first; i < layout.size; ++i) {
    coded[count] = uint8_t(i);
    count += levels[layout.scan[i]] != 0 ? 1 : 0;
  }

  int32_t remaining = count - before_first;
  for (int32_t i = first; i < layout.size - 1; ++i) {
    BinModel& sig = m.sig[layout.sig_ctx[i]];
    if (levels[layout.scan[i]] == 0) {
      encode_bit(enc, 0, sig);
      continue;
    }
    encode_bit(enc, 1, sig);
    remaining -= 1;
    encode_bit(enc, remaining == 0 ? 1 : 0, m.last[layout.last_ctx[i]]);
    if (remaining == 0) break;
    if (stop_early(enc)) return;
  }

  LevelCounters c;
  for (int32_t k = count - 1; k >= 0; --k) {
    const int32_t v = levels[layout.scan[coded[k]]];
    encode_bypass(enc, v < 0 ? 1 : 0);
    // Magnitude in unsigned arithmetic: |INT_MIN| is 2^31.
    const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    const bool above_one = magnitude > 1;
    encode_bit(enc, above_one ? 1 : 0, gt1_model(m, c));
    if (above_one) {
      BinModel& level = m.level[c.big];
      const uint32_t run = magnitude - 2;
      const uint32_t ones = run < uint32_t(max_unary_ones) ? run : uint32_t(max_unary_ones);
      for (uint32_t j = 0; j < ones; ++j) encode_bit(enc, 1, level);
      if (run < uint32_t(max_unary_ones)) encode_bit(enc, 0, level);
    }
    after_gt1(c, above_one);
    if (stop_early(enc)) return;
  }
}

// The counters are plain registers, coded on a local copy (which the
// compiler keeps in registers: the model updates cannot be taken for
// stores to it) and copied back; the encoder, which owns its buffer, is
// coded in place.
template <class Coder, class Models>
void write_levels(Coder& enc, Models& m, const CoefLayout& layout, const int32_t* levels, int32_t first = 0) {
  if constexpr (std::is_trivially_copyable_v<Coder>) {
    Coder local = enc;
    write_levels_on(local, m, layout, levels, first);
    enc = local;
  } else {
    write_levels_on(enc, m, layout, levels, first);
  }
}

// The significance decisions of scan positions from .. to - 1 as write_levels
// codes them while a non-zero level is still to come.
template <class Coder, class Models>
void write_sig_prefix(Coder& enc, Models& m, const CoefLayout& layout, const int32_t* levels, int32_t from,
                      int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    const bool nonzero = levels[layout.scan[i]] != 0;
    encode_bit(enc, nonzero ? 1 : 0, m.sig[layout.sig_ctx[i]]);
    if (nonzero) encode_bit(enc, 0, m.last[layout.last_ctx[i]]);
  }
}

// Works on a copy of the decoder, which the stores to `coded` (bytes) and
// `levels` cannot be taken for stores to, so the compiler may keep it in
// registers. The block size and the context maps are template arguments (a
// null map is the scan position itself), so that the loops hold no table
// pointers. GCC 12 still calls decode_bit out of line for the 8x8 blocks'
// last and gt1 decisions and keeps part of the copy on the stack there;
// forcing every call inline measured no faster (the registers spill then).
template <int32_t size, const uint8_t* sig_map, const uint8_t* last_map, class Models>
void read_levels(ArithDecoder& decoder, Models& m, const uint8_t* scan, int32_t* levels) {
  ArithDecoder dec = decoder;
  uint8_t coded[256];
  int32_t count = 0;
  bool ended = false;
  for (int32_t i = 0; i < size - 1; ++i) {
    if (decode_bit(dec, m.sig[sig_map != nullptr ? sig_map[i] : i]) == 0) continue;
    coded[count++] = uint8_t(i);
    if (decode_bit(dec, m.last[last_map != nullptr ? last_map[i] : i]) == 1) {
      ended = true;
      break;
    }
  }
  if (!ended) coded[count++] = uint8_t(size - 1);

  LevelCounters c;
  for (int32_t k = count - 1; k >= 0; --k) {
    const int sign = decode_bypass(dec);
    int32_t magnitude = 1;
    const bool above_one = decode_bit(dec, gt1_model(m, c)) == 1;
    if (above_one) {
      BinModel& level = m.level[c.big];
      int32_t run = 0;
      if (decoder_reads_ones_forever(dec)) {
        // The whole run is 1s (a damaged stream whose input has run out on
        // zeros): only the model needs its updates, and the coder's
        // registers may stay as they are, since every later decision is a 1
        // from them as well.
        update_model_with_ones(level, uint32_t(max_unary_ones));
        run = max_unary_ones;
      }
      // The run's model on a local copy, in registers: its counts are then
      // not stored and loaded again at every decision of the run.
      BinModel model = level;
      while (run < max_unary_ones && decode_bit(dec, model) == 1) run += 1;
      level = model;
      magnitude = 2 + run;
    }
    after_gt1(c, above_one);
    levels[scan[coded[k]]] = sign ? -magnitude : magnitude;
  }
  decoder = dec;
}

constexpr CoefLayout layout16{256, zigzag_16x16, identity_ctx.data(), identity_ctx.data()};
constexpr CoefLayout layout4z{16, zigzag_4x4, identity_ctx.data(), identity_ctx.data()};
constexpr CoefLayout layout_chroma{64, zigzag_8x8, identity_ctx.data(), last_ctx_8x8};

// The 8x8 luma coder uses the context map at fine quantisers (selector up
// to 40) and one model per scan position above; the writers and the reader
// both ask here.
constexpr bool uses_sig_ctx_map_8x8(int selector) { return selector <= 40; }

CoefLayout layout8(int selector) {
  return {64, zigzag_8x8, uses_sig_ctx_map_8x8(selector) ? sig_ctx_8x8 : identity_ctx.data(), last_ctx_8x8};
}

CoefLayout layout4(int mode) { return {16, mode_scan_4x4[mode], identity_ctx.data(), identity_ctx.data()}; }

}  // namespace

template <class Coder>
void write_coef16(Coder& enc, CoefModels16& m, const int32_t* levels) {
  write_levels(enc, m, layout16, levels);
}
template <class Coder>
void write_coef16_from(Coder& enc, CoefModels16& m, const int32_t* levels, int32_t first) {
  write_levels(enc, m, layout16, levels, first);
}
template <class Coder>
void write_coef8(Coder& enc, CoefModels8& m, const int32_t* levels, int selector) {
  write_levels(enc, m, layout8(selector), levels);
}
template <class Coder>
void write_sig_prefix_8x8(Coder& enc, CoefModels8& m, const int32_t* levels, int selector, int32_t from,
                          int32_t to) {
  write_sig_prefix(enc, m, layout8(selector), levels, from, to);
}
template <class Coder>
void write_coef8_from(Coder& enc, CoefModels8& m, const int32_t* levels, int selector, int32_t first) {
  write_levels(enc, m, layout8(selector), levels, first);
}
template <class Coder>
void write_coef4(Coder& enc, CoefModels4& m, int mode, const int32_t* levels) {
  write_levels(enc, m, layout4(mode), levels);
}
template <class Coder>
void write_coef4z(Coder& enc, CoefModels4& m, const int32_t* levels) {
  write_levels(enc, m, layout4z, levels);
}
template <class Coder>
void write_coef_chroma(Coder& enc, CoefModels8& m, const int32_t* levels) {
  write_levels(enc, m, layout_chroma, levels);
}
template <class Coder>
void write_sig_prefix_chroma(Coder& enc, CoefModels8& m, const int32_t* levels, int32_t from, int32_t to) {
  write_sig_prefix(enc, m, layout_chroma, levels, from, to);
}
template <class Coder>
void write_coef_chroma_from(Coder& enc, CoefModels8& m, const int32_t* levels, int32_t first) {
  write_levels(enc, m, layout_chroma, levels, first);
}

void save_sig_prefixes_16x16(ArithEncoder& enc, CoefModels16& m, const int32_t* levels, int32_t count,
                             CoderSnapshot* at) {
  for (int32_t i = 0; i < count; ++i) {
    save_coder(enc, at[i]);
    const bool nonzero = levels[zigzag_16x16[i]] != 0;
    encode_bit(enc, nonzero ? 1 : 0, m.sig[i]);
    if (nonzero) encode_bit(enc, 0, m.last[i]);
  }
}

// The writers for the three coders.
#define RUX_COEF_WRITERS(Coder)                                                                                    \
  template void write_coef16(Coder&, CoefModels16&, const int32_t*);                                               \
  template void write_coef16_from(Coder&, CoefModels16&, const int32_t*, int32_t);                                 \
  template void write_coef8(Coder&, CoefModels8&, const int32_t*, int);                                            \
  template void write_sig_prefix_8x8(Coder&, CoefModels8&, const int32_t*, int, int32_t, int32_t);                 \
  template void write_coef8_from(Coder&, CoefModels8&, const int32_t*, int, int32_t);                              \
  template void write_coef4(Coder&, CoefModels4&, int, const int32_t*);                                            \
  template void write_coef4z(Coder&, CoefModels4&, const int32_t*);                                                \
  template void write_coef_chroma(Coder&, CoefModels8&, const int32_t*);                                           \
  template void write_sig_prefix_chroma(Coder&, CoefModels8&, const int32_t*, int32_t, int32_t);                   \
  template void write_coef_chroma_from(Coder&, CoefModels8&, const int32_t*, int32_t);
RUX_COEF_WRITERS(ArithEncoder)
RUX_COEF_WRITERS(BitCounter)
RUX_COEF_WRITERS(CappedCounter)
RUX_COEF_WRITERS(InfoCounter)
#undef RUX_COEF_WRITERS

void read_coef16(ArithDecoder& dec, CoefModels16& m, int32_t* levels) {
  read_levels<256, nullptr, nullptr>(dec, m, zigzag_16x16, levels);
}
void read_coef8(ArithDecoder& dec, CoefModels8& m, int32_t* levels, int selector) {
  if (uses_sig_ctx_map_8x8(selector)) {
    read_levels<64, sig_ctx_8x8, last_ctx_8x8>(dec, m, zigzag_8x8, levels);
  } else {
    read_levels<64, nullptr, last_ctx_8x8>(dec, m, zigzag_8x8, levels);
  }
}
void read_coef4(ArithDecoder& dec, CoefModels4& m, int mode, int32_t* levels) {
  read_levels<16, nullptr, nullptr>(dec, m, mode_scan_4x4[mode], levels);
}
void read_coef4z(ArithDecoder& dec, CoefModels4& m, int32_t* levels) {
  read_levels<16, nullptr, nullptr>(dec, m, zigzag_4x4, levels);
}
void read_coef_chroma(ArithDecoder& dec, CoefModels8& m, int32_t* levels) {
  read_levels<64, nullptr, last_ctx_8x8>(dec, m, zigzag_8x8, levels);
}

}  // namespace rux
