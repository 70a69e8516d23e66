// The rux run driver: PGM/PPM in, basic stream out (two header writes: the
// payload length is known only after coding), and back, with deblocking.
// Runs the shared codec stages in their basic variant.
#pragma once

namespace rux {

// Runs the command; throws UsageError or Error.
void run_rux(int argc, const char* const* argv);

}  // namespace rux
