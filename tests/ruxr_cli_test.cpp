// ruxr end to end: command lines in, files, standard output and exit status
// out. Usage and error rows, the refusals that protect the user's files, and
// round trips through every input and output format.
#include <gtest/gtest.h>

#include "tests/cli_run.h"

namespace rux_test {
namespace {

// Runs the built ruxr program in a scratch directory and checks its status, output, progress text
// and files. Small tables cover rejected command lines and bad inputs; separate tests cover
// clashes between input and output, sizes too large to hold, and failed writes. Hand-made stream
// headers drive the decoder without a compressor run and also serve as the expected first nine
// bytes of compressed files. Round trips mostly check headers and file sizes, since coding is
// lossy; the last test compares pixels, to prove that a flip made by the search is undone.
const std::string ruxr = RUXR_BIN;

const std::string usage_text = join_lines({
    "",
    "RUXr version 2.2",
    "",
    "Usage: ruxr <command> [options] <inputfile> <outputfile>",
    "",
    "Commands:",
    "  c    Compress image",
    "  d    Decompress image",
    "",
    "Compress Options:",
    "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)",
    "  -ov           Optimize for visual quality (default off)",
    "  -or           Optimize for minimum MSE (default off)",
    "  -qc <0-80>    Override internal chroma quality parameter",
    "  -ac           Keep all chroma (default downsample chroma)",
    "  -plc <0-9999> Preserve low contrast details (default 500)",
    "  -peq <0-100>  Prioritize edge quality (default 57)",
    "  -s            Show progress for -ov/-or (default off)",
    "  -y   <W> <H>  Input Y format (default PGM/PPM input)",
    "  -yuv <W> <H>  Input YUV420 format (default PGM/PPM input)",
    " Note: -ov or -or requires minutes to hours of processing",
    "",
    "Decompress Options:",
    "  -ad           Alternate decoder (default off)",
    "  -s            Show progress for -ov/-or image (default off)",
    "  -yuv          Output Y/YUV420 format (default PGM/PPM output)",
    "",
    "Examples:",
    "  ruxr c image.ppm image.ruxr",
    "  ruxr c -q 70 -qc 50 -ac -or -s -yuv 640 480 image.yuv image.ruxr",
    "  ruxr d image.ruxr image.ppm",
    "  ruxr d -ad -s -yuv image.ruxr image.yuv",
});

std::string error(const char* message) { return std::string("Error: ") + message + "\n"; }

// A full stream header (no payload).
std::string header(int variant, int flags, int quality, int chroma, int width, int height) {
  // Nine bytes with the sizes high byte first: 640 is stored as 2, 128. There is no payload length
  // here, so a stream cannot state how much data should follow.
  return std::string{'R', char(variant), char(flags), char(quality), char(chroma), char(width >> 8), char(width),
                     char(height >> 8), char(height)};
}

class RuxrCli : public ::testing::Test {
 protected:
  // A memory_limit of 0 is what ordinary tests use; only the huge-dimension test passes a real
  // one, in bytes.
  RunResult run(const std::string& line, rlim_t memory_limit = 0) {
    return run_program(dir.path(), ruxr, words(line), memory_limit);
  }
  ScratchDir dir;
};

// ---- usage ----

class RuxrUsageLine : public RuxrCli, public ::testing::WithParamInterface<const char*> {};

TEST_P(RuxrUsageLine, PrintsUsageAndTouchesNoFile) {
  write_file(dir / "in.pgm", test_pgm(16, 16));
  const RunResult r = run(GetParam());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// The value 4294967336 is 2^32 + 40, so a parser that kept only 32 bits would see the valid
// quality 40 and accept it. Other rows use an option with the wrong command (-ad when compressing,
// -q or -y when decompressing), a bare dash, and -yuv with one number, where the file name lands
// in the height's place.
INSTANTIATE_TEST_SUITE_P(Lines, RuxrUsageLine,
                         ::testing::Values("", "c", "c in.pgm", "x in.pgm out", "c in.pgm out extra",
                                           "c -q 101 in.pgm out", "c -q -1 in.pgm out", "c -q 4294967336 in.pgm out",
                                           "c -qc 81 in.pgm out", "c -peq 101 in.pgm out", "c -qq 1 in.pgm out",
                                           "c -ad in.pgm out", "c -yuv 16 in.pgm out", "c - in.pgm out",
                                           "d -q 50 in.pgm out", "d -y in.pgm out", "d -ad"));

// ---- errors ----

TEST_F(RuxrCli, OpenFailures) {
  RunResult r = run("c missing.pgm out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to open file."));
  EXPECT_TRUE(fs::exists(dir / "out")) << "both files are opened before either is checked";

  write_file(dir / "in.pgm", test_pgm(16, 16));
  // The input is now good and the output's directory is missing, so this failure can come only
  // from opening the output.
  r = run("c in.pgm no-such-dir/out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to open file."));
}

struct ErrorRow {
  const char* line;
  // Either the literal contents or one of the keywords that the test body expands. Stream headers
  // need a keyword because their zero bytes would end a C string.
  const char* input;  // contents of "in"
  const char* message;
};

class RuxrErrorRow : public RuxrCli, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(RuxrErrorRow, FailsWithTheMessageAndLeavesAnEmptyOutput) {
  const ErrorRow& row = GetParam();
  std::string input = row.input;
  if (input == "pgm16") input = test_pgm(16, 16);
  if (input == "ppm16") input = test_ppm(16, 16);
  // 100 bytes fall short of the 256 samples of a 16 x 16 grey image, and 700 in the next line fall
  // short of the 768 of a colour one.
  if (input == "short-pgm") input = test_pgm(16, 16).substr(0, 100);
  if (input == "short-ppm") input = test_ppm(16, 16).substr(0, 700);
  if (input == "full-chroma-stream") input = header('U', 0, 60, 0x80 | 56, 16, 16);
  if (input == "bad-stream") input = header('V', 0, 60, 56, 16, 16);
  // Seven of the nine header bytes, so the stream stops before its height.
  if (input == "short-stream") input = header('U', 0, 60, 56, 16, 16).substr(0, 7);
  write_file(dir / "in", input);
  const RunResult r = run(row.line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error(row.message));
  ASSERT_TRUE(fs::exists(dir / "out"));
  EXPECT_EQ(fs::file_size(dir / "out"), 0u);
}

// A number too long for 32 bits, such as 99999999999, counts as a corrupt file, while one that
// parses but lies outside 1 to 65535 gets the dimension message. Sizes given with -y or -yuv
// follow the same range rule, so -16 there is a dimension error and not a usage error. The raw
// rows fail on length: -yuv 16 16 needs 256 + 2 x 64 = 384 bytes and gets 10.
INSTANTIATE_TEST_SUITE_P(
    Rows, RuxrErrorRow,
    ::testing::Values(ErrorRow{"c in out", "P3 1 1 255 0 0 0", "Input not PGM/PPM image."},
                      ErrorRow{"c in out", "GIF89a", "Input not PGM/PPM image."},
                      ErrorRow{"c in out", "P5 16 x", "Corrupt input file."},
                      ErrorRow{"c in out", "P5 16", "Corrupt input file."},
                      ErrorRow{"c in out", "P5 99999999999 16 255 ", "Corrupt input file."},
                      ErrorRow{"c in out", "short-pgm", "Corrupt input file."},
                      ErrorRow{"c in out", "short-ppm", "Corrupt input file."},
                      ErrorRow{"c -y 16 16 in out", "short-pgm", "Corrupt input file."},
                      ErrorRow{"c -yuv 16 16 in out", "0123456789", "Corrupt input file."},
                      ErrorRow{"c in out", "P5 0 16 255 ", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c in out", "P6 16 65536 255 ", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c -y 0 16 in out", "pgm16", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c -yuv 16 -16 in out", "pgm16", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c -y 70000 1 in out", "pgm16", "Image dimensions out of range (1..65535)."},
                      ErrorRow{"c -ac in out", "pgm16", "-ac can only be used with PPM image."},
                      ErrorRow{"c -ac -y 4 4 in out", "pgm16", "-ac can only be used with PPM image."},
                      ErrorRow{"d in out", "bad-stream", "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", "short-stream", "Corrupt or unsupported RUX"},
                      ErrorRow{"d in out", "", "Corrupt or unsupported RUX"},
                      ErrorRow{"d -yuv in out", "full-chroma-stream",
                               "Image has full chroma data, can only output to PPM"}));

TEST_F(RuxrCli, RefusesToOverwriteItsInput) {
  const std::string pgm = test_pgm(16, 16);
  write_file(dir / "a.pgm", pgm);
  fs::create_hard_link(dir / "a.pgm", dir / "b.pgm");
  fs::create_symlink(dir / "a.pgm", dir / "c.pgm");
  // Four ways to name one file: the same name, a hard link, a symbolic link and a path with a
  // leading "./". The contents are compared afterwards because opening the output for writing
  // would already have emptied the input.
  for (const char* line : {"c a.pgm a.pgm", "c a.pgm b.pgm", "c a.pgm c.pgm", "d a.pgm ./a.pgm"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, error("Input and output are the same file.")) << line;
    EXPECT_EQ(read_file(dir / "a.pgm"), pgm) << line;
  }
}

TEST_F(RuxrCli, HugeStreamDimensionsFailToAllocate) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves a very large range of addresses for its shadow memory at startup, far
  // more than the limit set below.
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  // 65535 x 65535 is about 4.29 billion samples, while the process may use only 2 GiB of address
  // space. The 64 payload bytes give the decoder something to read, so the header is not refused
  // merely for having nothing after it.
  write_file(dir / "in", header('U', 0, 60, 56, 65535, 65535) + std::string(64, '\x55'));
  const RunResult r = run("d in out", rlim_t(1) << 31);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to allocate memory."));
}

