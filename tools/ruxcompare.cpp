// ruxcompare: how close two images are. Either may be any image the tools
// read or a stream (decoded as ruxdec does by default), so a stream can be
// compared with its original directly.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tool_common.h"
#include "lib/memory_plan.h"
#include "app/tool_input.h"
#include "app/tool_metrics.h"
#include "rux/rux.hpp"

namespace rux {
namespace {

const char usage_text[] =
    "Usage: ruxcompare [options] A B\n"
    "\n"
    "Compares two images of the same size: PSNR of luma and of RGB, SSIM of\n"
    "luma, and the largest difference of a sample. A and B may be PNG, JPEG,\n"
    "PGM/PPM or Y4M files (read with ruxenc's input policy) or streams (decoded\n"
    "at the default settings); either may be '-' for standard input.\n"
    "Luma is 0.299 R + 0.587 G + 0.114 B; a grey image counts as R = G = B, and\n"
    "Y4M frames are converted to RGB with the full-range JFIF equations.\n"
    "\n"
    "Options:\n"
    "      --json               print the figures as a JSON object (an infinite\n"
    "                           PSNR, for equal images, is null)\n"
    "      --background RRGGBB  colour that transparency is composited onto\n"
    "                           (default ffffff)\n"
    "      --ignore-icc         drop embedded ICC profiles instead of converting\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Exit status: 0 when the images could be compared, 1 otherwise.\n";

// The range is tested before rounding, so lround only sees values from 0 to 255: -0.3 gives 0,
// 254.6 gives 255 and 300 gives 255.
uint8_t clamp_sample(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Grey frames keep their luma as the single channel. Otherwise each chroma sample is used for its
// whole 2x2 block without interpolation, which makes the result easy to reproduce.
ComparedImage from_yuv(const Yuv420Image& yuv) {
  ComparedImage out;
  out.width = yuv.width;
  out.height = yuv.height;
  out.channels = yuv.grey ? 1 : 3;
  if (yuv.grey) {
    out.pixels = yuv.y;
    return out;
  }
  out.pixels.resize(size_t(yuv.width) * yuv.height * 3);
  // Rounded up for odd widths: a width of 5 has 3 chroma samples per row, and the last column, x =
  // 4, reads the third.
  const size_t chroma_width = (yuv.width + 1) / 2;
  for (uint32_t y = 0; y < yuv.height; ++y)
    for (uint32_t x = 0; x < yuv.width; ++x) {
      const double l = yuv.y[size_t(y) * yuv.width + x];
      // Chroma is stored around 128, so 128 means no colour. With luma 100, Cb 128 and Cr 228, cr
      // is 100 and the pixel becomes 240, 29, 100.
      const double cb = yuv.cb[size_t(y / 2) * chroma_width + x / 2] - 128.0;
      const double cr = yuv.cr[size_t(y / 2) * chroma_width + x / 2] - 128.0;
      uint8_t* p = &out.pixels[(size_t(y) * yuv.width + x) * 3];
      p[0] = clamp_sample(l + 1.402 * cr);
      p[1] = clamp_sample(l - 0.344136 * cb - 0.714136 * cr);
      p[2] = clamp_sample(l + 1.772 * cb);
    }
  return out;
}

// Tries the data as a stream first and as an image file second. Every standard exception on the
// way, from reading to decoding, is rethrown as a ToolError that begins with the file's name,
// since the caller handles two files.
ComparedImage load_any(const std::string& path, const InputPolicy& policy) {
  const std::string name = path == "-" ? "standard input" : path;
  try {
    const std::vector<uint8_t> data = read_input_file(path);
    rux_info info{};
    ComparedImage out;
    // Reading the header doubles as the format test. Data it does not accept goes on to
    // load_image, so a stream with a damaged header is reported by that function.
    if (rux_get_info(data.data(), data.size(), &info) == RUX_STATUS_OK) {
      Decoder decoder;
      // The requested layout and out.channels below follow the same flag and must stay in step,
      // because the channel count tells how the pixels are laid out.
      decoder.set(RUX_DECODER_PIXELS, info.grayscale ? RUX_PIXELS_GRAY : RUX_PIXELS_RGB);
      decoder.set(RUX_DECODER_THREADS, 0);
      Image image = decoder.decode(data);
      out.width = image.width;
      out.height = image.height;
      out.channels = info.grayscale ? 1 : 3;
      out.pixels = std::move(image.pixels);
      return out;
    }
    std::vector<std::string> notes;
    CodecImage image = load_image(data.data(), data.size(), policy, notes);
    // Warnings go to standard error so that the figures on standard output, above all the JSON,
    // stay parseable.
    for (const std::string& n : notes) std::fprintf(stderr, "ruxcompare: %s: warning: %s\n", name.c_str(), n.c_str());
    // Such an image carries its samples in the yuv planes and not in pixels, so it has to be
    // converted before it can be compared.
    if (image.is_yuv420) return from_yuv(image.yuv);
    out.width = image.width;
    out.height = image.height;
    out.channels = image.channels;
    out.pixels = std::move(image.pixels);
    return out;
  } catch (const std::exception& e) {
    throw ToolError(name + ": " + failure_text(e));
  }
}

// JSON has no infinity, so an infinite PSNR is written as the bare word null. The format must take
// exactly one double.
std::string figure(double v, const char* format, bool json) {
  if (std::isinf(v)) return json ? "null" : "inf";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Returns only 0; every failure leaves as an exception for run_tool.
int ruxcompare_main(int argc, char** argv) {
  ArgumentReader args(argc, argv);
  InputPolicy policy;
  bool json = false;
  std::string option;
  while (args.next(option)) {
    // Ends the run at once, so help works without naming any images.
    if (print_help_or_version(option, "ruxcompare", usage_text)) return 0;
    if (option == "--json") {
      args.no_value();
      json = true;
    } else if (!parse_input_option(option, args, policy)) {
      throw ToolUsageError("unknown option '" + option + "'");
    }
  }
  const std::vector<std::string>& files = args.positional();
  if (files.size() != 2) throw ToolUsageError("two images are needed");
  // Standard input can be read only once, so the second image would find nothing left.
  if (files[0] == "-" && files[1] == "-") throw ToolUsageError("only one of the images can be standard input");
  // Half of the usable memory, because the first image's pixels are still held while the second
  // one loads.
  policy.limits.max_bytes = usable_memory_bytes() / 2;
  const ComparedImage a = load_any(files[0], policy);
  const ComparedImage b = load_any(files[1], policy);
  // Only the sizes have to agree. The channel counts may differ, since a grey image can be
  // compared with a colour one.
  if (a.width != b.width || a.height != b.height)
    throw ToolError("the images differ in size: " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
                    std::to_string(b.width) + "x" + std::to_string(b.height));
  const Comparison c = compare_images(a, b);
  if (json) {
    // The PSNR values are inserted as ready text so that null appears without quotes; SSIM and the
    // largest difference are formatted directly.
    std::printf(
        "{\"width\": %u, \"height\": %u, \"psnr_y\": %s, \"psnr_rgb\": %s, \"ssim_y\": %.6f, \"max_difference\": %d}\n",
        a.width, a.height, figure(c.psnr_y, "%.4f", true).c_str(), figure(c.psnr_rgb, "%.4f", true).c_str(), c.ssim_y,
        c.max_difference);
  } else {
    std::printf("size:           %ux%u\n", a.width, a.height);
    std::printf("PSNR-Y:         %s dB\n", figure(c.psnr_y, "%.2f", false).c_str());
    std::printf("PSNR-RGB:       %s dB\n", figure(c.psnr_rgb, "%.2f", false).c_str());
    std::printf("SSIM-Y:         %.4f\n", c.ssim_y);
    std::printf("max difference: %d\n", c.max_difference);
  }
  // printf only fills a buffer, so an error such as a full disk may first show here. Without this
  // check the tool could report success for output that was cut off.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError("cannot write to standard output");
  return 0;
}

}  // namespace
}  // namespace rux

int main(int argc, char** argv) { return rux::run_tool("ruxcompare", rux::ruxcompare_main, argc, argv); }
