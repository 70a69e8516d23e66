/* The GdkPixbuf loader as applications use it (gdk_pixbuf_new_from_file,
 * GdkPixbufLoader, scaled loads, gdk_pixbuf_save), its pixels and bytes
 * compared with the library's.
 *
 * Usage: gdk_pixbuf_loader_test VECTORS_DIR WORK_DIR, with
 * GDK_PIXBUF_MODULE_FILE naming a cache that holds the built loader and
 * XDG_DATA_DIRS a MIME database that holds image/x-rux. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>

#include "rux/rux.h"

/* Runs four groups of checks in turn and makes their tally the exit status. Each group gets its
   reference by calling the codec directly, through library_decode or library_encode, then asks
   gdk-pixbuf for the same image or stream and compares the two. The groups share the failure count
   and two directory paths, which main must set first because the path helpers read them. A failed
   check is printed and counted but does not stop the run, so most later steps still execute. */
static int failures = 0;
static const char* vectors;
static const char* work;

/* Evaluates the condition once, and the message arguments only when it fails. It does not return,
   so code after a failed check has to cope with whatever is missing. */
#define CHECK(condition, ...)                    \
  do {                                           \
    if (!(condition)) {                          \
      ++failures;                                \
      fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);              \
      fprintf(stderr, "\n");                     \
    }                                            \
  } while (0)

/* The caller owns the returned path and releases it with g_free. */
static gchar* vector_path(const char* name, const char* file) { return g_build_filename(vectors, name, file, NULL); }

/* Returns NULL on failure with a message but without raising the failure count, so callers have to
   check the result themselves. */
static GBytes* read_file(const char* path) {
  gchar* data = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &data, &size, NULL)) {
    fprintf(stderr, "cannot read %s\n", path);
    return NULL;
  }
  /* The bytes object takes over the buffer, which is why data is not freed here. */
  return g_bytes_new_take(data, size);
}

/* Returns the path even when the write fails, and the caller frees it. A failed write is only
   printed, not counted. */
static gchar* write_work_file(const char* name, const void* data, gsize size) {
  gchar* path = g_build_filename(work, name, NULL);
  if (!g_file_set_contents(path, data, (gssize)size, NULL)) fprintf(stderr, "cannot write %s\n", path);
  return path;
}

/* The library's RGB decode of a stream as a pixbuf (exact or fast preview). */
static GdkPixbuf* library_decode(GBytes* stream, int fast_preview) {
  gsize size = 0;
  const uint8_t* data = g_bytes_get_data(stream, &size);
  uint8_t* pixels = NULL;
  uint32_t width = 0, height = 0;
  rux_status status;
  if (!fast_preview) {
    status = rux_decode_rgb(data, size, &pixels, &width, &height);
  } else {
    /* The preview is an option on a decoder object, so this branch needs one, while the one-shot
       call above gives the exact image. */
    rux_decoder* decoder = rux_decoder_create();
    size_t pixels_size = 0;
    rux_decoder_set_option(decoder, RUX_DECODER_FAST_PREVIEW, 1);
    status = rux_decoder_decode(decoder, data, size, &pixels, &pixels_size, &width, &height);
    rux_decoder_destroy(decoder);
  }
  if (status != RUX_STATUS_OK) return NULL;
  /* The samples are copied so that the codec's buffer can go back through rux_free, while GLib
     frees its own copy. Widening width first keeps the product from wrapping at 32 bits. Rows are
     packed, hence the stride of width * 3 below. */
  GBytes* copy = g_bytes_new(pixels, (gsize)width * height * 3);
  rux_free(pixels);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(copy, GDK_COLORSPACE_RGB, FALSE, 8, (int)width, (int)height, (int)width * 3);
  /* The pixbuf holds its own reference to the bytes, so dropping this one leaves its pixels valid. */
  g_bytes_unref(copy);
  return pixbuf;
}

