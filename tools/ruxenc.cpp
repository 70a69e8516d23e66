// ruxenc: PNG, JPEG, PGM/PPM or Y4M in, a full (.ruxr) or basic (.rux)
// stream out; one file, or several into a folder spread over threads.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tool_common.h"
#include "lib/memory_plan.h"
#include "app/tool_input.h"
#include "rux/rux.hpp"

namespace rux {
namespace {

// Turns the command line into one options record, then encodes a single input to a single output
// or a list of inputs into a folder. parse_options gathers codec, input and batch settings and
// rejects contradictory ones before any encoding starts; ruxenc_main then sets the memory limit
// and picks the path. Both paths go through encode_file, which loads, encodes and writes one image
// with an encoder of its own. Errors travel as exceptions: the single path rethrows them under the
// file's name, while the batch path turns each into a failed report so that the other files still
// run.
const char usage_text[] =
    "Usage: ruxenc [options] INPUT OUTPUT\n"
    "       ruxenc [options] -o DIR INPUT...\n"
    "\n"
    "Compresses a PNG, JPEG, PGM/PPM (8 or 16 bits) or Y4M (4:2:0, first frame)\n"
    "image into a full stream (.ruxr), or a basic stream (.rux) with --basic.\n"
    "INPUT or OUTPUT may be '-' for standard input or output.\n"
    "\n"
    "Options:\n"
    "  -q, --quality N          quality, 0 (worst) to 100 (best) (default 40)\n"
    "      --chroma-quality N   chroma quality, 0 to 80 (default: from the quality)\n"
    "      --full-chroma        keep chroma at full resolution\n"
    "      --subsampled-chroma  subsample chroma 2:1 both ways (the full format's\n"
    "                           default; the basic format keeps full chroma from\n"
    "                           quality 50 unless told otherwise)\n"
    "      --low-contrast N|off preserve low-contrast detail, strength 0 to 9999\n"
    "                           (default 500)\n"
    "      --edge-priority N    prioritise edge quality, 0 to 100 (default 57)\n"
    "      --search MODE        orientation search: off (default), visual (best\n"
    "                           visual quality per bit) or mse (least squared\n"
    "                           error); full format only, minutes to hours\n"
    "      --effort N           0 (fastest, the default encoder) to 9 (slowest:\n"
    "                           the search); levels 6 to 8 write streams that\n"
    "                           decode 25 to 65 times slower\n"
    "      --tune TARGET        what the effort levels aim for: visual (default:\n"
    "                           low-contrast preservation) or psnr (least\n"
    "                           squared error); psnr alone is effort 0\n"
    "      --basic              write the basic format\n"
    "      --background RRGGBB  colour that transparency is composited onto\n"
    "                           (default ffffff, white)\n"
    "      --ignore-icc         drop an embedded ICC profile instead of\n"
    "                           converting the colours to sRGB\n"
    "      --auto-grey          make a greyscale stream when R = G = B everywhere\n"
    "  -j, --threads N          worker threads, 0 for all processors (default 0)\n"
    "      --progress           show progress on standard error\n"
    "  -o, --output-dir DIR     convert every INPUT to DIR/<name>.ruxr (.rux with\n"
    "                           --basic), continuing past files that fail\n"
    "      --quiet              print only errors\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Input policy (a warning says when a step changes the image):\n"
    "  transparency is composited onto the background colour; 16-bit samples\n"
    "  are rounded to 8 bits; an embedded ICC profile is converted to sRGB (or\n"
    "  dropped with --ignore-icc); the EXIF orientation of a JPEG or PNG is\n"
    "  applied; other metadata is dropped (a stream carries none). Grey input\n"
    "  makes a greyscale stream. CMYK JPEG files are refused.\n"
    "\n"
    "With the same settings the stream is the one 'ruxr c' writes for the same\n"
    "pixels. Exit status: 0 on success, 1 when any file failed.\n";

// The codec settings of a run. Options of the encoder added later belong
// here and in parse_codec_option.
struct EncodeSettings {
  bool basic = false;
  int quality = 40;
  int chroma_quality = -1;  // -1: from the quality
  int full_chroma = -1;     // -1: the format's rule; 0 subsample; 1 full
  int low_contrast = 500;   // -1: off
  int edge_priority = 57;
  rux_search search = RUX_SEARCH_OFF;
  int effort = -1;  // -1: none (the search and low-contrast options decide)
  rux_tune tune = RUX_TUNE_VISUAL;
};

// Inherits the batch fields, so one object can be handed to the batch option parser, to
// take_batch_files and to both run paths.
struct Options : BatchOptions {
  EncodeSettings codec;
  InputPolicy policy;
};

// One codec option; false when `option` is not one.
bool parse_codec_option(const std::string& option, ArgumentReader& args, EncodeSettings& s) {
  // Branches for options with a value fetch it through args.value(), and plain flags call
  // args.no_value() instead. A new option has to do one or the other.
  if (option == "-q" || option == "--quality") {
    s.quality = int(parse_integer_option(option, args.value(), 0, 100));
  } else if (option == "--chroma-quality") {
    s.chroma_quality = int(parse_integer_option(option, args.value(), 0, 80));
  } else if (option == "--full-chroma") {
    args.no_value();
    // Both chroma flags write this one field, so the later one on the command line wins.
    s.full_chroma = 1;
  } else if (option == "--subsampled-chroma") {
    args.no_value();
    s.full_chroma = 0;
  } else if (option == "--low-contrast") {
    const std::string v = args.value();
    // The word is tested before the number is parsed. "off" becomes -1, outside the 0 to 9999 a
    // number may take, so strength 0 and "off" stay distinct.
    s.low_contrast = v == "off" ? -1 : int(parse_integer_option(option, v, 0, 9999));
  } else if (option == "--edge-priority") {
    s.edge_priority = int(parse_integer_option(option, args.value(), 0, 100));
  } else if (option == "--search") {
    const std::string v = args.value();
    if (v == "off") {
      s.search = RUX_SEARCH_OFF;
    } else if (v == "visual") {
      s.search = RUX_SEARCH_VISUAL;
    } else if (v == "mse") {
      s.search = RUX_SEARCH_MSE;
    } else {
      throw ToolUsageError("--search expects off, visual or mse, not '" + v + "'");
    }
  } else if (option == "--effort") {
    // Level 0 counts as a request: parse_options tests for effort >= 0, which only the untouched
    // -1 fails.
    s.effort = int(parse_integer_option(option, args.value(), 0, RUX_EFFORT_MAX));
  } else if (option == "--tune") {
    const std::string v = args.value();
    if (v == "visual") {
      s.tune = RUX_TUNE_VISUAL;
    } else if (v == "psnr") {
      s.tune = RUX_TUNE_PSNR;
    } else {
      throw ToolUsageError("--tune expects visual or psnr, not '" + v + "'");
    }
  } else if (option == "--basic") {
    args.no_value();
    s.basic = true;
  } else {
    // Not an error yet: parse_options offers the option to the other parsers and complains once
    // none has taken it.
    return false;
  }
  return true;
}

// Returns false when the run is only --help or --version (already printed).
bool parse_options(int argc, char** argv, Options& o) {
  ArgumentReader args(argc, argv);
  std::string option;
  while (args.next(option)) {
    // Leaves at once, so later options and the conflict checks below are not looked at.
    if (print_help_or_version(option, "ruxenc", usage_text)) return false;
    // The || stops at the first parser that knows the option, so its value is read once.
    if (parse_codec_option(option, args, o.codec) || parse_input_option(option, args, o.policy) ||
        parse_batch_option(option, args, o))
      continue;
    if (option == "--auto-grey" || option == "--auto-gray") {
      args.no_value();
      o.policy.auto_grey = true;
    } else {
      throw ToolUsageError("unknown option '" + option + "'");
    }
  }
  const std::vector<std::string>& files = args.positional();
  // Conflicts are checked after the loop, so the order in which options were typed does not
  // matter.
  if (o.codec.basic && o.codec.search != RUX_SEARCH_OFF)
    throw ToolUsageError("--search needs the full format (it cannot be used with --basic)");
  // visual is the default target, so it cannot show that a level was asked for; an effort of 0 or
  // more, or psnr, can. Thus "--search mse" alone passes, but "--search mse --effort 0" is refused
  // by the next check.
  const bool levelled = o.codec.effort >= 0 || o.codec.tune == RUX_TUNE_PSNR;
  if (levelled && o.codec.search != RUX_SEARCH_OFF)
    throw ToolUsageError("--effort and --tune choose the search themselves (leave out --search)");
  // A negative strength is the stored form of "off". "--effort 5 --low-contrast off" is refused
  // here, while adding "--tune psnr" lets it through.
  if (levelled && o.codec.tune == RUX_TUNE_VISUAL && o.codec.low_contrast < 0)
    throw ToolUsageError("--tune visual needs low-contrast preservation (not --low-contrast off)");
  if (o.codec.basic && o.codec.tune == RUX_TUNE_PSNR)
    throw ToolUsageError("--tune psnr needs the full format (it cannot be used with --basic)");
  // Done last, when it is known whether -o was given: the same names mean INPUT OUTPUT without it
  // and inputs only with it.
  take_batch_files(files, o);
  return true;
}

// Passes the -1 values on as they are and leaves their meaning to the encoder. Expects a fresh
// Encoder: for a grey image the chroma layout is not set at all, so a value from an earlier image
// would stay in force.
void apply_settings(Encoder& encoder, const EncodeSettings& s, bool grey, int threads) {
  encoder.set(RUX_ENCODER_FORMAT, s.basic ? RUX_FORMAT_BASIC : RUX_FORMAT_FULL);
  encoder.set(RUX_ENCODER_QUALITY, s.quality);
  encoder.set(RUX_ENCODER_CHROMA_QUALITY, s.chroma_quality);
  // Full chroma means nothing for a grey image: the setting is left at the
  // format's rule, so a batch may mix grey and colour files.
  if (!grey) encoder.set(RUX_ENCODER_FULL_CHROMA, s.full_chroma);
  encoder.set(RUX_ENCODER_LOW_CONTRAST, s.low_contrast);
  encoder.set(RUX_ENCODER_EDGE_PRIORITY, s.edge_priority);
  encoder.set(RUX_ENCODER_SEARCH, s.search);
  encoder.set(RUX_ENCODER_EFFORT, s.effort);
  encoder.set(RUX_ENCODER_TUNE, s.tune);
  encoder.set(RUX_ENCODER_THREADS, threads);
}

// For messages only; reading still uses the real path, where "-" has its special meaning.
std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

// What result_line needs after the image and the stream have been released.
struct EncodeResult {
  size_t bytes = 0;
  uint32_t width = 0, height = 0;
};

// Reads, encodes and writes one file; warnings go to `notes`.
EncodeResult encode_file(const Options& o, const std::string& input, const std::string& output, int threads,
                         ProgressDisplay* progress, std::vector<std::string>& notes) {
  // Comes before the read and the write, while a source that is also named as the output is still
  // intact.
  check_not_same_file(input, output);
  const std::vector<uint8_t> data = read_input_file(input);
  // The notes go into the caller's vector rather than the return value, so they survive when a
  // later step throws.
  const CodecImage image = load_image(data.data(), data.size(), o.policy, notes);
  // Only an explicit request for full chroma is refused; -1 and 0 pass, and so does grey input,
  // which has no chroma to keep.
  if (image.is_yuv420 && !image.yuv.grey && o.codec.full_chroma == 1)
    throw ToolError("--full-chroma cannot be used with 4:2:0 input: its chroma is already subsampled");

  Encoder encoder;
  apply_settings(encoder, o.codec, image.grey(), threads);
  // Batch jobs pass null here and leave the display to run_batch. The callback keeps the bare
  // pointer, so the display must outlive the encode.
  if (progress != nullptr)
    encoder.on_progress([progress](double fraction) {
      progress->update(fraction);
      // True lets the encode go on; this tool does not cancel through the callback.
      return true;
    });
  std::vector<uint8_t> stream;
  // Covers the encoder calls alone, so a failure to write the output is not reported as "cannot
  // encode".
  try {
    if (image.is_yuv420) {
      const Yuv420Image& yuv = image.yuv;
      if (yuv.grey) {
        stream = encoder.encode_gray(yuv.y.data(), yuv.width, yuv.height);
      } else {
        // Rounds up, as an odd width has a last chroma sample that covers one column: width 5
        // gives 3, and width 6 also gives 3.
        const size_t chroma_stride = (yuv.width + 1) / 2;
        stream = encoder.encode_yuv420(yuv.y.data(), yuv.width, yuv.cb.data(), chroma_stride, yuv.cr.data(),
                                       chroma_stride, yuv.width, yuv.height);
      }
    } else if (image.channels == 1) {
      stream = encoder.encode_gray(image.pixels.data(), image.width, image.height);
    } else {
      stream = encoder.encode_rgb(image.pixels.data(), image.width, image.height);
    }
  } catch (const Exception& e) {
    throw ToolError(std::string("cannot encode: ") + e.what());
  }
  // Written only once the whole stream exists, so a failed encode does not touch the output.
  write_output_file(output, stream);
  return EncodeResult{stream.size(), image.width, image.height};
}

std::string result_line(const std::string& input, const std::string& output, const EncodeResult& r) {
  char text[128];
  // The sides become doubles before they are multiplied, so the product cannot wrap at 32 bits.
  // 30000 bytes at 800x600 is 240000 bits over 480000 pixels, shown as 0.500 bpp. The paths are
  // joined outside the fixed buffer, so their length does not matter.
  std::snprintf(text, sizeof text, ", %zu bytes, %.3f bpp", r.bytes,
                double(r.bytes) * 8.0 / (double(r.width) * double(r.height)));
  return display_name(input) + " -> " + (output == "-" ? "standard output" : output) + text;
}

// Returns 0 or throws; it has no failure status of its own.
int run_single(const Options& o) {
  const std::string& input = o.inputs[0];
  ProgressDisplay progress(display_name(input), o.progress);
  std::vector<std::string> notes;
  const std::string extension = file_extension(o.output);
  // --basic decides the format and the name does not, so a mismatch is a warning and the file is
  // still written as asked.
  if (extension == "rux" && !o.codec.basic)
    notes.push_back("a full stream is written under a .rux name (--basic writes the basic format)");
  if (extension == "ruxr" && o.codec.basic) notes.push_back("a basic stream is written under a .ruxr name");
  try {
    const EncodeResult r = encode_file(o, input, o.output, resolve_threads(o.threads), &progress, notes);
    // The display is closed before any line is printed, here and in the handler, so messages do
    // not mix with live progress.
    progress.finish();
    if (!o.quiet) {
      for (const std::string& n : notes) progress.print("ruxenc: " + display_name(input) + ": warning: " + n);
      progress.print(result_line(input, o.output, r));
    }
    return 0;
  } catch (const std::exception& e) {
    progress.finish();
    // Warnings gathered before the failure are still shown, as they may help to explain it.
    // --quiet hides them but not the rethrown error.
    if (!o.quiet)
      for (const std::string& n : notes) progress.print("ruxenc: " + display_name(input) + ": warning: " + n);
    throw ToolError(display_name(input) + ": " + failure_text(e));
  }
}

int run_many(const Options& options) {
  // A copy, because the memory limit is changed for this run.
  Options o = options;
  make_output_folder(o.output_dir);
  const std::string extension = o.codec.basic ? ".rux" : ".ruxr";
  std::vector<std::string> outputs;
  // outputs[i] belongs to inputs[i]. Folder and extension are dropped from the input name, so
  // a/x.png and b/x.jpg both map to DIR/x.ruxr, the kind of collision looked for next.
  for (const std::string& input : o.inputs) outputs.push_back(join_path(o.output_dir, file_stem(input) + extension));
  const std::vector<std::string> clash = batch_clashes(o.inputs, outputs);
  // Splits the threads between files encoded at once and threads inside each encode.
  const auto [workers, threads_each] = plan_batch(o.threads, o.inputs.size());
  // The files being read at once share the memory.
  o.policy.limits.max_bytes /= uint64_t(workers);
  ProgressDisplay progress("ruxenc", o.progress);
  const size_t failed = run_batch(
      o.inputs.size(), workers,
      [&](size_t i) {
        // Jobs may run at the same time. Each reads the shared lists, writes only its own locals
        // and hands its lines back in the report, so that output of different files is not
        // interleaved.
        JobReport report;
        const std::string name = display_name(o.inputs[i]);
        std::vector<std::string> notes;
        try {
          // A non-empty entry is the error text for this file; it fails alone, before being read.
          if (!clash[i].empty()) throw ToolError(clash[i]);
          const EncodeResult r = encode_file(o, o.inputs[i], outputs[i], threads_each, nullptr, notes);
          if (!o.quiet) {
            for (const std::string& n : notes) report.lines.push_back("ruxenc: " + name + ": warning: " + n);
            report.lines.push_back(result_line(o.inputs[i], outputs[i], r));
          }
        } catch (const std::exception& e) {
          // Marks the job as failed without letting the exception out of the worker. The error
          // line is added even under --quiet.
          report.ok = false;
          report.lines.push_back("ruxenc: " + name + ": " + failure_text(e));
        }
        return report;
      },
      progress);
  progress.finish();
  if (failed > 0) {
    std::fprintf(stderr, "ruxenc: %zu of %zu files failed\n", failed, o.inputs.size());
    return 1;
  }
  return 0;
}

int ruxenc_main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) return 0;
  // Has to be set before either path runs, as load_image gets it through the policy. In a batch it
  // is a total: with 4 workers, 8 GiB becomes 2 GiB per file.
  o.policy.limits.max_bytes = usable_memory_bytes();
  return o.output_dir.empty() ? run_single(o) : run_many(o);
}

}  // namespace
}  // namespace rux

int main(int argc, char** argv) { return rux::run_tool("ruxenc", rux::ruxenc_main, argc, argv); }
