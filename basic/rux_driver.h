// The rux run driver: PGM/PPM in, basic stream out (two header writes: the
// payload length is known only after coding), and back, with deblocking.
// Runs the shared codec stages in their basic variant.
#pragma once

#include <cstdio>

namespace rux {

// Decompresses the basic stream `in` into `out`, exactly as "rux d" does
// between opening and closing its files. Throws Error.
void decompress_rux(std::FILE* in, std::FILE* out);

// Runs the command; throws UsageError or Error.
void run_rux(int argc, const char* const* argv);

}  // namespace rux
