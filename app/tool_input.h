// The tools' image input: the file format found from the first bytes (PNG,
// JPEG, PGM/PPM, Y4M), read by its reader, then made into what the codec
// takes by one policy, the same for every format and every tool:
//  - an embedded ICC profile is converted to sRGB (or dropped with
//    ignore_icc);
//  - transparency is composited onto the background colour;
//  - 16-bit samples are rounded to 8 bits;
//  - the EXIF orientation is applied;
//  - other metadata is dropped;
//  - grey files stay grey, and with auto_grey so do colour files whose
//    pixels all have R = G = B.
// Each of these that changes the image adds a note (a warning for the user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/tool_image.h"

namespace rux {

enum class FileFormat { unknown, png, jpeg, pnm, y4m };

FileFormat detect_file_format(const uint8_t* data, size_t size);
const char* file_format_name(FileFormat format);

struct InputPolicy {
  bool ignore_icc = false;
  bool auto_grey = false;
  uint8_t background[3] = {255, 255, 255};
  ImageLimits limits;
};

// Reads any supported file. Throws ToolError for a file that is not one of
// the formats (naming what it looks like when that is known) or that its
// reader refuses.
CodecImage load_image(const uint8_t* data, size_t size, const InputPolicy& policy, std::vector<std::string>& notes);

// The policy's steps on an image already read (exposed for the readers'
// tests and fuzz targets).
CodecImage apply_input_policy(PixelImage image, const InputPolicy& policy, std::vector<std::string>& notes);

// "RRGGBB" (hexadecimal, an optional leading '#') into rgb; false when
// malformed.
bool parse_background(const std::string& text, uint8_t rgb[3]);

class ArgumentReader;

// Reads --background RRGGBB or --ignore-icc, the options of how every tool
// reads an image, into `policy`; false when `option` is neither.
bool parse_input_option(const std::string& option, ArgumentReader& args, InputPolicy& policy);

// Pixels of width x height x channels turned to EXIF orientation 1; returns
// the new width and height through the references.
std::vector<uint8_t> apply_orientation(const std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                                       int channels, int orientation);

}  // namespace rux
