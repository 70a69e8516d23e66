// Any command line for ruxr (arguments separated by zero bytes). A line is
// either refused with the usage text or yields options whose values are all
// ones the codec can take.
#include <cstdint>

#include "full/command_line.h"
#include "fuzz/fuzz_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rux_fuzz::Args args;
  rux_fuzz::split_args("ruxr", data, size, args);
  const int argc = int(args.argv.size()) - 1;
  try {
    const rux::RuxrOptions o = rux::parse_ruxr_options(argc, args.argv.data());
    using rux_fuzz::require;
    require(o.input_path == args.argv[argc - 2] && o.output_path == args.argv[argc - 1]);
    require(o.quality_offset >= 0 && o.quality_offset <= 100);
    require(o.chroma_qindex >= 0 && o.chroma_qindex <= 80);
    require((o.edge_priority >= 0 && o.edge_priority <= 100) || o.edge_priority == 256);
    require(o.plc_strength > 0 || (o.plc_strength == 0 && o.mse_search));
    require(!o.mse_search || o.search);
    require(o.full_chroma == 0 || o.full_chroma == 1);
    if (o.command == rux::Command::decompress) {
      const rux::RuxrOptions defaults;
      require(o.quality_offset == defaults.quality_offset && !o.search && !o.raw_input && o.full_chroma == 0);
    } else {
      require(!o.alternate_decoder && o.image_file_output);
    }
  } catch (const rux::UsageError&) {
  }
  return 0;
}
