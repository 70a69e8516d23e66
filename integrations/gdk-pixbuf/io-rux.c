/* GdkPixbuf loader for RUX images (both formats, MIME type image/x-rux).
 *
 * Loading is incremental in form: the bytes are collected as they arrive
 * and decoded when the last one is in (a full stream's payload runs to the
 * end of the file, so nothing can be shown earlier). As soon as the header
 * is in, the size callback is told the dimensions, and an image beyond the
 * loader's pixel limit is refused before more bytes are kept.
 *
 * A load at a smaller size (thumbnails, previews) decodes with the
 * library's fast preview, which skips the restoration filter of searched
 * streams; GdkPixbufLoader then scales the result. A load at full size
 * decodes the stream's intended image, on every processor.
 *
 * Saving ("rux", option "quality" 0..100, default 40) writes a full-format
 * stream of the RGB channels; an alpha channel is dropped. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include "rux/rux.h"

/* The most pixels the loader decodes (an RGB image of 300 MB). */
#define RUX_LOADER_MAX_PIXELS (100u * 1000u * 1000u)
/* No header of either format is longer (the basic format's with its
 * extension bytes is 24). */
#define RUX_LONGEST_HEADER 24
#define RUX_LOADER_DEFAULT_QUALITY 40

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  guint8* bytes; /* the stream so far (grown with g_try_realloc: a file too
                    big for memory is an error, not an abort of the host) */
  size_t length;
  size_t capacity;
  gboolean have_header;
  gboolean failed; /* refused already: keep nothing more, decode nothing */
  rux_info info;
  int want_width; /* the size asked for through size_func */
  int want_height;
} RuxLoadContext;

static void set_error_from_status(GError** error, rux_status status, const char* message) {
  int code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  if (status == RUX_STATUS_OUT_OF_MEMORY || status == RUX_STATUS_LIMIT_EXCEEDED) {
    code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  } else if (status == RUX_STATUS_INTERNAL) {
    code = GDK_PIXBUF_ERROR_FAILED;
  }
  g_set_error(error, GDK_PIXBUF_ERROR, code, "Cannot read RUX image: %s",
              (message != NULL && *message != '\0') ? message : rux_status_string(status));
}

/* Once the header is in: checks the dimensions against the limit and asks
 * the caller for the size it wants. FALSE (with *error set) stops the load. */
static gboolean take_header(RuxLoadContext* context, GError** error) {
  const rux_info* info = &context->info;
  if (info->width == 0 || info->height == 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Cannot read RUX image: it has no pixels (%u x %u)", info->width, info->height);
    return FALSE;
  }
  if ((guint64)info->width * info->height > RUX_LOADER_MAX_PIXELS) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "RUX image of %u x %u pixels is beyond the loader's limit of %u pixels", info->width,
                info->height, RUX_LOADER_MAX_PIXELS);
    return FALSE;
  }
  context->want_width = (int)info->width;
  context->want_height = (int)info->height;
  if (context->size_func != NULL) {
    context->size_func(&context->want_width, &context->want_height, context->user_data);
    if (context->want_width <= 0 || context->want_height <= 0) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                          "RUX image not loaded: a size of zero was asked for");
      return FALSE;
    }
  }
  return TRUE;
}

static void release_bytes(RuxLoadContext* context) {
  g_free(context->bytes);
  context->bytes = NULL;
  context->length = context->capacity = 0;
}

static gboolean append(RuxLoadContext* context, const guchar* buf, guint size, GError** error) {
  if (size > context->capacity - context->length) {
    size_t capacity = context->capacity > 0 ? context->capacity : 65536;
    while (capacity - context->length < size && capacity <= SIZE_MAX / 2) capacity *= 2;
    guint8* grown = capacity - context->length >= size ? g_try_realloc(context->bytes, capacity) : NULL;
    if (grown == NULL) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "Cannot read RUX image: not enough memory for the file");
      release_bytes(context);
      return FALSE;
    }
    context->bytes = grown;
    context->capacity = capacity;
  }
  memcpy(context->bytes + context->length, buf, size);
  context->length += size;
  return TRUE;
}

static gpointer rux_image_begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                                     GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                                     GError** error) {
  (void)error;
  RuxLoadContext* context = g_new0(RuxLoadContext, 1);
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  return context;
}

