/*
 * Turns the bytes of an image file into the pixels or planes the codec takes. load_image picks a
 * reader from the leading bytes; PNG, JPEG and PNM results then pass through apply_input_policy,
 * while Y4M planes go out as read. The policy's order matters: the profile comes first, then
 * compositing at full sample depth, rounding, orientation and last the grey check, which sees the
 * final pixels. Notes for the user collect in one caller-owned list that is only appended to.
 */
#include "app/tool_input.h"

#include <cstdio>
#include <cstring>

#include "app/icc_convert.h"
#include "app/jpeg_io.h"
#include "app/png_io.h"
#include "app/tool_common.h"
#include "app/tool_pnm.h"
#include "app/y4m_io.h"

namespace rux {

FileFormat detect_file_format(const uint8_t* data, size_t size) {
  if (is_png(data, size)) return FileFormat::png;
  if (is_jpeg(data, size)) return FileFormat::jpeg;
  if (is_pnm(data, size)) return FileFormat::pnm;
  if (is_y4m(data, size)) return FileFormat::y4m;
  return FileFormat::unknown;
}

const char* file_format_name(FileFormat format) {
  switch (format) {
    case FileFormat::png:
      return "PNG";
    case FileFormat::jpeg:
      return "JPEG";
    case FileFormat::pnm:
      return "PGM/PPM";
    case FileFormat::y4m:
      return "Y4M";
    default:
      return "unknown";
  }
}

namespace {

// What an unsupported file looks like, for the message.
std::string unsupported_format_message(const uint8_t* data, size_t size) {
  // Compares by explicit length, not as C strings, because the TIFF signatures below contain a
  // zero byte.
  const auto starts = [&](const char* magic, size_t n) { return size >= n && std::memcmp(data, magic, n) == 0; };
  if (size == 0) return "the file is empty";
  // RIFF is a general container, so the form name at bytes 8 to 11 has to confirm WebP.
  if (starts("RIFF", 4) && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0)
    return "WebP files are not supported: use PNG, JPEG, PGM/PPM or Y4M";
  if (starts("GIF8", 4)) return "GIF files are not supported: use PNG, JPEG, PGM/PPM or Y4M";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF files are not supported: use PNG, JPEG, PGM/PPM or Y4M";
  if (starts("P1", 2) || starts("P2", 2) || starts("P3", 2) || starts("P4", 2) || starts("P7", 2))
    return "only binary PGM (P5) and PPM (P6) files are supported";
  if (starts("RU", 2) || starts("RUX", 3)) return "this is a stream, not an image: decode it with ruxdec first";
  return "not a PNG, JPEG, PGM/PPM or Y4M file";
}

// Rounds to nearest by adding half the divisor: 32767 gives 127 and 32768 gives 128. The largest
// product, 65535 * 255 + 32767, fits in 32 bits.
uint8_t round_16_to_8(uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); }

}  // namespace

bool parse_background(const std::string& text, uint8_t rgb[3]) {
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  // Checking length and digits first means std::stoul cannot throw, and rgb stays untouched on
  // failure. "#ff8000" becomes 255, 128, 0.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  for (int k = 0; k < 3; ++k) rgb[k] = uint8_t(std::stoul(hex.substr(size_t(2 * k), 2), nullptr, 16));
  return true;
}

// A true result means the option was recognised and its value handled here; false leaves args
// untouched, so the caller can try its other options. A malformed colour throws instead of
// returning false.
bool parse_input_option(const std::string& option, ArgumentReader& args, InputPolicy& policy) {
  if (option == "--background") {
    const std::string v = args.value();
    if (!parse_background(v, policy.background))
      throw ToolUsageError("--background expects a colour as RRGGBB (hexadecimal), not '" + v + "'");
  } else if (option == "--ignore-icc") {
    args.no_value();
    policy.ignore_icc = true;
  } else {
    return false;
  }
  return true;
}

