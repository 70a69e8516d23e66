/*
 * Calls the sink's callback on the calling thread and turns a false answer into an exception that
 * unwinds the pass.
 */
#include "core/state/progress.h"

#include "core/state/error.h"

namespace rux {

void report_progress(const CodecState& state, float percent) {
  const ProgressSink* sink = state.progress;
  if (sink == nullptr || sink->report == nullptr) return;
  if (!sink->report(sink->context, percent)) throw Error(Status::cancelled);
}

}  // namespace rux
