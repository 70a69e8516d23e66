// The ruxr run driver: one compression or one decompression, from the parsed
// command line to the closed output file. Owns the codec state and every
// buffer of the run.
#pragma once

#include <cstdio>

#include "core/state/codec_state.h"
#include "full/command_line.h"

namespace rux {

// Sets luma_width / luma_height (rounded up to 16) and the chroma plane
// size from width, height and full_chroma.
void set_padded_dimensions(CodecState& state, int32_t width, int32_t height);

// Decompresses the full stream `in` into `out` with the decompress options
// of `options` (its command and file names are not looked at), exactly as
// "ruxr d" does between opening and closing its files. Throws Error.
void decompress_ruxr(const RuxrOptions& options, std::FILE* in, std::FILE* out);

// Runs the command; throws UsageError or Error.
void run_ruxr(int argc, const char* const* argv);

}  // namespace rux
