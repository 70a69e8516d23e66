// The progress display of long runs (orientation search, decoding of
// optimised streams): one line on standard error that overwrites itself.
#pragma once

#include <cstdint>

#include "core/state/codec_state.h"

namespace rux {

// "%2d:%2d:%2d" of hours, minutes, seconds; text holds at least 16 bytes.
void format_hms(int32_t seconds, char* text);
void show_progress_line(float percent, int32_t elapsed_seconds);
// Whole seconds of processor time since state.start_clock.
int32_t elapsed_seconds(const CodecState& state);
// show_progress_line(percent, elapsed_seconds(state)) when show_progress is 1.
void report_progress(const CodecState& state, float percent);

}  // namespace rux
