// rux end to end: its usage text and option rules as seen from the command
// line, the basic header it writes (payload length included) and reads
// (extension bytes), and the refusals shared with ruxr.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/cli_run.h"

namespace rux_test {
namespace {

// Runs the built rux program on files in a scratch directory and checks the exit status, the
// captured output and the bytes left behind. Command lines are split into words and run by the
// fixture, so a table row needs little more than a line of text and the expected result. A
// rejected command line must print the usage text before the output file is created, while a
// rejected input is found only after the output exists, empty. The same header builder supplies
// hand-made streams for decoding and the expected bytes when compressing.
const std::string rux = RUX_BIN;

const std::string usage_text = join_lines({
    "",
    "RUX version 2.2",
    "",
    "Usage: rux <command> [options] <inputfile> <outputfile>",
    "",
    "Commands:",
    "  c    Compress image",
    "  d    Decompress image",
    "",
    "Compress Options:",
    "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)",
    "  -qc <0-80>    Override internal chroma quality parameter",
    "  -ac+          Force all chroma on",
    "  -ac-          Force all chroma off",
    "  -plc <0-9999> Preserve low contrast details (default 500)",
    "  -peq <0-100>  Prioritize edge quality (default 57)",
    "",
    "Examples:",
    "  rux c image.pgm image.rux",
    "  rux c -q 70 -qc 50 -ac- -plc 600 -peq 50 image.ppm image.rux",
    "  rux d image.rux image.ppm",
});

std::string error(const char* message) { return std::string("Error: ") + message + "\n"; }

// A 14-byte basic header.
std::string header(int quality, int chroma, int flags, int width, int height, uint32_t length = 0) {
  // Sizes and the payload length are stored high byte first: width 300 becomes 1, 44. The braces
  // pick the character-list constructor, so zero bytes stay in the string, and the explicit casts
  // are needed because braces reject narrowing.
  return std::string{'R',         'U',          'X',          char(quality),       char(chroma),
                     char(flags), char(width >> 8), char(width), char(height >> 8), char(height),
                     char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
}

class RuxCli : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test and each parameter row, so no output file
  // carries over between them. File names in a line are relative, and the tests look for them
  // under dir.
  RunResult run(const std::string& line) { return run_program(dir.path(), rux, words(line)); }
  ScratchDir dir;
};

class RuxUsageLine : public RuxCli, public ::testing::WithParamInterface<const char*> {};

TEST_P(RuxUsageLine, PrintsUsageAndTouchesNoFile) {
  write_file(dir / "in.ppm", test_ppm(16, 16));
  const RunResult r = run(GetParam());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// The rows cover missing and surplus file names, an unknown command, values just outside their
// range (101, 81, -1), trailing characters after an option, and options that ruxr accepts but rux
// does not, such as -ov, -s and -y.
INSTANTIATE_TEST_SUITE_P(Lines, RuxUsageLine,
                         ::testing::Values("", "c in.ppm", "d in.ppm", "d -ad in.ppm out", "d in.ppm out extra",
                                           "c -ac in.ppm out", "c -ov in.ppm out", "c -s in.ppm out",
                                           "c -y 16 16 in.ppm out", "c -q 101 in.ppm out", "c -qc 81 in.ppm out",
                                           "c -peq -1 in.ppm out", "c -ac+x in.ppm out", "z in.ppm out"));

struct ErrorRow {
  const char* line;
  // A std::string rather than a C string, because the binary headers contain zero bytes that would
  // otherwise end the input early.
  std::string input;
  const char* message;
};

class RuxErrorRow : public RuxCli, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(RuxErrorRow, FailsWithTheMessageAndLeavesAnEmptyOutput) {
  write_file(dir / "in", GetParam().input);
  const RunResult r = run(GetParam().line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error(GetParam().message));
  // An existing empty file shows that the output was opened before the input was found bad, and
  // that nothing was written to it afterwards.
  ASSERT_TRUE(fs::exists(dir / "out"));
  EXPECT_EQ(fs::file_size(dir / "out"), 0u);
}

// The truncated PPM keeps 300 bytes where 16 x 16 x 3 = 768 sample bytes are needed. The stream
// rows each spoil one thing: flag value 4, quality byte 101, chroma byte 81, a header cut inside
// its length field, and a wrong third letter.
INSTANTIATE_TEST_SUITE_P(
    Rows, RuxErrorRow,
    ::testing::Values(ErrorRow{"c in out", "P3 1 1 255 0 0 0", "Input not PGM/PPM image."},
                      ErrorRow{"c in out", "P6 4 4", "Corrupt input file."},
                      ErrorRow{"c in out", test_ppm(16, 16).substr(0, 300), "Corrupt input file."},
                      ErrorRow{"c in out", "P6 0 4 255 ", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c in out", "P5 65536 4 255 ", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"d in out", header(60, 56, 4, 16, 16), "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", header(101, 56, 0, 16, 16), "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", header(60, 81, 0, 16, 16), "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", header(60, 56, 0, 16, 16).substr(0, 12), "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", "RUR", "Corrupt or unsupported RUX"}));

TEST_F(RuxCli, ExtensionBytesAreSkipped) {
  // Flags byte 1: ten bytes follow, then width 3 and height 0 (an image
  // without samples decodes to its header alone).
  std::string s = header(60, 56, 1, 0, 0).substr(0, 6) + std::string(10, '\x01');
  // Big-endian width 3, height 0 and payload length 0. If the ten extension bytes were not
  // skipped, the size would be read from them as 257 x 257 (0x0101 each), and the expected "3 0"
  // could not appear.
  s += std::string{0, 3, 0, 0, 0, 0, 0, 0};
  write_file(dir / "in", s);
  const RunResult r = run("d in out.ppm");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out.ppm"), "P6\n3 0\n255\n");
}

TEST_F(RuxCli, RefusesToOverwriteItsInput) {
  const std::string ppm = test_ppm(16, 16);
  write_file(dir / "a.ppm", ppm);
  fs::create_hard_link(dir / "a.ppm", dir / "b.ppm");
  // The hard link has another name for the same file, so comparing names would not catch it. The d
  // line gets a PPM instead of a stream, yet must still report the same-file error, which puts
  // that check ahead of parsing.
  for (const char* line : {"c a.ppm a.ppm", "c a.ppm b.ppm", "d b.ppm a.ppm"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, error("Input and output are the same file.")) << line;
    EXPECT_EQ(read_file(dir / "a.ppm"), ppm) << line;
  }
}

TEST_F(RuxCli, FailedWriteIsReported) {
  // On Linux this device opens normally but fails every write as if the disk were full; other
  // systems may not have it.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_file(dir / "in.ppm", test_ppm(40, 24));
  RunResult r = run("c in.ppm /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to write output file."));
}

// The payload length is known before the header goes out, so a pipe gets
// the same bytes as a file (nothing seeks back).
TEST_F(RuxCli, PipeOutputEqualsFileOutput) {
  write_file(dir / "in.ppm", test_ppm(40, 24));
  ASSERT_EQ(run("c -q 60 in.ppm file.rux").status, 0);
  // The pipe into cat makes standard output unseekable. The shell returns the status of cat, the
  // last command, so a failure of rux itself shows up only in the byte comparison below.
  const std::string command = "cd '" + dir.path().string() + "' && '" RUX_BIN "' c -q 60 in.ppm /dev/stdout | cat > piped.rux";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir / "piped.rux"), read_file(dir / "file.rux"));
  EXPECT_GT(read_file(dir / "file.rux").size(), 14u);
}

// ---- compressing ----

TEST_F(RuxCli, QualitySelectsTheChromaFormat) {
  write_file(dir / "in.ppm", test_ppm(40, 24));
  // Byte 3 is 100 minus the quality (default 40 gives 60), and byte 4 holds 80 minus the -qc value
  // (50 gives 30), with 0x80 added for full chroma. Quality 50 turns full chroma on and 49 does
  // not; -ac+ and -ac- override that whether they come before or after -q.
  struct Row {
    const char* line;
    int byte3, byte4;
  } rows[] = {
      {"c in.ppm s", 60, 56},
      {"c -q 50 in.ppm s", 50, 0x80 | 66},
      {"c -q 49 in.ppm s", 51, 51},
      {"c -ac- -q 80 in.ppm s", 20, 51},
      {"c -q 80 -ac- in.ppm s", 20, 51},
      {"c -ac+ -q 10 in.ppm s", 90, 0x80 | 78},
      {"c -q 70 -qc 50 -ac- -plc 600 -peq 50 in.ppm s", 30, 30},
  };
  for (const Row& row : rows) {
    const RunResult r = run(row.line);
    ASSERT_EQ(r.status, 0) << row.line << r.out;
    const std::string s = read_file(dir / "s");
    ASSERT_GE(s.size(), 14u);
    EXPECT_EQ(uint8_t(s[3]), row.byte3) << row.line;
    EXPECT_EQ(uint8_t(s[4]), row.byte4) << row.line;
  }
}

TEST_F(RuxCli, HeaderHoldsSizeAndPayloadLength) {
  write_file(dir / "in.pgm", test_pgm(33, 21));
  ASSERT_EQ(run("c -ac+ in.pgm s.rux").status, 0);
  const std::string s = read_file(dir / "s.rux");
  ASSERT_GT(s.size(), 14u);
  // The bytes pass through uint8_t first, since a signed char of 0x80 or more would be
  // sign-extended and set the higher bits.
  const uint32_t length = uint32_t(uint8_t(s[10])) << 24 | uint32_t(uint8_t(s[11])) << 16 |
                          uint32_t(uint8_t(s[12])) << 8 | uint8_t(s[13]);
  EXPECT_EQ(length, s.size() - 14);
  // A greyscale image can be stored with full chroma: rux does not tie the two.
  EXPECT_EQ(s.substr(0, 10), header(0x80 | 60, 0x80 | 56, 0, 33, 21).substr(0, 10));

  const RunResult d = run("d s.rux out.pgm");
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(read_file(dir / "out.pgm").substr(0, 12), "P5\n33 21\n255");
  // 13 header bytes and one byte per pixel: 13 + 693 = 706.
  EXPECT_EQ(fs::file_size(dir / "out.pgm"), 13u + 33 * 21);
}

TEST_F(RuxCli, ColourRoundTrip) {
  write_file(dir / "in.ppm", test_ppm(19, 17));
  ASSERT_EQ(run("c -q 90 in.ppm s.rux").status, 0);
  ASSERT_EQ(run("d s.rux out.ppm").status, 0);
  // Neither side is even, so any padding of the image left in the output would change the size
  // from 13 + 969 = 982 bytes.
  EXPECT_EQ(fs::file_size(dir / "out.ppm"), 13u + 19 * 17 * 3);
}

}  // namespace
}  // namespace rux_test
