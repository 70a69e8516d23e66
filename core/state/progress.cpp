#include "core/state/progress.h"

#include <cstdio>

namespace rux {

void format_hms(int32_t seconds, char* text) {
  const int32_t hours = seconds / 3600;
  const int32_t minutes = (seconds % 3600) / 60;
  std::snprintf(text, 16, "%2d:%2d:%2d", hours, minutes, seconds % 60);
}

void show_progress_line(float percent, int32_t elapsed_seconds) {
  if (percent < 0.001f) percent = 0.001f;
  // The estimate is taken in single precision, like the percentage itself.
  const int32_t total = static_cast<int32_t>(static_cast<float>(elapsed_seconds) / percent * 100.0f);
  int32_t left = total - elapsed_seconds;
  if (left < 0) left = 0;
  char used[16];
  char remaining[16];
  format_hms(elapsed_seconds, used);
  format_hms(left, remaining);
  std::fprintf(stderr, "%79s\r", "");
  std::fprintf(stderr, "Progress: %7.3f%%  Time used(HH:MM:SS): %s  Est. Time left: %s\r", static_cast<double>(percent),
               used, remaining);
}

int32_t elapsed_seconds(const CodecState& state) {
  return static_cast<int32_t>((std::clock() - state.start_clock) / CLOCKS_PER_SEC);
}

void report_progress(const CodecState& state, float percent) {
  if (state.show_progress == 1) show_progress_line(percent, elapsed_seconds(state));
}

}  // namespace rux
