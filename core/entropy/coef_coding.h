// Coefficient block coding: a significance pass along the block's scan, then
// a level pass in reverse scan order (bypass sign, unary magnitude). The
// unary run is bounded at 65536 ones (magnitude 2 + 65536) so that damaged
// streams end.
#pragma once

#include <cstdint>

#include "core/entropy/arith_coder.h"
#include "core/entropy/models.h"

namespace rux {

inline constexpr int32_t max_unary_ones = 65536;

// Scans: raster index of the level coded at each scan position.
extern const uint8_t zigzag_4x4[16];
extern const uint8_t zigzag_8x8[64];
extern const uint8_t zigzag_16x16[256];
extern const uint8_t mode_scan_4x4[9][16];
extern const uint8_t sig_ctx_8x8[64];
extern const uint8_t last_ctx_8x8[64];

// Levels are N signed values in raster order (row = vertical frequency).
// `selector` is the luma quantiser index (context map at 40 or less, one
// model per scan position above); `mode` is the 4x4 prediction mode 0..8.
// Writers: at least one level must be non-zero; the levels are not changed.
void write_coef16(ArithEncoder& enc, CoefModels16& m, const int32_t* levels);
void write_coef8(ArithEncoder& enc, CoefModels8& m, const int32_t* levels, int selector);
void write_coef4(ArithEncoder& enc, CoefModels4& m, int mode, const int32_t* levels);
void write_coef4z(ArithEncoder& enc, CoefModels4& m, const int32_t* levels);
void write_coef_chroma(ArithEncoder& enc, CoefModels8& m, const int32_t* levels);

// Readers: the caller clears `levels`; only non-zero positions are written.
void read_coef16(ArithDecoder& dec, CoefModels16& m, int32_t* levels);
void read_coef8(ArithDecoder& dec, CoefModels8& m, int32_t* levels, int selector);
void read_coef4(ArithDecoder& dec, CoefModels4& m, int mode, int32_t* levels);
void read_coef4z(ArithDecoder& dec, CoefModels4& m, int32_t* levels);
void read_coef_chroma(ArithDecoder& dec, CoefModels8& m, int32_t* levels);

}  // namespace rux
