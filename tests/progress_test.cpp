#include "core/state/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace rux {
namespace {

std::string hms(int32_t seconds) {
  char text[16];
  format_hms(seconds, text);
  return text;
}

TEST(FormatHms, RightAlignsEachFieldInTwoCharacters) {
  EXPECT_EQ(hms(3661), " 1: 1: 1");
  EXPECT_EQ(hms(0), " 0: 0: 0");
  EXPECT_EQ(hms(59), " 0: 0:59");
  EXPECT_EQ(hms(36000 + 59 * 60 + 58), "10:59:58");
  EXPECT_EQ(hms(100 * 3600), "100: 0: 0");  // hours are not wrapped
}

std::string progress_output(float percent, int32_t elapsed) {
  testing::internal::CaptureStderr();
  show_progress_line(percent, elapsed);
  return testing::internal::GetCapturedStderr();
}

const std::string blank_line = std::string(79, ' ') + "\r";

TEST(ShowProgressLine, BlanksTheLineThenOverwritesIt) {
  EXPECT_EQ(progress_output(50.0f, 10),
            blank_line + "Progress:  50.000%  Time used(HH:MM:SS):  0: 0:10  Est. Time left:  0: 0:10\r");
  EXPECT_EQ(progress_output(100.0f, 3661),
            blank_line + "Progress: 100.000%  Time used(HH:MM:SS):  1: 1: 1  Est. Time left:  0: 0: 0\r");
}

TEST(ShowProgressLine, TruncatesTheEstimatedTotal) {
  // 10 / 30 * 100 = 33.33 s in all: 23 s left.
  EXPECT_EQ(progress_output(30.0f, 10),
            blank_line + "Progress:  30.000%  Time used(HH:MM:SS):  0: 0:10  Est. Time left:  0: 0:23\r");
}

TEST(ShowProgressLine, FloorsThePercentageAtOneThousandth) {
  const std::string at_floor = progress_output(0.001f, 1);
  EXPECT_NE(at_floor.find("Progress:   0.001%"), std::string::npos);
  // 1 / 0.001 * 100 = 100000 s estimated (99999 after truncation), 99998 s left.
  EXPECT_NE(at_floor.find("Est. Time left: 27:46:38\r"), std::string::npos);
  EXPECT_EQ(progress_output(0.0f, 1), at_floor);
  EXPECT_EQ(progress_output(-3.0f, 1), at_floor);
  EXPECT_EQ(progress_output(0.0004f, 1), at_floor);
}

TEST(ReportProgress, WritesOnlyWhenTheDisplayIsOn) {
  CodecState state;
  state.start_clock = std::clock();
  state.show_progress = 0;
  testing::internal::CaptureStderr();
  report_progress(state, 42.0f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  state.show_progress = 1;
  testing::internal::CaptureStderr();
  report_progress(state, 42.0f);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("Progress:  42.000%"), std::string::npos);
}

TEST(ElapsedSeconds, CountsWholeSecondsOfProcessorTime) {
  CodecState state;
  state.start_clock = std::clock() - 2 * CLOCKS_PER_SEC - CLOCKS_PER_SEC / 2;
  EXPECT_EQ(elapsed_seconds(state), 2);
}

}  // namespace
}  // namespace rux
