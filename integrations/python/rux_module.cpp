// The extension module rux._rux: encode numpy arrays to RUX streams, decode
// streams to numpy arrays, read stream headers. Built only on the C API of
// rux/rux.h. The GIL is released while the library works, so Python threads
// encode and decode in parallel.
//
// Errors: what the library refuses (bad arrays, bad options, streams it
// cannot read, limits) raises ValueError with the library's message; running
// out of memory raises MemoryError; a fault of the library RuntimeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "rux/rux.h"

namespace py = pybind11;

namespace {

// Turns a failed status into a Python exception and never returns. The text is the given message,
// or the status's own string when the message is null or empty. Callers test for RUX_STATUS_OK
// first, since the default branch would raise ValueError even for that. It touches the Python
// error state, so the GIL must be held.
[[noreturn]] void raise_status(rux_status status, const char* message) {
  const std::string text = (message != nullptr && *message != '\0') ? message : rux_status_string(status);
  switch (status) {
    case RUX_STATUS_OUT_OF_MEMORY:
      // Set through the C API because a plain std::bad_alloc would reach Python as MemoryError
      // without this text.
      PyErr_SetString(PyExc_MemoryError, text.c_str());
      throw py::error_already_set();
    case RUX_STATUS_INTERNAL:
      throw std::runtime_error(text);
    default:
      throw py::value_error(text);
  }
}

// The deleters let unique_ptr hand each handle back to the library on every path out, including
// the many throws between creation and return.
struct EncoderDeleter {
  void operator()(rux_encoder* e) const noexcept { rux_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(rux_decoder* d) const noexcept { rux_decoder_destroy(d); }
};
// Buffers the library returns go back through rux_free, not through delete or free.
struct Freer {
  void operator()(uint8_t* p) const noexcept { rux_free(p); }
};
using EncoderPtr = std::unique_ptr<rux_encoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<rux_decoder, DecoderDeleter>;
using Owned = std::unique_ptr<uint8_t, Freer>;

// A contiguous view of the bytes of any object with the buffer protocol
// (bytes, bytearray, memoryview, mmap, numpy arrays). Holding the view keeps
// a bytearray from being resized while the GIL is released.
class ByteView {
 public:
  explicit ByteView(const py::object& object) {
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so an object such as a memoryview with a
    // step raises here. When the constructor throws, the destructor does not run, so a view that
    // was never acquired is not released.
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  // Needs the GIL. The functions below declare the view outside any block that releases it.
  ~ByteView() { PyBuffer_Release(&view_); }
  // A copy would release the same Py_buffer twice.
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  // Py_buffer.len counts bytes, not items: ten uint16 values give 20.
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// Reads the header without a decoder. With no handle to ask for an error text, a failure carries a
// fixed message, while the status still picks the exception type.
rux_info read_info(const ByteView& bytes) {
  rux_info info{};
  const rux_status status = rux_get_info(bytes.data(), bytes.size(), &info);
  if (status != RUX_STATUS_OK) raise_status(status, "not a RUX stream, or its header is cut short");
  return info;
}

void set_encoder(rux_encoder* encoder, rux_encoder_option option, int64_t value) {
  const rux_status status = rux_encoder_set_option(encoder, option, value);
  // The error text is read from the live handle, and raise_status copies it into a string before
  // unwinding destroys the encoder.
  if (status != RUX_STATUS_OK) raise_status(status, rux_encoder_error(encoder));
}

void set_decoder(rux_decoder* decoder, rux_decoder_option option, int64_t value) {
  const rux_status status = rux_decoder_set_option(decoder, option, value);
  if (status != RUX_STATUS_OK) raise_status(status, rux_decoder_error(decoder));
}

// Writes the shape as Python prints a tuple: (480, 640, 4), (10,) with the trailing comma for one
// dimension, and () for none.
std::string shape_text(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(array.shape(i));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Checks the Python arguments first, then configures an encoder, and releases the GIL just for the
// encoding call. None for effort, tune or full_chroma leaves that option unset on the encoder.
py::bytes encode(const py::object& object, int64_t quality, const py::object& effort, const py::object& tune,
                 bool basic, const py::object& full_chroma, int64_t threads) {
  // -1 stands for "not given", so the tune option is set further down only when a name was
  // matched.
  int64_t tune_value = -1;
  if (!tune.is_none()) {
    if (!py::isinstance<py::str>(tune)) throw py::type_error("tune must be \"visual\", \"psnr\" or None");
    const std::string name = tune.cast<std::string>();
    if (name == "visual") {
      tune_value = RUX_TUNE_VISUAL;
    } else if (name == "psnr") {
      tune_value = RUX_TUNE_PSNR;
    } else {
      throw py::value_error("tune must be \"visual\" or \"psnr\", not \"" + name + "\"");
    }
  }
  // A Python bool is an int, so True passes as 1; a float or a numpy integer scalar is a
  // TypeError.
  if (!effort.is_none() && !py::isinstance<py::int_>(effort)) throw py::type_error("effort must be an int or None");
  // This test must come before reinterpret_borrow, which checks nothing. Lists and other sequences
  // are refused, not converted.
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("rux.encode expects a numpy.ndarray, not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  // Kind 'u' rules out int8 and bool, which are also one byte wide; the item size rules out uint16
  // and wider.
  if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
    throw py::value_error("rux.encode expects an array of dtype uint8, not " +
                          std::string(py::str(array.dtype())));
  }
  // ndim is tested first because shape(2) throws on an array with fewer dimensions. A shape of
  // (480, 640, 1) is neither grey nor colour here and is refused.
  const bool colour = array.ndim() == 3 && array.shape(2) == 3;
  if (!(array.ndim() == 2 || colour)) {
    throw py::value_error("rux.encode expects an array of shape (height, width) or (height, width, 3), not " +
                          shape_text(array));
  }
  // The library gets one pointer and one row stride, so pixels must lie packed within rows. A
  // slice such as image[:, ::2] fails this test.
  if ((array.flags() & py::array::c_style) == 0) {
    throw py::value_error("rux.encode expects a C-contiguous array (numpy.ascontiguousarray makes one)");
  }
  // Dimensions beyond 32 bits would wrap; the library refuses anything over
  // 65535 with its own message, so hand it a value it will refuse.
  const auto dimension = [](py::ssize_t n) {
    // For example, 4294967301 would become 5 by a plain cast; here it becomes 4294967295.
    return n > py::ssize_t(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                  : static_cast<uint32_t>(n);
  };
  const uint32_t height = dimension(array.shape(0));
  const uint32_t width = dimension(array.shape(1));
  // Bytes from one row to the next, which contiguity makes exact: 640 pixels give 640 for grey and
  // 1920 for colour.
  const size_t stride = size_t(width) * (colour ? 3 : 1);

  EncoderPtr encoder(rux_encoder_create());
  if (!encoder) throw std::bad_alloc();
  set_encoder(encoder.get(), RUX_ENCODER_FORMAT, basic ? RUX_FORMAT_BASIC : RUX_FORMAT_FULL);
  set_encoder(encoder.get(), RUX_ENCODER_QUALITY, quality);
  if (!full_chroma.is_none()) {
    // Only a real bool is accepted, so 0 and 1 are a TypeError. The encoder already exists here,
    // and its unique_ptr destroys it on this throw.
    if (!py::isinstance<py::bool_>(full_chroma)) throw py::type_error("full_chroma must be True, False or None");
    set_encoder(encoder.get(), RUX_ENCODER_FULL_CHROMA, full_chroma.cast<bool>() ? 1 : 0);
  }
  set_encoder(encoder.get(), RUX_ENCODER_THREADS, threads);
  if (!effort.is_none()) set_encoder(encoder.get(), RUX_ENCODER_EFFORT, effort.cast<int64_t>());
  if (tune_value >= 0) set_encoder(encoder.get(), RUX_ENCODER_TUNE, tune_value);

  const auto* pixels = static_cast<const uint8_t*>(array.data());
  uint8_t* out = nullptr;
  size_t out_size = 0;
  rux_status status;
  {
    // The block uses only raw pointers and the encoder, no Python objects. It must close before
    // raise_status and py::bytes, which need the GIL.
    py::gil_scoped_release release;
    status = colour ? rux_encoder_encode_rgb(encoder.get(), pixels, width, height, stride, &out, &out_size)
                    : rux_encoder_encode_gray(encoder.get(), pixels, width, height, stride, &out, &out_size);
  }
  if (status != RUX_STATUS_OK) raise_status(status, rux_encoder_error(encoder.get()));
  // Takes ownership before py::bytes, which copies the stream and may throw; the library's buffer
  // is freed either way.
  Owned owned(out);
  return py::bytes(reinterpret_cast<const char*>(out), out_size);
}

// Reads the header to choose the pixel layout, decodes with the GIL released, then wraps the
// library's buffer as an array.
py::array decode(const py::object& data, bool alternate_filter, bool fast_preview, int64_t threads,
                 int64_t max_pixels) {
  ByteView bytes(data);
  const rux_info info = read_info(bytes);

  DecoderPtr decoder(rux_decoder_create());
  if (!decoder) throw std::bad_alloc();
  // The same header flag later sets the channel count and shape, so the requested layout and the
  // array agree.
  set_decoder(decoder.get(), RUX_DECODER_PIXELS, info.grayscale ? RUX_PIXELS_GRAY : RUX_PIXELS_RGB);
  set_decoder(decoder.get(), RUX_DECODER_ALTERNATE_FILTER, alternate_filter ? 1 : 0);
  set_decoder(decoder.get(), RUX_DECODER_FAST_PREVIEW, fast_preview ? 1 : 0);
  set_decoder(decoder.get(), RUX_DECODER_THREADS, threads);
  set_decoder(decoder.get(), RUX_DECODER_MAX_PIXELS, max_pixels);

  uint8_t* pixels = nullptr;
  size_t pixels_size = 0;
  uint32_t width = 0, height = 0;
  rux_status status;
  {
    py::gil_scoped_release release;
    status = rux_decoder_decode(decoder.get(), bytes.data(), bytes.size(), &pixels, &pixels_size, &width, &height);
  }
  if (status != RUX_STATUS_OK) raise_status(status, rux_decoder_error(decoder.get()));
  Owned owned(pixels);

  const py::ssize_t channels = info.grayscale ? 1 : 3;
  // Keeps the array from reaching past the buffer: 640 x 480 RGB needs 921600 bytes. Widening
  // width first makes the product size_t instead of 32 bits.
  if (pixels_size < size_t(width) * height * size_t(channels)) {
    throw std::runtime_error("librux returned fewer pixels than the image holds");
  }
  // The array owns the library's buffer: no copy, and rux_free when the
  // array goes.
  py::capsule base(owned.get(), [](void* p) { rux_free(p); });
  owned.release();
  // Passing base makes pybind11 refer to the memory instead of copying it. Strides are in bytes: a
  // width of 640 gives (640, 1) for grey and (1920, 3, 1) for RGB.
  if (info.grayscale) {
    return py::array_t<uint8_t>({py::ssize_t(height), py::ssize_t(width)}, {py::ssize_t(width), py::ssize_t(1)},
                                pixels, base);
  }
  return py::array_t<uint8_t>({py::ssize_t(height), py::ssize_t(width), py::ssize_t(3)},
                              {py::ssize_t(width) * 3, py::ssize_t(3), py::ssize_t(1)}, pixels, base);
}

// Works from the header alone and creates no decoder.
py::dict info(const py::object& data) {
  ByteView bytes(data);
  const rux_info i = read_info(bytes);
  // Indexed by the header's search value, 0 to 2; the range test below gives "unknown" for
  // anything else.
  static const char* const search_names[] = {"off", "visual", "mse"};
  py::dict d;
  d["format"] = i.format == RUX_FORMAT_BASIC ? "basic" : "full";
  d["width"] = i.width;
  d["height"] = i.height;
  d["grayscale"] = bool(i.grayscale);
  d["full_chroma"] = bool(i.full_chroma);
  d["quality"] = i.quality;
  d["chroma_qindex"] = i.chroma_qindex;
  d["low_contrast_syntax"] = bool(i.low_contrast_syntax);
  d["search"] = (i.search >= 0 && i.search <= 2) ? search_names[i.search] : "unknown";
  d["luma_orientation"] = i.luma_orientation;
  d["chroma_orientation"] = i.chroma_orientation;
  d["header_size"] = i.header_size;
  d["payload_size"] = i.payload_size;
  // The key is present for both formats, so callers can read it without testing the format first.
  if (i.format == RUX_FORMAT_BASIC) {
    d["declared_payload_size"] = i.declared_payload_size;
  } else {
    d["declared_payload_size"] = py::none();
  }
  return d;
}

}  // namespace

// The name must match the file name of the built extension, because Python looks up the init
// function by it.
PYBIND11_MODULE(_rux, m) {
  m.doc() = "RUX still images: numpy arrays to streams and back (see the package rux).";
  m.attr("__version__") = rux_version_string();

  // Everything after kw_only must be passed by name. The None defaults arrive as objects, which is
  // how encode tells an omitted option from a set one. The signature in the docstring repeats
  // these defaults and must change with them.
  m.def("encode", &encode, py::arg("array"), py::kw_only(), py::arg("quality") = 40, py::arg("effort") = py::none(),
        py::arg("tune") = py::none(), py::arg("basic") = false, py::arg("full_chroma") = py::none(),
        py::arg("threads") = 1,
        R"(encode(array, *, quality=40, effort=None, tune=None, basic=False, full_chroma=None, threads=1) -> bytes

Encodes a uint8 array, (height, width) for greyscale or (height, width, 3) for
RGB, C-contiguous, into a stream: the full format (.ruxr), or the basic
format (.rux) with basic=True. quality is 0 (worst) to 100 (best).
full_chroma=True keeps the chroma at full resolution, False subsamples it
2:1 both ways, None follows the format's rule (full format: subsampled;
basic format: full resolution at quality 50 and above). threads: 1 by
default, 0 for every processor the process may use; the stream never
depends on it. effort (0 fastest .. 9 slowest) and tune ("visual" or "psnr")
choose the encoder's tools: effort 0 with tune "visual" is the default
encoder, effort 9 the orientation search. Raises ValueError for arrays and
settings the library refuses.)");

  m.def("decode", &decode, py::arg("data"), py::kw_only(), py::arg("alternate_filter") = false,
        py::arg("fast_preview") = false, py::arg("threads") = 1, py::arg("max_pixels") = 0,
        R"(decode(data, *, alternate_filter=False, fast_preview=False, threads=1, max_pixels=0) -> numpy.ndarray

Decodes a stream of either format from a bytes-like object: a uint8 array of
shape (height, width) for greyscale streams, (height, width, 3) RGB for
colour streams. alternate_filter selects the alternate post-filter (a
denoiser) for plain streams. fast_preview skips the restoration filter of
searched streams (deblocking instead): much faster, for thumbnails and
previews, but not the image the stream is meant to show. max_pixels > 0 refuses larger images before
any memory is allocated for them; 0 leaves only the library's memory limit.
Raises ValueError for data that is not a stream, a header cut short, or an
image beyond the limits. A damaged payload decodes to a damaged image.)");

  m.def("info", &info, py::arg("data"),
        R"(info(data) -> dict

The header fields of a stream, read from its first bytes: format ('full' or
'basic'), width, height, grayscale, full_chroma, quality, chroma_qindex,
low_contrast_syntax, search ('off', 'visual', 'mse'), luma_orientation,
chroma_orientation, header_size, payload_size and declared_payload_size
(basic format; None for the full format). Raises ValueError when data does
not start with a stream header.)");
}