std::vector<uint8_t> apply_orientation(const std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                                       int channels, int orientation) {
  // Orientation 1 and out-of-range values return a plain copy and leave width and height alone.
  if (orientation < 2 || orientation > 8) return pixels;
  const uint32_t w = width, h = height;
  // Orientations 5 to 8 exchange rows and columns, so the output takes its width from the input
  // height.
  const bool swap = orientation >= 5;
  const uint32_t out_w = swap ? h : w, out_h = swap ? w : h;
  std::vector<uint8_t> out(pixels.size());
  const size_t c = size_t(channels);
  for (uint32_t y = 0; y < out_h; ++y) {
    for (uint32_t x = 0; x < out_w; ++x) {
      // Works backwards: for each output pixel (x, y) it finds the source pixel (sx, sy), so each
      // output position is written exactly once.
      uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2:  // mirrored
          sx = w - 1 - x;
          break;
        case 3:  // turned 180 degrees
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:  // flipped
          sy = h - 1 - y;
          break;
        case 5:  // transposed
          sx = y;
          sy = x;
          break;
        case 6:  // to be turned 90 degrees clockwise
          // For a 3x2 input the output is 2x3, and its top left pixel comes from sx 0, sy 1: the
          // bottom left of the input, as a clockwise turn needs.
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:  // transversed
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:  // to be turned 90 degrees anticlockwise
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out[(size_t(y) * out_w + x) * c], &pixels[(size_t(sy) * w + sx) * c], c);
    }
  }
  width = out_w;
  height = out_h;
  return out;
}

