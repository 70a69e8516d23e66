// The two files of a run: the input opened for reading and the output
// created for writing, both in binary mode, with the refusal of an output
// that is the input itself, and the checked closing that makes a failed
// final write an error rather than a silently short file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rux {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct RunFiles {
  FileHandle input;
  FileHandle output;
  std::string output_path;
};

// Opens both files before looking at either result; throws
// ProgramError(msg_open_failed) when either failed (an input that is a folder
// counts as failed). When the output path names the
// input file (same device and inode), throws ProgramError(msg_same_file)
// before the output is created or truncated.
RunFiles open_run_files(const char* input_path, const char* output_path);

// The rest of the input file; throws ProgramError(msg_alloc_failed) when it
// does not fit in memory.
std::vector<uint8_t> read_rest_of_input(RunFiles& files);

// Closes the input, then the output; throws ProgramError(msg_write_failed)
// when the output's buffered bytes cannot be written.
void close_run_files(RunFiles& files);

}  // namespace rux
