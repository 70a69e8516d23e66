/*
 * Turns the argument list into a RuxOptions: the command first, then options until the cursor
 * yields none, then the two file names. Options apply in the order given, on top of the struct's
 * defaults. Quality also sets the chroma index and the chroma format, unless an explicit option
 * has already fixed them.
 */
#include "basic/rux_command_line.h"

#include <cstring>

#include "lib/encoder_settings.h"

namespace rux {


const char rux_usage_text[] =
    "\n"
    "RUX version 2.2\n"
    "\n"
    "Usage: rux <command> [options] <inputfile> <outputfile>\n"
    "\n"
    "Commands:\n"
    "  c    Compress image\n"
    "  d    Decompress image\n"
    "\n"
    "Compress Options:\n"
    "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)\n"
    "  -qc <0-80>    Override internal chroma quality parameter\n"
    "  -ac+          Force all chroma on\n"
    "  -ac-          Force all chroma off\n"
    "  -plc <0-9999> Preserve low contrast details (default 500)\n"
    "  -peq <0-100>  Prioritize edge quality (default 57)\n"
    "\n"
    "Examples:\n"
    "  rux c image.pgm image.rux\n"
    "  rux c -q 70 -qc 50 -ac- -plc 600 -peq 50 image.ppm image.rux\n"
    "  rux d image.rux image.ppm\n";

namespace {

void parse_compress_option(RuxOptions& o, OptionCursor& cursor, const char* name) {
  const auto is = [name](const char* option) { return std::strcmp(name, option) == 0; };
  if (is("-q")) {
    // The internal scale runs the other way: -q 70 stores 30, and as 30 is at most 50, full_chroma
    // becomes 1.
    o.quality_offset = 100 - take_value_in(cursor, 0, 100);
    if (!o.chroma_overridden) o.chroma_qindex = chroma_qindex_basic_table[o.quality_offset];
    if (!o.chroma_format_forced) o.full_chroma = o.quality_offset <= 50 ? 1 : 0;
  } else if (is("-qc")) {
    o.chroma_qindex = 80 - take_value_in(cursor, 0, 80);
    // Makes the order of -q and -qc irrelevant: a later -q leaves the index alone, and an earlier
    // one has just been overwritten.
    o.chroma_overridden = true;
  } else if (is("-ac+") || is("-ac-")) {
    o.full_chroma = is("-ac+") ? 1 : 0;
    o.chroma_format_forced = true;
  } else if (is("-plc")) {
    o.plc_strength = plc_strength_of(take_value(cursor));
  } else if (is("-peq")) {
    o.edge_priority = edge_priority_of(take_value_in(cursor, 0, 100));
  } else {
    throw UsageError();
  }
}

}  // namespace

RuxOptions parse_rux_options(int argc, const char* const* argv) {
  RuxOptions o;
  o.command = parse_command(argc, argv);
  OptionCursor cursor{argc, argv};
  while (const char* name = next_option(cursor)) {
    if (o.command == Command::decompress) throw UsageError();
    parse_compress_option(o, cursor, name);
  }
  take_file_names(cursor, o.input_path, o.output_path);
  return o;
}

}  // namespace rux