// A plane that 32-bit sample offsets cannot address is refused before any
// buffer is allocated, whatever memory the machine has.
TEST_F(RuxrCli, ImagesBeyondTheAddressableSizeAreAllocationFailures) {
  write_file(dir / "big-stream", header('U', 0, 60, 56, 65535, 65535));
  // 46352 is the first multiple of 16 whose square passes 2^31: 46352 x 46352 = 2148507904 against
  // 2147483648, while 46336 x 46336 still fits. The files hold no samples at all, so getting the
  // allocation message instead of the corrupt-file one also shows that the size is checked before
  // samples are read.
  write_file(dir / "edge-stream", header('U', 0, 0x80 | 60, 56, 46352, 46352));
  write_file(dir / "big.pgm", "P5 46352 46352 255\n");
  for (const char* line : {"d big-stream out", "d edge-stream out", "c big.pgm out", "c -y 65535 40000 big.pgm out"}) {
    const RunResult r = run(line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.out, error("Failed to allocate memory.")) << line;
  }
}

TEST_F(RuxrCli, StreamWithoutSamplesDecodesToAnEmptyImage) {
  write_file(dir / "grey", header('U', 0, 0x80 | 60, 56, 0, 16));
  // Without 0x80 in the quality byte the stream is colour, hence P6 below; the grey stream above
  // has the bit set and gives P5.
  write_file(dir / "colour", header('Y', 0, 60, 56, 5, 0));
  RunResult r = run("d grey out.pgm");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out.pgm"), "P5\n0 16\n255\n");
  r = run("d colour out.ppm");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out.ppm"), "P6\n5 0\n255\n");
  r = run("d -yuv colour out.yuv");
  EXPECT_EQ(r.status, 0) << r.out;
  // Raw output has no header, so an image without samples leaves a file of zero bytes.
  EXPECT_EQ(fs::file_size(dir / "out.yuv"), 0u);
}

