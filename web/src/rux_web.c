/* The functions rux.js calls: thin wrappers over include/rux/rux.h that take
 * and give RGBA (what a canvas holds), report progress to the JavaScript
 * side, and copy the handle's error text into a buffer of the caller's. */
#include <emscripten.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rux/rux.h"

/* Asks the JavaScript side whether to go on (nonzero) at this fraction. */
EM_JS(int, rux_web_report, (double fraction), {
  const report = Module["ruxProgress"];
  return report ? (report(fraction) === false ? 0 : 1) : 1;
});

/* Adapter with the callback signature that both the decoder and the encoder take. The user pointer
   is unused because the JavaScript function is found through Module. Only a strict false from it
   stops the work; undefined, or no function at all, lets it go on. */
static int report_progress(void* user, double fraction) {
  (void)user;
  return rux_web_report(fraction);
}

/* Does nothing without a buffer, so callers may pass NULL or size 0. strncpy leaves long text
   unterminated, so the last byte is set by hand: with size 4, "abcdef" becomes "abc". NULL text
   gives an empty string. */
static void copy_text(char* error, size_t error_size, const char* text) {
  if (error == NULL || error_size == 0) return;
  strncpy(error, text ? text : "", error_size - 1);
  error[error_size - 1] = '\0';
}

/* The header fields, in the order rux.js reads them. */
EMSCRIPTEN_KEEPALIVE int rux_web_info(const uint8_t* data, size_t size, int32_t* fields) {
  rux_info info;
  const rux_status status = rux_get_info(data, size, &info);
  /* On failure the caller's array is left untouched. */
  if (status != RUX_STATUS_OK) return status;
  const int32_t values[] = {(int32_t)info.format, (int32_t)info.width, (int32_t)info.height, info.grayscale,
                            info.full_chroma, info.quality, info.chroma_qindex, info.low_contrast_syntax,
                            (int32_t)info.search, info.luma_orientation, info.chroma_orientation,
                            (int32_t)info.header_size, (int32_t)info.payload_size,
                            (int32_t)info.declared_payload_size};
  /* Copies all 14 values, so the caller must provide room for 14 int32_t, 56 bytes. */
  memcpy(fields, values, sizeof values);
  return RUX_STATUS_OK;
}

/* Decodes to RGBA (alpha 255) in a new allocation (free()). */
EMSCRIPTEN_KEEPALIVE int rux_web_decode(const uint8_t* data, size_t size, int alternate_filter, int fast_preview,
                                        int progress, uint8_t** rgba, uint32_t* width, uint32_t* height,
                                        char* error, size_t error_size) {
  rux_decoder* decoder = rux_decoder_create();
  if (decoder == NULL) {
    /* Without a handle there is no handle error to read, so the text comes from the status code. */
    copy_text(error, error_size, rux_status_string(RUX_STATUS_OUT_OF_MEMORY));
    return RUX_STATUS_OUT_OF_MEMORY;
  }
  /* From here each step runs only while the status is OK, so the first failure reaches the single
     error exit below. */
  rux_status status = rux_decoder_set_option(decoder, RUX_DECODER_ALTERNATE_FILTER, alternate_filter != 0);
  if (status == RUX_STATUS_OK)
    status = rux_decoder_set_option(decoder, RUX_DECODER_FAST_PREVIEW, fast_preview != 0);
  if (status == RUX_STATUS_OK && progress) status = rux_decoder_set_progress(decoder, report_progress, NULL);
  uint8_t* rgb = NULL;
  size_t rgb_size = 0;
  uint32_t w = 0, h = 0;
  if (status == RUX_STATUS_OK) status = rux_decoder_decode(decoder, data, size, &rgb, &rgb_size, &w, &h);
  if (status != RUX_STATUS_OK) {
    /* Copied before the destroy, as the text is read through the handle. */
    copy_text(error, error_size, rux_decoder_error(decoder));
    rux_decoder_destroy(decoder);
    return status;
  }
  rux_decoder_destroy(decoder);
  const size_t pixels = (size_t)w * h;
  /* The extra byte keeps the request above zero, so NULL means that memory ran out even when there
     are no pixels. */
  uint8_t* out = malloc(pixels * 4 + 1);
  if (out == NULL) {
    rux_free(rgb);
    copy_text(error, error_size, rux_status_string(RUX_STATUS_OUT_OF_MEMORY));
    return RUX_STATUS_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < pixels; ++i) {
    out[4 * i] = rgb[3 * i];
    out[4 * i + 1] = rgb[3 * i + 1];
    out[4 * i + 2] = rgb[3 * i + 2];
    out[4 * i + 3] = 255;
  }
  /* The library's buffer goes back through rux_free, while the RGBA copy came from malloc. The
     output pointers are set only after this, on success. */
  rux_free(rgb);
  *rgba = out;
  *width = w;
  *height = h;
  return RUX_STATUS_OK;
}

