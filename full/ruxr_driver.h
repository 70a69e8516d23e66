// The ruxr run driver: one compression or one decompression, from the parsed
// command line to the closed output file, over the library.
#pragma once

#include <cstdint>
#include <vector>

#include "full/command_line.h"

namespace rux {

// Runs the command; throws UsageError or ProgramError.
void run_ruxr(int argc, const char* const* argv);

}  // namespace rux