TEST_F(RuxrCli, FailedWriteIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // This decodes to a 12-byte header and no samples. So little data can sit in an output buffer
  // until it is flushed or closed, so the error must be noticed there too and not just on a large
  // write.
  write_file(dir / "empty", header('U', 0, 0x80 | 60, 56, 0, 16));
  RunResult r = run("d empty /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to write output file."));

  write_file(dir / "in.pgm", test_pgm(40, 24));
  r = run("c in.pgm /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to write output file."));
  write_file(dir / "in.ppm", test_ppm(40, 24));
  ASSERT_EQ(run("c in.ppm s.ruxr").status, 0);
  r = run("d s.ruxr /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error("Failed to write output file."));
}

// ---- round trips ----

TEST_F(RuxrCli, DefaultCompressionOfAColourImage) {
  write_file(dir / "in.ppm", test_ppm(40, 24));
  // The command is spelled out as a whole word here; the other tests use the single letter.
  const RunResult c = run("compress in.ppm s.ruxr");
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out, "");
  const std::string s = read_file(dir / "s.ruxr");
  ASSERT_GT(s.size(), 9u);
  EXPECT_EQ(s.substr(0, 9), header('Y', 0, 60, 56, 40, 24));

  const RunResult d = run("d s.ruxr out.ppm");
  ASSERT_EQ(d.status, 0) << d.out;
  const std::string image = read_file(dir / "out.ppm");
  EXPECT_EQ(image.substr(0, 13), "P6\n40 24\n255\n");
  // 13 header bytes plus 40 x 24 x 3 = 2880 sample bytes.
  EXPECT_EQ(image.size(), 13u + 40 * 24 * 3);
}

