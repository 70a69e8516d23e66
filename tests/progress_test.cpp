// The core's progress reports (a sink that can answer stop) and the
// programs' text display of them.
#include "core/state/progress.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/progress_display.h"
#include "core/state/error.h"
#include "tests/support/progress_recorder.h"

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

TEST(ReportProgress, HandsThePercentageToTheSinkAndStopsWhenItSaysSo) {
  CodecState state;
  report_progress(state, 42.0f);  // no sink: nothing happens
  const ProgressSink empty;
  state.progress = &empty;
  report_progress(state, 42.0f);  // a sink without a function: nothing either

  testing_support::ProgressRecorder recorder(3);
  state.progress = &recorder.sink;
  report_progress(state, 42.0f);
  report_progress(state, 42.5f);
  try {
    report_progress(state, 43.0f);
    ADD_FAILURE() << "a stop answer must end the work";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), Status::cancelled);
  }
  EXPECT_EQ(recorder.reports, (std::vector<float>{42.0f, 42.5f, 43.0f}));
}

TEST(DisplayProgress, ShowsTheLibrarysFractionAsTheCoresPercentage) {
  // The library hands percent / 100 to its callback; the display must show
  // the percentage the core reported, to the last digit, and never stop.
  ProgressDisplay display;
  for (float percent : {0.0f, 0.078125f, 33.333332f, 40.078125f, 66.66667f, 99.99999f, 100.0f}) {
    const std::string expected = progress_output(percent, elapsed_seconds(display));
    testing::internal::CaptureStderr();
    EXPECT_EQ(display_progress(&display, double(percent) / 100.0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << percent;
  }
}

TEST(ElapsedSeconds, CountsWholeSecondsOfProcessorTime) {
  ProgressDisplay display;
  display.start_clock = std::clock() - 2 * CLOCKS_PER_SEC - CLOCKS_PER_SEC / 2;
  EXPECT_EQ(elapsed_seconds(display), 2);
}

}  // namespace
}  // namespace rux
