// The decoder handle of the C API, the one-shot decode calls, and the
// calls that only read a header.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/state/stream_header.h"
#include "lib/api_guard.h"
#include "lib/decode_image.h"
#include "lib/processors.h"
#include "rux/rux.h"

// State behind the opaque C handle. Options and the progress callback persist from one decode to
// the next; decode_checked copies the options into fresh DecodeSettings for each call. The error
// string is what rux_decoder_error hands out.
struct rux_decoder {
  rux_pixel_format pixels = RUX_PIXELS_RGB;
  bool alternate_filter = false;
  bool fast_preview = false;
  int32_t threads = 1;
  uint64_t max_pixels = 0;
  uint64_t max_memory = 0;
  rux_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  std::string error;
};

namespace rux {

namespace {

// Plane sizes in samples. The chroma sizes describe a half-resolution plane, rounded up so that an
// odd last column or row still has chroma: width 5 gives chroma width 3.
struct Geometry {
  size_t width = 0, height = 0, chroma_width = 0, chroma_height = 0;
};

Geometry geometry_of(const CodecState& state) {
  Geometry g;
  g.width = size_t(state.width);
  g.height = size_t(state.height);
  g.chroma_width = (g.width + 1) / 2;
  g.chroma_height = (g.height + 1) / 2;
  return g;
}

// Bytes of the packed samples of a width x height image in `format`.
uint64_t packed_bytes(rux_pixel_format format, uint64_t w, uint64_t h) {
  // Computed in 64 bits, so the header's dimensions are multiplied without 32-bit overflow. A 5 x
  // 3 image takes 45 bytes as RGB, 15 as grey, and 15 + 2 * 3 * 2 = 27 as 4:2:0.
  if (format == RUX_PIXELS_RGB) return 3 * w * h;
  if (format == RUX_PIXELS_GRAY) return w * h;
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Adapts the codec's progress call to the C callback: the context is the decoder itself, and 50
// percent reaches the user as 0.5. A zero return from the user becomes false. The callback is
// called without a null check because decode_checked installs this function only when one is set.
bool report_to_user(void* context, float percent) {
  const rux_decoder* d = static_cast<const rux_decoder*>(context);
  return d->progress(d->progress_user, double(percent) / 100.0) != 0;
}

// Checks what can be checked from the header alone, then decodes. The
// planned output is the caller's allocation (when the library makes it) and
// the upsampled chroma of RGB output of subsampled colour streams.
void decode_checked(rux_decoder* d, const uint8_t* data, size_t size, bool library_allocates, DecodedImage& out) {
  require(data != nullptr || size == 0, "null stream pointer");
  CodecState header_state;
  read_any_header(data, size, header_state);
  // The 4:2:0 request is refused here, before any decoding work. Greyscale streams pass whatever
  // their full_chroma field says, since they carry no colour to convert.
  if (d->pixels == RUX_PIXELS_YUV420 && header_state.full_chroma == 1 && header_state.grayscale == 0)
    throw Error(Status::unsupported, "4:2:0 output of a stream with full chroma");
  const uint64_t w = uint64_t(header_state.width), h = uint64_t(header_state.height);
  DecodeSettings settings;
  settings.alternate_filter = d->alternate_filter;
  settings.fast_preview = d->fast_preview;
  // The option is stored as given and resolved afresh for each decode, so a stored 0 reaches
  // resolve_thread_count unchanged.
  settings.threads = resolve_thread_count(d->threads);
  settings.max_pixels = d->max_pixels;
  settings.max_memory = d->max_memory;
  // Both sides are rounded up to a multiple of 16, as the chroma planes cover whole 16 x 16
  // blocks: 17 x 16 becomes 32 x 16, or 512 samples.
  const uint64_t padded = ((w + 15) / 16 * 16) * ((h + 15) / 16 * 16);
  // For a 17 x 16 colour stream decoded to RGB with library allocation this gives 3 * 272 + 2 *
  // 512 = 1840 bytes. With a caller's buffer the first term drops out and 1024 remain.
  settings.output_bytes = (library_allocates ? packed_bytes(d->pixels, w, h) : 0) +
                          (d->pixels == RUX_PIXELS_RGB && header_state.grayscale == 0 ? 2 * padded : 0);
  // The sink lives on this stack frame and settings holds only its address, so it has to stay in
  // scope until decode_image returns.
  ProgressSink sink{d, report_to_user};
  if (d->progress != nullptr) settings.progress = &sink;
  decode_image(data, size, settings, out);
}

// Writes a decoded image in the chosen format. The stride counts only for RGB and grey; 4:2:0
// output is packed, with Cb directly after the luma samples and Cr after Cb, which is the layout
// packed_bytes sizes. Callers must have made `out` large enough, since nothing is checked here.
void write_planes(rux_pixel_format format, const CodecState& state, uint8_t* out, size_t stride) {
  // An empty image has no samples to write, so the writers are never called with a zero dimension.
  if (state.width == 0 || state.height == 0) return;
  const Geometry g = geometry_of(state);
  if (format == RUX_PIXELS_RGB) {
    write_rgb(state, out, stride);
  } else if (format == RUX_PIXELS_GRAY) {
    write_gray(state, out, stride);
  } else {
    uint8_t* cb = out + g.width * g.height;
    uint8_t* cr = cb + g.chroma_width * g.chroma_height;
    write_yuv420(state, out, g.width, cb, g.chroma_width, cr, g.chroma_width);
  }
}

// For 4:2:0 this is the length of a luma row only.
size_t row_bytes(rux_pixel_format format, size_t width) { return format == RUX_PIXELS_RGB ? 3 * width : width; }

}  // namespace

}  // namespace rux

extern "C" {

// An exception must not cross the C boundary, so a failed allocation comes back as null.
rux_decoder* rux_decoder_create(void) {
  try {
    return new rux_decoder();
  } catch (...) {
    return nullptr;
  }
}

// Null is accepted, since deleting a null pointer does nothing.
void rux_decoder_destroy(rux_decoder* decoder) { delete decoder; }

// Each case checks the range before it assigns, so a rejected value leaves the previous setting in
// force. Failures are thrown inside the lambda and leave as a status through guarded, which is
// given the decoder's error string.
rux_status rux_decoder_set_option(rux_decoder* d, rux_decoder_option option, int64_t value) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(&d->error, [&] {
    auto in = [&](int64_t lo, int64_t hi) { rux::require(value >= lo && value <= hi, "option value out of range"); };
    switch (option) {
      case RUX_DECODER_PIXELS:
        in(0, 2);
        d->pixels = static_cast<rux_pixel_format>(value);
        break;
      case RUX_DECODER_ALTERNATE_FILTER:
        in(0, 1);
        d->alternate_filter = value == 1;
        break;
      case RUX_DECODER_FAST_PREVIEW:
        in(0, 1);
        d->fast_preview = value == 1;
        break;
      case RUX_DECODER_THREADS:
        in(0, 1024);
        // The range check has already limited the value to 1024, so narrowing to 32 bits loses
        // nothing.
        d->threads = int32_t(value);
        break;
      case RUX_DECODER_MAX_PIXELS:
        // Only negative values fail this check. The stored limit therefore always fits in int64_t
        // again when rux_decoder_get_option returns it.
        in(0, INT64_MAX);
        d->max_pixels = uint64_t(value);
        break;
      case RUX_DECODER_MAX_MEMORY:
        in(0, INT64_MAX);
        d->max_memory = uint64_t(value);
        break;
      default:
        throw rux::Error(rux::Status::invalid_argument, "unknown decoder option");
    }
  });
}

// Works on a const decoder and leaves its error string alone, so a failure shows only in the
// status. On an unknown option `*value` is not written.
rux_status rux_decoder_get_option(const rux_decoder* d, rux_decoder_option option, int64_t* value) {
  if (d == nullptr || value == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  switch (option) {
    case RUX_DECODER_PIXELS:
      *value = d->pixels;
      return RUX_STATUS_OK;
    case RUX_DECODER_ALTERNATE_FILTER:
      *value = d->alternate_filter ? 1 : 0;
      return RUX_STATUS_OK;
    case RUX_DECODER_FAST_PREVIEW:
      *value = d->fast_preview ? 1 : 0;
      return RUX_STATUS_OK;
    case RUX_DECODER_THREADS:
      *value = d->threads;
      return RUX_STATUS_OK;
    case RUX_DECODER_MAX_PIXELS:
      *value = int64_t(d->max_pixels);
      return RUX_STATUS_OK;
    case RUX_DECODER_MAX_MEMORY:
      *value = int64_t(d->max_memory);
      return RUX_STATUS_OK;
    default:
      break;
  }
  return RUX_STATUS_INVALID_ARGUMENT;
}

// A null callback turns reporting off. The user pointer is stored as it is and passed back on each
// report, so whatever it refers to must stay valid through later decodes.
rux_status rux_decoder_set_progress(rux_decoder* d, rux_progress_fn progress, void* user) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  d->progress = progress;
  d->progress_user = user;
  return RUX_STATUS_OK;
}

// Decodes into a buffer allocated here. The caller's outputs are set only after everything has
// succeeded, and the caller then owns the pixels and releases them with rux_free. pixels_size may
// be null; the other output pointers are required.
rux_status rux_decoder_decode(rux_decoder* d, const uint8_t* data, size_t size, uint8_t** pixels,
                              size_t* pixels_size, uint32_t* width, uint32_t* height) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(&d->error, [&] {
    rux::require(pixels != nullptr && width != nullptr && height != nullptr, "null output pointer");
    rux::DecodedImage image;
    rux::decode_checked(d, data, size, true, image);
    const rux::CodecState& state = image.state;
    const size_t bytes = size_t(rux::packed_bytes(d->pixels, uint64_t(state.width), uint64_t(state.height)));
    // malloc(0) may return null, which would look like running out of memory, so an empty image
    // gets one byte.
    auto* out = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
    if (out == nullptr) throw rux::Error(rux::Status::out_of_memory);
    // The raw buffer has no owner yet, so it is freed by hand before the exception goes on to
    // guarded.
    try {
      rux::write_planes(d->pixels, state, out, rux::row_bytes(d->pixels, size_t(state.width)));
    } catch (...) {
      std::free(out);
      throw;
    }
    *pixels = out;
    if (pixels_size != nullptr) *pixels_size = bytes;
    *width = uint32_t(state.width);
    *height = uint32_t(state.height);
  });
}

