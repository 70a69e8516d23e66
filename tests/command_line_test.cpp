// Command-line parsing of both programs: every option's range rule, the
// order effects between options, value conversion and the argument-count
// rules, as tables of command lines.
#include "full/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "basic/rux_command_line.h"

namespace rux {
namespace {

// "c -q 50 in out" -> {"prog", "c", "-q", "50", "in", "out"}.
struct Argv {
  // Splits on whitespace alone, so a line cannot express an empty argument or one containing a
  // space. An empty line still leaves "prog", giving argc 1.
  explicit Argv(const std::string& line) {
    std::istringstream s(line);
    words.push_back("prog");
    for (std::string w; s >> w;) words.push_back(w);
    // Runs only after the last push_back into words: growing that vector can move its strings and
    // leave pointers taken earlier dangling. For the same reason words must not change afterwards,
    // and a copied Argv would still point into the original's strings.
    for (const std::string& w : words) ptrs.push_back(w.c_str());
  }
  int argc() const { return int(ptrs.size()); }
  std::vector<std::string> words;
  std::vector<const char*> ptrs;
};

// True only when the parser throws UsageError. Another exception type passes through and fails the
// calling test, so it can't be mistaken for a refused command line.
bool ruxr_usage(const std::string& line) {
  Argv a(line);
  try {
    parse_ruxr_options(a.argc(), a.ptrs.data());
  } catch (const UsageError&) {
    return true;
  }
  return false;
}

// Leading blanks and a sign are accepted, reading stops at the first non-digit, and text without
// digits gives 0. Values beyond 32 bits saturate rather than wrap: 4294967336 is 2^32 + 40, so
// keeping the low 32 bits would turn it into a plausible 40.
TEST(OptionValue, ReadsLikeA32BitStrtol) {
  EXPECT_EQ(option_value("40"), 40);
  EXPECT_EQ(option_value("  +7"), 7);
  EXPECT_EQ(option_value("-12"), -12);
  EXPECT_EQ(option_value("50abc"), 50);
  EXPECT_EQ(option_value("abc"), 0);
  EXPECT_EQ(option_value(""), 0);
  EXPECT_EQ(option_value("4294967336"), INT32_MAX);  // not 40
  EXPECT_EQ(option_value("-4294967336"), INT32_MIN);
  EXPECT_EQ(option_value("99999999999999999999999"), INT32_MAX);
}

class RuxrUsage : public ::testing::TestWithParam<const char*> {};

TEST_P(RuxrUsage, PrintsUsage) { EXPECT_TRUE(ruxr_usage(GetParam())); }

// Covers one word past each end of a range (-q 101 and -q -1, -qc 81, -peq 101), option names with
// stray letters (-qq, -acx, -yuvx), options given to the wrong command, and word counts. In "c -y
// 5 in out" the option takes two values, so "in" is used up as the second and a single path
// remains. In "d -s in out -ad" an option follows the paths.
INSTANTIATE_TEST_SUITE_P(
    Lines, RuxrUsage,
    ::testing::Values("", "c", "c in", "x in out", "Dc in out", "c in out extra", "c -q 50 in", "c -s -q",
                      "c -y 5 in out", "c -q 101 in out", "c -q -1 in out", "c -q 4294967336 in out",
                      "c -qc 81 in out", "c -qc -1 in out", "c -peq 101 in out", "c -peq -1 in out", "c - in out",
                      "c -x in out", "c -qq 5 in out", "c -acx in out", "c -a in out", "c -ad in out",
                      "c -yuvx 1 1 in out", "d -q 50 in out", "d -ac in out", "d -y in out", "d -yuv 1 1 in out",
                      "d -s in out -ad", "d -ad -s -yuv in"));

struct RuxrCase {
  const char* line;
  // 100 minus the -q value, so a higher quality means a smaller offset: -q 70 gives 30, and the
  // default 60 corresponds to -q 40.
  int32_t quality_offset;
  // 80 minus the -qc value when that option is given, whatever its order relative to -q. Otherwise
  // it is derived from the quality offset and also depends on -or and -ac.
  int32_t chroma_qindex;
  // 64 times the -plc value, raised to 1 when the product is not positive: 9999 gives 639936,
  // while 0 and -5 both give 1. Zero appears only while -or is in force.
  int32_t plc_strength;
  // 100 minus the -peq value, so 57 gives 43, except that -peq 0 gives 256 rather than 100.
  int32_t edge_priority;
  int32_t full_chroma;
};

class RuxrOptionsTable : public ::testing::TestWithParam<RuxrCase> {};

TEST_P(RuxrOptionsTable, EndState) {
  const RuxrCase& c = GetParam();
  Argv a(c.line);
  const RuxrOptions o = parse_ruxr_options(a.argc(), a.ptrs.data());
  EXPECT_EQ(o.quality_offset, c.quality_offset);
  EXPECT_EQ(o.chroma_qindex, c.chroma_qindex);
  EXPECT_EQ(o.plc_strength, c.plc_strength);
  EXPECT_EQ(o.edge_priority, c.edge_priority);
  EXPECT_EQ(o.full_chroma, c.full_chroma);
}

// The order rows pin down how -or and -ov interact. -or forces the strength to 0 even if -plc
// follows it, and a later -ov brings back the default 32000, not an earlier -plc 100. Without a
// preceding -or, -ov leaves that 6400 alone. An explicit -qc survives both: -qc 10 stays 80 - 10 =
// 70. Derived chroma is settled from the final state, so "-ac -or" and "-or -ac" both end at 60.
INSTANTIATE_TEST_SUITE_P(
    Lines, RuxrOptionsTable,
    ::testing::Values(RuxrCase{"c in out", 60, 56, 32000, 43, 0}, RuxrCase{"compress in out", 60, 56, 32000, 43, 0},
                      RuxrCase{"c -q 0 in out", 100, 80, 32000, 43, 0},
                      RuxrCase{"c -q 100 in out", 0, 25, 32000, 43, 0},
                      RuxrCase{"c -q 50abc in out", 50, 50, 32000, 43, 0},
                      RuxrCase{"c -qc 0 in out", 60, 80, 32000, 43, 0},
                      RuxrCase{"c -qc 80 in out", 60, 0, 32000, 43, 0},
                      RuxrCase{"c -qc 50 -q 70 in out", 30, 30, 32000, 43, 0},
                      RuxrCase{"c -q 70 -qc 50 in out", 30, 30, 32000, 43, 0},
                      RuxrCase{"c -plc 0 in out", 60, 56, 1, 43, 0},
                      RuxrCase{"c -plc -5 in out", 60, 56, 1, 43, 0},
                      RuxrCase{"c -plc abc in out", 60, 56, 1, 43, 0},
                      RuxrCase{"c -plc 9999 in out", 60, 56, 639936, 43, 0},
                      RuxrCase{"c -plc 33554432 in out", 60, 56, 1, 43, 0},  // 2^31 wraps negative
                      RuxrCase{"c -plc 33554433 in out", 60, 56, 1, 43, 0},
                      RuxrCase{"c -peq 0 in out", 60, 56, 32000, 256, 0},
                      RuxrCase{"c -peq 100 in out", 60, 56, 32000, 0, 0},
                      RuxrCase{"c -peq 57 in out", 60, 56, 32000, 43, 0},
                      RuxrCase{"c -or in out", 60, 62, 0, 43, 0}, RuxrCase{"c -plc 100 -or in out", 60, 62, 0, 43, 0},
                      RuxrCase{"c -or -plc 100 in out", 60, 62, 0, 43, 0},
                      RuxrCase{"c -or -ov in out", 60, 56, 32000, 43, 0},
                      RuxrCase{"c -plc 100 -or -ov in out", 60, 56, 32000, 43, 0},
                      RuxrCase{"c -plc 100 -ov in out", 60, 56, 6400, 43, 0},
                      RuxrCase{"c -ac -or in out", 60, 60, 0, 43, 1}, RuxrCase{"c -or -ac in out", 60, 60, 0, 43, 1},
                      RuxrCase{"c -ac in out", 60, 56, 32000, 43, 1},
                      RuxrCase{"c -ac -q 70 in out", 30, 40, 32000, 43, 1},
                      RuxrCase{"c -or -q 70 in out", 30, 38, 0, 43, 0},
                      RuxrCase{"c -or -ac -q 10 in out", 90, 80, 0, 43, 1},
                      RuxrCase{"c -q 98 -or -ac in out", 2, 0, 0, 43, 1},
                      RuxrCase{"c -or -ov -ac -q 50 in out", 50, 50, 32000, 43, 1},
                      RuxrCase{"c -q 70 -or -qc 10 -ov in out", 30, 70, 32000, 43, 0},
                      RuxrCase{"c -qc 10 -or in out", 60, 70, 0, 43, 0},
                      RuxrCase{"d -ad -s -yuv in out", 60, 56, 32000, 43, 0}));

// -or turns on both search and mse_search; a following -ov clears only mse_search, so the search
// itself stays on.
TEST(RuxrOptions, SearchFlags) {
  Argv a("c -or -s in.pgm out.ruxr");
  RuxrOptions o = parse_ruxr_options(a.argc(), a.ptrs.data());
  EXPECT_EQ(o.command, Command::compress);
  EXPECT_TRUE(o.search);
  EXPECT_TRUE(o.mse_search);
  EXPECT_TRUE(o.show_progress);
  EXPECT_STREQ(o.input_path, "in.pgm");
  EXPECT_STREQ(o.output_path, "out.ruxr");

  // A separate Argv for each parse keeps the earlier words alive, in case the options hold
  // pointers into them.
  Argv b("c -or -ov in out");
  o = parse_ruxr_options(b.argc(), b.ptrs.data());
  EXPECT_TRUE(o.search);
  EXPECT_FALSE(o.mse_search);

  Argv c("c in out");
  o = parse_ruxr_options(c.argc(), c.ptrs.data());
  EXPECT_FALSE(o.search);
  EXPECT_FALSE(o.raw_input);
}

// Each raw option overwrites the whole format, grayscale flag as well as dimensions, so nothing of
// the earlier one is left over.
TEST(RuxrOptions, LaterRawFormatReplacesTheEarlier) {
  Argv a("c -y 640 480 -yuv 17 -3 in out");
  const RuxrOptions o = parse_ruxr_options(a.argc(), a.ptrs.data());
  EXPECT_TRUE(o.raw_input);
  EXPECT_EQ(o.raw_grayscale, 0);
  EXPECT_EQ(o.raw_width, 17);
  EXPECT_EQ(o.raw_height, -3);  // taken as given; the reader refuses it

  Argv b("c -yuv 4 4 -y 8 2 in out");
  const RuxrOptions p = parse_ruxr_options(b.argc(), b.ptrs.data());
  EXPECT_EQ(p.raw_grayscale, 1);
  EXPECT_EQ(p.raw_width, 8);
}

// For decompression -yuv takes no dimensions and switches image_file_output off, whereas for
// compression it is followed by width and height.
TEST(RuxrOptions, DecompressFlags) {
  Argv a("d -ad -s -yuv in out");
  const RuxrOptions o = parse_ruxr_options(a.argc(), a.ptrs.data());
  EXPECT_EQ(o.command, Command::decompress);
  EXPECT_TRUE(o.alternate_decoder);
  EXPECT_TRUE(o.show_progress);
  EXPECT_FALSE(o.image_file_output);
  Argv b("decode in out");
  const RuxrOptions p = parse_ruxr_options(b.argc(), b.ptrs.data());
  EXPECT_FALSE(p.alternate_decoder);
  EXPECT_TRUE(p.image_file_output);
}

// ---- rux ----

struct RuxCase {
  const char* line;
  // When true, the parse must throw and the remaining fields are never read, which is why they can
  // keep their zero defaults.
  bool usage;
  int32_t quality_offset = 0;
  int32_t chroma_qindex = 0;
  // Comes before plc_strength here but last in RuxrCase, so rows can't be copied between the two
  // tables unchanged.
  int32_t full_chroma = 0;
  int32_t plc_strength = 0;
  int32_t edge_priority = 0;
};

class RuxOptionsTable : public ::testing::TestWithParam<RuxCase> {};

TEST_P(RuxOptionsTable, EndStateOrUsage) {
  const RuxCase& c = GetParam();
  Argv a(c.line);
  if (c.usage) {
    EXPECT_THROW(parse_rux_options(a.argc(), a.ptrs.data()), UsageError);
    return;
  }
  const RuxOptions o = parse_rux_options(a.argc(), a.ptrs.data());
  EXPECT_EQ(o.quality_offset, c.quality_offset);
  EXPECT_EQ(o.chroma_qindex, c.chroma_qindex);
  EXPECT_EQ(o.full_chroma, c.full_chroma);
  EXPECT_EQ(o.plc_strength, c.plc_strength);
  EXPECT_EQ(o.edge_priority, c.edge_priority);
}

// Without -ac+ or -ac-, full chroma follows the quality: -q 50 turns it on and -q 49 does not,
// which is why the chroma index jumps from 51 to 66 between them. An explicit switch wins wherever
// it stands relative to -q, and the later of two switches counts. -qc fixes the chroma index but
// not the mode: "-qc 50 -q 70" still has full chroma on. The strength scale is the same as for
// ruxr, 600 * 64 = 38400.
INSTANTIATE_TEST_SUITE_P(
    Lines, RuxOptionsTable,
    ::testing::Values(RuxCase{"c in out", false, 60, 56, 0, 32000, 43},
                      RuxCase{"c -q 50 in out", false, 50, 66, 1, 32000, 43},
                      RuxCase{"c -q 49 in out", false, 51, 51, 0, 32000, 43},
                      RuxCase{"c -q 100 in out", false, 0, 45, 1, 32000, 43},
                      RuxCase{"c -ac- -q 80 in out", false, 20, 51, 0, 32000, 43},
                      RuxCase{"c -q 80 -ac- in out", false, 20, 51, 0, 32000, 43},
                      RuxCase{"c -ac+ -q 10 in out", false, 90, 78, 1, 32000, 43},
                      RuxCase{"c -ac+ -ac- -q 90 in out", false, 10, 48, 0, 32000, 43},
                      RuxCase{"c -qc 50 -q 70 in out", false, 30, 30, 1, 32000, 43},
                      RuxCase{"c -plc 0 -peq 0 in out", false, 60, 56, 0, 1, 256},
                      RuxCase{"c -plc 600 -peq 50 in out", false, 60, 56, 0, 38400, 50},
                      RuxCase{"c in", true}, RuxCase{"c -q 101 in out", true}, RuxCase{"c -qc 81 in out", true},
                      RuxCase{"c -peq 101 in out", true}, RuxCase{"c -ac in out", true},
                      RuxCase{"c -ac+x in out", true}, RuxCase{"c -ov in out", true}, RuxCase{"c -or in out", true},
                      RuxCase{"c -s in out", true}, RuxCase{"c -y 3 3 in out", true},
                      RuxCase{"d -ad in out", true}, RuxCase{"d -q 50 in out", true},
                      RuxCase{"d in out extra", true}, RuxCase{"x in out", true}));

TEST(RuxOptions, DecompressTakesOnlyTwoFiles) {
  Argv a("d stream.rux image.ppm");
  const RuxOptions o = parse_rux_options(a.argc(), a.ptrs.data());
  EXPECT_EQ(o.command, Command::decompress);
  EXPECT_STREQ(o.input_path, "stream.rux");
  EXPECT_STREQ(o.output_path, "image.ppm");
}

}  // namespace
}  // namespace rux
