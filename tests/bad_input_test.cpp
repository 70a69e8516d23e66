// Bad input of every kind, run as a user would: a command line and the files
// it sees, checked for the exit status, the message on standard output and
// what the output file holds afterwards (and that the input survives). The
// usage and error rows of ruxr_cli_test.cpp and rux_cli_test.cpp are not
// repeated here; this suite adds the malformed image headers, the streams
// cut inside their headers, reserved bits, the file-system failures and the
// images too large for memory, for both programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli_run.h"
#include "tests/support/sha256.h"

namespace rux_test {
namespace {

const std::string ruxr = RUXR_BIN;
const std::string rux = RUX_BIN;

std::string error(const char* message) { return std::string("Error: ") + message + "\n"; }

const char* const open_failed = "Failed to open file.";
const char* const corrupt_input = "Corrupt input file.";
const char* const not_pnm = "Input not PGM/PPM image.";
const char* const bad_stream = "Corrupt or unsupported RUX";
const char* const bad_dimensions = "Image dimensions out of range (1..65535).";
const char* const alloc_failed = "Failed to allocate memory.";
const char* const write_failed = "Failed to write output file.";

// A full stream header.
std::string full_header(int flags, int quality, int chroma, int width, int height) {
  return std::string{'R', 'Y', char(flags), char(quality), char(chroma), char(width >> 8), char(width),
                     char(height >> 8), char(height)};
}

// A basic stream header; with `extension` the flags byte announces ten
// extension bytes (1..10) before the size.
std::string basic_header(int quality, int chroma, int flags, int width, int height, bool extension = false) {
  std::string s{'R', 'U', 'X', char(quality), char(chroma), char(flags | (extension ? 1 : 0))};
  if (extension)
    for (int i = 1; i <= 10; ++i) s.push_back(char(i));
  const std::string tail{char(width >> 8), char(width), char(height >> 8), char(height), 0, 0, 0, 0};
  return s + tail;
}

// Bytes that look like a damaged payload.
std::string noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back(char(seed >> 23));
  }
  return s;
}

class BadInput : public ::testing::Test {
 protected:
  RunResult run(const std::string& program, const std::string& line, rlim_t memory_limit = 0) {
    return run_program(dir.path(), program, words(line), memory_limit);
  }
  // The run failed with `message` and left an empty output file `out`.
  void expect_failure(const RunResult& r, const char* message, const std::string& context) {
    EXPECT_EQ(r.status, 1) << context;
    EXPECT_EQ(r.out, error(message)) << context;
    ASSERT_TRUE(fs::exists(dir / "out")) << context;
    EXPECT_EQ(fs::file_size(dir / "out"), 0u) << context;
  }
  ScratchDir dir;
};

// ---- PGM/PPM headers, read the same way by both programs ----

// Six greyscale samples and one colour pixel, and the same images with the
// plainest headers: a header that is read correctly compresses to exactly
// the stream of the plain one.
const std::string grey_samples = "\x10\x40\x70\xa0\xd0\xf0";
const std::string colour_samples = "\x20\x90\xe0";
const std::string plain_grey = "P5 3 2 255\n" + grey_samples;
const std::string plain_colour = "P6 1 1 255\n" + colour_samples;

struct PnmRow {
  const char* what;
  std::string file;
  const char* message;  // null: read as the plain image of the same kind
};