// Decodes RGB or grey into the caller's buffer. The header is read here for the size checks and
// again in decode_checked, which is told that the library allocates no output.
rux_status rux_decoder_decode_into(rux_decoder* d, const uint8_t* data, size_t size, uint8_t* buffer,
                                   size_t buffer_size, size_t stride) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(&d->error, [&] {
    rux::require(d->pixels != RUX_PIXELS_YUV420, "4:2:0 output goes through rux_decoder_decode_yuv420_into");
    rux::require(buffer != nullptr, "null buffer");
    // Every check that can fail comes before the first byte is written.
    rux::CodecState header_state;
    rux::read_any_header(data, size, header_state);
    const size_t w = size_t(header_state.width), h = size_t(header_state.height);
    const size_t row = rux::row_bytes(d->pixels, w);
    rux::require(stride >= row, "stride below the row size");
    // The last row needs only `row` bytes, not a full stride. With row 30, stride 32 and 4 rows,
    // 126 bytes pass because (126 - 30) / 32 = 3, while 125 give 2 and fail. Dividing avoids the
    // overflow that stride * (h - 1) could cause.
    rux::require(h == 0 || (buffer_size >= row && (buffer_size - row) / stride >= h - 1), "buffer too small");
    rux::DecodedImage image;
    rux::decode_checked(d, data, size, false, image);
    rux::write_planes(d->pixels, image.state, buffer, stride);
  });
}

