// ruxdec: a full or basic stream in, PNG, PGM/PPM, Y4M or raw YUV 4:2:0
// out; one file, or several into a folder spread over threads.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/png_io.h"
#include "app/tool_common.h"
#include "app/tool_pnm.h"
#include "app/y4m_io.h"
#include "rux/rux.hpp"

namespace rux {
namespace {

const char usage_text[] =
    "Usage: ruxdec [options] INPUT OUTPUT\n"
    "       ruxdec [options] -o DIR INPUT...\n"
    "\n"
    "Decompresses a full (.ruxr) or basic (.rux) stream. The output format comes\n"
    "from OUTPUT's extension (.png, .pgm/.ppm/.pnm, .y4m, .yuv) or an option;\n"
    "standard output and -o DIR get PNG unless an option says otherwise.\n"
    "INPUT or OUTPUT may be '-' for standard input or output.\n"
    "\n"
    "Options:\n"
    "      --png                write PNG (8-bit grey or RGB)\n"
    "      --pnm                write PGM (grey streams) or PPM (colour streams)\n"
    "      --y4m                write a one-frame Y4M video (4:2:0, full range;\n"
    "                           Cmono for grey streams)\n"
    "      --yuv                write raw YUV 4:2:0 (Y, then Cb, then Cr; grey\n"
    "                           streams get chroma 128)\n"
    "      --alternate-filter   the alternate decoder filter (a denoiser) instead\n"
    "                           of deblocking; no effect on searched streams\n"
    "      --fast               skip the slow restoration filter of streams made\n"
    "                           with the orientation search (deblock instead):\n"
    "                           for previews and thumbnails only, the result is\n"
    "                           NOT the image the stream is meant to show\n"
    "  -j, --threads N          worker threads, 0 for all processors (default 0)\n"
    "      --progress           show progress on standard error\n"
    "  -o, --output-dir DIR     decode every INPUT to DIR/<name>.png (or the\n"
    "                           extension of the format option), continuing past\n"
    "                           files that fail\n"
    "      --quiet              print only errors\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Streams with full-resolution chroma cannot be written as 4:2:0 (Y4M, YUV).\n"
    "Exit status: 0 on success, 1 when any file failed.\n";

// from_name means that no format option was given. pnm picks PGM or PPM by the stream, while pgm
// and ppm come only from a file extension and force the channel count.
enum class OutFormat { from_name, png, pnm, pgm, ppm, y4m, yuv };

// Derives from BatchOptions so that the shared parsing helpers fill the same object as the options
// below.
struct Options : BatchOptions {
  OutFormat format = OutFormat::from_name;
  bool alternate_filter = false;
  bool fast = false;
};

// Returns false once help or the version has been printed, which the caller treats as success. Bad
// usage is thrown.
bool parse_options(int argc, char** argv, Options& o) {
  ArgumentReader args(argc, argv);
  std::string option;
  // Repeating the same format is accepted, as in "--png --png", but "--png --y4m" is an error and
  // not a case of the last one winning.
  const auto set_format = [&](OutFormat f) {
    args.no_value();
    if (o.format != OutFormat::from_name && o.format != f) throw ToolUsageError("more than one output format given");
    o.format = f;
  };
  while (args.next(option)) {
    if (print_help_or_version(option, "ruxdec", usage_text)) return false;
    if (parse_batch_option(option, args, o)) continue;
    if (option == "--png") {
      set_format(OutFormat::png);
    } else if (option == "--pnm") {
      set_format(OutFormat::pnm);
    } else if (option == "--y4m") {
      set_format(OutFormat::y4m);
    } else if (option == "--yuv") {
      set_format(OutFormat::yuv);
    } else if (option == "--alternate-filter") {
      args.no_value();
      o.alternate_filter = true;
    } else if (option == "--fast") {
      args.no_value();
      o.fast = true;
    } else {
      throw ToolUsageError("unknown option '" + option + "'");
    }
  }
  // Done after the loop, because -o may stand anywhere on the command line and decides whether the
  // last name is an output or one more input.
  take_batch_files(args.positional(), o);
  return true;
}

// The format to write `output` in.
OutFormat output_format(const Options& o, const std::string& output) {
  // An explicit option wins over the name, so "--png x.ppm" writes PNG data into x.ppm.
  if (o.format != OutFormat::from_name) return o.format;
  // Standard output has no extension to go by.
  if (output == "-") return OutFormat::png;
  const std::string ext = file_extension(output);
  if (ext == "png") return OutFormat::png;
  if (ext == "pnm") return OutFormat::pnm;
  if (ext == "pgm") return OutFormat::pgm;
  if (ext == "ppm") return OutFormat::ppm;
  if (ext == "y4m") return OutFormat::y4m;
  if (ext == "yuv") return OutFormat::yuv;
  // run_single asks for the format first, so an unusable name is reported before the input is read
  // or decoded.
  throw ToolError("cannot tell the output format from '" + output +
                  "': name it .png, .pgm, .ppm, .pnm, .y4m or .yuv, or give --png, --pnm, --y4m or --yuv");
}

// The grey flag matters only for pnm. run_many is the only caller, and no option sets pgm or ppm,
// so the default branch serves PNG alone.
const char* format_extension(OutFormat f, bool grey) {
  switch (f) {
    case OutFormat::pnm:
      return grey ? ".pgm" : ".ppm";
    case OutFormat::y4m:
      return ".y4m";
    case OutFormat::yuv:
      return ".yuv";
    default:
      return ".png";
  }
}

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

// Filled in two steps: decode_to_file_bytes sets the size and warning, and decode_file adds the
// output name once the file has been written.
struct DecodeResult {
  uint32_t width = 0, height = 0;
  std::string output;
  std::string warning;  // "" when there is nothing to say
};

// Decodes `data` and makes the bytes of the output file in `format`.
std::vector<uint8_t> decode_to_file_bytes(const Options& o, const std::vector<uint8_t>& data, OutFormat format,
                                          int threads, ProgressDisplay* progress, DecodeResult& result) {
  // Reads only the header, so the checks that follow can refuse a stream before any decoding time
  // is spent on it.
  rux_info info{};
  if (rux_get_info(data.data(), data.size(), &info) != RUX_STATUS_OK)
    throw ToolError(data.empty() ? "the file is empty" : "not a stream (or its header is cut short)");
  const bool grey = info.grayscale != 0;
  const bool planes = format == OutFormat::y4m || format == OutFormat::yuv;
  if (planes && info.full_chroma != 0)
    throw ToolError("the stream has full-resolution chroma, which 4:2:0 (Y4M, YUV) cannot hold: write PNG or PPM");
  // Starts from the stream's own kind, then lets an explicit PGM or PPM override it. A grey stream
  // written as .ppm is therefore decoded to three channels, and a colour stream written as .pgm to
  // one.
  int channels = grey ? 1 : 3;
  if (format == OutFormat::pgm) channels = 1;
  if (format == OutFormat::pgm && !grey) result.warning = "the stream is in colour: the PGM file holds its luma only";
  if (format == OutFormat::ppm) channels = 3;

  Decoder decoder;
  try {
    // The layout has to agree with the channel count handed to the PNG and PNM writers below, or
    // they would misread the rows. For Y4M and YUV the decoder returns planes and channels is not
    // used.
    decoder.set(RUX_DECODER_PIXELS, planes ? RUX_PIXELS_YUV420 : channels == 1 ? RUX_PIXELS_GRAY : RUX_PIXELS_RGB);
    decoder.set(RUX_DECODER_ALTERNATE_FILTER, o.alternate_filter ? 1 : 0);
    decoder.set(RUX_DECODER_FAST_PREVIEW, o.fast ? 1 : 0);
    decoder.set(RUX_DECODER_THREADS, threads);
    // Batch jobs pass no display, so no callback is installed for them.
    if (progress != nullptr)
      decoder.on_progress([progress](double fraction) {
        progress->update(fraction);
        return true;
      });
    Image image = decoder.decode(data);
    result.width = image.width;
    result.height = image.height;
    // Checked ahead of all the writers, so none of them is given an image without pixels.
    if (image.width == 0 || image.height == 0) throw ToolError("the stream holds an empty image");
    if (!planes) {
      return format == OutFormat::png ? write_png(image.pixels.data(), image.width, image.height, channels)
                                      : write_pnm(image.pixels.data(), image.width, image.height, channels);
    }
    Yuv420Image yuv;
    yuv.width = image.width;
    yuv.height = image.height;
    // The casts come before the multiplications so that large images are counted in size_t. Chroma
    // sides round up: 5x3 has 15 luma samples and 3 * 2 = 6 in each chroma plane, 27 in all.
    const size_t luma = size_t(image.width) * image.height;
    const size_t chroma = size_t((image.width + 1) / 2) * ((image.height + 1) / 2);
    // The ranges copied below rely on this. It holds grey streams to the same size, since raw YUV
    // output needs their chroma planes too.
    if (image.pixels.size() < luma + 2 * chroma) throw ToolError("the decoder returned too few samples");
    if (format == OutFormat::yuv) {
      // Can only shorten the buffer after the check above. It leaves exactly Y, Cb and Cr, which
      // is already the raw file's layout.
      image.pixels.resize(luma + 2 * chroma);
      // The explicit move is needed because pixels is a member of a local object; a plain return
      // would copy the whole buffer.
      return std::move(image.pixels);
    }
    yuv.grey = grey;
    yuv.y.assign(image.pixels.begin(), image.pixels.begin() + long(luma));
    // For grey streams the chroma planes stay empty, and the grey flag tells the writer so.
    if (!grey) {
      // The planes follow one another without gaps: in the 5x3 example Cb is samples 15 to 20 and
      // Cr 21 to 26.
      yuv.cb.assign(image.pixels.begin() + long(luma), image.pixels.begin() + long(luma + chroma));
      yuv.cr.assign(image.pixels.begin() + long(luma + chroma), image.pixels.begin() + long(luma + 2 * chroma));
    }
    return write_y4m(yuv);
  } catch (const Exception& e) {
    throw ToolError(std::string("cannot decode: ") + e.what());
  }
}

DecodeResult decode_file(const Options& o, const std::string& input, const std::string& output, OutFormat format,
                         int threads, ProgressDisplay* progress) {
  // Compared before anything is read or written, so naming the input as the output is caught while
  // the input is still intact.
  check_not_same_file(input, output);
  const std::vector<uint8_t> data = read_input_file(input);
  DecodeResult result;
  const std::vector<uint8_t> bytes = decode_to_file_bytes(o, data, format, threads, progress, result);
  // Reached only when the whole image has been decoded and encoded, so a damaged stream leaves an
  // existing output file as it was.
  write_output_file(output, bytes);
  result.output = output;
  return result;
}

// For example "a.rux -> a.png, 640x480", with "-" spelled out as standard input or standard
// output.
std::string result_line(const std::string& input, const DecodeResult& r) {
  return display_name(input) + " -> " + (r.output == "-" ? "standard output" : r.output) + ", " +
         std::to_string(r.width) + "x" + std::to_string(r.height);
}

// Needs at least one entry in o.inputs, and reads only the first.
int run_single(const Options& o) {
  const std::string& input = o.inputs[0];
  ProgressDisplay progress(display_name(input), o.progress);
  try {
    // Inside the try block so that a name without a known extension is also reported together with
    // the input's name.
    const OutFormat format = output_format(o, o.output);
    const DecodeResult r = decode_file(o, input, o.output, format, resolve_threads(o.threads), &progress);
    // The display is ended before any lines are printed, here and on the error path, so that
    // messages do not mix with it.
    progress.finish();
    if (!o.quiet) {
      if (!r.warning.empty()) progress.print("ruxdec: " + display_name(input) + ": warning: " + r.warning);
      progress.print(result_line(input, r));
    }
    return 0;
  } catch (const std::exception& e) {
    progress.finish();
    // Adds the input's name, which the functions further down do not know or put in their
    // messages.
    throw ToolError(display_name(input) + ": " + failure_text(e));
  }
}

// A failing file does not stop the others: each job reports its own error, and the exit status is
// 1 if at least one failed. A folder that cannot be made is different, as it is needed by all jobs
// and comes before them.
int run_many(const Options& o) {
  make_output_folder(o.output_dir);
  const OutFormat format = o.format == OutFormat::from_name ? OutFormat::png : o.format;
  // Divides the requested threads between files decoded at once and threads within each decode, so
  // the two levels do not multiply beyond the plan.
  const auto [workers, threads_each] = plan_batch(o.threads, o.inputs.size());
  // The output names, worked out in input order before any work starts (a
  // PGM/PPM run reads each header to choose between .pgm and .ppm).
  std::vector<std::string> outputs(o.inputs.size());
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    const std::string& input = o.inputs[i];
    if (input == "-") continue;
    bool grey = false;
    if (format == OutFormat::pnm) {
      // Only the start of the file is read, and gcount() passes on how much really arrived: less
      // for a short file and 0 for one that cannot be opened. If the header is not accepted, grey
      // stays false and the name ends in .ppm; the job itself then reports the error.
      uint8_t head[64];
      std::ifstream in(input, std::ios::binary);
      in.read(reinterpret_cast<char*>(head), sizeof head);
      rux_info info{};
      if (rux_get_info(head, size_t(in.gcount()), &info) == RUX_STATUS_OK) grey = info.grayscale != 0;
    }
    outputs[i] = join_path(o.output_dir, file_stem(input) + format_extension(format, grey));
  }
  // One message per input, empty when its output name is free. Inputs such as a/x.rux and b/x.rux
  // would both become x.png in the folder, which has to be known before the workers start, as they
  // could write the same file at once.
  const std::vector<std::string> clash = batch_clashes(o.inputs, outputs);
  ProgressDisplay progress("ruxdec", o.progress);
  // The jobs share the options, names and clash messages by reference and only read them; each
  // builds its own report. Those vectors therefore must not change until run_batch returns.
  const size_t failed = run_batch(
      o.inputs.size(), workers,
      [&](size_t i) {
        JobReport report;
        const std::string& input = o.inputs[i];
        try {
          // Thrown inside the job so that a clash is counted and reported like any other failed
          // file.
          if (!clash[i].empty()) throw ToolError(clash[i]);
          // No display is passed, because progress is shown for the batch as a whole. The result's
          // warning is not looked at: it is set only for PGM, which a batch cannot select.
          const DecodeResult r = decode_file(o, input, outputs[i], format, threads_each, nullptr);
          if (!o.quiet) report.lines.push_back(result_line(input, r));
        } catch (const std::exception& e) {
          // The exception ends here and becomes a line in the report, which is what lets the
          // remaining files continue. Error lines are added even with --quiet.
          report.ok = false;
          report.lines.push_back("ruxdec: " + display_name(input) + ": " + failure_text(e));
        }
        return report;
      },
      progress);
  progress.finish();
  if (failed > 0) {
    // Not subject to --quiet, since it reports an error.
    std::fprintf(stderr, "ruxdec: %zu of %zu files failed\n", failed, o.inputs.size());
    return 1;
  }
  return 0;
}

int ruxdec_main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) return 0;
  // An output folder selects batch mode even for a single input.
  return o.output_dir.empty() ? run_single(o) : run_many(o);
}

}  // namespace
}  // namespace rux

int main(int argc, char** argv) { return rux::run_tool("ruxdec", rux::ruxdec_main, argc, argv); }
