#include "app/progress_display.h"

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

int32_t elapsed_seconds(const ProgressDisplay& display) {
  return static_cast<int32_t>((std::clock() - display.start_clock) / CLOCKS_PER_SEC);
}

int display_progress(void* user, double fraction) {
  const auto* display = static_cast<const ProgressDisplay*>(user);
  // The library reports a single-precision percentage divided by 100; the
  // product comes back to that float exactly (its error is far below half
  // a float step).
  show_progress_line(static_cast<float>(fraction * 100.0), elapsed_seconds(*display));
  return 1;
}

}  // namespace rux
