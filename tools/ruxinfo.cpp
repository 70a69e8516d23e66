// ruxinfo: the header fields of streams, one block per file, or JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tool_common.h"
#include "rux/rux.h"

namespace rux {
namespace {

// Reads each named file, asks the library for its header fields and prints them as text blocks or
// as one JSON array. Files are handled in turn: a text block is printed at once, while JSON
// objects are gathered and printed after the loop. A file that cannot be read or parsed gives a
// line on standard error and an exit status of 1, and the loop goes on. Both printers work from
// the same rux_info and share the helpers for names and bits per pixel.
const char usage_text[] =
    "Usage: ruxinfo [options] FILE...\n"
    "\n"
    "Prints the header fields of full (.ruxr) and basic (.rux) streams: format,\n"
    "size, grey or colour, chroma layout, quality, chroma quantiser index, syntax,\n"
    "search flags, orientation, header and payload bytes, bits per pixel.\n"
    "FILE may be '-' for standard input.\n"
    "\n"
    "Options:\n"
    "      --json     print a JSON array with one object per file\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every file is a stream, 1 otherwise.\n";

const char* search_name(rux_search s) {
  switch (s) {
    case RUX_SEARCH_VISUAL:
      return "visual";
    case RUX_SEARCH_MSE:
      return "mse";
    // A value without a name of its own is also shown as "off".
    default:
      return "off";
  }
}

const char* orientation_name(int o) {
  // The index works as two bits: 1 flips vertically, 2 mirrors, and 3 does both. The range test
  // below keeps other values from indexing past the table.
  static const char* const names[] = {"as read", "flipped vertically", "mirrored", "flipped and mirrored"};
  return o >= 0 && o <= 3 ? names[o] : "unknown";
}

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

// Callers pass the size of the whole file, so the header counts too: 1200 bytes at 100x80 is 9600
// / 8000 = 1.2. An empty area gives 0, since a division by zero would print as inf or nan, which
// JSON does not allow.
double bits_per_pixel(size_t bytes, const rux_info& info) {
  const double pixels = double(info.width) * double(info.height);
  return pixels > 0 ? double(bytes) * 8.0 / pixels : 0.0;
}

void print_block(const std::string& name, size_t file_bytes, const rux_info& i) {
  const bool grey = i.grayscale != 0;
  std::printf("%s:\n", name.c_str());
  std::printf("  format:          %s\n", i.format == RUX_FORMAT_BASIC ? "basic" : "full");
  std::printf("  size:            %ux%u\n", i.width, i.height);
  std::printf("  colour:          %s\n", grey ? "greyscale" : "colour (Y, Cb, Cr)");
  std::printf("  chroma:          %s\n", grey            ? "none"
                                         : i.full_chroma ? "full resolution"
                                                         : "subsampled 2:1 both ways");
  std::printf("  quality:         %d\n", i.quality);
  // The index runs opposite to the quality, so index 30 is shown as chroma quality 50.
  std::printf("  chroma index:    %d (chroma quality %d)\n", i.chroma_qindex, 80 - i.chroma_qindex);
  std::printf("  syntax:          %s\n",
              i.low_contrast_syntax ? "low-contrast preservation (no 16x16 blocks)" : "plain (16x16 blocks)");
  std::printf("  search:          %s\n", search_name(i.search));
  std::printf("  orientation:     luma %d (%s), chroma %d (%s)\n", i.luma_orientation,
              orientation_name(i.luma_orientation), i.chroma_orientation, orientation_name(i.chroma_orientation));
  std::printf("  header bytes:    %zu\n", i.header_size);
  // The header's own figure is shown only for a basic stream whose two sizes disagree; for a full
  // stream it is not consulted.
  if (i.format == RUX_FORMAT_BASIC && i.declared_payload_size != i.payload_size) {
    std::printf("  payload bytes:   %zu (the header says %u)\n", i.payload_size, i.declared_payload_size);
  } else {
    std::printf("  payload bytes:   %zu\n", i.payload_size);
  }
  std::printf("  bits per pixel:  %.4f\n", bits_per_pixel(file_bytes, i));
}

std::string json_object(const std::string& name, size_t file_bytes, const rux_info& i) {
  char text[1024];
  // json_string supplies the quotes around the name, hence the bare %s for it, while the fixed
  // words are quoted in the format. The declared size is a number for a basic stream and null for
  // a full one. The temporary strings behind c_str() live until the call ends.
  std::snprintf(text, sizeof text,
                "{\"file\": %s, \"format\": \"%s\", \"width\": %u, \"height\": %u, \"greyscale\": %s, "
                "\"full_chroma\": %s, \"quality\": %d, \"chroma_qindex\": %d, \"low_contrast_syntax\": %s, "
                "\"search\": \"%s\", \"luma_orientation\": %d, \"chroma_orientation\": %d, \"header_bytes\": %zu, "
                "\"payload_bytes\": %zu, \"declared_payload_bytes\": %s, \"file_bytes\": %zu, "
                "\"bits_per_pixel\": %.6f}",
                json_string(name).c_str(), i.format == RUX_FORMAT_BASIC ? "basic" : "full", i.width, i.height,
                i.grayscale ? "true" : "false", i.full_chroma ? "true" : "false", i.quality, i.chroma_qindex,
                i.low_contrast_syntax ? "true" : "false", search_name(i.search), i.luma_orientation,
                i.chroma_orientation, i.header_size, i.payload_size,
                i.format == RUX_FORMAT_BASIC ? std::to_string(i.declared_payload_size).c_str() : "null", file_bytes,
                bits_per_pixel(file_bytes, i));
  return text;
}

int ruxinfo_main(int argc, char** argv) {
  ArgumentReader args(argc, argv);
  bool json = false;
  std::string option;
  // All options are read before the first file is opened, so --json covers every file.
  while (args.next(option)) {
    if (print_help_or_version(option, "ruxinfo", usage_text)) return 0;
    if (option == "--json") {
      args.no_value();
      json = true;
    } else {
      throw ToolUsageError("unknown option '" + option + "'");
    }
  }
  const std::vector<std::string>& files = args.positional();
  if (files.empty()) throw ToolUsageError("no files given");

  int status = 0;
  std::vector<std::string> objects;
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string name = display_name(files[k]);
    // The try sits inside the loop, so one bad file does not stop the rest.
    try {
      const std::vector<uint8_t> data = read_input_file(files[k]);
      rux_info info{};
      // An empty file gets a message of its own; other header failures share one text.
      if (rux_get_info(data.data(), data.size(), &info) != RUX_STATUS_OK)
        throw ToolError(data.empty() ? "the file is empty" : "not a stream (or its header is cut short)");
      if (json) {
        objects.push_back(json_object(name, data.size(), info));
      } else {
        // Separates blocks with a blank line, with none before the first.
        if (k > 0) std::printf("\n");
        print_block(name, data.size(), info);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ruxinfo: %s: %s\n", name.c_str(), failure_text(e).c_str());
      // A failed file still gets an object, so the array keeps one entry per argument, in argument
      // order.
      if (json)
        objects.push_back("{\"file\": " + json_string(name) + ", \"error\": " + json_string(failure_text(e)) + "}");
      status = 1;
    }
  }
  if (json) {
    std::printf("[");
    // The comma goes in front of each object but the first, so none trails at the end and an empty
    // list stays valid.
    for (size_t k = 0; k < objects.size(); ++k) std::printf("%s\n  %s", k ? "," : "", objects[k].c_str());
    std::printf("\n]\n");
  }
  // Output is buffered, so a full disk may show only at the flush. Without this check a cut
  // listing could end with status 0.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError("cannot write to standard output");
  return status;
}

}  // namespace
}  // namespace rux

int main(int argc, char** argv) { return rux::run_tool("ruxinfo", rux::ruxinfo_main, argc, argv); }
