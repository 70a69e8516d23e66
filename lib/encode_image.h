// One encode, from the unpadded image to the stream's bytes: the plain
// pass or the orientation search for the full format, the plain pass with
// the basic syntax for the basic format (whose header, carrying the payload
// length, is written once the payload is complete).
#pragma once

#include <cstdint>

#include "core/entropy/byte_sink.h"
#include "core/state/codec_state.h"
#include "core/state/progress.h"
#include "lib/source_planes.h"

namespace rux {

// The settings as the codec uses them (the library's options resolved).
struct EncodeSettings {
  SyntaxVariant variant = SyntaxVariant::full;
  int32_t quality_offset = 60;  // 100 - quality
  int32_t chroma_qindex = 56;
  int32_t full_chroma = 0;
  int32_t plc_strength = 32000;  // 0: low-contrast preservation off
  int32_t edge_priority = 43;
  bool search = false;
  bool mse_search = false;
  int32_t threads = 1;
  const ProgressSink* progress = nullptr;
};

// Writes the whole stream to `out`. Throws Error.
void encode_image(const EncodeSettings& settings, const InputImage& input, ByteSink& out);

}  // namespace rux
