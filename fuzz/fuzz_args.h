// A command line from fuzz bytes: the program name, then the input split at
// zero bytes into at most max_args arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rux_fuzz {

inline constexpr size_t max_args = 24;

struct Args {
  std::vector<std::string> words;
  std::vector<const char*> argv;
};

inline void split_args(const char* program, const uint8_t* data, size_t size, Args& args) {
  args.words.assign(1, program);
  std::string word;
  for (size_t i = 0; i < size && args.words.size() < max_args + 1; ++i) {
    if (data[i] == 0) {
      args.words.push_back(word);
      word.clear();
    } else {
      word.push_back(char(data[i]));
    }
  }
  if (!word.empty() && args.words.size() < max_args + 1) args.words.push_back(word);
  args.argv.clear();
  for (const std::string& w : args.words) args.argv.push_back(w.c_str());
  args.argv.push_back(nullptr);
}

// A broken invariant of an accepted command line is a finding.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace rux_fuzz
