// Both decoding loops over the payload, luma then chroma (for colour
// streams), on one thread or, with state.threads of 2 or more, on two: the
// calling thread reads every macroblock and chroma position into a ring of
// records, and a second thread rebuilds (predicts and reconstructs) them in
// the same order, trailing. The rebuilding does exactly what the one-thread
// loop does, in the same order, so the planes never depend on the thread
// count.
#pragma once

#include "core/state/codec_state.h"
#include "core/syntax/coding_pass.h"

namespace rux {

// Needs the models reset, the decoder started and the done map cleared, as
// decode_luma. Rethrows what either half throws (a cancelled progress, say),
// after both have stopped.
void decode_planes(CodecState& state, CodingPass& pass);

}  // namespace rux