/* Encoder settings, in the order rux.js writes them; -2 leaves one at the
 * library's default. */
enum { SET_FORMAT, SET_QUALITY, SET_CHROMA_QUALITY, SET_FULL_CHROMA, SET_LOW_CONTRAST, SET_EDGE_PRIORITY, SET_SEARCH,
       SET_EFFORT, SET_TUNE,
       /* Must stay last, as it sizes the option table and bounds the loop over the settings. */
       SET_COUNT };

/* Encodes `channels` bytes a pixel (4: RGBA, alpha ignored; 3: RGB; 1: grey)
 * into a new allocation (released with rux_free). */
EMSCRIPTEN_KEEPALIVE int rux_web_encode(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                                        const int32_t* settings, int progress, uint8_t** out, size_t* out_size,
                                        char* error, size_t error_size) {
  /* Entry i is the library option for settings[i], so this table and the enum must change together
     and in the same order. */
  static const rux_encoder_option options[SET_COUNT] = {
      RUX_ENCODER_FORMAT, RUX_ENCODER_QUALITY, RUX_ENCODER_CHROMA_QUALITY, RUX_ENCODER_FULL_CHROMA,
      RUX_ENCODER_LOW_CONTRAST, RUX_ENCODER_EDGE_PRIORITY, RUX_ENCODER_SEARCH, RUX_ENCODER_EFFORT,
      RUX_ENCODER_TUNE};
  /* Checked before the encoder exists, so there is nothing to release on this exit. */
  if (channels != 1 && channels != 3 && channels != 4) {
    copy_text(error, error_size, "pixels must have 1, 3 or 4 bytes each");
    return RUX_STATUS_INVALID_ARGUMENT;
  }
  rux_encoder* encoder = rux_encoder_create();
  if (encoder == NULL) {
    copy_text(error, error_size, rux_status_string(RUX_STATUS_OUT_OF_MEMORY));
    return RUX_STATUS_OUT_OF_MEMORY;
  }
  rux_status status = RUX_STATUS_OK;
  /* Stops at the first refused setting. The skip value is -2 because -1 is a real setting for some
     options and has to reach the library. */
  for (int i = 0; i < SET_COUNT && status == RUX_STATUS_OK; ++i)
    if (settings[i] != -2) status = rux_encoder_set_option(encoder, options[i], settings[i]);
  if (status == RUX_STATUS_OK && progress) status = rux_encoder_set_progress(encoder, report_progress, NULL);
  uint8_t* rgb = NULL;
  /* Only RGBA needs a packed copy; for 1 or 3 channels rgb stays NULL and the caller's pixels are
     used directly. */
  if (status == RUX_STATUS_OK && channels == 4) {
    const size_t count = (size_t)width * height;
    rgb = malloc(count * 3 + 1);
    if (rgb == NULL) {
      rux_encoder_destroy(encoder);
      copy_text(error, error_size, rux_status_string(RUX_STATUS_OUT_OF_MEMORY));
      return RUX_STATUS_OUT_OF_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
      /* Drops every fourth byte without blending: 10 20 30 128 becomes 10 20 30. */
      rgb[3 * i] = pixels[4 * i];
      rgb[3 * i + 1] = pixels[4 * i + 1];
      rgb[3 * i + 2] = pixels[4 * i + 2];
    }
  }
  if (status == RUX_STATUS_OK) {
    /* The row stride is in bytes, so it equals the width for grey and three times the width for
       RGB. */
    if (channels == 1)
      status = rux_encoder_encode_gray(encoder, pixels, width, height, width, out, out_size);
    else
      status = rux_encoder_encode_rgb(encoder, rgb ? rgb : pixels, width, height, (size_t)width * 3, out, out_size);
  }
  /* Harmless when no copy was made, as free(NULL) does nothing. */
  free(rgb);
  /* The message has to be copied while the encoder still exists. */
  if (status != RUX_STATUS_OK) copy_text(error, error_size, rux_encoder_error(encoder));
  rux_encoder_destroy(encoder);
  return status;
}