TEST_F(RuxrCli, HeaderCarriesTheOptions) {
  write_file(dir / "in.ppm", test_ppm(17, 9));
  write_file(dir / "in.pgm", test_pgm(17, 9));
  // The stored quality is 100 minus the option (70 gives 30) and the stored chroma is 80 minus -qc
  // (50 gives 30). The bit 0x80 means grey in the quality byte and full chroma in the chroma byte.
  // Setting -plc to 0 still writes variant Y, so the variant letter does not follow from that
  // value.
  struct Row {
    const char* line;
    std::string header;
  } rows[] = {
      {"c -q 70 -qc 50 -plc 0 in.ppm s", header('Y', 0, 30, 30, 17, 9)},
      {"c -ac -q 100 in.ppm s", header('Y', 0, 0, 0x80 | 25, 17, 9)},
      {"c -q 0 in.pgm s", header('Y', 0, 0x80 | 100, 80, 17, 9)},
  };
  for (const Row& row : rows) {
    const RunResult r = run(row.line);
    ASSERT_EQ(r.status, 0) << row.line << r.out;
    EXPECT_EQ(read_file(dir / "s").substr(0, 9), row.header) << row.line;
    // Each stream is also decoded, so a header that looks right but cannot be read back fails
    // here.
    ASSERT_EQ(run("d s out").status, 0) << row.line;
  }
}

TEST_F(RuxrCli, RawFormatsRoundTrip) {
  // 5x3 YUV 4:2:0: 15 luma bytes and two 3x2 chroma planes.
  std::string yuv;
  // Odd sides make the chroma planes round up: 5 x 3 halves to 3 x 2, so the file has 15 + 6 + 6 =
  // 27 bytes. Rounding down would give 2 x 1 planes and a size of 19.
  for (int i = 0; i < 15; ++i) yuv.push_back(char(20 + 10 * i));
  for (int i = 0; i < 12; ++i) yuv.push_back(char(100 + 3 * i));
  write_file(dir / "in.yuv", yuv);
  ASSERT_EQ(run("c -q 100 -yuv 5 3 in.yuv s").status, 0);
  EXPECT_EQ(read_file(dir / "s").substr(0, 9), header('Y', 0, 0, 25, 5, 3));
  ASSERT_EQ(run("d -yuv s out.yuv").status, 0);
  EXPECT_EQ(fs::file_size(dir / "out.yuv"), yuv.size());
  ASSERT_EQ(run("d s out.ppm").status, 0);
  EXPECT_EQ(fs::file_size(dir / "out.ppm"), 11u + 5 * 3 * 3);

  // The luma bytes alone form a valid -y input. The stream is then marked grey, so decoding with
  // -yuv writes just the 15 luma bytes and no chroma planes.
  write_file(dir / "in.y", yuv.substr(0, 15));
  ASSERT_EQ(run("c -y 5 3 in.y s").status, 0);
  EXPECT_EQ(read_file(dir / "s").substr(0, 9), header('Y', 0, 0x80 | 60, 56, 5, 3));
  ASSERT_EQ(run("d -yuv s out.y").status, 0);
  EXPECT_EQ(fs::file_size(dir / "out.y"), 15u);
  ASSERT_EQ(run("d -ad s out.pgm").status, 0);
  EXPECT_EQ(fs::file_size(dir / "out.pgm"), 11u + 15);
}

// ---- orientation search ----

// Samples of a PNM file after its header (both test images use "255\n").
std::string pixels_of(const std::string& pnm) { return pnm.substr(pnm.find("255\n") + 4); }

