/*
 * Decodes PNG bytes in memory to a PixelImage and encodes 8-bit pixels to PNG bytes, both through
 * libpng. A libpng error handler must not return, so the handlers here save the text and longjmp
 * back to the setjmp in read_png or write_png, which then throws ToolError. What has to survive
 * the jump lives in a heap state object, whose destructor also frees the libpng structs on each
 * way out. Reading depends on order: the transforms are requested after png_read_info and before
 * png_read_update_info, and the resulting layout is compared with the one predicted from the
 * header before the pixel buffer is sized.
 */
#include "app/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/tool_common.h"
#include "app/tool_exif.h"

namespace rux {

namespace {

// The state libpng's callbacks see: the bytes being read and the text of
// the error that ends the read. Plain data only: an error leaves the
// callbacks by longjmp, which must not skip a destructor.
struct ReadSource {
  // Borrowed from the caller of read_png, so the bytes must stay valid for the whole read.
  const uint8_t* data;
  size_t size;
  size_t position;
  char error[200];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<ReadSource*>(png_get_error_ptr(png));
  // The text is copied because the jump abandons the stack frames it may live in; it is cut at 199
  // characters.
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

// Passing an empty handler keeps libpng from printing its warnings on standard error.
void on_png_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  // Since position never passes size, the subtraction cannot wrap, whereas position + count could.
  // png_error does not return, so the copy runs only when enough bytes remain.
  if (count > source->size - source->position) png_error(png, "the file is cut short");
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

// Everything the read changes lives on the heap: after a longjmp, local
// variables changed since setjmp have no reliable value, heap objects do.
struct ReadState {
  ReadSource source{};
  PixelImage image;
  std::vector<png_bytep> rows;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also covers a half-built state: libpng accepts a null png here, and info is passed only once
  // it exists.
  ~ReadState() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

}  // namespace

// The length test comes first because png_sig_cmp reads eight bytes.
bool is_png(const uint8_t* data, size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

PixelImage read_png(const uint8_t* data, size_t size, const ImageLimits& limits) {
  if (!is_png(data, size)) throw ToolError("not a PNG file");
  const auto state = std::make_unique<ReadState>();
  ReadState& s = *state;
  s.source = ReadSource{data, size, 0, {0}};
  ReadSource& source = s.source;
  PixelImage& image = s.image;
  std::vector<png_bytep>& rows = s.rows;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_png_error, on_png_warning);
  if (s.png == nullptr) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::bad_alloc();
  // Must come before the calls below that can fail, since this is where their errors land. By then
  // the jump is over, so the throw unwinds normally and the state is destroyed.
  if (setjmp(png_jmpbuf(s.png))) throw ToolError(std::string("damaged PNG file: ") + source.error);

  png_set_read_fn(s.png, &source, read_bytes);
  // Our own size check below is the one that counts; libpng's default
  // bound (a million) only has to stay out of its way.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_read_info(s.png, s.info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  // A tRNS chunk counts as alpha because it is expanded to a full channel below. A 4-bit palette
  // image with tRNS is thus predicted as 3 + 1 = 4 channels at depth 8.
  const bool has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
  const bool is_grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  const int out_channels = (is_grey ? 1 : 3) + (has_alpha ? 1 : 0);
  const int out_depth = bit_depth == 16 ? 16 : 8;
  // The third argument is bytes per pixel: 16-bit RGBA gives 4 * 2 = 8. The check precedes the
  // allocation, so an oversized header costs no pixel memory.
  check_image_size(width, height, uint64_t(out_channels) * (out_depth / 8), limits);

  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  // Scales as well as widens, so a 1-bit white sample becomes 255 and not 1.
  if (is_grey && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (bit_depth == 16) {
    // PNG stores 16-bit samples high byte first. If the first byte of this 1 in memory is 1, the
    // machine is little-endian and each pair must be swapped.
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) png_set_swap(s.png);  // samples in native order
  }
  // Has to be set before the update call; png_read_image then runs all the passes of an interlaced
  // file.
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);

