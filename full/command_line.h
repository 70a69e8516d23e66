// The ruxr command line: the shared rules of app/option_helpers.h with the
// ruxr option set, its defaults and order effects (the chroma index from its
// table, -or turning low-contrast preservation off, a later -ov restoring
// it), and its usage text.
#pragma once

#include <cstdint>

#include "app/option_helpers.h"

namespace rux {

extern const char ruxr_usage_text[];

struct RuxrOptions {
  Command command = Command::compress;
  int32_t quality_offset = 60;
  int32_t chroma_qindex = 56;
  bool chroma_overridden = false;
  int32_t plc_strength = 32000;
  int32_t edge_priority = 43;
  int32_t full_chroma = 0;
  bool search = false;
  bool mse_search = false;
  bool show_progress = false;
  bool raw_input = false;
  int32_t raw_width = 0;
  int32_t raw_height = 0;
  int32_t raw_grayscale = 0;
  bool alternate_decoder = false;
  bool image_file_output = true;
  const char* input_path = nullptr;
  const char* output_path = nullptr;
};

// argv[0] is the program name. Throws UsageError.
RuxrOptions parse_ruxr_options(int argc, const char* const* argv);

}  // namespace rux
