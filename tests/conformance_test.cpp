// Conformance cases: for every folder of tests/data/vectors, each command of
// its `command` file is run as a user would (in a scratch folder holding the
// case's inputs) and what it writes must equal the case's files byte for
// byte. Decode commands read the case's own stream, so encoder and decoder
// are checked independently. Damaged cases also check standard output and
// the exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli_run.h"

namespace {

using rux_test::read_file;
using rux_test::RunResult;
using rux_test::run_program;
namespace fs = std::filesystem;

const fs::path vectors_dir = fs::path(RUX_SOURCE_DIR) / "tests" / "data" / "vectors";

// The words of a command line, without the trailing note in parentheses.
std::vector<std::string> split_words(const std::string& line) { return rux_test::words(line.substr(0, line.find('('))); }

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(vectors_dir))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, WritesExactlyTheCaseFiles) {
  const fs::path case_dir = vectors_dir / GetParam();
  const fs::path work = fs::temp_directory_path() / ("rux-conf-" + GetParam() + "-" + std::to_string(rux_test::process_id()));
  fs::remove_all(work);
  fs::create_directories(work);
  const bool damaged = GetParam().rfind("damaged-", 0) == 0;

  std::istringstream commands(read_file(case_dir / "command"));
  for (std::string line; std::getline(commands, line);) {
    std::vector<std::string> words = split_words(line);
    if (words.size() < 4) continue;
    const std::string program = words[0] == "ruxr" ? RUXR_BIN : RUX_BIN;
    if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
    words.erase(words.begin());
    const std::string input = words[words.size() - 2];
    const std::string output = words.back();
    const bool compress = words[0][0] == 'c';
    // Every command reads the case's own input file.
    fs::copy_file(case_dir / input, work / input, fs::copy_options::overwrite_existing);
    fs::remove(work / output);
    const RunResult r = run_program(work, program, words);
    SCOPED_TRACE(line);
    if (damaged) {
      EXPECT_EQ(r.status, std::stoi(read_file(case_dir / "status")));
      EXPECT_EQ(r.out, read_file(case_dir / "stdout.txt"));
    } else {
      ASSERT_EQ(r.status, 0) << r.out;
    }
    if (fs::exists(case_dir / output)) {
      ASSERT_TRUE(fs::exists(work / output));
      EXPECT_TRUE(read_file(work / output) == read_file(case_dir / output))
          << (compress ? "stream" : "decoded image") << " differs: " << output;
    }
  }
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Conformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
