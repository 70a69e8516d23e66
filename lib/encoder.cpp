// The encoder handle of the C API: options, progress, and the encode calls
// over greyscale, RGB and YUV 4:2:0 pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/entropy/byte_sink.h"
#include "lib/api_guard.h"
#include "lib/colour.h"
#include "lib/encode_image.h"
#include "lib/encoder_settings.h"
#include "lib/memory_plan.h"
#include "lib/processors.h"
#include "lib/source_planes.h"
#include "rux/rux.h"

// State of one C API handle, kept between encodes. `options.threads` isn't written by the setters:
// the requested count stays in `threads_option`, so 0 can be reported back as set and is resolved
// afresh for each encode. `progress_user` is only passed back to the callback; the handle doesn't
// own it.
struct rux_encoder {
  rux::EncoderOptions options;
  int32_t threads_option = 1;  // as set: 0 means every usable processor
  rux_progress_fn progress = nullptr;
  void* progress_user = nullptr;
  std::string error;
};

namespace rux {

namespace {

// Keeps both dimensions well inside int32_t, so the later casts lose nothing. Byte counts still
// need size_t: 3 x 65535 x 65535 is about 12.9 billion.
constexpr uint32_t max_dimension = 65535;

enum class PixelKind { gray, rgb, yuv420 };

// Borrowed view of the caller's pixels; nothing here is owned or freed. Grey and RGB use entry 0
// alone, while yuv420 uses all three entries in the order Y, Cb, Cr. Strides are in bytes.
struct PixelsIn {
  PixelKind kind;
  const uint8_t* planes[3];
  size_t strides[3];
  uint32_t width;
  uint32_t height;
};

// Has to pass before `input_image` reads any pixel, since the copies there trust these pointers,
// strides and dimensions.
void check_pixels(const PixelsIn& in) {
  require(in.width >= 1 && in.width <= max_dimension && in.height >= 1 && in.height <= max_dimension,
          "width and height must be 1..65535");
  // Entries past the count stay unchecked, which lets `single_plane` leave them null and zero.
  const int count = in.kind == PixelKind::yuv420 ? 3 : 1;
  for (int i = 0; i < count; ++i) {
    require(in.planes[i] != nullptr, "null pixel pointer");
    // Smallest row in bytes, with 4:2:0 chroma rounded up: a width of 5 needs 15 bytes for RGB, 5
    // for grey or luma and 3 for each chroma plane. The dimension check above keeps `width + 1`
    // from wrapping.
    const size_t row = in.kind == PixelKind::rgb ? 3 * size_t(in.width)
                       : i == 0                  ? size_t(in.width)
                                                 : size_t((in.width + 1) / 2);
    require(in.strides[i] >= row, "stride below the row size");
  }
}

// Rows of `w` bytes from a strided source into a packed buffer.
void copy_rows(const uint8_t* from, size_t stride, size_t w, size_t h, uint8_t* to) {
  // Copies only `w` bytes per row, so padding after the last row is never read: the source needs
  // (h - 1) x stride + w bytes. With w = 5 and stride = 8, row 2 moves from offset 16 to offset
  // 10.
  for (size_t i = 0; i < h; ++i) std::memcpy(to + i * w, from + i * stride, w);
}

// The unpadded Y, Cb, Cr image the codec starts from.
InputImage input_image(const PixelsIn& in, int32_t full_chroma) {
  InputImage image;
  image.width = int32_t(in.width);
  image.height = int32_t(in.height);
  const size_t w = in.width, h = in.height, pixels = w * h;
  if (in.kind == PixelKind::gray) {
    image.grayscale = 1;
    // Sized for three full planes although only the first w x h bytes are copied in here;
    // `compress_memory_bytes` counts 3 x width x height for the image too.
    image.image = allocate_bytes(3 * pixels);
    copy_rows(in.planes[0], in.strides[0], w, h, image.image.data());
  } else if (in.kind == PixelKind::yuv420) {
    // Odd sizes round up. A 5x3 image has 3x2 chroma planes: 15 luma bytes, Cb at offset 15, Cr at
    // offset 21, 27 bytes in all.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    image.image = allocate_bytes(pixels + 2 * cw * ch);
    copy_rows(in.planes[0], in.strides[0], w, h, image.image.data());
    copy_rows(in.planes[1], in.strides[1], cw, ch, image.image.data() + pixels);
    copy_rows(in.planes[2], in.strides[2], cw, ch, image.image.data() + pixels + cw * ch);
  } else {
    image.image = allocate_bytes(3 * pixels);
    // Declared outside the branch below because `rgb` may point into it until the conversion has
    // run.
    std::vector<uint8_t> packed;
    const uint8_t* rgb = in.planes[0];
    // The converters take no stride, so padded rows are packed first. Rows that are already tight
    // are converted straight from the caller's memory, without the extra copy.
    if (in.strides[0] != 3 * w) {
      packed = allocate_bytes(3 * pixels);
      copy_rows(in.planes[0], in.strides[0], 3 * w, h, packed.data());
      rgb = packed.data();
    }
    if (full_chroma == 1) {
      rgb_to_ycbcr_full(rgb, image.image.data(), image.width, image.height);
    } else {
      rgb_to_ycbcr_subsampled(rgb, image.image.data(), image.width, image.height);
    }
  }
  return image;
}

// Adapts the codec's percentage to the caller's fraction, so 25 arrives as 0.25, and turns a
// non-zero answer into true. There is no null test because `encode_pixels` installs this function
// only when a callback is set.
bool report_to_user(void* context, float percent) {
  const rux_encoder* e = static_cast<const rux_encoder*>(context);
  return e->progress(e->progress_user, double(percent) / 100.0) != 0;
}

// Common path of the memory and writer calls. It works on a copy of the options, so the handle
// keeps its settings as they were set and can encode again. Failures leave as exceptions, which
// the callers catch by running this inside `guarded`.
void encode_pixels(rux_encoder* e, const PixelsIn& in, ByteSink& out) {
  check_pixels(in);
  EncoderOptions options = e->options;
  options.threads = resolve_thread_count(e->threads_option);
  EncodeSettings settings = resolve_encoder_options(options, in.kind == PixelKind::gray);
  // Tests the resolved layout, not the option, because the automatic rule can choose full chroma
  // as well: the basic format at quality 60 does so, and 4:2:0 input then needs the full-chroma
  // option set to 0.
  if (in.kind == PixelKind::yuv420 && settings.full_chroma == 1)
    throw Error(Status::unsupported, "full chroma cannot be made from 4:2:0 input");
  // Lives on this stack frame and is referenced by pointer from the settings, so it must stay in
  // scope until `encode_image` returns.
  ProgressSink sink{e, report_to_user};
  if (e->progress != nullptr) settings.progress = &sink;
  // Must precede `input_image`, which makes the first large allocation. The 0 means that the
  // caller's own pixels are not counted in the plan.
  check_compress_memory(int32_t(in.width), int32_t(in.height), settings.full_chroma, settings.search, 0);
  const InputImage image = input_image(in, settings.full_chroma);
  encode_image(settings, image, out);
}

// A growing malloc'ed buffer that the stream is written into and that is
// handed to the caller as it is (freed here when the encode fails).
struct MallocBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  MallocBuffer() = default;
  // A copy would share `data`, and both destructors would free it.
  MallocBuffer(const MallocBuffer&) = delete;
  MallocBuffer& operator=(const MallocBuffer&) = delete;
  // Freeing null does nothing, which `encode_to_memory` relies on after handing the buffer over.
  ~MallocBuffer() { std::free(data); }
};

bool append_to_malloc_buffer(void* context, const uint8_t* bytes, size_t count) {
  auto* b = static_cast<MallocBuffer*>(context);
  // Rules out wrap-around, so every `size + count` below is exact.
  if (count > SIZE_MAX - b->size) throw Error(Status::out_of_memory);
  if (b->size + count > b->capacity) {
    // Doubles from at least 4096, which keeps the number of reallocations small: 5000 bytes into
    // an empty buffer give 8192. Near the top the capacity is pinned to SIZE_MAX, so the loop ends
    // instead of wrapping to 0.
    size_t capacity = b->capacity < 4096 ? 4096 : b->capacity;
    while (capacity < b->size + count) capacity = capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
    // Held in a separate pointer because a failed realloc leaves the old block allocated; `data`
    // still refers to it and the destructor frees it.
    auto* grown = static_cast<uint8_t*>(std::realloc(b->data, capacity));
    if (grown == nullptr) throw Error(Status::out_of_memory);
    b->data = grown;
    b->capacity = capacity;
  }
  std::memcpy(b->data + b->size, bytes, count);
  b->size += count;
  return true;
}

// Encodes into a malloc'ed buffer handed to the caller.
rux_status encode_to_memory(rux_encoder* e, const PixelsIn& in, uint8_t** out, size_t* out_size) {
  // Tested outside `guarded`, which needs the handle's error string.
  if (e == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return guarded(&e->error, [&] {
    // Checked before the encode, so a missing output pointer costs no work. Both outputs are
    // written only after success and stay untouched on failure.
    require(out != nullptr && out_size != nullptr, "null output pointer");
    MallocBuffer stream;
    ByteSink sink{&stream, append_to_malloc_buffer};
    encode_pixels(e, in, sink);
    // An encode that wrote nothing still yields a non-null pointer with size 0, because a one-byte
    // block is allocated for it.
    if (stream.data == nullptr && (stream.data = static_cast<uint8_t*>(std::malloc(1))) == nullptr)
      throw Error(Status::out_of_memory);
    *out = stream.data;
    *out_size = stream.size;
    // Passes ownership to the caller; without this the destructor would free the block just
    // returned.
    stream.data = nullptr;
  });
}

// Bundles the caller's function and its argument, since a sink carries a single context pointer.
struct UserWriter {
  rux_write_fn write;
  void* user;
};

bool write_to_user(void* context, const uint8_t* data, size_t size) {
  const auto* w = static_cast<const UserWriter*>(context);
  return w->write(w->user, data, size) != 0;
}

// Bytes go to the caller's function without being collected here, so whatever it received before a
// failure cannot be taken back. `writer` and `sink` live on the stack and serve this one call.
rux_status encode_to_writer(rux_encoder* e, const PixelsIn& in, rux_write_fn write, void* user) {
  if (e == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return guarded(&e->error, [&] {
    require(write != nullptr, "null writer");
    UserWriter writer{write, user};
    ByteSink sink;
    sink.context = &writer;
    sink.write = write_to_user;
    encode_pixels(e, in, sink);
  });
}

PixelsIn single_plane(PixelKind kind, const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height) {
  return PixelsIn{kind, {pixels, nullptr, nullptr}, {stride, 0, 0}, width, height};
}

}  // namespace

}  // namespace rux

using rux::PixelKind;

extern "C" {

// No exception may cross the C boundary, so a failed construction becomes null.
rux_encoder* rux_encoder_create(void) {
  try {
    return new rux_encoder();
  } catch (...) {
    return nullptr;
  }
}

void rux_encoder_destroy(rux_encoder* encoder) { delete encoder; }

// Each value is range-checked as 64 bits before it is narrowed and stored. Combinations are not
// judged here but in `resolve_encoder_options` at encode time, so options can be set in any order,
// and a contradiction only shows up when encoding.
rux_status rux_encoder_set_option(rux_encoder* e, rux_encoder_option option, int64_t value) {
  if (e == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  return rux::guarded(&e->error, [&] {
    auto in = [&](int64_t lo, int64_t hi) { rux::require(value >= lo && value <= hi, "option value out of range"); };
    rux::EncoderOptions& o = e->options;
    switch (option) {
      case RUX_ENCODER_FORMAT:
        in(0, 1);
        o.variant = value == 1 ? rux::SyntaxVariant::basic : rux::SyntaxVariant::full;
        break;
      case RUX_ENCODER_QUALITY:
        in(0, 100);
        o.quality = int32_t(value);
        break;
      case RUX_ENCODER_CHROMA_QUALITY:
        in(-1, 80);
        o.chroma_quality = int32_t(value);
        break;
      case RUX_ENCODER_FULL_CHROMA:
        in(-1, 1);
        o.full_chroma = int32_t(value);
        break;
      case RUX_ENCODER_LOW_CONTRAST:
        in(-1, INT32_MAX);
        o.low_contrast = int32_t(value);
        break;
      case RUX_ENCODER_EDGE_PRIORITY:
        in(0, 100);
        o.edge_priority = int32_t(value);
        break;
      // The accepted range matches the enumerators of SearchMode, so the cast gives a named value.
      case RUX_ENCODER_SEARCH:
        in(0, 2);
        o.search = static_cast<rux::SearchMode>(value);
        break;
      // Goes to the handle's own field, not to `o.threads`, because 0 is legal here but not in
      // resolved options.
      case RUX_ENCODER_THREADS:
        in(0, 1024);
        e->threads_option = int32_t(value);
        break;
      case RUX_ENCODER_EFFORT:
        in(-1, rux::max_effort);
        o.effort = int32_t(value);
        break;
      case RUX_ENCODER_TUNE:
        in(0, 1);
        o.tune = static_cast<rux::Tune>(value);
        break;
      default:
        throw rux::Error(rux::Status::invalid_argument, "unknown encoder option");
    }
  });
}

// Reads the options as set, not as resolved: an automatic -1 comes back as -1. It bypasses
// `guarded`, so a failure leaves the stored error text alone, and `value` is not written.
rux_status rux_encoder_get_option(const rux_encoder* e, rux_encoder_option option, int64_t* value) {
  if (e == nullptr || value == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  const rux::EncoderOptions& o = e->options;
  switch (option) {
    case RUX_ENCODER_FORMAT:
      *value = o.variant == rux::SyntaxVariant::basic ? 1 : 0;
      return RUX_STATUS_OK;
    case RUX_ENCODER_QUALITY:
      *value = o.quality;
      return RUX_STATUS_OK;
    case RUX_ENCODER_CHROMA_QUALITY:
      *value = o.chroma_quality;
      return RUX_STATUS_OK;
    case RUX_ENCODER_FULL_CHROMA:
      *value = o.full_chroma;
      return RUX_STATUS_OK;
    case RUX_ENCODER_LOW_CONTRAST:
      *value = o.low_contrast;
      return RUX_STATUS_OK;
    case RUX_ENCODER_EDGE_PRIORITY:
      *value = o.edge_priority;
      return RUX_STATUS_OK;
    case RUX_ENCODER_SEARCH:
      *value = int64_t(o.search);
      return RUX_STATUS_OK;
    case RUX_ENCODER_THREADS:
      *value = e->threads_option;
      return RUX_STATUS_OK;
    case RUX_ENCODER_EFFORT:
      *value = o.effort;
      return RUX_STATUS_OK;
    case RUX_ENCODER_TUNE:
      *value = int64_t(o.tune);
      return RUX_STATUS_OK;
    default:
      break;
  }
  return RUX_STATUS_INVALID_ARGUMENT;
}

// A null callback turns reporting off. `user` must remain valid for as long as encodes with this
// callback run.
rux_status rux_encoder_set_progress(rux_encoder* e, rux_progress_fn progress, void* user) {
  if (e == nullptr) return RUX_STATUS_INVALID_ARGUMENT;
  e->progress = progress;
  e->progress_user = user;
  return RUX_STATUS_OK;
}

// The stride must be given even for tight rows: 0 is not a shorthand for 3 x width and fails the
// check.
rux_status rux_encoder_encode_rgb(rux_encoder* e, const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride,
                                  uint8_t** out, size_t* out_size) {
  return rux::encode_to_memory(e, rux::single_plane(PixelKind::rgb, rgb, stride, width, height), out, out_size);
}

rux_status rux_encoder_encode_gray(rux_encoder* e, const uint8_t* gray, uint32_t width, uint32_t height,
                                   size_t stride, uint8_t** out, size_t* out_size) {
  return rux::encode_to_memory(e, rux::single_plane(PixelKind::gray, gray, stride, width, height), out, out_size);
}

rux_status rux_encoder_encode_yuv420(rux_encoder* e, const uint8_t* y, size_t y_stride, const uint8_t* cb,
                                     size_t cb_stride, const uint8_t* cr, size_t cr_stride, uint32_t width,
                                     uint32_t height, uint8_t** out, size_t* out_size) {
  const rux::PixelsIn in{PixelKind::yuv420, {y, cb, cr}, {y_stride, cb_stride, cr_stride}, width, height};
  return rux::encode_to_memory(e, in, out, out_size);
}

rux_status rux_encoder_write_rgb(rux_encoder* e, const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride,
                                 rux_write_fn write, void* user) {
  return rux::encode_to_writer(e, rux::single_plane(PixelKind::rgb, rgb, stride, width, height), write, user);
}

rux_status rux_encoder_write_gray(rux_encoder* e, const uint8_t* gray, uint32_t width, uint32_t height,
                                  size_t stride, rux_write_fn write, void* user) {
  return rux::encode_to_writer(e, rux::single_plane(PixelKind::gray, gray, stride, width, height), write, user);
}

// The text belongs to the handle: the caller must not free it, and it is gone once the handle is
// destroyed or the string changes.
const char* rux_encoder_error(const rux_encoder* e) { return e == nullptr ? "no encoder" : e->error.c_str(); }

// One-shot calls: a handle at its defaults with the quality set.
static rux_status encode_once(bool rgb, const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                              int quality, uint8_t** out, size_t* out_size) {
  rux_encoder* e = rux_encoder_create();
  if (e == nullptr) return RUX_STATUS_OUT_OF_MEMORY;
  // An out-of-range quality fails here, before any pixel is looked at.
  rux_status status = rux_encoder_set_option(e, RUX_ENCODER_QUALITY, quality);
  if (status == RUX_STATUS_OK) {
    status = rgb ? rux_encoder_encode_rgb(e, pixels, width, height, stride, out, out_size)
                 : rux_encoder_encode_gray(e, pixels, width, height, stride, out, out_size);
  }
  // Runs on success and failure alike. The output buffer is separate from the handle and survives;
  // the error text does not, so one-shot callers get only the status.
  rux_encoder_destroy(e);
  return status;
}

rux_status rux_encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride, int quality,
                          uint8_t** out, size_t* out_size) {
  return encode_once(true, rgb, width, height, stride, quality, out, out_size);
}

rux_status rux_encode_gray(const uint8_t* gray, uint32_t width, uint32_t height, size_t stride, int quality,
                           uint8_t** out, size_t* out_size) {
  return encode_once(false, gray, width, height, stride, quality, out, out_size);
}

}  // extern "C"
