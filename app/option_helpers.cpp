/*
 * Reads the shared command line by moving one cursor along argv, and turns a caught exception into
 * printed text and an exit status. Options and their values are consumed in order until
 * next_option returns null, after which take_file_names expects exactly two arguments.
 */
#include "app/option_helpers.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/messages.h"

namespace rux {

int32_t option_value(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  // Needed where long has 64 bits; with a 32-bit long, strtol has already saturated.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

Command parse_command(int argc, const char* const* argv) {
  if (argc < 4) throw UsageError();
  switch (argv[1][0]) {
    case 'c':
      return Command::compress;
    case 'd':
      return Command::decompress;
    default:
      throw UsageError();
  }
}

const char* next_option(OptionCursor& cursor) {
  if (cursor.next >= cursor.argc || cursor.argv[cursor.next][0] != '-') return nullptr;
  return cursor.argv[cursor.next++];
}

int32_t take_value(OptionCursor& cursor) {
  if (cursor.next >= cursor.argc) throw UsageError();
  // Taken whatever its first character, so a negative number is accepted as a value and not
  // mistaken for an option.
  return option_value(cursor.argv[cursor.next++]);
}

int32_t take_value_in(OptionCursor& cursor, int32_t lo, int32_t hi) {
  const int32_t value = take_value(cursor);
  if (value < lo || value > hi) throw UsageError();
  return value;
}

void take_file_names(const OptionCursor& cursor, const char*& input_path, const char*& output_path) {
  if (cursor.argc - cursor.next != 2) throw UsageError();
  input_path = cursor.argv[cursor.next];
  output_path = cursor.argv[cursor.next + 1];
}

int report_failure(const char* usage_text) {
  try {
    // Rethrows the exception being handled to sort it by type. The std::exception handler must
    // stay last, since the other types derive from it.
    throw;
  } catch (const UsageError&) {
    std::fputs(usage_text, stdout);
  } catch (const ProgramError& e) {
    std::printf("Error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::printf("Error: %s\n", msg_alloc_failed);
  } catch (const std::exception& e) {
    std::printf("Error: %s\n", e.what());
  }
  std::fflush(stdout);
  return 1;
}

}  // namespace rux
