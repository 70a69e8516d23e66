// The command-line rules both programs share: the command by its first
// character, options while an argument starts with "-", exact option names,
// values read as 32-bit decimal integers, exactly two file names last; and
// the one failure path of main.
#pragma once

#include <cstdint>
#include <exception>

namespace rux {

// Thrown wherever the command line is not accepted; main prints the usage
// text and exits with status 1.
struct UsageError : std::exception {
  const char* what() const noexcept override { return "usage"; }
};

enum class Command { compress, decompress };

// The text as a decimal integer the way a 32-bit strtol reads it: leading
// blanks and a sign allowed, parsing stops at the first non-digit,
// non-numeric text gives 0, values beyond the int32_t range saturate.
int32_t option_value(const char* text);

// Walks the arguments after the command.
struct OptionCursor {
  int argc;
  const char* const* argv;
  int next = 2;
};

// Rules 1 and 2: at least three arguments after the program name, and the
// command chosen by the first character of the first.
Command parse_command(int argc, const char* const* argv);
// The next argument when it starts with "-" (and moves past it), else null.
const char* next_option(OptionCursor& cursor);
// Consumes one value argument; UsageError when there is none.
int32_t take_value(OptionCursor& cursor);
// As take_value, with UsageError unless lo <= value <= hi.
int32_t take_value_in(OptionCursor& cursor, int32_t lo, int32_t hi);
// Exactly two arguments must remain: the input and the output file.
void take_file_names(const OptionCursor& cursor, const char*& input_path, const char*& output_path);

// Prints the usage text for UsageError, "Error: <message>\n" for Error (and
// the allocation message for std::bad_alloc) on standard output; returns
// the exit status 1. Call only from inside a catch block.
int report_failure(const char* usage_text);

}  // namespace rux