const PnmRow pnm_rows[] = {
    {"empty file", "", not_pnm},
    {"magic cut after P", "P", not_pnm},
    {"lower-case magic", "p5 3 2 255\n" + grey_samples, not_pnm},
    {"space inside the magic", "P 5 3 2 255\n" + grey_samples, not_pnm},
    {"comment inside the magic", "P#x\n5 3 2 255\n" + grey_samples, not_pnm},
    {"header cut after the magic", "P5", corrupt_input},
    {"header cut after the width", "P5 3", corrupt_input},
    {"header cut after the height", "P5 3 2 ", corrupt_input},
    {"header cut inside a comment", "P5 3 2 #255\n", corrupt_input},
    {"comment up to the end of file", "P5 3 2 # 255", corrupt_input},
    {"letter where the width starts", "P5 x3 2 255\n" + grey_samples, corrupt_input},
    {"signed width", "P5 +3 2 255\n" + grey_samples, corrupt_input},
    {"negative maxval", "P5 3 2 -255\n" + grey_samples, corrupt_input},
    {"width one above the int range", "P5 2147483648 2 255\n" + grey_samples, corrupt_input},
    {"width that wraps to 3 in 32 bits", "P5 4294967299 2 255\n" + grey_samples, corrupt_input},
    {"maxval beyond the int range", "P5 3 2 99999999999\n" + grey_samples, corrupt_input},
    {"height 0", "P5 3 0 255\n", bad_dimensions},
    {"one sample short", "P5 3 2 255\n" + grey_samples.substr(0, 5), corrupt_input},
    {"one colour byte short", "P6 1 1 255\n" + colour_samples.substr(0, 2), corrupt_input},
    {"samples missing entirely", "P6 1 1 255\n", corrupt_input},
    // Accepted headers: any non-digit ends a number and is consumed, a
    // comment reads as a line feed, the maxval is ignored.
    {"comment before the width", "P5\n# made by hand\n3 2 255\n" + grey_samples, nullptr},
    {"comment right after the magic", "P5# no space\n3 2 255\n" + grey_samples, nullptr},
    {"comment ending the width", "P5 3#x\n2 255\n" + grey_samples, nullptr},
    {"comment ending the maxval", "P5 3 2 255# samples on the next line\n" + grey_samples, nullptr},
    {"letter ending the width", "P5 3a2 255\n" + grey_samples, nullptr},
    {"tabs and carriage returns", "P5\t3\r\n2\r255\r" + grey_samples, nullptr},
    {"leading zeros", "P5 0003 002 0255\n" + grey_samples, nullptr},
    {"maxval 65535, samples still bytes", "P5 3 2 65535\n" + grey_samples, nullptr},
    {"maxval 0", "P6 1 1 0 " + colour_samples, nullptr},
    {"samples beyond the image are ignored", plain_colour + "trailing bytes", nullptr},
};

TEST_F(BadInput, PnmHeaders) {
  for (const std::string& program : {ruxr, rux}) {
    write_file(dir / "grey", plain_grey);
    write_file(dir / "colour", plain_colour);
    ASSERT_EQ(run(program, "c grey grey.s").status, 0);
    ASSERT_EQ(run(program, "c colour colour.s").status, 0);
    for (const PnmRow& row : pnm_rows) {
      const std::string context = program + ": " + row.what;
      write_file(dir / "in", row.file);
      const RunResult r = run(program, "c in out");
      if (row.message != nullptr) {
        expect_failure(r, row.message, context);
        continue;
      }
      EXPECT_EQ(r.status, 0) << context << r.out;
      EXPECT_EQ(r.out, "") << context;
      const std::string plain = row.file.substr(0, 2) == "P5" ? "grey.s" : "colour.s";
      EXPECT_TRUE(read_file(dir / "out") == read_file(dir / plain)) << context;
    }
  }
}

// ---- raw input sizes (ruxr) ----

TEST_F(BadInput, RawSizesOutOfRange) {
  write_file(dir / "in", std::string(64, '\x40'));
  for (const char* line : {"c -y 16 0 in out", "c -yuv 0 0 in out", "c -yuv 65536 16 in out",
                           "c -y 16 65536 in out", "c -y -1 -1 in out", "c -y abc 4 in out",
                           "c -y 4 99999999999 in out", "c -yuv 4 -4294967292 in out"}) {
    expect_failure(run(ruxr, line), bad_dimensions, line);
  }
  // The limits themselves are accepted.
  write_file(dir / "in", std::string(65535, '\x40'));
  const RunResult r = run(ruxr, "c -q 0 -y 65535 1 in out");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GT(fs::file_size(dir / "out"), 9u);
}

// ---- streams cut inside their headers, reserved bits ----

TEST_F(BadInput, HeaderCutAnywhereIsRejected) {
  struct Stream {
    const std::string* program;
    std::string header;
  } streams[] = {
      {&ruxr, full_header(0, 60, 56, 16, 16)},
      {&rux, basic_header(60, 56, 0, 16, 16)},
      {&rux, basic_header(60, 56, 0, 16, 16, true)},
  };
  for (const Stream& s : streams) {
    for (size_t cut = 0; cut < s.header.size(); ++cut) {
      write_file(dir / "in", s.header.substr(0, cut));
      expect_failure(run(*s.program, "d in out"), bad_stream,
                     *s.program + ": " + std::to_string(cut) + " of " + std::to_string(s.header.size()) + " bytes");
    }
    // The whole header without any payload is a complete (damaged) stream.
    write_file(dir / "in", s.header);
    const RunResult r = run(*s.program, "d in out");
    EXPECT_EQ(r.status, 0) << *s.program << r.out;
    EXPECT_EQ(fs::file_size(dir / "out"), 13u + 16 * 16 * 3) << *s.program;
  }
}

