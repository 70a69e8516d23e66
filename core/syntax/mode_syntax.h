// Every syntax element other than coefficient levels, as writer/reader
// pairs that derive the same contexts from the same neighbour records and
// code the same decisions on the same models. Both directions also store the
// record fields named in each comment, so a writer leaves the records exactly
// as the matching reader does. The variant (full/basic) and detail_mode of
// the state select the alphabets.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"
#include "core/syntax/macroblock_info.h"

namespace rux {

int has_coefficients(const int32_t* levels, int n);
// Most probable luma mode of the block whose top-left sample is (x, y).
int most_probable_mode(const CodecState& state, int x, int y);
// Most probable chroma mode of the chroma position at (x, y).
int most_probable_chroma_mode(const CodecState& state, int x, int y);

// Split flag; stores `split`. The reader returns 1 without coding when
// detail_mode is 4 (and in the basic variant); the writer then writes nothing.
void write_split_flag(CodecState& state, CodingPass& pass, int x, int y, int split);
int read_split_flag(CodecState& state, CodingPass& pass, int x, int y);

// 16x16 mode; stores `mode16` and `mpm16_flag`.
void write_mode16(CodecState& state, CodingPass& pass, int x, int y, int mode);
int read_mode16(CodecState& state, CodingPass& pass, int x, int y);

// 16x16 coded flag; stores `cbf16`. The writer returns the flag.
int write_cbf16(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels);
int read_cbf16(CodecState& state, CodingPass& pass, int x, int y);

// True when the quadrant at (x, y) is inferred to be type 6.
bool is_special8(const CodecState& state, int x, int y);

// Type-6 parameter 0..2; stores `special_param`.
void write_special_param(CodecState& state, CodingPass& pass, int x, int y, int param);
int read_special_param(CodecState& state, CodingPass& pass, int x, int y);

// Block type of a quadrant that is not type 6, as the type itself (2, 3, 4
// or 5; the stream codes it as a type code). Stores `block_type`.
void write_block_type(CodecState& state, CodingPass& pass, int x, int y, int type);
int read_block_type(CodecState& state, CodingPass& pass, int x, int y);

// 8x8 mode of a type-3 or type-5 quadrant; stores `mode8` and the
// `mpm8_mask` bit (set or cleared). The writer returns the mpm flag.
int write_mode8(CodecState& state, CodingPass& pass, int x, int y, int quadrant, int mode);
int read_mode8(CodecState& state, CodingPass& pass, int x, int y, int quadrant);

// Special flag of a type-5 quadrant at (x, y); stores `mode8` 9 when set.
void write_special8_flag(CodecState& state, CodingPass& pass, int x, int y, int flag);
int read_special8_flag(CodecState& state, CodingPass& pass, int x, int y);

// Special flag of a 4x4 block; stores the `special4_mask` bit and, when
// set, `mode4` 9.
void write_special4_flag(CodecState& state, CodingPass& pass, int x, int y, int flag);
int read_special4_flag(CodecState& state, CodingPass& pass, int x, int y);

// 4x4 mode; stores `mode4` and the `mpm4_mask` bit. The writer returns the
// mpm flag.
int write_mode4(CodecState& state, CodingPass& pass, int x, int y, int block4_index, int mode);
int read_mode4(CodecState& state, CodingPass& pass, int x, int y, int block4_index);

// 4x4 and 8x8 coded flags; store the `cbf4_mask` / `cbf8_mask` bit (set or
// cleared). Writers return the flag.
int write_cbf4(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels);
int read_cbf4(CodecState& state, CodingPass& pass, int x, int y);
int write_cbf8(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels);
int read_cbf8(CodecState& state, CodingPass& pass, int x, int y);

// True when the chroma position at (x, y) is inferred to be type 6.
bool is_special_chroma(const CodecState& state, int x, int y);

// Both parameters of a type-6 chroma position (index = chroma block index);
// store `param_cr`, `param_cb` and `chroma_mpm_flag` 0.
void write_chroma_params(CodecState& state, CodingPass& pass, int x, int y, int index, int param_cr, int param_cb);
void read_chroma_params(CodecState& state, CodingPass& pass, int x, int y, int index);

// Chroma mode of a type-3 position; stores `chroma_mode` and
// `chroma_mpm_flag`. The writer returns the mpm flag.
int write_chroma_mode(CodecState& state, CodingPass& pass, int x, int y, int mode);
int read_chroma_mode(CodecState& state, CodingPass& pass, int x, int y);

// Chroma coded flags; store nothing (the caller stores `cbf_cr`, `cbf_cb`).
int write_cbf_cr(CodecState& state, CodingPass& pass, int x, int y, const int32_t* levels);
int read_cbf_cr(CodecState& state, CodingPass& pass, int x, int y);
int write_cbf_cb(CodingPass& pass, int cbf_cr, const int32_t* levels);
int read_cbf_cb(CodingPass& pass, int cbf_cr);

}  // namespace rux