  image.width = width;
  image.height = height;
  image.channels = png_get_channels(s.png, s.info);
  image.depth = png_get_bit_depth(s.png, s.info);
  if (image.channels != out_channels || image.depth != out_depth) png_error(s.png, "unexpected sample layout");

  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  // The profile memory belongs to libpng's info struct and goes with it, hence the copy.
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profile_size) && profile != nullptr)
    image.icc_profile.assign(profile, profile + profile_size);

  const size_t row_bytes = size_t(width) * size_t(image.channels) * size_t(image.depth / 8);
  // libpng writes rows of its own computed size, so a mismatch with the spacing used here would
  // overrun the buffer or leave gaps.
  if (png_get_rowbytes(s.png, s.info) != row_bytes) png_error(s.png, "unexpected row size");
  png_bytep base;
  if (image.depth == 16) {
    image.samples16.resize(size_t(width) * height * size_t(image.channels));
    base = reinterpret_cast<png_bytep>(image.samples16.data());
  } else {
    image.samples8.resize(size_t(width) * height * size_t(image.channels));
    base = image.samples8.data();
  }
  rows.resize(height);
  // Row pointers step in bytes even for 16-bit samples, which is why base is a byte pointer and
  // row_bytes includes the depth.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = base + size_t(y) * row_bytes;
  png_read_image(s.png, rows.data());
  // The chunks after the pixels (eXIf and text may come there).
  png_read_end(s.png, s.info);

  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exif_size, &exif) && exif != nullptr) {
    image.orientation = exif_orientation(exif, exif_size);
    image.had_metadata = true;
  }
  png_textp text = nullptr;
  int text_count = 0;
  if (png_get_text(s.png, s.info, &text, &text_count) > 0) image.had_metadata = true;
  // image is a reference into the state, so without the move the return would copy all the
  // samples.
  return std::move(image);
}

namespace {

// Serves as both the error pointer and the output target of libpng's write callbacks, so its
// address must not change during the write.
struct WriteState {
  std::vector<uint8_t> bytes;
  char error[200] = {0};
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteState() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void on_png_write_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

void append_bytes(png_structp png, png_bytep data, size_t count) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->bytes.insert(state->bytes.end(), data, data + count);
  } catch (const std::bad_alloc&) {
    // An exception must not travel through libpng's C frames, so a failed allocation becomes a
    // libpng error and reaches the caller of write_png as a ToolError.
    png_error(png, "out of memory");
  }
}

}  // namespace

// Expects packed 8-bit rows, width * height * channels bytes in all, with channels 1 for grey or 3
// for RGB; there is no alpha output.
std::vector<uint8_t> write_png(const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  const auto state = std::make_unique<WriteState>();
  WriteState& s = *state;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_png_write_error, on_png_warning);
  if (s.png == nullptr) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw std::bad_alloc();
  if (setjmp(png_jmpbuf(s.png))) throw ToolError(std::string("cannot make the PNG file: ") + s.error);
  png_set_write_fn(s.png, &s, append_bytes, nullptr);
  png_set_IHDR(s.png, s.info, width, height, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Tags the file as sRGB, so viewers need no embedded profile to interpret the samples.
  png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
  // zlib level 3 with every row filter: files about 5% larger than level 6,
  // written in half the time (the decoder's output is often a preview).
  png_set_compression_level(s.png, 3);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  // Writes the header chunks, so the image description and the sRGB tag have to be set before it.
  png_write_info(s.png, s.info);
  const size_t row_bytes = size_t(width) * size_t(channels);
  for (uint32_t y = 0; y < height; ++y) png_write_row(s.png, const_cast<png_bytep>(pixels + y * row_bytes));
  png_write_end(s.png, s.info);
  return std::move(s.bytes);
}

}  // namespace rux