TEST_F(BadInput, ReservedBitsAreRejected) {
  for (int bit = 6; bit < 8; ++bit) {
    write_file(dir / "in", full_header(1 << bit, 60, 56, 16, 16) + noise(64, 1));
    expect_failure(run(ruxr, "d in out"), bad_stream, "full byte 2 bit " + std::to_string(bit));
  }
  for (int bit = 2; bit < 8; ++bit) {
    write_file(dir / "in", basic_header(60, 56, 1 << bit, 16, 16) + noise(64, 1));
    expect_failure(run(rux, "d in out"), bad_stream, "basic byte 5 bit " + std::to_string(bit));
  }
}

TEST_F(BadInput, BasicReservedFlagIsIgnored) {
  write_file(dir / "in.ppm", test_ppm(24, 16));
  ASSERT_EQ(run(rux, "c in.ppm plain.rux").status, 0);
  std::string stream = read_file(dir / "plain.rux");
  ASSERT_GT(stream.size(), 14u);
  stream[5] = 2;
  write_file(dir / "flagged.rux", stream);
  ASSERT_EQ(run(rux, "d plain.rux plain.ppm").status, 0);
  const RunResult r = run(rux, "d flagged.rux flagged.ppm");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(read_file(dir / "flagged.ppm") == read_file(dir / "plain.ppm"));
}

// ---- damaged payloads: a complete image, the same every time ----

TEST_F(BadInput, DamagedPayloadsDecodeToWholeImages) {
  struct Row {
    const char* what;
    const std::string* program;
    std::string stream;
    const char* options;
    size_t image_size;
  } rows[] = {
      {"grey, low contrast", &ruxr, full_header(0, 0x80 | 10, 56, 37, 21) + noise(900, 2), "", 13 + 37 * 21},
      {"colour, alternate filter", &ruxr, full_header(0, 40, 70, 33, 17) + noise(900, 3), "-ad", 13 + 33 * 17 * 3},
      {"optimised, flipped", &ruxr, full_header(0x2c, 30, 60, 40, 24) + noise(900, 4), "", 13 + 40 * 24 * 3},
      {"minimum-MSE, full chroma", &ruxr, full_header(0x33, 90, 0x80 | 20, 19, 35) + noise(900, 5), "",
       13 + 19 * 35 * 3},
      {"raw output", &ruxr, full_header(0, 100, 80, 17, 9) + noise(300, 6), "-yuv", 17 * 9 + 2 * 9 * 5},
      {"basic colour", &rux, basic_header(20, 0x80 | 60, 0, 29, 30) + noise(900, 7), "", 13 + 29 * 30 * 3},
      {"basic grey, extension", &rux, basic_header(0x80 | 99, 0, 0, 50, 3, true) + noise(900, 8), "",
       12 + 50 * 3},
      {"payload of one repeated byte", &ruxr, full_header(0, 60, 56, 48, 48) + std::string(3000, '\xff'), "",
       13 + 48 * 48 * 3},
  };
  for (const Row& row : rows) {
    write_file(dir / "in", row.stream);
    const std::string options = std::string("d ") + row.options + " in ";
    RunResult r = run(*row.program, options + "a");
    EXPECT_EQ(r.status, 0) << row.what << r.out;
    EXPECT_EQ(r.out, "") << row.what;
    EXPECT_EQ(fs::file_size(dir / "a"), row.image_size) << row.what;
    r = run(*row.program, options + "b");
    EXPECT_EQ(r.status, 0) << row.what;
    EXPECT_TRUE(read_file(dir / "a") == read_file(dir / "b")) << row.what << ": decoding is not deterministic";
  }
}

