// The rux run driver: PGM/PPM in, basic stream out, and back, over the
// library in its basic format.
#pragma once

namespace rux {

// Runs the command; throws UsageError or ProgramError.
void run_rux(int argc, const char* const* argv);

}  // namespace rux