CodecImage apply_input_policy(PixelImage image, const InputPolicy& policy, std::vector<std::string>& notes) {
  if (!image.icc_profile.empty()) {
    if (policy.ignore_icc) {
      const std::string name = icc_profile_name(image.icc_profile);
      // A profile whose name contains "sRGB" is dropped without a note, since the colours are
      // taken as sRGB anyway.
      if (name.find("sRGB") == std::string::npos)
        notes.push_back("the ICC profile" + (name.empty() ? "" : " '" + name + "'") +
                        " is ignored (--ignore-icc): colours are taken as sRGB");
    } else {
      const IccResult icc = convert_to_srgb(image);
      if (icc.converted) {
        notes.push_back("colours converted from the ICC profile" +
                        (icc.profile_name.empty() ? "" : " '" + icc.profile_name + "'") + " to sRGB");
      } else if (!icc.problem.empty()) {
        notes.push_back(icc.problem + ": it is ignored and colours are taken as sRGB");
      }
    }
  }

  // Read only after the profile step, so these values describe the image as that step left it.
  const int in_channels = image.channels;
  const bool has_alpha = in_channels == 2 || in_channels == 4;
  const int colour_channels = has_alpha ? in_channels - 1 : in_channels;
  const bool wide = image.depth == 16;
  const uint32_t max_value = wide ? 65535 : 255;
  const size_t pixels = size_t(image.width) * image.height;
  const auto sample = [&](size_t i) -> uint32_t { return wide ? image.samples16[i] : image.samples8[i]; };

  // An alpha channel that is opaque throughout counts as no transparency: it gives no note and
  // does not force a grey image to RGB. The scan stops at the first sample below the maximum.
  bool translucent = false;
  if (has_alpha)
    for (size_t p = 0; p < pixels && !translucent; ++p)
      translucent = sample(p * size_t(in_channels) + size_t(colour_channels)) != max_value;
  const bool grey_background =
      policy.background[0] == policy.background[1] && policy.background[1] == policy.background[2];
  // Grey stays one channel unless translucent pixels meet a coloured background, because the blend
  // then differs between R, G and B.
  const int out_channels = colour_channels == 1 && (!translucent || grey_background) ? 1 : 3;
  if (translucent) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", policy.background[0], policy.background[1], policy.background[2]);
    notes.push_back(std::string("transparency composited onto the background #") + hex);
  }
  if (wide) notes.push_back("16-bit samples rounded to 8 bits");

  CodecImage out;
  out.channels = out_channels;
  out.pixels.resize(pixels * size_t(out_channels));
  for (size_t p = 0; p < pixels; ++p) {
    const size_t at = p * size_t(in_channels);
    const uint32_t alpha = has_alpha ? sample(at + size_t(colour_channels)) : max_value;
    for (int k = 0; k < out_channels; ++k) {
      // A grey source has one colour sample, which is repeated when the output is RGB.
      uint32_t v = sample(at + size_t(colour_channels == 1 ? 0 : k));
      if (alpha != max_value) {
        // Multiplying by 257 spreads an 8-bit value over the 16-bit range exactly: 255 * 257 =
        // 65535.
        const uint32_t bg = wide ? uint32_t(policy.background[k]) * 257 : policy.background[k];
        // Weighted mean rounded to nearest. In 8 bits, v 100 with alpha 128 on background 255
        // gives (12800 + 32385 + 127) / 255 = 177. Blending before the reduction to 8 bits avoids
        // rounding the inputs first.
        v = uint32_t((uint64_t(v) * alpha + uint64_t(bg) * (max_value - alpha) + max_value / 2) / max_value);
      }
      out.pixels[p * size_t(out_channels) + size_t(k)] = wide ? round_16_to_8(v) : uint8_t(v);
    }
  }
  // The source samples are finished with; releasing them here lowers the peak memory before
  // apply_orientation allocates a second pixel buffer.
  image.samples8.clear();
  image.samples8.shrink_to_fit();
  image.samples16.clear();
  image.samples16.shrink_to_fit();

  out.width = image.width;
  out.height = image.height;
  if (image.orientation != 1) {
    // Width and height are passed by reference and come back exchanged for orientations 5 to 8.
    // The pixel count does not change, so `pixels` remains valid below.
    out.pixels = apply_orientation(out.pixels, out.width, out.height, out_channels, image.orientation);
    notes.push_back("EXIF orientation " + std::to_string(image.orientation) + " applied");
  }
  if (image.had_metadata) notes.push_back("metadata (EXIF, XMP, text) dropped: a stream carries none");

  // Tests the finished 8-bit pixels, so an image that became neutral through conversion,
  // compositing or rounding also qualifies. One pixel with unequal channels keeps it RGB.
  if (policy.auto_grey && out.channels == 3) {
    bool grey = true;
    for (size_t p = 0; p < pixels && grey; ++p)
      grey = out.pixels[3 * p] == out.pixels[3 * p + 1] && out.pixels[3 * p] == out.pixels[3 * p + 2];
    if (grey) {
      // Packing in place works because pixel p is written at index p and read from 3 * p, never
      // behind the write position; the buffer may shrink only afterwards.
      for (size_t p = 0; p < pixels; ++p) out.pixels[p] = out.pixels[3 * p];
      out.pixels.resize(pixels);
      out.pixels.shrink_to_fit();
      out.channels = 1;
    }
  }
  return out;
}

CodecImage load_image(const uint8_t* data, size_t size, const InputPolicy& policy, std::vector<std::string>& notes) {
  switch (detect_file_format(data, size)) {
    case FileFormat::png:
      return apply_input_policy(read_png(data, size, policy.limits), policy, notes);
    case FileFormat::jpeg:
      return apply_input_policy(read_jpeg(data, size, policy.limits), policy, notes);
    case FileFormat::pnm:
      return apply_input_policy(read_pnm(data, size, policy.limits), policy, notes);
    // Y4M bypasses the policy, so background, ignore_icc and auto_grey have no effect on it. The
    // samples are in out.yuv and out.pixels stays empty, so users of the result must test
    // is_yuv420 first.
    case FileFormat::y4m: {
      bool more_frames = false;
      CodecImage out;
      out.is_yuv420 = true;
      out.yuv = read_y4m(data, size, policy.limits, &more_frames);
      out.width = out.yuv.width;
      out.height = out.yuv.height;
      out.channels = out.yuv.grey ? 1 : 3;
      if (more_frames) notes.push_back("only the first frame of the video is used");
      return out;
    }
    default:
      throw ToolError(unsupported_format_message(data, size));
  }
}

}  // namespace rux
