// The one error type of the codec: every failure carries the exact message
// that the programs print as "Error: <message>" before exiting with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace rux {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The messages the programs print.
inline constexpr const char* msg_open_failed = "Failed to open file.";
inline constexpr const char* msg_not_pnm = "Input not PGM/PPM image.";
inline constexpr const char* msg_corrupt_input = "Corrupt input file.";
inline constexpr const char* msg_alloc_failed = "Failed to allocate memory.";
inline constexpr const char* msg_ac_needs_ppm = "-ac can only be used with PPM image.";
inline constexpr const char* msg_bad_stream = "Corrupt or unsupported RUX";
inline constexpr const char* msg_full_chroma_raw = "Image has full chroma data, can only output to PPM";
inline constexpr const char* msg_write_failed = "Failed to write output file.";

}  // namespace rux
