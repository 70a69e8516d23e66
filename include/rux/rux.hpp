// librux for C++: RAII handles over the C API of rux.h (C++17 or later).
//
// Errors are reported by exception: every call that fails throws
// rux::Exception, which carries the status and the library's message. Nothing
// else is thrown apart from std::bad_alloc.
#ifndef RUX_RUX_HPP
#define RUX_RUX_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rux/rux.h"

namespace rux {

class Exception : public std::runtime_error {
 public:
  Exception(rux_status status, const std::string& message)
      : std::runtime_error(message.empty() ? rux_status_string(status) : message), status_(status) {}
  rux_status status() const noexcept { return status_; }

 private:
  rux_status status_;
};

// A decoded image: width x height samples in `format`, rows packed.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  rux_pixel_format format = RUX_PIXELS_RGB;
  std::vector<uint8_t> pixels;
};

namespace detail {

inline void check(rux_status status, const char* message) {
  if (status != RUX_STATUS_OK) throw Exception(status, message != nullptr ? message : "");
}

// Owns a buffer the library handed out.
struct Freer {
  void operator()(uint8_t* p) const noexcept { rux_free(p); }
};
using Owned = std::unique_ptr<uint8_t, Freer>;

inline std::vector<uint8_t> take(uint8_t* data, size_t size) {
  Owned owned(data);
  return std::vector<uint8_t>(data, data + size);
}

// Forwards the C progress callback to a std::function; a callback that
// throws stops the work (the exception does not cross the C boundary).
inline int call_progress(void* user, double fraction) {
  auto* f = static_cast<std::function<bool(double)>*>(user);
  try {
    return (*f)(fraction) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace detail

// The header fields of a stream.
inline rux_info get_info(const uint8_t* data, size_t size) {
  rux_info info{};
  detail::check(rux_get_info(data, size, &info), nullptr);
  return info;
}
inline rux_info get_info(const std::vector<uint8_t>& data) { return get_info(data.data(), data.size()); }

class Encoder {
 public:
  Encoder() : handle_(rux_encoder_create()) {
    if (!handle_) throw std::bad_alloc();
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) noexcept = default;

  Encoder& set(rux_encoder_option option, int64_t value) {
    detail::check(rux_encoder_set_option(handle(), option, value), rux_encoder_error(handle()));
    return *this;
  }
  int64_t get(rux_encoder_option option) const {
    int64_t value = 0;
    detail::check(rux_encoder_get_option(handle(), option, &value), rux_encoder_error(handle()));
    return value;
  }
  // The callback returns false to stop (the encode then throws with
  // RUX_STATUS_CANCELLED); an empty function removes it.
  Encoder& on_progress(std::function<bool(double)> progress) {
    progress_ = std::make_unique<std::function<bool(double)>>(std::move(progress));
    const bool any = static_cast<bool>(*progress_);
    detail::check(rux_encoder_set_progress(handle(), any ? detail::call_progress : nullptr, progress_.get()), nullptr);
    return *this;
  }

  std::vector<uint8_t> encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride = 0) {
    uint8_t* out = nullptr;
    size_t size = 0;
    detail::check(rux_encoder_encode_rgb(handle(), rgb, width, height, stride ? stride : size_t(width) * 3, &out, &size),
                  rux_encoder_error(handle()));
    return detail::take(out, size);
  }
  std::vector<uint8_t> encode_gray(const uint8_t* gray, uint32_t width, uint32_t height, size_t stride = 0) {
    uint8_t* out = nullptr;
    size_t size = 0;
    detail::check(rux_encoder_encode_gray(handle(), gray, width, height, stride ? stride : width, &out, &size),
                  rux_encoder_error(handle()));
    return detail::take(out, size);
  }
  std::vector<uint8_t> encode_yuv420(const uint8_t* y, size_t y_stride, const uint8_t* cb, size_t cb_stride,
                                     const uint8_t* cr, size_t cr_stride, uint32_t width, uint32_t height) {
    uint8_t* out = nullptr;
    size_t size = 0;
    detail::check(
        rux_encoder_encode_yuv420(handle(), y, y_stride, cb, cb_stride, cr, cr_stride, width, height, &out, &size),
        rux_encoder_error(handle()));
    return detail::take(out, size);
  }

  rux_encoder* handle() const noexcept { return handle_.get(); }

 private:
  struct Destroy {
    void operator()(rux_encoder* e) const noexcept { rux_encoder_destroy(e); }
  };
  std::unique_ptr<rux_encoder, Destroy> handle_;
  std::unique_ptr<std::function<bool(double)>> progress_;
};

class Decoder {
 public:
  Decoder() : handle_(rux_decoder_create()) {
    if (!handle_) throw std::bad_alloc();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  Decoder(Decoder&&) noexcept = default;
  Decoder& operator=(Decoder&&) noexcept = default;

  Decoder& set(rux_decoder_option option, int64_t value) {
    detail::check(rux_decoder_set_option(handle(), option, value), rux_decoder_error(handle()));
    return *this;
  }
  int64_t get(rux_decoder_option option) const {
    int64_t value = 0;
    detail::check(rux_decoder_get_option(handle(), option, &value), rux_decoder_error(handle()));
    return value;
  }
  Decoder& on_progress(std::function<bool(double)> progress) {
    progress_ = std::make_unique<std::function<bool(double)>>(std::move(progress));
    const bool any = static_cast<bool>(*progress_);
    detail::check(rux_decoder_set_progress(handle(), any ? detail::call_progress : nullptr, progress_.get()), nullptr);
    return *this;
  }

  // The image in the handle's pixel format (RUX_DECODER_PIXELS).
  Image decode(const uint8_t* data, size_t size) {
    uint8_t* pixels = nullptr;
    size_t pixels_size = 0;
    Image image;
    detail::check(rux_decoder_decode(handle(), data, size, &pixels, &pixels_size, &image.width, &image.height),
                  rux_decoder_error(handle()));
    image.format = static_cast<rux_pixel_format>(get(RUX_DECODER_PIXELS));
    image.pixels = detail::take(pixels, pixels_size);
    return image;
  }
  Image decode(const std::vector<uint8_t>& data) { return decode(data.data(), data.size()); }

  // RGB or gray into the caller's buffer, rows `stride` bytes apart.
  void decode_into(const uint8_t* data, size_t size, uint8_t* buffer, size_t buffer_size, size_t stride) {
    detail::check(rux_decoder_decode_into(handle(), data, size, buffer, buffer_size, stride), rux_decoder_error(handle()));
  }

  // RGB or gray rows handed to `take` in bands, top to bottom, as they are
  // converted (rux_decoder_decode_rows): `rows` holds row_count rows from
  // first_row on, `stride` bytes apart, valid during the call. Returning
  // false stops the decode (rux::Exception, RUX_STATUS_WRITE_FAILED); an
  // exception thrown by `take` stops it and is thrown again from here.
  using RowsFunction = std::function<bool(const uint8_t* rows, uint32_t first_row, uint32_t row_count, size_t stride)>;
  void decode_rows(const uint8_t* data, size_t size, const RowsFunction& take) {
    struct Call {
      const RowsFunction* take;
      std::exception_ptr failure;
    } call{&take, nullptr};
    const rux_status status = rux_decoder_decode_rows(
        handle(), data, size,
        [](void* user, const uint8_t* rows, uint32_t first_row, uint32_t row_count, size_t stride) -> int {
          auto* c = static_cast<Call*>(user);
          try {
            return (*c->take)(rows, first_row, row_count, stride) ? 1 : 0;
          } catch (...) {
            c->failure = std::current_exception();
            return 0;
          }
        },
        &call);
    if (call.failure) std::rethrow_exception(call.failure);
    detail::check(status, rux_decoder_error(handle()));
  }

  rux_decoder* handle() const noexcept { return handle_.get(); }

 private:
  struct Destroy {
    void operator()(rux_decoder* d) const noexcept { rux_decoder_destroy(d); }
  };
  std::unique_ptr<rux_decoder, Destroy> handle_;
  std::unique_ptr<std::function<bool(double)>> progress_;
};


}  // namespace rux

#endif  // RUX_RUX_HPP
