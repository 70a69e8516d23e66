/*
 * Reads the first frame of a Y4M video into separate planes and writes a single-frame file.
 * read_y4m takes the stream header line, parses its space-separated fields, checks the size, then
 * takes the frame header line and copies Y, Cb and Cr in that order. take_line advances the
 * position both lines share, which ends at the first sample byte.
 */
#include "app/y4m_io.h"

#include <cstring>
#include <string>

#include "app/tool_common.h"

namespace rux {

namespace {

constexpr char signature[] = "YUV4MPEG2 ";
constexpr size_t max_header_line = 4096;

// The line starting at `at` (without its line feed); `at` moves past it.
std::string take_line(const uint8_t* data, size_t size, size_t& at, const char* what) {
  const size_t start = at;
  while (at < size && data[at] != '\n') {
    // Bounds the search, so a file with no line feed is refused after about 4 KiB instead of being
    // scanned to its end.
    if (at - start > max_header_line) throw ToolError(std::string("damaged Y4M file: ") + what + " too long");
    ++at;
  }
  if (at >= size) throw ToolError(std::string("damaged Y4M file: ") + what + " not ended");
  const std::string line(reinterpret_cast<const char*>(data + start), at - start);
  ++at;
  return line;
}

size_t plane_bytes(uint32_t width, uint32_t height, bool grey) {
  // Chroma sides round up so that odd sizes keep their last column and row: 5x3 has 15 luma bytes
  // and two planes of 3 * 2, 27 in all.
  const size_t luma = size_t(width) * height;
  return grey ? luma : luma + 2 * (size_t((width + 1) / 2) * ((height + 1) / 2));
}

}  // namespace

bool is_y4m(const uint8_t* data, size_t size) {
  // The array size includes the terminating zero, which is not part of the signature, hence the -
  // 1.
  return size >= sizeof signature - 1 && std::memcmp(data, signature, sizeof signature - 1) == 0;
}

Yuv420Image read_y4m(const uint8_t* data, size_t size, const ImageLimits& limits, bool* more_frames) {
  if (!is_y4m(data, size)) throw ToolError("not a Y4M file");
  size_t at = 0;
  const std::string header = take_line(data, size, at, "header");
  // A missing W or H field leaves zero here, which check_image_size then rejects as an empty
  // image.
  uint64_t width = 0, height = 0;
  std::string colour = "420";
  size_t p = sizeof signature - 1;
  while (p < header.size()) {
    size_t end = header.find(' ', p);
    if (end == std::string::npos) end = header.size();
    const std::string token = header.substr(p, end - p);
    // Steps over the space; repeated spaces yield empty tokens, which are skipped before token[0]
    // is read.
    p = end + 1;
    if (token.empty()) continue;
    const std::string value = token.substr(1);
    if (token[0] == 'W' || token[0] == 'H') {
      // At most nine digits, so std::stoull can neither throw nor overflow. Fields other than W, H
      // and C are ignored, and a repeated field overrides the earlier one.
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        throw ToolError("damaged Y4M header: bad " + std::string(1, token[0]) + " field");
      (token[0] == 'W' ? width : height) = std::stoull(value);
    } else if (token[0] == 'C') {
      colour = value;
    }
  }
  const bool grey = colour == "mono";
  if (!grey && colour != "420" && colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2")
    throw ToolError("Y4M colour space C" + colour + " is not supported: only 8-bit 4:2:0 (C420*) and Cmono");
  // Must come before the narrowing to 32 bits below. 4:2:0 takes about 1.5 bytes per pixel,
  // counted as 2 since the parameter is a whole number.
  check_image_size(width, height, grey ? 1 : 2, limits);
  const std::string frame = take_line(data, size, at, "frame header");
  // Only the prefix is compared, so parameters after FRAME are accepted and ignored.
  if (frame.compare(0, 5, "FRAME") != 0) throw ToolError("damaged Y4M file: no FRAME after the header");
  const size_t bytes = plane_bytes(uint32_t(width), uint32_t(height), grey);
  if (size - at < bytes) throw ToolError("the file is cut short");

  Yuv420Image image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.grey = grey;
  const size_t luma = size_t(width) * height;
  const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
  const uint8_t* in = data + at;
  image.y.assign(in, in + luma);
  if (!grey) {
    image.cb.assign(in + luma, in + luma + chroma);
    image.cr.assign(in + luma + chroma, in + luma + 2 * chroma);
  }
  // Any data beyond the first frame counts as more frames; it is not parsed. The caller may pass
  // null when this is of no interest.
  if (more_frames != nullptr) *more_frames = size - at > bytes;
  return image;
}

// Plane sizes are taken from the vectors, so they must already match width and height. The header
// uses fields read_y4m accepts, and it skips the F, I, A and X ones when reading back; for grey,
// cb and cr are left out.
std::vector<uint8_t> write_y4m(const Yuv420Image& image) {
  const std::string header = "YUV4MPEG2 W" + std::to_string(image.width) + " H" + std::to_string(image.height) +
                             " F25:1 Ip A1:1 " + (image.grey ? "Cmono" : "C420jpeg XYSCSS=420JPEG") +
                             " XCOLORRANGE=FULL\nFRAME\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.y.begin(), image.y.end());
  if (!image.grey) {
    bytes.insert(bytes.end(), image.cb.begin(), image.cb.end());
    bytes.insert(bytes.end(), image.cr.begin(), image.cr.end());
  }
  return bytes;
}

}  // namespace rux