static gboolean rux_image_load_increment(gpointer data, const guchar* buf, guint size, GError** error) {
  RuxLoadContext* context = data;
  if (context->failed) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "RUX image: loading was stopped");
    return FALSE;
  }
  if (!append(context, buf, size, error)) {
    context->failed = TRUE;
    return FALSE;
  }
  if (context->have_header) return TRUE;
  const rux_status status = rux_get_info(context->bytes, context->length, &context->info);
  gboolean ok = TRUE;
  if (status == RUX_STATUS_OK) {
    context->have_header = TRUE;
    ok = take_header(context, error);
  } else if (context->length >= RUX_LONGEST_HEADER) {
    set_error_from_status(error, status, "not a RUX image");
    ok = FALSE;
  }
  if (!ok) {
    /* Keep no more of a file that will not be decoded. */
    context->failed = TRUE;
    release_bytes(context);
  }
  return ok;
}

static void free_pixels(guchar* pixels, gpointer user) {
  (void)user;
  rux_free(pixels);
}

static gboolean decode(RuxLoadContext* context, GError** error) {
  if (!context->have_header) {
    const rux_status status = rux_get_info(context->bytes, context->length, &context->info);
    if (status != RUX_STATUS_OK) {
      set_error_from_status(error, status, "not a RUX image, or its header is cut short");
      return FALSE;
    }
    context->have_header = TRUE;
    if (!take_header(context, error)) return FALSE;
  }
  const gboolean preview =
      context->want_width < (int)context->info.width || context->want_height < (int)context->info.height;

  rux_decoder* decoder = rux_decoder_create();
  if (decoder == NULL) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Cannot read RUX image: out of memory");
    return FALSE;
  }
  rux_decoder_set_option(decoder, RUX_DECODER_PIXELS, RUX_PIXELS_RGB);
  rux_decoder_set_option(decoder, RUX_DECODER_MAX_PIXELS, RUX_LOADER_MAX_PIXELS);
  rux_decoder_set_option(decoder, RUX_DECODER_FAST_PREVIEW, preview ? 1 : 0);
  /* A preview is quick on one thread; a full view of a searched stream
   * takes seconds per megapixel, so it uses every processor. */
  rux_decoder_set_option(decoder, RUX_DECODER_THREADS, preview ? 1 : 0);

  uint8_t* pixels = NULL;
  size_t pixels_size = 0;
  uint32_t width = 0, height = 0;
  const rux_status status =
      rux_decoder_decode(decoder, context->bytes, context->length, &pixels, &pixels_size, &width, &height);
  if (status != RUX_STATUS_OK) {
    set_error_from_status(error, status, rux_decoder_error(decoder));
    rux_decoder_destroy(decoder);
    return FALSE;
  }
  rux_decoder_destroy(decoder);
  release_bytes(context);

  if (width != context->info.width || height != context->info.height || width == 0 || height == 0 ||
      pixels_size < (size_t)width * height * 3) {
    rux_free(pixels);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "Cannot read RUX image: the decoder returned an image of another size");
    return FALSE;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int)width, (int)height,
                                               (int)width * 3, free_pixels, NULL);
  if (pixbuf == NULL) {
    rux_free(pixels);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "Cannot read RUX image: out of memory");
    return FALSE;
  }
  if (context->prepared_func != NULL) context->prepared_func(pixbuf, NULL, context->user_data);
  if (context->updated_func != NULL) context->updated_func(pixbuf, 0, 0, (int)width, (int)height, context->user_data);
  g_object_unref(pixbuf);
  return TRUE;
}

static gboolean rux_image_stop_load(gpointer data, GError** error) {
  RuxLoadContext* context = data;
  gboolean ok = FALSE;
  if (context->failed) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "RUX image: loading was stopped");
  } else {
    ok = decode(context, error);
  }
  release_bytes(context);
  g_free(context);
  return ok;
}

/* ---- Saving ------------------------------------------------------------- */

/* "quality" as a whole decimal number 0..100; FALSE for anything else. */
static gboolean parse_quality(const char* text, int* quality) {
  if (text == NULL || *text == '\0') return FALSE;
  char* end = NULL;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 100) return FALSE;
  *quality = (int)value;
  return TRUE;
}

typedef struct {
  GdkPixbufSaveFunc save_func;
  gpointer user_data;
  GError** error;
} SaveSink;