// Payloads that run out on zeros: past the end the decoder reads zeros for
// ever, every decision is a 1 and every level of a block the longest unary
// run. These decode to the images (digests) of the decoder that coded every
// decision, and in a small part of the time it took (a 1 x 2000 basic stream
// took about 0.3 s; the 1 x 64000 one 10 s).
TEST_F(BadInput, PayloadsEndingInZerosDecodeQuicklyToTheSameImages) {
  struct Row {
    const char* what;
    const std::string* program;
    std::string stream;
    const char* digest;
  } rows[] = {
      {"basic grey 1x2000", &rux, basic_header(0x80 | 60, 0, 0, 1, 2000) + std::string(2, '\0'),
       "4485d1b68f10194f183cc0aacda54c10bf0311685f275cd99d8fe007286cce1a"},
      {"basic colour 40x24", &rux, basic_header(60, 56, 0, 40, 24) + std::string(300, '\0'),
       "6a39915204b149c9b5618cf48b49e99171499975dd5d78caa711f658b10c106c"},
      {"full colour 24x40", &ruxr, full_header(0, 60, 56, 24, 40) + std::string(1, '\0'),
       "94c8bea6f374abb33cd7c4bf2b03215b9c73b9bf8409efe05c8be63cfa0ac06b"},
      {"full optimised grey", &ruxr, full_header(0x30, 0x80 | 60, 0, 32, 16) + std::string(100, '\0'),
       "77d57d6438922fcc3628afac3086f06a287fb7363855e70a559bbc02f9d3b7e4"},
  };
  for (const Row& row : rows) {
    write_file(dir / "in", row.stream);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run(*row.program, "d in out");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << row.what << r.out;
    EXPECT_EQ(sha256_hex(read_file(dir / "out")), row.digest) << row.what;
    EXPECT_LT(seconds, 5.0) << row.what;  // a hang guard, not a timing
  }
}

// ---- files ----

TEST_F(BadInput, FolderAsInputOrOutput) {
  fs::create_directory(dir / "folder");
  write_file(dir / "in.ppm", test_ppm(16, 16));
  write_file(dir / "s.rux", basic_header(60, 56, 0, 16, 16));
  write_file(dir / "s.ruxr", full_header(0, 60, 56, 16, 16));
  for (const std::string& program : {ruxr, rux}) {
    for (const char* command : {"c", "d"}) {
      const std::string context = program + " " + command;
      fs::remove(dir / "out");
      expect_failure(run(program, std::string(command) + " folder out"), open_failed, context);
      const std::string input = std::string(command) == "c" ? "in.ppm" : program == rux ? "s.rux" : "s.ruxr";
      const RunResult r = run(program, std::string(command) + " " + input + " folder");
      EXPECT_EQ(r.status, 1) << context;
      EXPECT_EQ(r.out, error(open_failed)) << context;
      EXPECT_TRUE(fs::is_directory(dir / "folder")) << context;
    }
  }
}

TEST_F(BadInput, OutputInAMissingFolder) {
  write_file(dir / "in.ppm", test_ppm(16, 16));
  write_file(dir / "s.rux", basic_header(60, 56, 0, 16, 16));
  write_file(dir / "s.ruxr", full_header(0, 60, 56, 16, 16));
  for (const auto& [program, line] : std::vector<std::pair<std::string, const char*>>{
           {ruxr, "d s.ruxr missing/out"}, {rux, "c in.ppm missing/out"}, {rux, "d s.rux missing/out"}}) {
    const RunResult r = run(program, line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, error(open_failed)) << line;
    EXPECT_FALSE(fs::exists(dir / "missing")) << line;
  }
}

// Root ignores file permissions: as root the programs run as "nobody"
// through setpriv, or the test is skipped.
class Permissions : public BadInput {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    if (!fs::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv";
    fs::permissions(dir.path(), fs::perms::all);  // nobody may create files here
  }
  RunResult run_unprivileged(const std::string& program, const std::string& line) {
    if (geteuid() != 0) return run(program, line);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& w : launched(program)) args.push_back(w);
    for (const std::string& w : words(line)) args.push_back(w);
    return run_program(dir.path(), setpriv, args);
  }
  const std::string setpriv = "/usr/bin/setpriv";
};

TEST_F(Permissions, UnreadableInputUnwritableOutput) {
  const std::string ppm = test_ppm(16, 16);
  write_file(dir / "in.ppm", ppm);
  write_file(dir / "secret.ppm", ppm);
  fs::permissions(dir / "secret.ppm", fs::perms::none);
  fs::create_directory(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  write_file(dir / "kept", "an earlier result");
  fs::permissions(dir / "kept", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  for (const std::string& program : {ruxr, rux}) {
    RunResult r = run_unprivileged(program, "c secret.ppm out");
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, error(open_failed)) << program;
    EXPECT_TRUE(fs::exists(dir / "out")) << "both files are opened before either is looked at";
    fs::remove(dir / "out");

    r = run_unprivileged(program, "c in.ppm read-only/out");
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, error(open_failed)) << program;
    EXPECT_FALSE(fs::exists(dir / "read-only/out")) << program;

    r = run_unprivileged(program, "c in.ppm kept");
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.out, error(open_failed)) << program;
    EXPECT_EQ(read_file(dir / "kept"), "an earlier result") << program << ": a refused output is not truncated";
  }
}

