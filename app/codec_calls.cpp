/*
 * Turns a resolved request into one run of the rux library and writes the result to an already
 * open file. Encoding and decoding share a pattern: create the handle, set its options, attach the
 * progress callback if wanted, run, check the status, write. Handles and library buffers sit in
 * unique_ptrs, so an exception at a later step still releases them. Image-file output is written
 * row by row from a callback, while raw output and encoded streams arrive as one buffer.
 */
#include "app/codec_calls.h"

#include <cstdio>
#include <memory>

#include "app/messages.h"
#include "app/progress_display.h"
#include "core/state/error.h"
#include "lib/memory_plan.h"

namespace rux {

namespace {

struct EncoderHandle {
  void operator()(rux_encoder* e) const { rux_encoder_destroy(e); }
};
struct DecoderHandle {
  void operator()(rux_decoder* d) const { rux_decoder_destroy(d); }
};
// Pixel and stream buffers come from the library's allocator, so they go back through rux_free
// rather than delete. unique_ptr skips the call for a null pointer.
struct Freed {
  void operator()(uint8_t* p) const { rux_free(p); }
};

// The library's option values for the resolved settings: the chroma index
// and layout are given explicitly, the strengths by the numbers they were
// made from (a strength of 1 comes from N = 0, 0 means off).
void set_encoder_options(rux_encoder* e, const EncodeRequest& r) {
  // With the request's defaults, quality is 100 - 60 = 40, chroma quality 80 - 56 = 24, low
  // contrast 32000 / 64 = 500 and edge priority 100 - 43 = 57. The integer division takes a
  // strength of 1 to 0, which is why off needs its own value, -1.
  const int64_t options[][2] = {
      {RUX_ENCODER_FORMAT, r.format},
      {RUX_ENCODER_QUALITY, 100 - r.quality_offset},
      {RUX_ENCODER_CHROMA_QUALITY, 80 - r.chroma_qindex},
      {RUX_ENCODER_FULL_CHROMA, r.full_chroma},
      {RUX_ENCODER_LOW_CONTRAST, r.plc_strength == 0 ? -1 : r.plc_strength / 64},
      {RUX_ENCODER_EDGE_PRIORITY, r.edge_priority == 256 ? 0 : 100 - r.edge_priority},
      {RUX_ENCODER_SEARCH, r.search},
      {RUX_ENCODER_THREADS, 0},
  };
  for (const auto& o : options)
    check_status(rux_encoder_set_option(e, rux_encoder_option(o[0]), o[1]), rux_encoder_error(e));
}

}  // namespace

// Only the planner's Error is translated, so callers see the same ProgramError as for a failed
// allocation; other exception types pass through.
void check_encode_memory(int32_t width, int32_t height, int32_t full_chroma, bool search, uint64_t input_bytes) {
  try {
    check_compress_memory(width, height, full_chroma, search, input_bytes);
  } catch (const Error&) {
    throw ProgramError(msg_alloc_failed);
  }
}

void encode_to_file(const EncodeRequest& request, const PixelImage& image, std::FILE* out) {
  const std::unique_ptr<rux_encoder, EncoderHandle> encoder(rux_encoder_create());
  if (!encoder) throw ProgramError(msg_alloc_failed);
  rux_encoder* e = encoder.get();
  set_encoder_options(e, request);
  // Declared outside the if because the encoder keeps its address until the encode call below; its
  // clock starts here.
  ProgressDisplay display;
  if (request.search != RUX_SEARCH_OFF && request.show_progress) {
    std::fputs("Initializing...\r", stderr);
    rux_encoder_set_progress(e, display_progress, &display);
  }
  const uint32_t w = uint32_t(image.width), h = uint32_t(image.height);
  const uint8_t* p = image.pixels.data();
  uint8_t* stream = nullptr;
  size_t size = 0;
  rux_status status;
  if (image.layout == PixelLayout::rgb) {
    status = rux_encoder_encode_rgb(e, p, w, h, 3 * size_t(w), &stream, &size);
  } else if (image.layout == PixelLayout::gray) {
    status = rux_encoder_encode_gray(e, p, w, h, w, &stream, &size);
  } else {
    // Odd sizes round up: 5 x 3 pixels give 3 x 2 chroma planes, with Y at offset 0, Cb at 15 and
    // Cr at 21, 27 bytes in all.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* cb = p + size_t(w) * h;
    status = rux_encoder_encode_yuv420(e, p, w, cb, cw, cb + cw * ch, cw, w, h, &stream, &size);
  }
  check_status(status, rux_encoder_error(e));
  // Takes ownership before writing, so the stream is freed even when write_bytes throws.
  const std::unique_ptr<uint8_t, Freed> owned(stream);
  write_bytes(out, stream, size);
}

void decode_to_file(const std::vector<uint8_t>& stream, const DecodeRequest& request, std::FILE* out) {
  rux_info info;
  // The format is compared only after the header was read successfully, since info is not
  // initialized before that.
  if (rux_get_info(stream.data(), stream.size(), &info) != RUX_STATUS_OK || info.format != request.format)
    throw ProgramError(msg_bad_stream);
  if (info.full_chroma == 1 && !request.image_file_output) throw ProgramError(msg_full_chroma_raw);

  const std::unique_ptr<rux_decoder, DecoderHandle> decoder(rux_decoder_create());
  if (!decoder) throw ProgramError(msg_alloc_failed);
  rux_decoder* d = decoder.get();
  // Raw output asks for YUV 4:2:0 even for a greyscale stream; the final write then keeps only the
  // Y plane.
  const rux_pixel_format format = !request.image_file_output ? RUX_PIXELS_YUV420
                                  : info.grayscale == 1      ? RUX_PIXELS_GRAY
                                                             : RUX_PIXELS_RGB;
  check_status(rux_decoder_set_option(d, RUX_DECODER_PIXELS, format), rux_decoder_error(d));
  check_status(rux_decoder_set_option(d, RUX_DECODER_ALTERNATE_FILTER, request.alternate_filter ? 1 : 0),
               rux_decoder_error(d));
  check_status(rux_decoder_set_option(d, RUX_DECODER_THREADS, 0), rux_decoder_error(d));
  ProgressDisplay display;
  if (request.show_progress && info.search != RUX_SEARCH_OFF) rux_decoder_set_progress(d, display_progress, &display);

  if (request.image_file_output) {
    // The rows go to the file band by band as they are converted: no
    // image-sized buffer, and nothing is written unless the decode succeeded
    // (the rows come only after it).
    struct FileRows {
      std::FILE* out;
      const rux_info& info;
      bool header_written = false;
      bool failed = false;
      void write_header() {
        write_pnm_header(out, info.grayscale, int32_t(info.width), int32_t(info.height));
        header_written = true;
      }
    } file{out, info};
    // The lambda captures nothing, so it converts to a plain function pointer, and its state
    // travels through the user pointer. A ProgramError is caught inside it and becomes a flag and
    // a 0 return, so it does not unwind through the library's frames.
    const rux_status status = rux_decoder_decode_rows(
        d, stream.data(), stream.size(),
        [](void* user, const uint8_t* rows, uint32_t, uint32_t row_count, size_t stride) -> int {
          auto* f = static_cast<FileRows*>(user);
          // Bytes of samples in a row, without padding: a width of 100 gives 100 for grey and 300
          // for RGB. When the stride differs, rows are written singly to keep the padding out of
          // the file.
          const size_t row = f->info.grayscale == 1 ? size_t(f->info.width) : 3 * size_t(f->info.width);
          try {
            if (!f->header_written) f->write_header();
            if (stride == row) {
              write_bytes(f->out, rows, row * row_count);
            } else {
              for (uint32_t i = 0; i < row_count; ++i) write_bytes(f->out, rows + i * stride, row);
            }
          } catch (const ProgramError&) {
            f->failed = true;
            return 0;
          }
          return 1;
        },
        &file);
    // Tested before the status, so a failed write gives its own message whatever status the
    // stopped decode returned.
    if (file.failed) throw ProgramError(msg_write_failed);
    check_status(status, rux_decoder_error(d));
    // An image without samples has no rows, only its header.
    if (!file.header_written) file.write_header();
    return;
  }
  uint8_t* pixels = nullptr;
  size_t size = 0;
  uint32_t w = 0, h = 0;
  check_status(rux_decoder_decode(d, stream.data(), stream.size(), &pixels, &size, &w, &h), rux_decoder_error(d));
  const std::unique_ptr<uint8_t, Freed> owned(pixels);
  // Greyscale streams give the Y plane alone.
  write_bytes(out, pixels, info.grayscale == 1 ? size_t(w) * h : size);
}

}  // namespace rux
