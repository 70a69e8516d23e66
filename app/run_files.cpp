/*
 * Manages the input and output streams of one run. open_run_files hands back a RunFiles that owns
 * both, read_rest_of_input drains the input from wherever it currently stands, and close_run_files
 * ends the run by flushing the output, because a failed buffered write may show up only there.
 */
#include "app/run_files.h"

#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "app/messages.h"

namespace rux {

namespace {

bool same_file(std::FILE* input, const char* output_path) {
  struct stat in_stat, out_stat;
  if (fstat(fileno(input), &in_stat) != 0) return false;
  if (stat(output_path, &out_stat) != 0) return false;  // the output does not exist yet
  return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

// A folder opens for reading but yields nothing: it cannot be an input.
bool is_directory(std::FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

void close_output(RunFiles& files) {
  // Ownership is given up first so that FileCloser cannot close the stream again when this
  // function throws. The close runs even after a failed flush, so the stream is released either
  // way.
  std::FILE* out = files.output.release();
  const bool flushed = std::fflush(out) == 0;
  const bool closed = std::fclose(out) == 0;
  if (!flushed || !closed) throw ProgramError(msg_write_failed);
}

}  // namespace

RunFiles open_run_files(const char* input_path, const char* output_path) {
  RunFiles files;
  files.output_path = output_path;
  files.input.reset(std::fopen(input_path, "rb"));
  if (files.input && is_directory(files.input.get())) files.input.reset();
  if (files.input && same_file(files.input.get(), output_path)) throw ProgramError(msg_same_file);
  files.output.reset(std::fopen(output_path, "wb"));
  if (!files.input || !files.output) throw ProgramError(msg_open_failed);
  return files;
}

std::vector<uint8_t> read_rest_of_input(RunFiles& files) {
  std::vector<uint8_t> bytes;
  try {
    uint8_t block[65536];
    for (;;) {
      const size_t n = std::fread(block, 1, sizeof block, files.input.get());
      bytes.insert(bytes.end(), block, block + n);
      // An input of exactly 65536 bytes needs a second, empty read to get here.
      if (n < sizeof block) break;
    }
  } catch (const std::bad_alloc&) {
    throw ProgramError(msg_alloc_failed);
  } catch (const std::length_error&) {
    throw ProgramError(msg_alloc_failed);
  }
  return bytes;
}

void close_run_files(RunFiles& files) {
  files.input.reset();
  close_output(files);
}

}  // namespace rux
