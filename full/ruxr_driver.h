// The ruxr run driver: one compression or one decompression, from the parsed
// command line to the closed output file. Owns the codec state and every
// buffer of the run.
#pragma once

#include <cstdio>

#include "core/state/codec_state.h"
#include "core/syntax/image_buffers.h"
#include "full/command_line.h"

namespace rux {

// Sets luma_width / luma_height (rounded up to 16) and the chroma plane
// size from width, height and full_chroma.
void set_padded_dimensions(CodecState& state, int32_t width, int32_t height);

// Decodes the payload that follows the header just read from `in` into
// freshly allocated buffers: models reset for the state's syntax variant,
// decoder started, luma and (for colour streams) chroma decoded; then
// luma_qindex holds the quality offset, as the post-filters expect.
void decode_payload(CodecState& state, ImageBuffers& buffers, std::FILE* in);

// Decompresses the full stream `in` into `out` with the decompress options
// of `options` (its command and file names are not looked at), exactly as
// "ruxr d" does between opening and closing its files. Throws Error.
void decompress_ruxr(const RuxrOptions& options, std::FILE* in, std::FILE* out);

// Runs the command; throws UsageError or Error.
void run_ruxr(int argc, const char* const* argv);

}  // namespace rux
