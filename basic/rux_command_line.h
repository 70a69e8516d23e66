// The rux command line: the shared rules of the ruxr parser with the basic
// option set (-q, -qc, -ac+, -ac-, -plc, -peq; no option at all when
// decompressing), its chroma-index table and its usage text.
#pragma once

#include <cstdint>

#include "app/option_helpers.h"

namespace rux {

extern const char rux_usage_text[];

struct RuxOptions {
  Command command = Command::compress;
  int32_t quality_offset = 60;
  int32_t chroma_qindex = 56;
  bool chroma_overridden = false;
  int32_t full_chroma = 0;
  bool chroma_format_forced = false;
  int32_t plc_strength = 32000;
  int32_t edge_priority = 43;
  const char* input_path = nullptr;
  const char* output_path = nullptr;
};

// argv[0] is the program name. Throws UsageError.
RuxOptions parse_rux_options(int argc, const char* const* argv);

}  // namespace rux
