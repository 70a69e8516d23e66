#include "app/jpeg_io.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include "app/tool_common.h"
#include "app/tool_exif.h"

namespace rux {

namespace {

// libjpeg's error manager with a way out: a fatal error longjmps back to
// read_jpeg with its text kept. Plain data only, as in the PNG reader.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
  int fatal_warning;  // a warning that means the pixels are not all there
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->escape, 1);
}

// Warnings (level -1) about damaged data: a file that ends early or data
// that stops before its segment does are failures (libjpeg would fill the
// rest of the image with grey); other warnings are ignored.
void on_jpeg_message(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level != -1) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_NOT_SEQUENTIAL || code == JWRN_MUST_RESYNC ||
      code == JWRN_BOGUS_PROGRESSION || code == JWRN_HUFF_BAD_CODE) {
    if (errors->fatal_warning == 0) {
      errors->fatal_warning = code;
      (*cinfo->err->format_message)(cinfo, errors->message);
    }
  }
}

// Everything the read changes lives on the heap: after a longjmp, local
// variables changed since setjmp have no reliable value, heap objects do.
struct ReadState {
  ErrorManager errors;
  jpeg_decompress_struct cinfo;
  bool created = false;
  PixelImage image;
  ~ReadState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool starts_with(const jpeg_saved_marker_ptr m, const char* prefix, size_t n) {
  return m->data_length >= n && std::memcmp(m->data, prefix, n) == 0;
}

}  // namespace

bool is_jpeg(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

PixelImage read_jpeg(const uint8_t* data, size_t size, const ImageLimits& limits) {
  if (!is_jpeg(data, size)) throw ToolError("not a JPEG file");
  const auto state = std::make_unique<ReadState>();
  ReadState& d = *state;
  ErrorManager& errors = d.errors;
  std::memset(&errors, 0, sizeof errors);
  std::memset(&d.cinfo, 0, sizeof d.cinfo);
  PixelImage& image = d.image;
  d.cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_jpeg_error;
  errors.base.emit_message = on_jpeg_message;
  if (setjmp(errors.escape)) throw ToolError(std::string("damaged JPEG file: ") + errors.message);

  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xffff);  // EXIF, XMP
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xffff);  // ICC profile
  jpeg_read_header(&d.cinfo, TRUE);

  const J_COLOR_SPACE space = d.cinfo.jpeg_color_space;
  if (space == JCS_CMYK || space == JCS_YCCK)
    throw ToolError("CMYK JPEG files are not supported: convert the image to RGB first");
  const bool grey = space == JCS_GRAYSCALE;
  const int channels = grey ? 1 : 3;
  check_image_size(d.cinfo.image_width, d.cinfo.image_height, uint64_t(channels), limits);
  d.cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;

  for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (starts_with(m, "Exif\0\0", 6)) {
      image.orientation = exif_orientation(m->data + 6, m->data_length - 6);
      image.had_metadata = true;
    } else if (starts_with(m, "http://ns.adobe.com/xap/1.0/", 28)) {
      image.had_metadata = true;
    }
  }
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  if (jpeg_read_icc_profile(&d.cinfo, &profile, &profile_size) && profile != nullptr) {
    image.icc_profile.assign(profile, profile + profile_size);
    std::free(profile);
  }

  jpeg_start_decompress(&d.cinfo);
  if (d.cinfo.output_components != channels) throw ToolError("unexpected JPEG sample layout");
  image.width = d.cinfo.output_width;
  image.height = d.cinfo.output_height;
  image.channels = channels;
  image.depth = 8;
  const size_t row_bytes = size_t(image.width) * size_t(channels);
  image.samples8.resize(row_bytes * image.height);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = image.samples8.data() + size_t(d.cinfo.output_scanline) * row_bytes;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) throw ToolError("damaged JPEG file: no more rows");
    if (errors.fatal_warning != 0) break;
  }
  if (errors.fatal_warning == 0) jpeg_finish_decompress(&d.cinfo);
  if (errors.fatal_warning != 0) throw ToolError(std::string("damaged JPEG file: ") + errors.message);
  return std::move(image);
}

}  // namespace rux
