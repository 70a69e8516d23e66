// Progress of long passes (the orientation search's final pass, the decoding
// and restoration of searched streams): a percentage handed to a sink that
// the caller provides, which can answer "stop".
#pragma once

#include "core/state/codec_state.h"

namespace rux {

struct ProgressSink {
  void* context = nullptr;
  // Gets the percentage done (0..100); returns false to stop the work.
  bool (*report)(void* context, float percent) = nullptr;
};

// Hands `percent` to the state's progress sink when it has one; throws
// Error(Status::cancelled) when the sink answers stop.
void report_progress(const CodecState& state, float percent);

}  // namespace rux
