// ruxenc, ruxdec, ruxinfo and ruxcompare run as a user would. The central
// invariant: for the same pixels and settings, ruxenc writes exactly the
// stream of `ruxr c` (`rux c` with --basic), whatever the input format, and
// ruxdec writes exactly the pixels of `ruxr d` / `rux d`.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tool_input.h"
#include "app/tool_pnm.h"
#include "app/y4m_io.h"
#include "tests/cli_run.h"
#include "tests/support/mini_json.h"
#include "tests/support/tool_fixtures.h"

namespace {

namespace fs = std::filesystem;
using rux_test::read_file;
using rux_test::run_program;
using rux_test::RunResult;
using rux_test::ScratchDir;
using rux_test::write_file;

// Starts the built executables as child processes and judges them by exit status, captured output
// and the files they leave. The Tools fixture supplies a scratch folder and the helpers that fill
// it and run programs there; SameStream adds a table of settings on top. Expected streams and
// pixels are mostly produced during the test by ruxr or rux, so there are few stored results to
// update when the codec changes. Both folders come from build macros, and the programs must have
// been built before the tests run.
const std::string build_dir = RUX_BUILD_DIR;
const std::string source_dir = RUX_SOURCE_DIR;
const std::string ruxenc = build_dir + "/ruxenc", ruxdec = build_dir + "/ruxdec", ruxinfo = build_dir + "/ruxinfo",
                  ruxcompare = build_dir + "/ruxcompare", ruxr = build_dir + "/ruxr", rux_basic = build_dir + "/rux";

// Joins argument lists, which std::vector has no operator for. The left list is taken by value and
// extended, so the operands in a test case stay unchanged: {"c"} + {"-q", "60"} + {"in.pnm",
// "program.out"} gives the five arguments in that order.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The pixels of an image file as the tools take them.
rux::CodecImage pixels_of(const std::string& file) {
  // load_image needs somewhere to put its notes, but they are dropped here; tests about warnings
  // read the tool's standard error instead.
  std::vector<std::string> notes;
  return rux::load_image(reinterpret_cast<const uint8_t*>(file.data()), file.size(), rux::InputPolicy{}, notes);
}

// PNG is lossless, so a tool reading this file starts from the same 8-bit samples as a program
// given the PNM of the same image.
std::string png_of(const rux::CodecImage& image) {
  return rux_test::make_png8(image.width, image.height, image.channels, image.pixels);
}

std::string pnm_of(const rux::CodecImage& image) {
  const std::vector<uint8_t> bytes = rux::write_pnm(image.pixels.data(), image.width, image.height, image.channels);
  return std::string(bytes.begin(), bytes.end());
}

class Tools : public ::testing::Test {
 protected:
  // For file access by the test process itself. The programs run inside the scratch folder, so
  // their arguments are bare names such as "in.png".
  fs::path at(const std::string& name) const { return dir_ / name; }
  RunResult run(const std::string& program, const std::vector<std::string>& args) {
    return run_program(dir_.path(), program, args);
  }
  // A shell pipeline inside the scratch folder.
  RunResult shell(const std::string& command) { return run_program(dir_.path(), "/bin/sh", {"-c", command}); }
  // Uses EXPECT, so a failed run is recorded with its output and the test goes on; later
  // comparisons of the files it should have written may then fail as well.
  void expect_ok(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err << r.out;
  }
  // Copies a fixture of tests/data into the scratch folder.
  std::string fixture(const std::string& relative, const std::string& name) {
    // The bytes are also returned, so a test can derive the expected pixels from exactly what it
    // wrote to the scratch folder.
    const std::string bytes = read_file(source_dir + "/tests/data/" + relative);
    write_file(at(name), bytes);
    return bytes;
  }
  // GoogleTest builds a new fixture object for each test, so files do not carry over from one to
  // the next. The tests that count directory entries depend on this.
  ScratchDir dir_;
};

// ---- the stream is the one ruxr / rux write -------------------------------

struct SameStreamCase {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* image;  // under tests/data
  // The same settings spelled twice, once for ruxenc and once for the reference program:
  // "--chroma-quality 50" here goes with "-qc 50" in program_args.
  std::vector<std::string> tool_args;
  std::vector<std::string> program_args;
  // Chooses rux instead of ruxr as the reference. It does not change the ruxenc call, so tool_args
  // must contain --basic as well.
  bool basic;
};

// Tools already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SameStream : public Tools, public ::testing::WithParamInterface<SameStreamCase> {};

TEST_P(SameStream, AsPngItIsByteForByteWhatTheProgramWrites) {
  const SameStreamCase& c = GetParam();
  // The same name serves PGM and PPM fixtures. The reference program reads this file directly,
  // while ruxenc gets its pixels repacked as PNG, so a match covers the PNG reader as well as the
  // mapping of options.
  const std::string original = fixture(c.image, "in.pnm");
  write_file(at("in.png"), png_of(pixels_of(original)));
  expect_ok(run(ruxenc, c.tool_args + std::vector<std::string>{"in.png", "tool.out"}), "ruxenc");
  expect_ok(run(c.basic ? rux_basic : ruxr,
                std::vector<std::string>{"c"} + c.program_args + std::vector<std::string>{"in.pnm", "program.out"}),
            "program");
  const std::string tool = read_file(at("tool.out")), program = read_file(at("program.out"));
  // Two empty results would compare equal, so the reference must hold data before the comparison
  // means anything.
  ASSERT_FALSE(program.empty());
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
  // contents.
  EXPECT_TRUE(tool == program) << c.name << ": " << tool.size() << " bytes against " << program.size();
}

// Besides one-to-one option pairs, the rows pin down how presets resolve: effort 0 with visual
// tuning equals a plain ruxr run, effort 9 equals -ov for visual and -or for psnr. "--basic -q 60"
// without a chroma option must make the same choice as rux does by itself, and the row after it
// forces subsampling on both sides.
INSTANTIATE_TEST_SUITE_P(
    Settings, SameStream,
    ::testing::Values(
        SameStreamCase{"defaults", "demo/sample.ppm", {}, {}, false},
        SameStreamCase{"quality_chroma",
                       "demo/sample.ppm",
                       {"-q", "70", "--chroma-quality", "50"},
                       {"-q", "70", "-qc", "50"},
                       false},
        SameStreamCase{"full_chroma", "demo/sample.ppm", {"--full-chroma", "-q", "20"}, {"-ac", "-q", "20"}, false},
        SameStreamCase{"low_contrast_edges",
                       "demo/sample.ppm",
                       {"--low-contrast", "0", "--edge-priority", "0"},
                       {"-plc", "0", "-peq", "0"},
                       false},
        SameStreamCase{"strong_low_contrast",
                       "demo/sample.ppm",
                       {"-q", "90", "--low-contrast", "9999"},
                       {"-q", "90", "-plc", "9999"},
                       false},
        SameStreamCase{"search_visual", "encoder/chelsea48x40.ppm", {"--search", "visual", "-j", "1"}, {"-ov"}, false},
        SameStreamCase{"search_mse_full_chroma",
                       "encoder/chelsea48x40.ppm",
                       {"--search", "mse", "--full-chroma"},
                       {"-or", "-ac"},
                       false},
        SameStreamCase{"grey", "encoder/camera48x40.pgm", {"-q", "55"}, {"-q", "55"}, false},
        SameStreamCase{
            "grey_search_mse", "encoder/coins33x29.pgm", {"--search", "mse", "-q", "80"}, {"-or", "-q", "80"}, false},
        SameStreamCase{"effort0_visual", "demo/sample.ppm", {"--effort", "0", "--tune", "visual"}, {}, false},
        SameStreamCase{"effort9_psnr",
                       "encoder/coins33x29.pgm",
                       {"--effort", "9", "--tune", "psnr", "-q", "60"},
                       {"-or", "-q", "60"},
                       false},
        SameStreamCase{"effort9_visual", "encoder/chelsea48x40.ppm", {"--effort", "9", "-j", "1"}, {"-ov"}, false},
        SameStreamCase{"basic", "demo/sample.ppm", {"--basic"}, {}, true},
        SameStreamCase{"basic_q60_full_chroma_rule", "demo/sample.ppm", {"--basic", "-q", "60"}, {"-q", "60"}, true},
        SameStreamCase{"basic_q60_subsampled",
                       "demo/sample.ppm",
                       {"--basic", "-q", "60", "--subsampled-chroma"},
                       {"-q", "60", "-ac-"},
                       true},
        SameStreamCase{"basic_q30_full",
                       "demo/sample.ppm",
                       {"--basic", "-q", "30", "--full-chroma", "--low-contrast", "7"},
                       {"-q", "30", "-ac+", "-plc", "7"},
                       true},
        SameStreamCase{"basic_grey", "encoder/camera48x40.pgm", {"--basic", "-q", "75"}, {"-q", "75"}, true}),
    [](const ::testing::TestParamInfo<SameStreamCase>& info) { return std::string(info.param.name); });

// Other input formats: the stream is the one ruxr writes for the pixels
// the tool read (16-bit PNG of exact 8-bit values, JPEG, PPM, Y4M).
TEST_F(Tools, EveryInputFormatGivesTheStreamOfItsPixels) {
  const rux::CodecImage sample = pixels_of(read_file(source_dir + "/tests/data/demo/sample.ppm"));
  rux_test::PngSpec spec;
  spec.width = sample.width;
  spec.height = sample.height;
  spec.bit_depth = 16;
  std::vector<uint16_t> wide;
  // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 128 becomes 32896
  // (0x8080). Reduction to 8 bits therefore gives the original value back, whether it truncates or
  // rounds.
  for (uint8_t v : sample.pixels) wide.push_back(uint16_t(v * 257));
  write_file(at("wide.png"), rux_test::make_png(spec, wide));
  rux_test::JpegSpec js;
  js.width = sample.width;
  js.height = sample.height;
  js.progressive = true;
  const std::string jpeg = rux_test::make_jpeg(js, sample.pixels);
  write_file(at("photo.jpg"), jpeg);
  // JPEG is lossy, so the reference is made from the decoded JPEG; the sample's own pixels would
  // give a different stream.
  write_file(at("photo.jpg.ppm"), pnm_of(pixels_of(jpeg)));
  write_file(at("wide.png.ppm"), pnm_of(sample));
  write_file(at("plain.ppm"), pnm_of(sample));
  // The loop finds each reference input by appending ".ppm" to the tool's input name, so even the
  // PPM needs a second copy.
  write_file(at("plain.ppm.ppm"), pnm_of(sample));
  for (const std::string name : {"wide.png", "photo.jpg", "plain.ppm"}) {
    expect_ok(run(ruxenc, {"-q", "65", name, name + ".ruxr"}), name);
    expect_ok(run(ruxr, {"c", "-q", "65", name + ".ppm", name + ".ref"}), name);
    EXPECT_TRUE(read_file(at(name + ".ruxr")) == read_file(at(name + ".ref"))) << name;
  }
  // Y4M: the stream of `ruxr c -yuv W H` on the same planes.
  const uint32_t w = 37, h = 21;
  rux::Yuv420Image yuv;
  yuv.width = w;
  yuv.height = h;
  yuv.y = rux_test::test_pixels(w, h, 1);
  // Chroma sizes round up for odd dimensions: 37x21 luma has 19x11 chroma. Cb is flat and Cr is
  // textured, so exchanged planes would not go unnoticed.
  yuv.cb = std::vector<uint8_t>(19 * 11, 100);
  yuv.cr = rux_test::test_pixels(19, 11, 1);
  const std::vector<uint8_t> y4m = rux::write_y4m(yuv);
  write_file(at("clip.y4m"), std::string(y4m.begin(), y4m.end()));
  // Raw planes in the order Y, Cb, Cr with no header: 777 + 209 + 209 = 1195 bytes. That is why
  // ruxr needs the width and height on its command line.
  std::string raw(yuv.y.begin(), yuv.y.end());
  raw += std::string(yuv.cb.begin(), yuv.cb.end()) + std::string(yuv.cr.begin(), yuv.cr.end());
  write_file(at("clip.yuv"), raw);
  expect_ok(run(ruxenc, {"clip.y4m", "clip.ruxr"}), "y4m");
  expect_ok(run(ruxr, {"c", "-yuv", "37", "21", "clip.yuv", "clip.ref"}), "ruxr -yuv");
  EXPECT_TRUE(read_file(at("clip.ruxr")) == read_file(at("clip.ref")));
}

// ---- ruxdec writes the pixels of ruxr d / rux d ---------------------------

TEST_F(Tools, DecodedOutputsMatchThePrograms) {
  fixture("demo/sample.ppm", "in.ppm");
  // One full and one basic stream are decoded by their own programs first; the ref files then
  // serve all the comparisons below.
  expect_ok(run(ruxr, {"c", "in.ppm", "s.ruxr"}), "ruxr c");
  expect_ok(run(rux_basic, {"c", "in.ppm", "s.rux"}), "rux c");
  expect_ok(run(ruxr, {"d", "s.ruxr", "ref.ppm"}), "ruxr d");
  expect_ok(run(ruxr, {"d", "-ad", "s.ruxr", "ref-ad.ppm"}), "ruxr d -ad");
  expect_ok(run(ruxr, {"d", "-yuv", "s.ruxr", "ref.yuv"}), "ruxr d -yuv");
  expect_ok(run(rux_basic, {"d", "s.rux", "ref-basic.ppm"}), "rux d");

  expect_ok(run(ruxdec, {"s.ruxr", "out.ppm"}), "ppm");
  EXPECT_TRUE(read_file(at("out.ppm")) == read_file(at("ref.ppm")));
  expect_ok(run(ruxdec, {"--alternate-filter", "s.ruxr", "out-ad.pnm"}), "pnm -ad");
  EXPECT_TRUE(read_file(at("out-ad.pnm")) == read_file(at("ref-ad.ppm")));
  expect_ok(run(ruxdec, {"s.rux", "out-basic.ppm"}), "basic");
  EXPECT_TRUE(read_file(at("out-basic.ppm")) == read_file(at("ref-basic.ppm")));
  // Here the output format follows from the extension alone; ruxr needs -yuv for the same bytes.
  expect_ok(run(ruxdec, {"s.ruxr", "out.yuv"}), "yuv");
  EXPECT_TRUE(read_file(at("out.yuv")) == read_file(at("ref.yuv")));

  expect_ok(run(ruxdec, {"s.ruxr", "out.png"}), "png");
  // The reference is a PPM, so the files cannot match byte for byte; both are loaded and their
  // pixels compared.
  EXPECT_EQ(pixels_of(read_file(at("out.png"))).pixels, pixels_of(read_file(at("ref.ppm"))).pixels);
  expect_ok(run(ruxdec, {"s.ruxr", "out.y4m"}), "y4m");
  const rux::CodecImage y4m = pixels_of(read_file(at("out.y4m")));
  // Stops the test if the loader did not keep the planes, since the comparison below reads them
  // directly.
  ASSERT_TRUE(y4m.is_yuv420);
  const std::string ref_yuv = read_file(at("ref.yuv"));
  // Loading removes the Y4M headers; joining the planes as Y, Cb, Cr rebuilds the layout of the
  // raw file.
  EXPECT_TRUE(std::string(y4m.yuv.y.begin(), y4m.yuv.y.end()) + std::string(y4m.yuv.cb.begin(), y4m.yuv.cb.end()) +
                  std::string(y4m.yuv.cr.begin(), y4m.yuv.cr.end()) ==
              ref_yuv);

  // Full chroma cannot be 4:2:0; an unknown extension needs a format option.
  expect_ok(run(ruxenc, {"--full-chroma", "in.ppm", "full.ruxr"}), "full chroma");
  RunResult r = run(ruxdec, {"full.ruxr", "full.y4m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("full-resolution chroma"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("full.y4m")));
  r = run(ruxdec, {"s.ruxr", "out.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--png"), std::string::npos) << r.err;
  expect_ok(run(ruxdec, {"--png", "s.ruxr", "out.img"}), "--png");
  // The forced format must give the same bytes as the one chosen by extension, which also requires
  // the PNG writer to be deterministic.
  EXPECT_TRUE(read_file(at("out.img")) == read_file(at("out.png")));

  // A greyscale stream as Y4M (Cmono) and PGM: read back, both give the
  // same stream again.
  fixture("encoder/coins33x29.pgm", "g.pgm");
  expect_ok(run(ruxenc, {"g.pgm", "g.ruxr"}), "grey");
  expect_ok(run(ruxdec, {"g.ruxr", "g.y4m"}), "grey y4m");
  expect_ok(run(ruxdec, {"--pnm", "g.ruxr", "g-out.img"}), "grey pnm");
  EXPECT_EQ(read_file(at("g-out.img")).compare(0, 2, "P5"), 0);
  EXPECT_NE(read_file(at("g.y4m")).find(" Cmono "), std::string::npos);
  expect_ok(run(ruxenc, {"g.y4m", "g-y4m.ruxr"}), "grey y4m in");
  expect_ok(run(ruxenc, {"g-out.img", "g-pgm.ruxr"}), "grey pgm in");
  // The two are compared with each other and not with g.ruxr, because encoding decoded pixels is a
  // second lossy pass and need not reproduce the first stream.
  EXPECT_TRUE(read_file(at("g-y4m.ruxr")) == read_file(at("g-pgm.ruxr")));
  expect_ok(run(ruxdec, {"g.ruxr", "g.yuv"}), "grey yuv");
  const std::string yuv = read_file(at("g.yuv"));
  // Luma is 33x29 = 957 bytes and each chroma plane 17x15 = 255, so 1467 in all. The size is
  // asserted because substr below throws if the file is shorter than the luma plane.
  ASSERT_EQ(yuv.size(), 33u * 29 + 2 * 17 * 15);
  // 128 is neutral chroma, so a grey image in a 4:2:0 file shows no colour.
  EXPECT_EQ(yuv.substr(33 * 29), std::string(2 * 17 * 15, char(128)));
}

// A searched stream: the restoration filter as ruxr applies it, or skipped
// with --fast (a different, close image).
TEST_F(Tools, FastPreviewSkipsTheRestorationFilter) {
  fixture("encoder/chelsea48x40.ppm", "in.ppm");
  expect_ok(run(ruxr, {"c", "-ov", "in.ppm", "s.ruxr"}), "ruxr -ov");
  expect_ok(run(ruxr, {"d", "s.ruxr", "ref.ppm"}), "ruxr d");
  expect_ok(run(ruxdec, {"-j", "1", "s.ruxr", "full.ppm"}), "ruxdec");
  expect_ok(run(ruxdec, {"--fast", "s.ruxr", "fast.ppm"}), "ruxdec --fast");
  EXPECT_TRUE(read_file(at("full.ppm")) == read_file(at("ref.ppm")));
  // Must differ: if the stream did not use the filter, the full and fast decodes would agree and
  // the test would prove nothing about --fast.
  EXPECT_FALSE(read_file(at("fast.ppm")) == read_file(at("ref.ppm")));
  const RunResult r = run(ruxcompare, {"--json", "fast.ppm", "ref.ppm"});
  expect_ok(r, "compare");
  // 25 dB corresponds to a mean squared error of about 206, or some 14 levels per sample. stod
  // would throw on a null value, which ruxcompare reports for identical images.
  EXPECT_GT(std::stod(rux_test::MiniJson(r.out).single_object().at("psnr_rgb")), 25);
}

// ---- pipes -------------------------------------------------------------

TEST_F(Tools, PipesBothWaysWriteWhatFilesGet) {
  write_file(at("in.png"), png_of(pixels_of(read_file(source_dir + "/tests/data/demo/sample.ppm"))));
  expect_ok(run(ruxenc, {"in.png", "file.ruxr"}), "file");
  expect_ok(run(ruxdec, {"file.ruxr", "file.png"}), "file");
  // Single quotes keep the program path in one piece if the build folder has spaces in its name.
  const std::string q = "'";
  // The cat on each side makes both standard input and standard output real pipes, not redirected
  // files. The shell returns the status of the last cat, so a failure of the tool itself shows up
  // in the file comparisons below.
  expect_ok(shell("cat in.png | " + q + ruxenc + q + " - - | cat > pipe.ruxr"), "encode pipe");
  expect_ok(shell("cat pipe.ruxr | " + q + ruxdec + q + " - - | cat > pipe.png"), "decode pipe");
  EXPECT_TRUE(read_file(at("pipe.ruxr")) == read_file(at("file.ruxr")));
  // No format option was given with "-", so this also fixes PNG as what ruxdec writes to standard
  // output.
  EXPECT_TRUE(read_file(at("pipe.png")) == read_file(at("file.png")));
}

// ---- batch --------------------------------------------------------------

TEST_F(Tools, BatchContinuesPastAFailedFileAndReportsInOrder) {
  const rux::CodecImage sample = pixels_of(read_file(source_dir + "/tests/data/demo/sample.ppm"));
  write_file(at("a.png"), png_of(sample));
  // The first 300 bytes still include the PNG signature, so the file is recognised as PNG and
  // reported as damaged, not as an unknown format.
  write_file(at("b.png"), png_of(sample).substr(0, 300));  // cut short
  rux_test::JpegSpec js;
  js.width = sample.width;
  js.height = sample.height;
  write_file(at("c.jpg"), rux_test::make_jpeg(js, sample.pixels));
  fs::create_directory(at("sub"));
  write_file(at("sub/a.ppm"), pnm_of(sample));  // same name as a.png
  // Five inputs on three jobs: two succeed, and three fail for different reasons (cut short,
  // missing, output name already taken).
  const RunResult r = run(ruxenc, {"-j", "3", "-o", "out", "a.png", "b.png", "missing.png", "c.jpg", "sub/a.ppm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(at("out/a.ruxr")));
  EXPECT_TRUE(fs::exists(at("out/c.ruxr")));
  EXPECT_FALSE(fs::exists(at("out/b.ruxr")));
  EXPECT_FALSE(fs::exists(at("out/missing.ruxr")));
  // Counting the entries also catches leftovers under names the checks above do not ask about,
  // such as temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("out")), fs::directory_iterator()), 2);
  // One line per input in command-line order, then the summary: b.png, missing.png and sub/a.ppm
  // make 3 of 5. Only the starts are fixed, as the rest of a success line holds figures that
  // depend on the encoder.
  const std::vector<std::string> expected_starts = {
      "a.png -> out/a.ruxr, ",
      "ruxenc: b.png: damaged PNG",
      "ruxenc: missing.png: cannot open",
      "c.jpg -> out/c.ruxr, ",
      "ruxenc: sub/a.ppm: its output out/a.ruxr is also the output of a.png",
      "ruxenc: 3 of 5 files failed"};
  std::istringstream lines(r.err);
  std::string line;
  // Each expected start takes exactly one line of output, so an extra line or a swapped pair
  // breaks the match from that point on.
  for (const std::string& start : expected_starts) {
    ASSERT_TRUE(std::getline(lines, line)) << r.err;
    EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
  }
  EXPECT_NE(r.err.find(" bpp"), std::string::npos);
  // The same streams as one at a time.
  expect_ok(run(ruxenc, {"a.png", "single.ruxr"}), "single");
  // Encoding in a parallel batch must not change the stream.
  EXPECT_TRUE(read_file(at("out/a.ruxr")) == read_file(at("single.ruxr")));

  // With -o and no format option the outputs are named .png. b.png is a valid name but no stream,
  // and its failure must not stop the other two.
  const RunResult d = run(ruxdec, {"-o", "dec", "out/a.ruxr", "out/c.ruxr", "b.png"});
  EXPECT_EQ(d.status, 1);
  EXPECT_TRUE(fs::exists(at("dec/a.png")));
  EXPECT_TRUE(fs::exists(at("dec/c.png")));
  EXPECT_NE(d.err.find("ruxdec: b.png: not a stream"), std::string::npos) << d.err;
}

// ---- ruxinfo and ruxcompare ---------------------------------------------

TEST_F(Tools, InfoFieldsAndJsonReadBack) {
  fixture("encoder/chelsea48x40.ppm", "c.ppm");
  fixture("encoder/camera48x40.pgm", "g.pgm");
  expect_ok(run(ruxenc, {"-q", "70", "--search", "mse", "c.ppm", "c.ruxr"}), "c");
  expect_ok(run(ruxenc, {"--basic", "-q", "50", "g.pgm", "g.rux"}), "g");
  write_file(at("junk.ruxr"), "not a stream at all");
  const RunResult text = run(ruxinfo, {"c.ruxr", "g.rux"});
  expect_ok(text, "text");
  for (const char* part : {"c.ruxr:", "format:          full", "size:            48x40", "search:          mse",
                           "g.rux:", "format:          basic", "colour:          greyscale", "quality:         50"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;

  // A quote and a backslash are legal in a file name here but must be escaped in JSON. Parsing the
  // output and comparing with the real name checks both directions.
  fs::copy_file(at("c.ruxr"), at("we\"ird\\name.ruxr"));
  const RunResult odd = run(ruxinfo, {"--json", "we\"ird\\name.ruxr"});
  EXPECT_EQ(rux_test::MiniJson(odd.out).array_of_objects().at(0).at("file"), "we\"ird\\name.ruxr");
  const RunResult json = run(ruxinfo, {"--json", "c.ruxr", "junk.ruxr", "g.rux"});
  // One bad file makes the whole run fail, yet the array still has an entry for each argument, in
  // order; the bad one carries an "error" field.
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.err.find("ruxinfo: junk.ruxr: not a stream"), std::string::npos) << json.err;
  const std::vector<rux_test::JsonObject> files = rux_test::MiniJson(json.out).array_of_objects();
  // Asserted because the checks below index the array directly.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].at("format"), "full");
  // The parsed fields are compared as text, so numbers, booleans and null appear here as strings.
  EXPECT_EQ(files[0].at("width"), "48");
  EXPECT_EQ(files[0].at("height"), "40");
  EXPECT_EQ(files[0].at("quality"), "70");
  EXPECT_EQ(files[0].at("search"), "mse");
  EXPECT_EQ(files[0].at("low_contrast_syntax"), "false");
  EXPECT_EQ(files[0].at("header_bytes"), "9");
  EXPECT_EQ(std::stoul(files[0].at("file_bytes")), fs::file_size(at("c.ruxr")));
  // The full format has no declared length to show, so the field is null; the basic header has
  // one, which must agree with the real payload while the file is whole.
  EXPECT_EQ(files[0].at("declared_payload_bytes"), "null");
  EXPECT_EQ(files[1].at("file"), "junk.ruxr");
  EXPECT_TRUE(files[1].count("error"));
  EXPECT_EQ(files[2].at("format"), "basic");
  EXPECT_EQ(files[2].at("greyscale"), "true");
  EXPECT_EQ(files[2].at("header_bytes"), "14");
  EXPECT_EQ(std::stoul(files[2].at("payload_bytes")), std::stoul(files[2].at("declared_payload_bytes")));

  // A basic stream cut short: both lengths are shown.
  const std::string basic = read_file(at("g.rux"));
  write_file(at("cut.rux"), basic.substr(0, basic.size() - 10));
  const RunResult cut = run(ruxinfo, {"cut.rux"});
  expect_ok(cut, "cut");
  // The basic header takes 14 bytes. For a file of 500 bytes the header declares 486 of payload;
  // with 10 bytes cut off, 476 remain. ruxinfo reports the difference and still exits with 0.
  EXPECT_NE(cut.out.find("payload bytes:   " + std::to_string(basic.size() - 24) + " (the header says " +
                         std::to_string(basic.size() - 14) + ")"),
            std::string::npos)
      << cut.out;
}

// Works out PSNR and the largest difference from the decoded pixels itself, then expects
// ruxcompare to find the same when it is given the stream and decodes it on its own.
TEST_F(Tools, CompareAStreamWithItsOriginal) {
  const std::string original = fixture("demo/sample.ppm", "in.ppm");
  expect_ok(run(ruxenc, {"in.ppm", "s.ruxr"}), "encode");
  expect_ok(run(ruxr, {"d", "s.ruxr", "dec.ppm"}), "decode");
  const rux::CodecImage a = pixels_of(original), b = pixels_of(read_file(at("dec.ppm")));
  double sum = 0;
  int largest = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = int(a.pixels[i]) - int(b.pixels[i]);
    sum += double(d) * d;
    largest = std::max(largest, std::abs(d));
  }
  // The mean squared error is sum / size, so dividing the squared peak by it puts the sample count
  // in the numerator. All channels count equally, as in psnr_rgb.
  const double psnr = 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / sum);

  const RunResult r = run(ruxcompare, {"--json", "in.ppm", "s.ruxr"});
  expect_ok(r, "compare");
  const rux_test::JsonObject o = rux_test::MiniJson(r.out).single_object();
  // The tolerance leaves room for digits lost when the value is written as text.
  EXPECT_NEAR(std::stod(o.at("psnr_rgb")), psnr, 1e-3);
  EXPECT_EQ(std::stoi(o.at("max_difference")), largest);
  EXPECT_GT(std::stod(o.at("ssim_y")), 0.8);
  EXPECT_GT(std::stod(o.at("psnr_y")), 30);

  const RunResult same = run(ruxcompare, {"--json", "in.ppm", "dec.ppm"});
  expect_ok(same, "against the decoded file");
  EXPECT_NEAR(std::stod(rux_test::MiniJson(same.out).single_object().at("psnr_rgb")), psnr, 1e-3);
  const RunResult equal = run(ruxcompare, {"--json", "in.ppm", "in.ppm"});
  // JSON has no infinity, so identical images give null there and "inf" in the text form.
  EXPECT_EQ(rux_test::MiniJson(equal.out).single_object().at("psnr_y"), "null");
  const RunResult text = run(ruxcompare, {"in.ppm", "in.ppm"});
  EXPECT_NE(text.out.find("PSNR-RGB:       inf dB"), std::string::npos) << text.out;

  fixture("encoder/camera48x40.pgm", "small.pgm");
  const RunResult sizes = run(ruxcompare, {"in.ppm", "small.pgm"});
  EXPECT_EQ(sizes.status, 1);
  EXPECT_NE(sizes.err.find("differ in size"), std::string::npos) << sizes.err;
}

// ---- policy warnings, orientation, ICC end to end -------------------------

TEST_F(Tools, PolicyWarningsAndOrientationEndToEnd) {
  rux_test::JpegSpec js;
  js.width = 48;
  js.height = 32;
  // EXIF orientation 6 asks for a quarter turn, so the 48x32 picture must be encoded as 32x48.
  // That is what the ruxinfo check below looks for.
  js.orientation = 6;
  write_file(at("turned.jpg"), rux_test::make_jpeg(js, rux_test::test_pixels(48, 32, 3)));
  RunResult r = run(ruxenc, {"turned.jpg", "turned.ruxr"});
  expect_ok(r, "turned");
  EXPECT_NE(r.err.find("warning: EXIF orientation 6 applied"), std::string::npos) << r.err;
  r = run(ruxinfo, {"--json", "turned.ruxr"});
  const rux_test::JsonObject info = rux_test::MiniJson(r.out).array_of_objects().at(0);
  EXPECT_EQ(info.at("width"), "32");
  EXPECT_EQ(info.at("height"), "48");

  rux_test::PngSpec ps;
  ps.width = 32;
  ps.height = 16;
  ps.icc = rux_test::display_p3_profile();
  // make_png takes 16-bit samples at every depth, so the 8-bit values are widened without scaling.
  std::vector<uint16_t> samples;
  for (uint8_t v : rux_test::test_pixels(32, 16, 3)) samples.push_back(v);
  write_file(at("p3.png"), rux_test::make_png(ps, samples));
  r = run(ruxenc, {"p3.png", "p3.ruxr"});
  expect_ok(r, "p3");
  EXPECT_NE(r.err.find("converted from the ICC profile 'Display P3 (test)' to sRGB"), std::string::npos) << r.err;
  r = run(ruxenc, {"--ignore-icc", "--quiet", "p3.png", "p3-ignored.ruxr"});
  expect_ok(r, "p3 ignored");
  // Empty output shows that --quiet silences the notes of a successful run.
  EXPECT_EQ(r.err, "");
  // Different streams prove that the profile really changed the pixels and was not merely
  // mentioned in the warning.
  EXPECT_FALSE(read_file(at("p3.ruxr")) == read_file(at("p3-ignored.ruxr")));

  // Grey PNG with alpha: a greyscale stream, with the compositing warned about.
  rux_test::PngSpec ga;
  ga.width = 4;
  ga.height = 4;
  ga.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  std::vector<uint16_t> gray_alpha;
  // Sixteen pixels of grey 0, 16, up to 240; the first eight are opaque and the others have alpha
  // 40, so compositing has something to do.
  for (int i = 0; i < 16; ++i) gray_alpha.insert(gray_alpha.end(), {uint16_t(i * 16), uint16_t(i < 8 ? 255 : 40)});
  write_file(at("ga.png"), rux_test::make_png(ga, gray_alpha));
  r = run(ruxenc, {"ga.png", "ga.ruxr"});
  expect_ok(r, "grey alpha");
  EXPECT_NE(r.err.find("transparency composited onto the background #ffffff"), std::string::npos) << r.err;
  r = run(ruxinfo, {"--json", "ga.ruxr"});
  // White is neutral, so compositing grey onto it leaves the image grey and the stream must say
  // so.
  EXPECT_EQ(rux_test::MiniJson(r.out).array_of_objects().at(0).at("greyscale"), "true");
}

// ---- failures -------------------------------------------------------------

TEST_F(Tools, FailuresLeaveTheTargetAlone) {
  fixture("demo/sample.ppm", "in.ppm");
  // Serves as the target of most failing runs, and also as an input that is neither an image nor a
  // stream.
  write_file(at("keep.ruxr"), "old contents");
  // A correct PNG signature followed by junk: the format is recognised and decoding then fails.
  write_file(at("bad.png"), "\x89PNG\r\n\x1a\n and then nothing");
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* message_part;
  };
  // Together with in.ppm, keep.ruxr and bad.png this makes the four entries counted at the end; a
  // file added to the setup changes that number.
  fs::create_directory(at("folder"));
  const Case cases[] = {
      {"damaged input", ruxenc, {"bad.png", "keep.ruxr"}, "ruxenc: bad.png: damaged PNG"},
      {"missing input", ruxenc, {"none.png", "keep.ruxr"}, "ruxenc: none.png: cannot open"},
      {"directory input", ruxenc, {"folder", "keep.ruxr"}, "ruxenc: folder: is a directory"},
      {"not an image", ruxenc, {"keep.ruxr", "x.ruxr"}, "not a PNG, JPEG"},
      {"same file", ruxenc, {"in.ppm", "in.ppm"}, "same file"},
      {"directory output", ruxenc, {"in.ppm", "folder"}, "is a directory"},
      {"not a stream", ruxdec, {"in.ppm", "keep.ruxr.png"}, "ruxdec: in.ppm: not a stream"},
      {"search with basic",
       ruxenc,
       {"--basic", "--search", "visual", "in.ppm", "keep.ruxr"},
       "--search needs the full"},
      {"quality out of range", ruxenc, {"-q", "101", "in.ppm", "keep.ruxr"}, "-q expects a whole number from 0 to 100"},
      {"effort with search",
       ruxenc,
       {"--effort", "2", "--search", "mse", "in.ppm", "keep.ruxr"},
       "choose the search themselves"},
      {"effort out of range", ruxenc, {"--effort", "10", "in.ppm", "keep.ruxr"}, "--effort expects a whole number"},
      {"unknown tune", ruxenc, {"--tune", "ssim", "in.ppm", "keep.ruxr"}, "--tune expects visual or psnr"},
      {"tune psnr with basic", ruxenc, {"--basic", "--tune", "psnr", "in.ppm", "keep.ruxr"}, "--tune psnr needs the full"},
      {"unknown option", ruxdec, {"--fancy", "keep.ruxr", "x.png"}, "unknown option '--fancy'"},
      {"one file", ruxenc, {"in.ppm"}, "an INPUT and an OUTPUT are needed"},
      {"compare one file", ruxcompare, {"in.ppm"}, "two images are needed"},
      {"info nothing", ruxinfo, {}, "no files given"},
  };
  // All cases share one folder and run in sequence, so the checks after the loop cover the side
  // effects of every run at once.
  for (const Case& c : cases) {
    const RunResult r = run(c.program, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.name << ": " << r.err;
    // Messages belong on standard error; standard output has to stay clean because it can carry
    // image data.
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_EQ(read_file(at("keep.ruxr")), "old contents");
  EXPECT_FALSE(fs::exists(at("keep.ruxr.png")));
  EXPECT_FALSE(fs::exists(at("x.ruxr")));
  // The "same file" case names in.ppm as input and output, so the input must have survived.
  EXPECT_EQ(read_file(at("in.ppm")), read_file(source_dir + "/tests/data/demo/sample.ppm"));
  // Nothing but the files above: no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

// Interrupted during a long encode: neither the target nor a temporary
// file remains.
TEST_F(Tools, AnInterruptedRunLeavesNoFile) {
  fixture("demo/sample.ppm", "in.ppm");
  const pid_t pid = fork();
  // The child must leave through exec or _exit. Returning would run the rest of the test program a
  // second time in a copy of the process.
  if (pid == 0) {
    if (chdir(dir_.path().c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "wb", stderr)) _exit(127);
    execl(ruxenc.c_str(), ruxenc.c_str(), "--search", "mse", "-j", "1", "in.ppm", "out.ruxr",
          static_cast<char*>(nullptr));
    // Reached only if execl failed, since on success it does not return.
    _exit(127);
  }
  usleep(300 * 1000);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a successful exit counts as having finished too early. An error exit, such as 127 from a
  // failed start, goes on to the check below and fails there.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "the encode ended before the signal";
  // The process has to end by the signal itself; cleaning up and then exiting with an ordinary
  // code would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  // The single remaining entry is the input, in.ppm.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(Tools, AHugeClaimedImageIsRefusedBeforeAllocation) {
  // The two sizes reach different checks: 60000 is within the limit of 65535 per side and is
  // stopped by the memory check, while 100000 exceeds the limit.
  write_file(at("huge.png"), rux_test::png_claiming(60000, 60000));
  write_file(at("wider.png"), rux_test::png_claiming(100000, 100000));
  RunResult r;
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer cannot start in so little address space
  // With 300 MB of address space a 60000x60000 RGB image (10 GB) can only be
  // refused from its header.
  r = run_program(dir_.path(), ruxenc, {"huge.png", "huge.ruxr"}, rlim_t(300) << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than the memory available"), std::string::npos) << r.err;
#endif
  // Runs without the address space limit, so this refusal rests on the dimensions alone.
  r = run(ruxenc, {"wider.png", "wider.ruxr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("larger than the 65535x65535"), std::string::npos) << r.err;
}

TEST_F(Tools, HelpVersionAndProgress) {
  for (const std::string& tool : {ruxenc, ruxdec, ruxinfo, ruxcompare}) {
    for (const char* help : {"-h", "--help"}) {
      const RunResult r = run(tool, {help});
      EXPECT_EQ(r.status, 0) << tool;
      // Help that was asked for is normal output: it goes to standard output with status 0 and
      // leaves standard error empty.
      EXPECT_EQ(r.out.compare(0, 7, "Usage: "), 0) << tool;
      EXPECT_EQ(r.err, "");
    }
    const RunResult v = run(tool, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("(librux "), std::string::npos) << v.out;
  }
  EXPECT_NE(run(ruxenc, {"--help"}).out.find("16-bit samples"), std::string::npos);

  // Standard error is a file here: plain progress lines, ending at 100%.
  fixture("encoder/chelsea48x40.ppm", "c.ppm");
  const RunResult p = run(ruxenc, {"--search", "visual", "--progress", "c.ppm", "c.ruxr"});
  expect_ok(p, "progress");
  size_t lines = 0;
  // Counts the reports by their "c.ppm: " prefix. Within this loop "at" is a text position and
  // hides the fixture's method of that name.
  for (size_t at = p.err.find("c.ppm: "); at != std::string::npos; at = p.err.find("c.ppm: ", at + 1)) ++lines;
  EXPECT_GE(lines, 3u) << p.err;
  EXPECT_NE(p.err.find("c.ppm: 100%"), std::string::npos) << p.err;
  // A carriage return would redraw one line in place, which suits a terminal but not a log file.
  EXPECT_EQ(p.err.find('\r'), std::string::npos);
}

// The command lines the batch tools refuse, each with its message and no
// output written.
TEST_F(Tools, CommandLinesRefused) {
  fixture("encoder/chelsea48x40.ppm", "c.ppm");
  // A valid image and a valid stream, so the cases below are refused for their command lines and
  // not for their contents.
  expect_ok(run(ruxenc, {"c.ppm", "c.ruxr"}), "c");
  // A regular file used as a parent folder: "plain-file/sub" cannot be created, whatever the
  // permissions.
  write_file(at("plain-file"), "x");
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string message;
  };
  // Each message includes the program name, which checks that the shared wording is reported under
  // the right tool.
  const std::vector<Case> cases = {
      {ruxenc, {"c.ppm"}, "ruxenc: an INPUT and an OUTPUT are needed"},
      {ruxdec, {"c.ruxr", "a.png", "b.png"}, "ruxdec: too many files (use -o DIR for several)"},
      {ruxenc, {"-o", "out"}, "ruxenc: no input files"},
      {ruxdec, {"-j", "x", "c.ruxr", "c.png"}, "ruxdec: -j"},
      {ruxenc, {"--quiet=1", "c.ppm", "d.ruxr"}, "ruxenc: --quiet takes no value"},
      {ruxcompare, {"--background", "red", "c.ppm", "c.ruxr"}, "ruxcompare: --background expects a colour"},
      {ruxenc, {"-o", "out", "c.ppm", "-"}, "ruxenc: standard input: standard input cannot be one of several inputs"},
      {ruxdec, {"-o", "plain-file/sub", "c.ruxr"}, "ruxdec: plain-file/sub: cannot create the output folder"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.tool, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // These two are outputs named in refused commands; finding one would mean that work began before
  // the arguments were checked.
  EXPECT_FALSE(fs::exists(at("d.ruxr")));
  EXPECT_FALSE(fs::exists(at("a.png")));
}

TEST_F(Tools, ManPagesRender) {
  if (run("/bin/sh", {"-c", "command -v man"}).status != 0) GTEST_SKIP() << "man is not installed";
  for (const char* page : {"ruxenc", "ruxdec", "ruxinfo", "ruxcompare"}) {
    const std::string path = source_dir + "/man/" + page + ".1";
    // The first run catches only the warnings: standard error is pointed at the captured output
    // before standard output is dropped, and the reverse order would lose both. The second run
    // adds the top four lines of the rendered page. A fixed width keeps the layout independent of
    // the terminal.
    const RunResult r = shell("MANWIDTH=80 man --warnings -l '" + path + "' 2>&1 >/dev/null; MANWIDTH=80 man -l '" +
                              path + "' | head -n 4");
    // This is the status of head, the last command in the pipeline, so the two text checks below
    // are what judge the page itself.
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << page << ": " << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << page << ": " << r.out;
  }
}

}  // namespace
