// Both decoding loops over the payload, with the work that follows them, on
// two threads: the calling thread reads every macroblock, then every chroma
// position, into a ring of records, and a second thread rebuilds (predicts
// and reconstructs) them in the same order, trailing. It runs the luma
// post-filter stage row by row behind the luma rebuilding when the stage
// works by rows, else on the whole luma plane once luma is rebuilt, and the
// chroma stage once chroma is. Every step does what the one-thread loops
// do, in the same order within its plane, and no step reads what the other
// thread writes (the reading never looks at samples, the rebuilding never
// at the decoder or the models), so the planes never depend on the thread
// count.
#pragma once

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// A post-filter stage over one plane kind (luma, or both chroma planes).
struct PlaneStage {
  void (*run)(CodecState& state, void* context) = nullptr;  // nothing when null
  void* context = nullptr;
  // When set (luma only), the stage instead of `run`, over macroblock rows
  // [first_row, end_row): called in pieces, in order, as the rebuilding gets
  // far enough ahead of a row that no prediction reads it any more
  // (luma_prediction_reach_above), so that the filter trails the rebuilding
  // rather than following it. A stage taking this must give the same plane
  // in pieces as in one call.
  void (*run_rows)(CodecState& state, void* context, int first_row, int end_row) = nullptr;
};

// Needs the models reset, the decoder started and the done map cleared, as
// decode_luma, and no progress sink in the state (the reading runs ahead of
// the rebuilding, so it cannot tell how far the decode is). Runs everything
// on the calling thread, in the same order, when a second thread cannot be
// started. Rethrows what either thread throws, after both have stopped.
void decode_and_filter_planes(CodecState& state, CodingPass& pass, PlaneStage luma_stage, PlaneStage chroma_stage);

}  // namespace rux
