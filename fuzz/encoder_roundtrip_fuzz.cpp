// Small images encoded through the library's encoder handle with options
// taken from the input, then decoded: every encode that the options allow
// must succeed and decode to an image of the encoded size. The first bytes
// choose the image and the options, the rest are its samples (repeated to
// fill the image, zeros when there are none):
//   byte 0: width - 1 (mod 64); byte 1: height - 1 (mod 64);
//   byte 2: bit 0 RGB (else grey), bit 1 basic format, bits 2..3 search
//     (0 off, 1 visual, 2 least squared error, 3 an effort level instead),
//     taken only on images of at most 16 x 16 (the search and its
//     restoration filter are slow),
//     bits 4..5 full chroma (0: the format's rule, 1: off, 2: on, 3: rule),
//     bit 6 low-contrast preservation off, bit 7 two threads;
//   byte 3: quality (mod 101); byte 4: chroma quality (mod 82, 81: from the
//   quality); byte 5: edge priority (mod 101); bytes 6..7: low-contrast
//   strength (big-endian), whose low byte with search bits 3 also gives the
//   effort level (bits 4..7 mod 10 on images of at most 16 x 16, mod 4 on
//   larger ones) and the tune (bit 3: psnr).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "rux/rux.h"

namespace {

using rux_fuzz::require;

struct Collected {
  std::vector<uint8_t> bytes;
};

int collect(void* user, const uint8_t* data, size_t size) {
  auto* c = static_cast<Collected*>(user);
  c->bytes.insert(c->bytes.end(), data, data + size);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t option_bytes = 8;
  uint8_t o[option_bytes] = {};
  for (size_t i = 0; i < option_bytes && i < size; ++i) o[i] = data[i];
  const uint32_t width = 1 + o[0] % 64, height = 1 + o[1] % 64;
  const bool rgb = (o[2] & 1) != 0;
  const bool basic = (o[2] & 2) != 0;
  const int search_bits = (o[2] >> 2) & 3;
  const bool small = width <= 16 && height <= 16;
  const int search = small && search_bits != 3 ? search_bits : 0;
  const bool levelled = search_bits == 3;
  // Every level on small images; on larger ones the levels that stay quick.
  const int effort = levelled ? (small ? (o[7] >> 4) % 10 : (o[7] >> 4) % 4) : -1;
  const bool psnr = levelled && (o[7] & 8) != 0;
  const int chroma_bits = (o[2] >> 4) & 3;
  const int full_chroma = chroma_bits == 1 ? 0 : chroma_bits == 2 ? 1 : -1;
  const int64_t low_contrast = (o[2] & 0x40) != 0 ? -1 : int64_t(o[6]) << 8 | o[7];
  const int threads = (o[2] & 0x80) != 0 ? 2 : 1;
  const int quality = o[3] % 101;
  const int chroma_quality = o[4] % 82 == 81 ? -1 : o[4] % 82;
  const int edge_priority = o[5] % 101;

  // The samples, rows packed.
  const size_t channels = rgb ? 3 : 1;
  std::vector<uint8_t> image(size_t(width) * height * channels, 0);
  if (size > option_bytes) {
    for (size_t i = 0; i < image.size(); ++i) image[i] = data[option_bytes + i % (size - option_bytes)];
  }

  rux_encoder* e = rux_encoder_create();
  require(e != nullptr);
  require(rux_encoder_set_option(e, RUX_ENCODER_FORMAT, basic ? RUX_FORMAT_BASIC : RUX_FORMAT_FULL) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_QUALITY, quality) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_CHROMA_QUALITY, chroma_quality) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_FULL_CHROMA, full_chroma) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_LOW_CONTRAST, low_contrast) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_EDGE_PRIORITY, edge_priority) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, search) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_THREADS, threads) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, effort) == RUX_STATUS_OK);
  require(rux_encoder_set_option(e, RUX_ENCODER_TUNE, psnr ? RUX_TUNE_PSNR : RUX_TUNE_VISUAL) == RUX_STATUS_OK);

  uint8_t* stream = nullptr;
  size_t stream_size = 0;
  const size_t stride = size_t(width) * channels;
  const rux_status status = rgb ? rux_encoder_encode_rgb(e, image.data(), width, height, stride, &stream, &stream_size)
                                : rux_encoder_encode_gray(e, image.data(), width, height, stride, &stream, &stream_size);

  // What the formats cannot code: the search, or no low-contrast
  // preservation, in the basic format; full chroma of a grey image in the
  // full format.
  const bool mse = search == RUX_SEARCH_MSE || psnr;
  const bool full_chroma_kept = full_chroma == 1 || (full_chroma == -1 && basic && quality >= 50);
  // An effort level with tune visual needs low-contrast preservation on.
  if (levelled && !psnr && low_contrast < 0) {
    require(status == RUX_STATUS_INVALID_ARGUMENT && stream == nullptr);
    rux_encoder_destroy(e);
    return 0;
  }
  const bool unsupported = (basic && (search != 0 || low_contrast < 0 || psnr)) || (!basic && !rgb && full_chroma == 1);
  if (unsupported) {
    require(status == RUX_STATUS_UNSUPPORTED && stream == nullptr);
    rux_encoder_destroy(e);
    return 0;
  }
  require(status == RUX_STATUS_OK && stream != nullptr && stream_size > 0);

  // The header says what was asked for.
  rux_info info;
  require(rux_get_info(stream, stream_size, &info) == RUX_STATUS_OK);
  require(info.format == (basic ? RUX_FORMAT_BASIC : RUX_FORMAT_FULL));
  require(info.width == width && info.height == height);
  require(info.grayscale == (rgb ? 0 : 1));
  require(info.quality == quality);
  require(info.full_chroma == (full_chroma_kept ? 1 : 0));
  if (chroma_quality >= 0) require(info.chroma_qindex == 80 - chroma_quality);
  if (!basic) {
    // Optimised streams (tune psnr from level 6, tune visual from level 4) read
    // as their tune's search.
    const bool optimised_level = effort >= (psnr ? 6 : 4);
    const int optimised = optimised_level ? (psnr ? RUX_SEARCH_MSE : RUX_SEARCH_VISUAL) : search;
    require(info.search == optimised);
    require(info.low_contrast_syntax == (low_contrast >= 0 && !mse ? 1 : 0));
  } else {
    require(info.declared_payload_size == info.payload_size);
  }
  require(info.header_size + info.payload_size == stream_size);

  // The writer callback gets the same bytes (the search is left out here:
  // it is slow, and its final pass is the same code).
  if (search == 0 && effort < 3) {
    Collected written;
    const rux_status write_status =
        rgb ? rux_encoder_write_rgb(e, image.data(), width, height, stride, collect, &written)
            : rux_encoder_write_gray(e, image.data(), width, height, stride, collect, &written);
    require(write_status == RUX_STATUS_OK);
    require(written.bytes.size() == stream_size);
    for (size_t i = 0; i < stream_size; ++i) require(written.bytes[i] == stream[i]);
  }
  rux_encoder_destroy(e);

  // The stream decodes, to the encoded size; a grey image comes back grey.
  uint8_t* pixels = nullptr;
  uint32_t decoded_width = 0, decoded_height = 0;
  require(rux_decode_rgb(stream, stream_size, &pixels, &decoded_width, &decoded_height) == RUX_STATUS_OK);
  require(decoded_width == width && decoded_height == height);
  if (!rgb) {
    for (size_t i = 0; i < size_t(width) * height; ++i)
      require(pixels[3 * i] == pixels[3 * i + 1] && pixels[3 * i] == pixels[3 * i + 2]);
  }
  rux_free(pixels);
  rux_free(stream);
  return 0;
}
