// Coefficient block coding: a significance pass along the block's scan, then
// a level pass in reverse scan order (bypass sign, unary magnitude). The
// unary run is bounded at 65536 ones (magnitude 2 + 65536) so that damaged
// streams end.
#pragma once

#include <cstdint>

#include "core/entropy/arith_coder.h"
#include "core/entropy/info_bound.h"
#include "core/entropy/models.h"
#include "core/entropy/scan_tables.h"

namespace rux {

inline constexpr int32_t max_unary_ones = 65536;

// Levels are N signed values in raster order (row = vertical frequency).
// `selector` is the luma quantiser index (context map at 40 or less, one
// model per scan position above); `mode` is the 4x4 prediction mode 0..8.
//
// The writers take one of three coders, with the same decisions and model
// updates on each: an ArithEncoder writes the stream; a BitCounter, for trial
// codings that only measure their size, ends with the same bits_written; an
// InfoCounter, for lower bounds of a trial coding's size (info_bound.h), and
// a CappedCounter (a BitCounter with a limit, info_bound.h) may stop once
// their limit is reached. They are instantiated for those four.
// Writers: at least one level must be non-zero; the levels are not changed.
template <class Coder>
void write_coef16(Coder& enc, CoefModels16& m, const int32_t* levels);
// write_coef16 in two parts, for trial codings that change only levels at
// scan positions `first` and above. As long as a non-zero level lies at or
// after scan position s, the significance pass over positions 0 .. s - 1
// depends on those levels alone; and since every significance and last
// model of the 16x16 set belongs to one scan position, coding them touches
// no model that the rest of the block uses. save_sig_prefixes_16x16 codes
// that pass for positions 0 .. count - 1 (count <= 255) with every last flag
// 0, saving the registers before position s in at[s]. After restoring at[s]
// (and the models as they were before the prefixes), write_coef16_from(s)
// codes the rest, which then ends exactly as write_coef16 of the same
// levels would; some level at scan position s or above must be non-zero.
void save_sig_prefixes_16x16(ArithEncoder& enc, CoefModels16& m, const int32_t* levels, int32_t count,
                             CoderSnapshot* at);
template <class Coder>
void write_coef16_from(Coder& enc, CoefModels16& m, const int32_t* levels, int32_t first);
template <class Coder>
void write_coef8(Coder& enc, CoefModels8& m, const int32_t* levels, int selector);
// The same two parts for 8x8 luma and chroma blocks, whose models are shared
// between scan positions, so the models after a prefix must be kept with the
// registers: write_sig_prefix_* codes the significance decisions of scan
// positions from .. to - 1 (to <= 63) with every last flag 0, continuing
// from wherever coder and models stand; after the prefix 0 .. s - 1,
// write_*_from(s) codes the rest as in save_sig_prefixes_16x16.
template <class Coder>
void write_sig_prefix_8x8(Coder& enc, CoefModels8& m, const int32_t* levels, int selector, int32_t from,
                          int32_t to);
template <class Coder>
void write_coef8_from(Coder& enc, CoefModels8& m, const int32_t* levels, int selector, int32_t first);
template <class Coder>
void write_sig_prefix_chroma(Coder& enc, CoefModels8& m, const int32_t* levels, int32_t from, int32_t to);
template <class Coder>
void write_coef_chroma_from(Coder& enc, CoefModels8& m, const int32_t* levels, int32_t first);
template <class Coder>
void write_coef4(Coder& enc, CoefModels4& m, int mode, const int32_t* levels);
template <class Coder>
void write_coef4z(Coder& enc, CoefModels4& m, const int32_t* levels);
template <class Coder>
void write_coef_chroma(Coder& enc, CoefModels8& m, const int32_t* levels);

// Readers: the caller clears `levels`; only non-zero positions are written.
void read_coef16(ArithDecoder& dec, CoefModels16& m, int32_t* levels);
void read_coef8(ArithDecoder& dec, CoefModels8& m, int32_t* levels, int selector);
void read_coef4(ArithDecoder& dec, CoefModels4& m, int mode, int32_t* levels);
void read_coef4z(ArithDecoder& dec, CoefModels4& m, int32_t* levels);
void read_coef_chroma(ArithDecoder& dec, CoefModels8& m, int32_t* levels);

}  // namespace rux
