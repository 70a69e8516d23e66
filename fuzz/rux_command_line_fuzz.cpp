// Any command line for rux (arguments separated by zero bytes): refused
// with the usage text, or options whose values the basic codec can take.
#include <cstdint>

#include "basic/rux_command_line.h"
#include "fuzz/fuzz_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rux_fuzz::Args args;
  rux_fuzz::split_args("rux", data, size, args);
  const int argc = int(args.argv.size()) - 1;
  try {
    const rux::RuxOptions o = rux::parse_rux_options(argc, args.argv.data());
    using rux_fuzz::require;
    require(argc >= 4 && (o.command == rux::Command::compress || argc == 4));
    require(o.input_path == args.argv[argc - 2] && o.output_path == args.argv[argc - 1]);
    require(o.quality_offset >= 0 && o.quality_offset <= 100);
    require(o.chroma_qindex >= 0 && o.chroma_qindex <= 80);
    require((o.edge_priority >= 0 && o.edge_priority <= 100) || o.edge_priority == 256);
    require(o.plc_strength > 0);
    require(o.full_chroma == 0 || o.full_chroma == 1);
  } catch (const rux::UsageError&) {
  }
  return 0;
}