TEST_F(BadInput, FullDisk) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_file(dir / "in.ppm", test_ppm(40, 24));
  ASSERT_EQ(run(rux, "c in.ppm s.rux").status, 0);
  // The orientation search writes its trial passes to the output too.
  for (const auto& [program, line] : std::vector<std::pair<std::string, const char*>>{
           {rux, "d s.rux /dev/full"}, {ruxr, "c -ov in.ppm /dev/full"}, {ruxr, "c -or -y 16 16 in.ppm /dev/full"}}) {
    const RunResult r = run(program, line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, error(write_failed)) << line;
  }
}

TEST_F(BadInput, InputAndOutputTheSameFile) {
  const std::string ppm = test_ppm(16, 16);
  fs::create_directory(dir / "sub");
  write_file(dir / "sub/a.ppm", ppm);
  fs::create_hard_link(dir / "sub/a.ppm", dir / "linked.ppm");
  fs::create_symlink("sub/a.ppm", dir / "symlink.ppm");
  const std::string absolute = (dir / "sub/a.ppm").string();
  for (const std::string& program : {ruxr, rux}) {
    for (const std::string& line : std::vector<std::string>{
             "c sub/a.ppm ./sub/a.ppm", "c sub/a.ppm sub/../sub/a.ppm", "c sub/a.ppm " + absolute,
             "c linked.ppm symlink.ppm", "d symlink.ppm sub/a.ppm", "d ./linked.ppm sub//a.ppm"}) {
      const RunResult r = run(program, line);
      EXPECT_EQ(r.status, 1) << program << " " << line;
      EXPECT_EQ(r.out, error("Input and output are the same file.")) << program << " " << line;
      EXPECT_EQ(read_file(dir / "sub/a.ppm"), ppm) << program << " " << line;
    }
  }
}

// ---- images too large for memory ----

// Far beyond any memory, or beyond the 32-bit sample offsets of a plane
// (65536 x 65536 padded samples): refused before anything is allocated, so
// this holds on every machine and under the sanitizers.
TEST_F(BadInput, HugeImagesFailToAllocate) {
  write_file(dir / "s.ruxr", full_header(0, 60, 56, 65535, 65535) + noise(64, 9));
  write_file(dir / "grey.ruxr", full_header(0, 0x80 | 60, 56, 65535, 65535) + noise(64, 9));
  write_file(dir / "s.rux", basic_header(60, 56, 0, 65535, 65535) + noise(64, 9));
  write_file(dir / "big.pgm", "P5 65535 65535 255\n");
  write_file(dir / "big.ppm", "P6 65535 65535 255\n" + noise(3000, 9));
  const std::vector<std::pair<std::string, const char*>> rows = {
      {ruxr, "d s.ruxr out"},          {ruxr, "d -ad grey.ruxr out"}, {ruxr, "d -yuv s.ruxr out"},
      {rux, "d s.rux out"},            {ruxr, "c big.pgm out"},       {ruxr, "c -ov big.ppm out"},
      {ruxr, "c -y 65535 65535 big.pgm out"}, {rux, "c big.ppm out"},
  };
  for (const auto& [program, line] : rows) {
    const auto start = std::chrono::steady_clock::now();
    expect_failure(run(program, line), alloc_failed, line);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << line << ": nothing was refused up front";
  }
}

// An image that would fit a plane but not the memory the process may use:
// refused up front as well (a limit on the address space stands in for a
// small machine; the address sanitizer cannot run under one).
TEST_F(BadInput, ImagesBeyondTheMemoryLimitFailToAllocate) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  write_file(dir / "grey.ruxr", full_header(0, 0x80 | 60, 56, 20000, 20000) + noise(64, 10));
  write_file(dir / "s.rux", basic_header(60, 56, 0, 16000, 16000) + noise(64, 10));
  write_file(dir / "big.ppm", "P6 16000 16000 255\n" + noise(3000, 10));
  const rlim_t limit = rlim_t(1) << 30;
  for (const auto& [program, line] : std::vector<std::pair<std::string, const char*>>{
           {ruxr, "d grey.ruxr out"}, {rux, "d s.rux out"}, {ruxr, "c big.ppm out"}, {rux, "c big.ppm out"}}) {
    expect_failure(run(program, line, limit), alloc_failed, line);
  }
}

}  // namespace
}  // namespace rux_test
