// One encode, from the unpadded image to the stream's bytes: one pass with
// the settings' tools or the orientation search for the full format, one
// pass with the basic syntax for the basic format (whose header, carrying the payload
// length, is written once the payload is complete).
#pragma once

#include <cstdint>

#include "core/encode/encoder_tools.h"
#include "core/entropy/byte_sink.h"
#include "core/state/codec_state.h"
#include "core/state/progress.h"
#include "core/syntax/image_buffers.h"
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
  // The tools of the pass that writes the stream (the final pass of a
  // search); the header fields follow from them.
  EncoderTools tools;
  int32_t threads = 1;
  const ProgressSink* progress = nullptr;
};

// The encoder's state after an encode: its planes hold the reconstruction
// of the pass that wrote the stream (in the orientation it was coded in),
// before any post-filter.
struct EncodedImage {
  CodecState state;
  ImageBuffers buffers;
};

// Writes the whole stream to `out`. Throws Error.
void encode_image(const EncodeSettings& settings, const InputImage& input, ByteSink& out);
// The same, keeping the encoder's state in `encoded`.
void encode_image(const EncodeSettings& settings, const InputImage& input, ByteSink& out, EncodedImage& encoded);

}  // namespace rux