// The whole image is decoded before the first row is handed out, so a stream that fails to decode
// never reaches the callback.
rux_status rux_decoder_decode_rows(rux_decoder* d, const uint8_t* data, size_t size, rux_rows_fn rows, void* user) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(&d->error, [&] {
    rux::require(d->pixels != RUX_PIXELS_YUV420, "4:2:0 output goes through rux_decoder_decode_yuv420_into");
    rux::require(rows != nullptr, "null rows callback");
    rux::DecodedImage image;
    rux::decode_checked(d, data, size, false, image);
    if (!rux::write_rows(image.state, d->pixels == RUX_PIXELS_RGB, rux::RowSink{rows, user}))
      throw rux::Error(rux::Status::write_failed, "the rows callback refused rows");
  });
}

rux_status rux_decoder_decode_yuv420_into(rux_decoder* d, const uint8_t* data, size_t size, uint8_t* y,
                                          size_t y_size, size_t y_stride, uint8_t* cb, size_t cb_size,
                                          size_t cb_stride, uint8_t* cr, size_t cr_size, size_t cr_stride) {
  if (d == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  const rux_pixel_format kept = d->pixels;
  // decode_checked reads the format from the handle, so it is switched for this call and restored
  // below on success and failure alike. The restore relies on guarded returning a status instead
  // of letting an exception through. Because the handle changes meanwhile, it must not be shared
  // with another thread during the call.
  d->pixels = RUX_PIXELS_YUV420;
  const rux_status status = rux::guarded(&d->error, [&] {
    rux::require(y != nullptr && cb != nullptr && cr != nullptr, "null plane");
    rux::CodecState header_state;
    rux::read_any_header(data, size, header_state);
    const size_t w = size_t(header_state.width), h = size_t(header_state.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // The same size rule as in rux_decoder_decode_into, applied to each plane. A 5 x 3 image has 3
    // x 2 chroma, so with stride 4 a chroma plane needs 4 + 3 = 7 bytes.
    auto fits = [](size_t bytes, size_t stride, size_t row, size_t rows) {
      return stride >= row && (rows == 0 || (bytes >= row && (bytes - row) / stride >= rows - 1));
    };
    rux::require(fits(y_size, y_stride, w, h) && fits(cb_size, cb_stride, cw, ch) && fits(cr_size, cr_stride, cw, ch),
                 "plane buffer too small or stride below the row size");
    rux::DecodedImage image;
    rux::decode_checked(d, data, size, false, image);
    if (image.state.width > 0 && image.state.height > 0)
      rux::write_yuv420(image.state, y, y_stride, cb, cb_stride, cr, cr_stride);
  });
  d->pixels = kept;
  return status;
}

// The text belongs to the decoder: the pointer is good only until the error string changes or the
// decoder is destroyed.
const char* rux_decoder_error(const rux_decoder* d) { return d == nullptr ? "no decoder" : d->error.c_str(); }

// Runs one decode on a temporary decoder with default options apart from the format. The decoder's
// error text goes with it, so callers get only the status. The pixels are a separate allocation
// and outlive it, to be released with rux_free.
static rux_status decode_once(rux_pixel_format format, const uint8_t* data, size_t size, uint8_t** pixels,
                              uint32_t* width, uint32_t* height) {
  rux_decoder* d = rux_decoder_create();
  if (d == nullptr) return RUX_STATUS_OUT_OF_MEMORY;
  rux_status status = rux_decoder_set_option(d, RUX_DECODER_PIXELS, format);
  if (status == RUX_STATUS_OK) status = rux_decoder_decode(d, data, size, pixels, nullptr, width, height);
  rux_decoder_destroy(d);
  return status;
}

rux_status rux_decode_rgb(const uint8_t* data, size_t size, uint8_t** pixels, uint32_t* width, uint32_t* height) {
  return decode_once(RUX_PIXELS_RGB, data, size, pixels, width, height);
}

rux_status rux_decode_gray(const uint8_t* data, size_t size, uint8_t** pixels, uint32_t* width, uint32_t* height) {
  return decode_once(RUX_PIXELS_GRAY, data, size, pixels, width, height);
}

rux_status rux_decode_yuv420(const uint8_t* data, size_t size, uint8_t** planes, uint32_t* width, uint32_t* height) {
  return decode_once(RUX_PIXELS_YUV420, data, size, planes, width, height);
}

uint32_t rux_version(void) { return RUX_VERSION; }

const char* rux_version_string(void) {
#define RUX_STR2(x) #x
// The extra macro level makes the preprocessor expand the argument before # quotes it. Using
// RUX_STR2 directly would yield the text "RUX_VERSION_MAJOR" instead of the number.
#define RUX_STR(x) RUX_STR2(x)
  return RUX_STR(RUX_VERSION_MAJOR) "." RUX_STR(RUX_VERSION_MINOR) "." RUX_STR(RUX_VERSION_PATCH);
}

const char* rux_status_string(rux_status status) {
  // The C caller can pass any integer, so it is checked before the cast. The cast relies on
  // rux_status and rux::Status using the same numbers.
  if (int(status) < 0 || int(status) > int(RUX_STATUS_INTERNAL)) return "unknown status";
  return rux::status_text(static_cast<rux::Status>(int(status)));
}

// Matches the malloc in rux_decoder_decode, so the memory is released by the same C runtime that
// allocated it.
void rux_free(void* pointer) { std::free(pointer); }

// Reads the header without decoding. The result is built in a local and copied at the end, so on
// failure `*info` keeps its old contents.
rux_status rux_get_info(const uint8_t* data, size_t size, rux_info* info) {
  if (info == nullptr || (data == nullptr && size != 0)) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(nullptr, [&] {
    rux::CodecState state;
    const size_t header_size = rux::read_any_header(data, size, state);
    rux_info i{};
    i.format = state.variant == rux::SyntaxVariant::basic ? RUX_FORMAT_BASIC : RUX_FORMAT_FULL;
    i.width = uint32_t(state.width);
    i.height = uint32_t(state.height);
    i.grayscale = state.grayscale;
    i.full_chroma = state.full_chroma;
    i.quality = 100 - state.quality_offset;
    i.chroma_qindex = state.chroma_qindex;
    i.low_contrast_syntax = state.detail_mode == 4 ? 1 : 0;
    i.search = state.optimised == 0 ? RUX_SEARCH_OFF : state.mse_optimised == 1 ? RUX_SEARCH_MSE : RUX_SEARCH_VISUAL;
    // The code packs two values, with chroma in the low two bits: 6 is binary 110, giving luma 1
    // and chroma 2.
    i.luma_orientation = state.orientation_code >> 2;
    i.chroma_orientation = state.orientation_code & 3;
    i.header_size = header_size;
    // The bytes actually present after the header, which can differ from the length a basic header
    // declares.
    i.payload_size = size - header_size;
    // Only the basic header states a payload length, so it is parsed once more for that field. For
    // the full format the declared size stays 0.
    if (state.variant == rux::SyntaxVariant::basic) {
      rux::BasicHeader basic;
      rux::parse_header(data, size, basic);
      i.declared_payload_size = basic.payload_length;
    }
    *info = i;
  });
}

}  // extern "C"
