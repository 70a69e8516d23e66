// The programs' messages: each failure prints "Error: <message>" on
// standard output and exits with status 1. The library's statuses map to
// the same texts.
#pragma once

#include <stdexcept>

#include "rux/rux.h"

namespace rux {

inline constexpr const char* msg_open_failed = "Failed to open file.";
inline constexpr const char* msg_same_file = "Input and output are the same file.";
inline constexpr const char* msg_not_pnm = "Input not PGM/PPM image.";
inline constexpr const char* msg_corrupt_input = "Corrupt input file.";
inline constexpr const char* msg_bad_dimensions = "Image dimensions out of range (1..65535).";
inline constexpr const char* msg_alloc_failed = "Failed to allocate memory.";
inline constexpr const char* msg_ac_needs_ppm = "-ac can only be used with PPM image.";
inline constexpr const char* msg_bad_stream = "Corrupt or unsupported RUX";
inline constexpr const char* msg_full_chroma_raw = "Image has full chroma data, can only output to PPM";
inline constexpr const char* msg_write_failed = "Failed to write output file.";

// A failure with the message a program prints.
class ProgramError : public std::runtime_error {
 public:
  explicit ProgramError(const char* message) : std::runtime_error(message) {}
};

// The message for a failed library call: memory and limits, the stream
// header, the output; any other status gives the library's own text.
const char* message_for_status(rux_status status, const char* library_text);

// Throws ProgramError(message_for_status(...)) unless status is OK.
void check_status(rux_status status, const char* library_text);

}  // namespace rux