/* TRUE when both hold the same RGB samples (alpha and row padding aside). */
static gboolean same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  /* A missing image never matches, not even another missing one, so a failed load cannot pass as
     equal. A negated call is true for NULL, however, and needs its own check for that. */
  if (a == NULL || b == NULL) return FALSE;
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return FALSE;
  /* Each image steps by its own channel count: pixel 2 starts at byte 6 with three channels and at
     byte 8 with four. Only the first three bytes of a pixel are compared. */
  const int na = gdk_pixbuf_get_n_channels(a), nb = gdk_pixbuf_get_n_channels(b);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  for (int y = 0; y < height; ++y) {
    const guint8* ra = pa + (gsize)y * gdk_pixbuf_get_rowstride(a);
    const guint8* rb = pb + (gsize)y * gdk_pixbuf_get_rowstride(b);
    for (int x = 0; x < width; ++x) {
      if (memcmp(ra + x * na, rb + x * nb, 3) != 0) return FALSE;
    }
  }
  return TRUE;
}

/* A directory under the vectors directory and the stream file inside it. */
typedef struct {
  const char* name;
  const char* file;
} Case;

static const Case cases[] = {
    {"full-default-chelsea48", "stream.ruxr"}, /* colour, subsampled chroma */
    {"full-default-camera64", "stream.ruxr"},  /* greyscale */
    {"full-ac-astro64", "stream.ruxr"},        /* full chroma */
    {"full-or-astro32", "stream.ruxr"},        /* searched: the restoration filter */
    {"full-ov-camera32", "stream.ruxr"},
    {"basic-default-chelsea48", "stream.rux"}, /* basic format */
    {"basic-q50-astro64", "stream.rux"},
};

/* gdk_pixbuf_new_from_file, file info, and GdkPixbufLoader fed in small
 * pieces: each the library's image. */
static void check_full_size_loads(void) {
  for (size_t i = 0; i < G_N_ELEMENTS(cases); ++i) {
    gchar* path = vector_path(cases[i].name, cases[i].file);
    GBytes* stream = read_file(path);
    GdkPixbuf* expected = stream ? library_decode(stream, 0) : NULL;
    CHECK(expected != NULL, "%s: the library does not decode it", cases[i].name);

    GError* error = NULL;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path, &error);
    CHECK(loaded != NULL, "%s: gdk_pixbuf_new_from_file: %s", cases[i].name, error ? error->message : "?");
    CHECK(same_pixels(loaded, expected), "%s: pixels differ from rux_decode_rgb", cases[i].name);
    /* Resets error to NULL, which GLib requires before the same variable is passed to another
       call. */
    g_clear_error(&error);

    int width = 0, height = 0;
    /* The format belongs to gdk-pixbuf and is not freed; the name taken from it is a new string
       and is. */
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path, &width, &height);
    gchar* format_name = format ? gdk_pixbuf_format_get_name(format) : NULL;
    CHECK(g_strcmp0(format_name, "rux") == 0, "%s: file info format %s", cases[i].name, format_name);
    g_free(format_name);
    CHECK(expected && width == gdk_pixbuf_get_width(expected) && height == gdk_pixbuf_get_height(expected),
          "%s: file info gives %d x %d", cases[i].name, width, height);

    gsize size = 0;
    const guint8* data = stream ? g_bytes_get_data(stream, &size) : NULL;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gboolean ok = TRUE;
    /* A 20-byte stream would arrive as pieces of 7, 7 and 6 bytes. The loop ends at the first
       refused piece. */
    for (gsize at = 0; ok && at < size; at += 7) {
      ok = gdk_pixbuf_loader_write(loader, data + at, MIN(7, size - at), &error);
    }
    /* Close is skipped after a failed write, so the first error is kept and not passed in again
       already set. The load only counts as good once close succeeds. */
    ok = ok && gdk_pixbuf_loader_close(loader, &error);
    CHECK(ok, "%s: GdkPixbufLoader: %s", cases[i].name, error ? error->message : "?");
    g_clear_error(&error);
    /* The loader lends this pixbuf without handing over a reference, so it is compared before the
       loader is released and is not released itself. */
    CHECK(same_pixels(gdk_pixbuf_loader_get_pixbuf(loader), expected), "%s: incremental load differs",
          cases[i].name);
    g_object_unref(loader);

    if (loaded) g_object_unref(loaded);
    if (expected) g_object_unref(expected);
    if (stream) g_bytes_unref(stream);
    g_free(path);
  }
}

