// One decode, from the stream's bytes to the finished planes: the header,
// the memory plan, the payload, the post-filter and the undoing of the
// orientation; then the planes as RGB, grey or YUV 4:2:0 samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state/codec_state.h"
#include "core/state/progress.h"
#include "core/syntax/image_buffers.h"
#include "lib/memory_plan.h"

namespace rux {

struct DecodeSettings {
  bool alternate_filter = false;
  bool fast_preview = false;  // deblocking instead of the restoration filter
  int32_t threads = 1;
  uint64_t max_pixels = 0;  // 0: no limit
  uint64_t max_memory = 0;  // 0: the usable memory
  uint64_t output_bytes = 0;  // what the caller will allocate for the samples (in the plan)
  const ProgressSink* progress = nullptr;
};

// The decoded image: the state with its planes in `buffers`.
struct DecodedImage {
  CodecState state;
  ImageBuffers buffers;
};

// Reads either format's header into the state; throws
// Error(Status::bad_stream) when neither reads. Returns the header's size.
size_t read_any_header(const uint8_t* data, size_t size, CodecState& state);

// The post-filter the settings choose for the stream in the state.
PostFilter choose_post_filter(const CodecState& state, const DecodeSettings& settings);

// Decodes the whole stream. Throws Error: bad_stream, limit_exceeded (pixel
// limit), out_of_memory (memory plan), cancelled.
void decode_image(const uint8_t* data, size_t size, const DecodeSettings& settings, DecodedImage& out);

// Decodes the payload that follows the header into freshly allocated
// buffers: models reset for the state's syntax variant, decoder started,
// luma and (for colour streams) chroma decoded.
void decode_payload(CodecState& state, ImageBuffers& buffers, const uint8_t* payload, size_t size);

// The image area as packed samples: RGB (3 bytes a pixel; R = G = B for
// greyscale), grey (the Y plane), or YUV 4:2:0 (Y, Cb, Cr; chroma 128 for
// greyscale streams; not for full chroma). Rows `stride` bytes apart.
void write_rgb(const CodecState& state, uint8_t* out, size_t stride);
void write_gray(const CodecState& state, uint8_t* out, size_t stride);
void write_yuv420(const CodecState& state, uint8_t* y, size_t y_stride, uint8_t* cb, size_t cb_stride, uint8_t* cr,
                  size_t cr_stride);

// Takes bands of rows, top to bottom: `rows` holds row_count rows from
// first_row on, `stride` bytes apart. Returns 0 to stop. The same call as
// the API's rux_rows_fn, so a caller's callback is taken as it is.
struct RowSink {
  int (*take)(void* user, const uint8_t* rows, uint32_t first_row, uint32_t row_count, size_t stride);
  void* user;
};

// The image area as RGB (rgb) or grey rows handed to the sink in bands:
// grey rows straight from the Y plane, RGB rows converted band by band on
// the calling thread into one buffer of their own (about 64 KB). Returns
// false when the sink stopped.
bool write_rows(const CodecState& state, bool rgb, const RowSink& sink);

}  // namespace rux
