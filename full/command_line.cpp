#include "full/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/state/error.h"

namespace rux {

const int8_t chroma_qindex_visual_table[101] = {
    25, 25, 26, 26, 27, 27, 28, 28, 29, 29,  //
    30, 30, 31, 31, 32, 32, 33, 33, 34, 34,  //
    35, 35, 36, 36, 37, 37, 38, 38, 39, 39,  //
    40, 40, 41, 41, 42, 42, 43, 43, 44, 44,  //
    45, 45, 46, 46, 47, 47, 48, 48, 49, 49,  //
    50, 51, 51, 52, 52, 53, 54, 54, 55, 55,  //
    56, 57, 57, 58, 58, 59, 60, 60, 61, 61,  //
    62, 63, 63, 64, 64, 65, 66, 66, 67, 67,  //
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77,  //
    78, 79, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

const int8_t chroma_qindex_mse_table[101] = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  //
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  //
    30, 31, 32, 33, 34, 35, 36, 36, 37, 38,  //
    38, 39, 40, 40, 41, 42, 42, 43, 44, 44,  //
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54,  //
    55, 55, 56, 57, 58, 58, 59, 60, 61, 61,  //
    62, 63, 64, 64, 65, 66, 67, 67, 68, 69,  //
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,  //
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,  //
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

const int8_t chroma_qindex_mse_full_table[101] = {
    0,  0,  0,  0,  0,  0,  1,  2,  3,  4,   //
    5,  7,  9,  11, 13, 15, 16, 17, 18, 19,  //
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  //
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39,  //
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49,  //
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59,  //
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69,  //
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,  //
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,  //
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,  //
    80};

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

int32_t option_value(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

Command parse_command(int argc, const char* const* argv) {
  if (argc < 4) throw UsageError();
  switch (argv[1][0]) {
    case 'c':
      return Command::compress;
    case 'd':
      return Command::decompress;
    default:
      throw UsageError();
  }
}

const char* next_option(OptionCursor& cursor) {
  if (cursor.next >= cursor.argc || cursor.argv[cursor.next][0] != '-') return nullptr;
  return cursor.argv[cursor.next++];
}

int32_t take_value(OptionCursor& cursor) {
  if (cursor.next >= cursor.argc) throw UsageError();
  return option_value(cursor.argv[cursor.next++]);
}

int32_t take_value_in(OptionCursor& cursor, int32_t lo, int32_t hi) {
  const int32_t value = take_value(cursor);
  if (value < lo || value > hi) throw UsageError();
  return value;
}

void take_file_names(const OptionCursor& cursor, const char*& input_path, const char*& output_path) {
  if (cursor.argc - cursor.next != 2) throw UsageError();
  input_path = cursor.argv[cursor.next];
  output_path = cursor.argv[cursor.next + 1];
}

int32_t plc_strength_of(int32_t n) {
  // 32-bit product, wrapping as the codec's integers do.
  const int32_t strength = int32_t(uint32_t(n) * 64u);
  return strength <= 0 ? 1 : strength;
}

int32_t edge_priority_of(int32_t n) { return n == 0 ? 256 : 100 - n; }

int report_failure(const char* usage_text) {
  try {
    throw;
  } catch (const UsageError&) {
    std::fputs(usage_text, stdout);
  } catch (const Error& e) {
    std::printf("Error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::printf("Error: %s\n", msg_alloc_failed);
  }
  std::fflush(stdout);
  return 1;
}

namespace {

// The chroma index that the current plc strength and chroma format select.
int32_t table_chroma_qindex(const RuxrOptions& o) {
  if (o.plc_strength != 0) return chroma_qindex_visual_table[o.quality_offset];
  return o.full_chroma == 1 ? chroma_qindex_mse_full_table[o.quality_offset]
                            : chroma_qindex_mse_table[o.quality_offset];
}

void parse_compress_option(RuxrOptions& o, OptionCursor& cursor, const char* name) {
  const auto is = [name](const char* option) { return std::strcmp(name, option) == 0; };
  if (is("-q")) {
    o.quality_offset = 100 - take_value_in(cursor, 0, 100);
    if (!o.chroma_overridden) o.chroma_qindex = table_chroma_qindex(o);
  } else if (is("-qc")) {
    o.chroma_qindex = 80 - take_value_in(cursor, 0, 80);
    o.chroma_overridden = true;
  } else if (is("-ac")) {
    o.full_chroma = 1;
    if (o.mse_search && !o.chroma_overridden) o.chroma_qindex = chroma_qindex_mse_full_table[o.quality_offset];
  } else if (is("-plc")) {
    o.plc_strength = plc_strength_of(take_value(cursor));
    if (o.mse_search) o.plc_strength = 0;
  } else if (is("-peq")) {
    o.edge_priority = edge_priority_of(take_value_in(cursor, 0, 100));
  } else if (is("-ov")) {
    o.search = true;
    o.mse_search = false;
    if (o.plc_strength == 0) o.plc_strength = 32000;
    if (!o.chroma_overridden) o.chroma_qindex = chroma_qindex_visual_table[o.quality_offset];
  } else if (is("-or")) {
    o.search = true;
    o.mse_search = true;
    o.plc_strength = 0;
    if (!o.chroma_overridden) o.chroma_qindex = table_chroma_qindex(o);
  } else if (is("-s")) {
    o.show_progress = true;
  } else if (is("-y") || is("-yuv")) {
    o.raw_input = true;
    o.raw_grayscale = is("-y") ? 1 : 0;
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