/* A load at a smaller size (a thumbnail) of a searched stream uses the fast
 * preview: GdkPixbufLoader's scaling of the preview, not of the exact image. */
static void check_scaled_load(void) {
  gchar* path = vector_path("full-or-astro32", "stream.ruxr");
  GBytes* stream = read_file(path);
  GdkPixbuf* exact = library_decode(stream, 0);
  GdkPixbuf* preview = library_decode(stream, 1);
  /* If the two decodes were equal, the comparisons below could not tell which one the loader had
     scaled. Both are tested for NULL first because the negated comparison would otherwise pass. */
  CHECK(exact && preview && !same_pixels(exact, preview), "the fast preview should differ from the exact decode");

  GError* error = NULL;
  /* This call keeps the aspect ratio, so the stream has to be square: a 32 x 20 image would load
     as 16 x 10 and never match the 16 x 16 references. */
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_size(path, 16, 16, &error);
  CHECK(loaded != NULL, "scaled load: %s", error ? error->message : "?");
  g_clear_error(&error);
  /* The comparison is byte for byte, so the references must use the same interpolation as the
     scaled load. */
  GdkPixbuf* scaled_preview = gdk_pixbuf_scale_simple(preview, 16, 16, GDK_INTERP_BILINEAR);
  GdkPixbuf* scaled_exact = gdk_pixbuf_scale_simple(exact, 16, 16, GDK_INTERP_BILINEAR);
  CHECK(same_pixels(loaded, scaled_preview), "scaled load is not the scaled fast preview");
  /* Scaling could even out the difference between the two decodes, so a match with the preview
     alone would not prove which one was used. */
  CHECK(!same_pixels(loaded, scaled_exact), "scaled load used the exact decode");

  g_clear_object(&loaded);
  g_clear_object(&scaled_preview);
  g_clear_object(&scaled_exact);
  g_clear_object(&exact);
  g_clear_object(&preview);
  g_bytes_unref(stream);
  g_free(path);
}

/* Writes the bytes to a work file and expects the load to fail with the given gdk-pixbuf error
   code. A negative code accepts any error. */
static void expect_load_error(const char* name, const void* data, gsize size, int code) {
  gchar* path = write_work_file(name, data, size);
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  CHECK(pixbuf == NULL && error != NULL, "%s: loaded without an error", name);
  /* GDK_PIXBUF_ERROR_CORRUPT_IMAGE is 0, so zero has to count as a real code and only negative
     values skip the test. The domain is compared too, since codes are unique only within one. */
  if (error != NULL && code >= 0) {
    CHECK(error->domain == GDK_PIXBUF_ERROR && error->code == code, "%s: error %d (%s), expected %d", name,
          error->code, error->message, code);
  }
  g_clear_error(&error);
  g_clear_object(&pixbuf);
  g_free(path);
}

/* Damaged, truncated and huge files: GErrors, never a crash; a huge image
 * is refused at its header. */
