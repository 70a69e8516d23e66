/*
 * Turns the argument vector into one options record. The command is read first, because it decides
 * which of the two option parsers gets each name; those parsers draw option values from the same
 * cursor, and the file names are taken from it last. Options take effect as they are met, so one
 * may overwrite what an earlier one derived.
 */
#include "full/command_line.h"

#include <cstring>

#include "lib/encoder_settings.h"

namespace rux {

const char ruxr_usage_text[] =
    "\n"
    "RUXr version 2.2\n"
    "\n"
    "Usage: ruxr <command> [options] <inputfile> <outputfile>\n"
    "\n"
    "Commands:\n"
    "  c    Compress image\n"
    "  d    Decompress image\n"
    "\n"
    "Compress Options:\n"
    "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)\n"
    "  -ov           Optimize for visual quality (default off)\n"
    "  -or           Optimize for minimum MSE (default off)\n"
    "  -qc <0-80>    Override internal chroma quality parameter\n"
    "  -ac           Keep all chroma (default downsample chroma)\n"
    "  -plc <0-9999> Preserve low contrast details (default 500)\n"
    "  -peq <0-100>  Prioritize edge quality (default 57)\n"
    "  -s            Show progress for -ov/-or (default off)\n"
    "  -y   <W> <H>  Input Y format (default PGM/PPM input)\n"
    "  -yuv <W> <H>  Input YUV420 format (default PGM/PPM input)\n"
    " Note: -ov or -or requires minutes to hours of processing\n"
    "\n"
    "Decompress Options:\n"
    "  -ad           Alternate decoder (default off)\n"
    "  -s            Show progress for -ov/-or image (default off)\n"
    "  -yuv          Output Y/YUV420 format (default PGM/PPM output)\n"
    "\n"
    "Examples:\n"
    "  ruxr c image.ppm image.ruxr\n"
    "  ruxr c -q 70 -qc 50 -ac -or -s -yuv 640 480 image.yuv image.ruxr\n"
    "  ruxr d image.ruxr image.ppm\n"
    "  ruxr d -ad -s -yuv image.ruxr image.yuv\n";

namespace {

// The chroma index that the current plc strength and chroma format select.
int32_t table_chroma_qindex(const RuxrOptions& o) {
  // A nonzero strength outranks the chroma format, so plc_strength must be up to date before this
  // lookup.
  if (o.plc_strength != 0) return chroma_qindex_visual_table[o.quality_offset];
  return o.full_chroma == 1 ? chroma_qindex_mse_full_table[o.quality_offset]
                            : chroma_qindex_mse_table[o.quality_offset];
}

void parse_compress_option(RuxrOptions& o, OptionCursor& cursor, const char* name) {
  const auto is = [name](const char* option) { return std::strcmp(name, option) == 0; };
  if (is("-q")) {
    // Stored inverted, as a table index: -q 70 gives 30, and the default quality 40 corresponds to
    // the initial 60.
    o.quality_offset = 100 - take_value_in(cursor, 0, 100);
    if (!o.chroma_overridden) o.chroma_qindex = table_chroma_qindex(o);
  } else if (is("-qc")) {
    // Also inverted: -qc 50 gives 30. The flag keeps later -q, -ac, -ov and -or from replacing
    // this value.
    o.chroma_qindex = 80 - take_value_in(cursor, 0, 80);
    o.chroma_overridden = true;
  } else if (is("-ac")) {
    o.full_chroma = 1;
    // Needed when -ac follows -or, so that both orders end on the full-chroma table. Outside the
    // MSE search the index is left alone.
    if (o.mse_search && !o.chroma_overridden) o.chroma_qindex = chroma_qindex_mse_full_table[o.quality_offset];
  } else if (is("-plc")) {
    o.plc_strength = plc_strength_of(take_value(cursor));
    // The value is taken from the cursor even when -or discards it, or it would be parsed as the
    // next argument.
    if (o.mse_search) o.plc_strength = 0;
  } else if (is("-peq")) {
    o.edge_priority = edge_priority_of(take_value_in(cursor, 0, 100));
  } else if (is("-ov")) {
    o.search = true;
    o.mse_search = false;
    // Only zero is replaced, so a nonzero strength from an earlier -plc survives.
    if (o.plc_strength == 0) o.plc_strength = 32000;
    if (!o.chroma_overridden) o.chroma_qindex = chroma_qindex_visual_table[o.quality_offset];
  } else if (is("-or")) {
    o.search = true;
    o.mse_search = true;
    // Cleared before the lookup below, which would otherwise choose the visual table.
    o.plc_strength = 0;
    if (!o.chroma_overridden) o.chroma_qindex = table_chroma_qindex(o);
  } else if (is("-s")) {
    o.show_progress = true;
  } else if (is("-y") || is("-yuv")) {
    o.raw_input = true;
    o.raw_grayscale = is("-y") ? 1 : 0;
    // Width comes first on the command line, so these two calls must keep their order.
    o.raw_width = take_value(cursor);
    o.raw_height = take_value(cursor);
  } else {
    throw UsageError();
  }
}

void parse_decompress_option(RuxrOptions& o, const char* name) {
  if (std::strcmp(name, "-ad") == 0) {
    o.alternate_decoder = true;
  } else if (std::strcmp(name, "-s") == 0) {
    o.show_progress = true;
  } else if (std::strcmp(name, "-yuv") == 0) {
    // Unlike the compress option of the same name, this one takes no width and height.
    o.image_file_output = false;
  } else {
    throw UsageError();
  }
}

}  // namespace

RuxrOptions parse_ruxr_options(int argc, const char* const* argv) {
  RuxrOptions o;
  o.command = parse_command(argc, argv);
  OptionCursor cursor{argc, argv};
  while (const char* name = next_option(cursor)) {
    if (o.command == Command::compress) {
      parse_compress_option(o, cursor, name);
    } else {
      parse_decompress_option(o, name);
    }
  }
  take_file_names(cursor, o.input_path, o.output_path);
  return o;
}

}  // namespace rux