// Mean squared difference of two PPM sample strings, the second read in the
// given orientation (bit 0 flipped vertically, bit 1 mirrored).
double mse_oriented(const std::string& a, const std::string& b, int w, int h, int orientation) {
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For a 48 x 40 image and orientation 3, pixel (0, 0) of the first image is compared with
      // pixel (47, 39) of the second. Both strings must hold w x h x 3 bytes, as nothing here
      // checks their length.
      const int by = orientation & 1 ? h - 1 - y : y, bx = orientation & 2 ? w - 1 - x : x;
      for (int c = 0; c < 3; ++c) {
        const double d = double(uint8_t(a[(y * w + x) * 3 + c])) - double(uint8_t(b[(by * w + bx) * 3 + c]));
        sum += d * d;
      }
    }
  return sum / (w * h * 3);
}

TEST_F(RuxrCli, SearchMarksTheStream) {
  write_file(dir / "in.pgm", test_pgm(32, 32));
  RunResult r = run("c -or -s in.pgm s");
  ASSERT_EQ(r.status, 0) << r.out;
  // Searching from position 0 backwards makes this a prefix test: the result is 0 exactly when the
  // text begins with that line.
  EXPECT_EQ(r.err.rfind("Initializing...\r", 0), 0u) << "progress starts with the initialisation line";
  std::string s = read_file(dir / "s");
  ASSERT_GT(s.size(), 9u);
  EXPECT_EQ(s[1], 'U') << "-or turns low-contrast preservation off";
  // Both search options set bit 5 of the flags, and -or sets bit 4 as well, so the two can be told
  // apart in the stream (0x30 here, 0x20 for -ov below).
  EXPECT_EQ(uint8_t(s[2]) & 0x30, 0x30);
  EXPECT_EQ(uint8_t(s[2]) & 3, 0) << "no chroma orientation for a greyscale image";
  ASSERT_EQ(run("d s out.pgm").status, 0);

  write_file(dir / "in.ppm", test_ppm(32, 32));
  r = run("c -ov in.ppm s");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "") << "no progress without -s";
  s = read_file(dir / "s");
  EXPECT_EQ(s[1], 'Y');
  EXPECT_EQ(uint8_t(s[2]) & 0x30, 0x20);
  // Quality, chroma and size must be what a run without a search would store. The flags byte
  // before them is left out because its low bits depend on the orientation the search picks.
  EXPECT_EQ(s.substr(3, 6), header('Y', 0, 60, 56, 32, 32).substr(3, 6));
}

TEST_F(RuxrCli, SearchedImageComesBackTheRightWayRound) {
  // A 48x40 crop of the photograph: no flip of it looks like the original.
  const std::string sample = read_file(fs::path(RUX_SOURCE_DIR) / "tests/data/demo/sample.ppm");
  const std::string sample_pixels = pixels_of(sample);
  const int w = 48, h = 40, sample_width = 128;
  std::string original;
  // Copies rows 30 to 69 and columns 40 to 87. The first row starts at byte (30 x 128 + 40) x 3 =
  // 11640 and each row is 144 bytes long, so sample_width must match the file.
  for (int y = 0; y < h; ++y) original += sample_pixels.substr(((y + 30) * sample_width + 40) * 3, w * 3);
  write_file(dir / "in.ppm", "P6\n48 40\n255\n" + original);
  for (const char* option : {"-or", "-ov"}) {
    ASSERT_EQ(run(std::string("c -q 90 ") + option + " in.ppm s").status, 0) << option;
    // The search turns this crop upside down and left to right (code 12), so
    // the decoder has something to undo.
    EXPECT_EQ(uint8_t(read_file(dir / "s")[2]) & 15, 12) << option;
    ASSERT_EQ(run("d s out.ppm").status, 0) << option;
    const std::string decoded = pixels_of(read_file(dir / "out.ppm"));
    // Has to stop the test on a mismatch, because mse_oriented indexes by w and h and would run
    // past a shorter string.
    ASSERT_EQ(decoded.size(), size_t(w * h * 3));
    // The upright reading must be close in absolute terms and also over four times closer than any
    // flipped one. If the decoder left the flip in place, orientation 3 would match best and the
    // loop below would fail.
    const double right = mse_oriented(original, decoded, w, h, 0);
    EXPECT_LT(right, 20.0) << option;
    for (int o = 1; o < 4; ++o) EXPECT_LT(right * 4, mse_oriented(original, decoded, w, h, o)) << option << o;
  }
}

}  // namespace
}  // namespace rux_test
