// The text progress display of the programs' -s option: one line on
// standard error that overwrites itself, with the percentage, the processor
// time used and an estimate of the time left.
#pragma once

#include <cstdint>
#include <ctime>

namespace rux {

// "%2d:%2d:%2d" of hours, minutes, seconds; text holds at least 16 bytes.
void format_hms(int32_t seconds, char* text);
// 79 blanks and a carriage return, then the line, ending in a carriage return.
void show_progress_line(float percent, int32_t elapsed_seconds);

// The display of one run: processor time counts from its start.
struct ProgressDisplay {
  std::clock_t start_clock = std::clock();
};

// Whole seconds of processor time since the display started.
int32_t elapsed_seconds(const ProgressDisplay& display);

// A library progress callback (user: a ProgressDisplay) that shows each
// report and never stops the work.
int display_progress(void* user, double fraction);

}  // namespace rux