static void check_bad_input(void) {
  /* Stops after five bytes, just before the width and height that the longer headers below carry
     in bytes 5 to 8. */
  const guint8 short_header[] = {'R', 'U', 0x00, 60, 56};
  expect_load_error("short.ruxr", short_header, sizeof short_header, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
  expect_load_error("empty.ruxr", "", 0, -1);

  /* Each side is stored high byte first: 20000 becomes 78 and 32, as 78 * 256 + 32 = 20000. As RGB
     the image would need 1.2 billion bytes. */
  guint8 huge[200] = {'R', 'U', 0x00, 60, 56, 20000 >> 8, 20000 & 255, 20000 >> 8, 20000 & 255};
  /* Fills the payload from byte 9 on, leaving the header intact. The cast wraps the values: i = 9
     gives 333, stored as 77. */
  for (size_t i = 9; i < sizeof huge; ++i) huge[i] = (guint8)(i * 37);
  expect_load_error("huge.ruxr", huge, sizeof huge, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
  /* The width in bytes 5 and 6 is zero while the height is 16, so a header with one empty side
     must be refused. */
  const guint8 no_pixels[] = {'R', 'U', 0x00, 60, 56, 0, 0, 0, 16, 1, 2, 3};
  expect_load_error("no-pixels.ruxr", no_pixels, sizeof no_pixels, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
  const guint8 basic_huge[] = {'R', 'U', 'X', 60, 56, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4, 1, 2, 3, 4};
  expect_load_error("huge.rux", basic_huge, sizeof basic_huge, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);

  /* The incremental loader refuses the huge image at its header, before
   * the rest of the stream comes in. */
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("rux", NULL);
  GError* error = NULL;
  /* Nine bytes end exactly after the height, so the refusal can rest on nothing but the header. */
  CHECK(!gdk_pixbuf_loader_write(loader, huge, 9, &error), "huge image accepted by the loader");
  g_clear_error(&error);
  /* A loader has to be closed before its last reference goes. The result is ignored because the
     write has already been judged. */
  gdk_pixbuf_loader_close(loader, NULL);
  g_object_unref(loader);

  /* Nor anything that cannot start a stream. */
  static const char text[] = "RU: this is a text file and no image at all";
  /* Naming the type sends the text straight to this loader; with content detection another module,
     or none, might be picked. */
  loader = gdk_pixbuf_loader_new_with_type("rux", NULL);
  CHECK(!gdk_pixbuf_loader_write(loader, (const guint8*)text, sizeof text - 1, &error), "text accepted");
  CHECK(error != NULL && error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "text: not a corrupt-image error");
  g_clear_error(&error);
  gdk_pixbuf_loader_close(loader, NULL);
  g_object_unref(loader);

  /* A payload cut short is not detected by the format: it decodes to a
   * damaged image, the same as the library's. */
  gchar* path = vector_path("full-default-chelsea48", "stream.ruxr");
  GBytes* stream = read_file(path);
  gsize size = 0;
  const guint8* data = g_bytes_get_data(stream, &size);
  /* The same first half goes to the library from memory and to gdk-pixbuf from a file, so both see
     identical input. */
  GBytes* half = g_bytes_new(data, size / 2);
  gchar* half_path = write_work_file("half.ruxr", data, size / 2);
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(half_path, &error);
  GdkPixbuf* expected = library_decode(half, 0);
  CHECK(loaded != NULL && same_pixels(loaded, expected), "a stream cut short: %s",
        error ? error->message : "pixels differ");
  g_clear_error(&error);
  g_clear_object(&loaded);
  g_clear_object(&expected);
  g_bytes_unref(half);
  g_bytes_unref(stream);
  g_free(half_path);
  g_free(path);
}

/* Reads three bytes per pixel, so it must be given a pixbuf without alpha. Passing the rowstride
   lets rows carry padding. Returns NULL when encoding fails. */
static GBytes* library_encode(GdkPixbuf* pixbuf, int quality) {
  uint8_t* out = NULL;
  size_t size = 0;
  if (rux_encode_rgb(gdk_pixbuf_read_pixels(pixbuf), (uint32_t)gdk_pixbuf_get_width(pixbuf),
                     (uint32_t)gdk_pixbuf_get_height(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf), quality,
                     &out, &size) != RUX_STATUS_OK) {
    return NULL;
  }
  GBytes* bytes = g_bytes_new(out, size);
  rux_free(out);
  return bytes;
}

/* The sizes are compared first, which keeps memcmp within both buffers. A missing reference counts
   as a mismatch. */
static gboolean same_bytes(const gchar* data, gsize size, GBytes* expected) {
  return expected != NULL && g_bytes_get_size(expected) == size &&
         memcmp(g_bytes_get_data(expected, NULL), data, size) == 0;
}

/* gdk_pixbuf_save writes what rux_encode_rgb writes; alpha is dropped. */
static void check_save(void) {
  gchar* path = vector_path("full-default-chelsea48", "stream.ruxr");
  GBytes* stream = read_file(path);
  GdkPixbuf* pixbuf = stream ? library_decode(stream, 0) : NULL;
  CHECK(pixbuf != NULL, "cannot decode %s", path);
  if (stream) g_bytes_unref(stream);
  g_free(path);
  if (pixbuf == NULL) return;
  GError* error = NULL;
  /* FALSE means no colour is turned transparent, so the RGB samples stay as they were and both
     variants must save to the same bytes. */
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);

  static const struct {
    const char* quality; /* NULL: the default */
    int expected;
  } saves[] = {{NULL, 40}, {"60", 60}, {"0", 0}, {"100", 100}};
  for (size_t i = 0; i < G_N_ELEMENTS(saves); ++i) {
    GBytes* expected = library_encode(pixbuf, saves[i].expected);
    for (int alpha = 0; alpha < 2; ++alpha) {
      gchar* buffer = NULL;
      gsize size = 0;
      /* The option list ends at the first NULL. For the default case the key itself is NULL, so
         the arguments after it are ignored and no quality is passed. */
      gboolean ok = gdk_pixbuf_save_to_buffer(alpha ? with_alpha : pixbuf, &buffer, &size, "rux", &error,
                                              saves[i].quality ? "quality" : NULL, saves[i].quality, NULL);
      CHECK(ok && same_bytes(buffer, size, expected), "save at quality %d (alpha %d): %s", saves[i].expected, alpha,
            error ? error->message : "bytes differ from rux_encode_rgb");
      g_clear_error(&error);
      g_free(buffer);
    }
    g_bytes_unref(expected);
  }

  gchar* saved = g_build_filename(work, "saved.ruxr", NULL);
  CHECK(gdk_pixbuf_save(pixbuf, saved, "rux", &error, "quality", "70", NULL), "save to a file: %s",
        error ? error->message : "?");
  g_clear_error(&error);
  GBytes* written = read_file(saved);
  GBytes* expected = library_encode(pixbuf, 70);
  CHECK(written && same_bytes(g_bytes_get_data(written, NULL), g_bytes_get_size(written), expected),
        "the saved file differs from rux_encode_rgb");
  g_bytes_unref(expected);
  if (written) g_bytes_unref(written);
  g_free(saved);

  /* 101 and -1 lie just outside the accepted range of 0 to 100. "40x" begins with a valid number,
     so it is refused only if the whole string is parsed. */
  static const char* const bad_qualities[] = {"101", "-1", "abc", "", "40x"};
  for (size_t i = 0; i < G_N_ELEMENTS(bad_qualities); ++i) {
    gchar* buffer = NULL;
    gsize size = 0;
    const gboolean ok =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "rux", &error, "quality", bad_qualities[i], NULL);
    CHECK(!ok && error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_BAD_OPTION,
          "quality \"%s\" accepted", bad_qualities[i]);
    g_clear_error(&error);
    g_free(buffer);
  }
  g_object_unref(with_alpha);
  g_object_unref(pixbuf);
}

int main(int argc, char** argv) {
  /* Wrong usage exits with 2, which keeps it apart from failed checks, which exit with 1. */
  if (argc != 3) {
    fprintf(stderr, "usage: %s VECTORS_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  vectors = argv[1];
  work = argv[2];
  /* The work directory must exist before the checks, since write_work_file does not create it. One
     that is already there is fine. */
  g_mkdir_with_parents(work, 0755);
  check_full_size_loads();
  check_scaled_load();
  check_bad_input();
  check_save();
  if (failures != 0) {
    fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  printf("all loader checks passed\n");
  return 0;
}