static int write_to_sink(void* user, const uint8_t* data, size_t size) {
  SaveSink* sink = user;
  return sink->save_func((const gchar*)data, size, sink->error, sink->user_data) ? 1 : 0;
}

static gboolean rux_image_save_to_callback(GdkPixbufSaveFunc save_func, gpointer user_data, GdkPixbuf* pixbuf,
                                           gchar** keys, gchar** values, GError** error) {
  int quality = RUX_LOADER_DEFAULT_QUALITY;
  for (int i = 0; keys != NULL && keys[i] != NULL; ++i) {
    if (strcmp(keys[i], "quality") == 0) {
      if (!parse_quality(values[i], &quality)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "RUX quality must be a whole number from 0 to 100; \"%s\" is not", values[i]);
        return FALSE;
      }
    } else {
      g_warning("Unrecognized parameter (%s) passed to the RUX saver.", keys[i]);
    }
  }

  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      (channels != 3 && channels != 4)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                        "RUX saver: only 8-bit RGB images (with or without alpha) can be saved");
    return FALSE;
  }
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  size_t stride = (size_t)rowstride;
  guint8* packed = NULL;
  if (channels == 4) {
    packed = g_try_malloc((size_t)width * height * 3);
    if (packed == NULL) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "RUX saver: out of memory");
      return FALSE;
    }
    for (int y = 0; y < height; ++y) {
      const guint8* in = pixels + (size_t)y * rowstride;
      guint8* out = packed + (size_t)y * width * 3;
      for (int x = 0; x < width; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
      }
    }
    pixels = packed;
    stride = (size_t)width * 3;
  }

  rux_encoder* encoder = rux_encoder_create();
  if (encoder == NULL) {
    g_free(packed);
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "RUX saver: out of memory");
    return FALSE;
  }
  rux_encoder_set_option(encoder, RUX_ENCODER_QUALITY, quality);
  GError* write_error = NULL;
  SaveSink sink = {save_func, user_data, &write_error};
  const rux_status status =
      rux_encoder_write_rgb(encoder, pixels, (uint32_t)width, (uint32_t)height, stride, write_to_sink, &sink);
  g_free(packed);
  gboolean ok = TRUE;
  if (status != RUX_STATUS_OK) {
    ok = FALSE;
    if (write_error != NULL) {
      g_propagate_error(error, write_error);
      write_error = NULL;
    } else if (status == RUX_STATUS_WRITE_FAILED) {
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "RUX saver: writing the image failed");
    } else {
      const int code = status == RUX_STATUS_OUT_OF_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                          : GDK_PIXBUF_ERROR_FAILED;
      const char* message = rux_encoder_error(encoder);
      g_set_error(error, GDK_PIXBUF_ERROR, code, "RUX saver: %s",
                  (message != NULL && *message != '\0') ? message : rux_status_string(status));
    }
  }
  g_clear_error(&write_error);
  rux_encoder_destroy(encoder);
  return ok;
}

static gboolean write_to_file(const gchar* buf, gsize count, GError** error, gpointer data) {
  if (fwrite(buf, 1, count, (FILE*)data) != count) {
    const int code = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "RUX saver: writing the file failed: %s",
                g_strerror(code));
    return FALSE;
  }
  return TRUE;
}

static gboolean rux_image_save(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error) {
  return rux_image_save_to_callback(write_to_file, file, pixbuf, keys, values, error);
}

static gboolean rux_image_is_save_option_supported(const gchar* option_key) {
  return g_strcmp0(option_key, "quality") == 0;
}

/* ---- Module ------------------------------------------------------------- */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = rux_image_begin_load;
  module->stop_load = rux_image_stop_load;
  module->load_increment = rux_image_load_increment;
  module->save = rux_image_save;
  module->save_to_callback = rux_image_save_to_callback;
  module->is_save_option_supported = rux_image_is_save_option_supported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* Used where GdkPixbuf sniffs by these patterns instead of by MIME type. */
  static GdkPixbufModulePattern signature[] = {
      {"RUX", NULL, 100},
      {"RU", NULL, 80},
      {"RY", NULL, 80},
      {NULL, NULL, 0},
  };
  static gchar* mime_types[] = {"image/x-rux", NULL};
  static gchar* extensions[] = {"ruxr", "rux", NULL};

  info->name = "rux";
  info->signature = signature;
  info->description = "RUX image";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "";
}
