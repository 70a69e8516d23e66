/* The magic of image/x-rux, through GIO's content sniffing (the
 * shared-mime-info engine of the desktops' file managers), against the
 * library's header reader and the encoder's streams.
 *
 * Usage: mime_magic_test VECTORS_DIR, with XDG_DATA_DIRS naming a database
 * that holds rux.xml. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rux/rux.h"

static int failures = 0;

static void fail(const char* what, const guint8* data, gsize size, const char* detail) {
  ++failures;
  fprintf(stderr, "FAIL %s:", what);
  for (gsize i = 0; i < size && i < 10; ++i) fprintf(stderr, " %02x", data[i]);
  fprintf(stderr, " (%s)\n", detail);
}

/* The MIME type GIO gives for the data alone (no file name). */
static gboolean sniffed_as_rux(const guint8* data, gsize size) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(NULL, data, size, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  const gboolean rux = !uncertain && g_strcmp0(mime, "image/x-rux") == 0;
  g_free(mime);
  g_free(type);
  return rux;
}

static void expect_claimed(const char* what, const guint8* data, gsize size, gboolean expected) {
  const gboolean claimed = sniffed_as_rux(data, size);
  if (claimed != expected) fail(what, data, size, expected ? "not recognised" : "claimed by image/x-rux");
}

/* Every stream the encoder writes, over the settings that change the
 * header's first bytes, is recognised by its content. */
static void check_encoded_streams(void) {
  static const int qualities[] = {0, 1, 40, 50, 99, 100};
  guint8 pixels[48 * 40 * 3];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = (guint8)(i * 7 + (i / 97) * 13);
  for (int format = 0; format < 2; ++format) {
    for (int colour = 0; colour < 2; ++colour) {
      for (int full_chroma = -1; full_chroma <= 1; ++full_chroma) {
        for (size_t q = 0; q < G_N_ELEMENTS(qualities); ++q) {
          for (int low_contrast = -1; low_contrast <= 0; ++low_contrast) {
            if (!colour && full_chroma == 1) continue;
            if (format == RUX_FORMAT_BASIC && low_contrast == -1) continue; /* always on */
            rux_encoder* encoder = rux_encoder_create();
            rux_encoder_set_option(encoder, RUX_ENCODER_FORMAT, format);
            rux_encoder_set_option(encoder, RUX_ENCODER_QUALITY, qualities[q]);
            rux_encoder_set_option(encoder, RUX_ENCODER_FULL_CHROMA, full_chroma);
            rux_encoder_set_option(encoder, RUX_ENCODER_LOW_CONTRAST, low_contrast == -1 ? -1 : 500);
            uint8_t* out = NULL;
            size_t size = 0;
            const rux_status status =
                colour ? rux_encoder_encode_rgb(encoder, pixels, 48, 40, 48 * 3, &out, &size)
                       : rux_encoder_encode_gray(encoder, pixels, 48, 40, 48, &out, &size);
            if (status != RUX_STATUS_OK) {
              fprintf(stderr, "FAIL encode: %s\n", rux_encoder_error(encoder));
              ++failures;
            } else {
              expect_claimed("encoded stream", out, size, TRUE);
            }
            rux_free(out);
            rux_encoder_destroy(encoder);
          }
        }
      }
    }
  }
}

/* The searched streams of the conformance cases. */
static void check_vector_streams(const char* vectors) {
  static const char* const cases[] = {"full-or-astro32", "full-or-ac-astro32", "full-or-camera32",
                                      "full-ov-astro32", "full-ov-camera32", "basic-default-chelsea48"};
  for (size_t i = 0; i < G_N_ELEMENTS(cases); ++i) {
    const char* name = strncmp(cases[i], "basic", 5) == 0 ? "stream.rux" : "stream.ruxr";
    gchar* path = g_build_filename(vectors, cases[i], name, NULL);
    gchar* data = NULL;
    gsize size = 0;
    if (!g_file_get_contents(path, &data, &size, NULL)) {
      fprintf(stderr, "FAIL cannot read %s\n", path);
      ++failures;
    } else {
      expect_claimed(cases[i], (const guint8*)data, size, TRUE);
    }
    g_free(data);
    g_free(path);
  }
}

/* What the magic must claim of a header: what the library reads, less the
 * byte-2 values the encoder never writes, less searched full streams whose
 * first bytes could be text (width 8192 and more). */
static gboolean should_claim(const guint8* header, gsize size) {
  rux_info info;
  if (rux_get_info(header, size, &info) != RUX_STATUS_OK) return FALSE;
  if (info.format == RUX_FORMAT_BASIC) return TRUE;
  const guint8 flags = header[2];
  if (flags == 0) return TRUE;
  return (flags & 0xE0) == 0x20 && header[5] < 0x20;
}

/* Each of the first bytes of three headers through all 256 values. */
static void check_byte_sweeps(void) {
  static const guint8 bases[][32] = {
      {'R', 'U', 0x00, 60, 56, 0x02, 0x80, 0x01, 0xE0},        /* plain colour 640x480 */
      {'R', 'Y', 0x35, 0x80 | 30, 80, 0x00, 0x20, 0x00, 0x20}, /* searched grey 32x32 */
      {'R', 'U', 'X', 60, 0x80 | 56, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10}, /* basic */
  };
  for (size_t b = 0; b < G_N_ELEMENTS(bases); ++b) {
    for (int position = 0; position < 8; ++position) {
      for (int value = 0; value < 256; ++value) {
        guint8 header[32];
        memcpy(header, bases[b], sizeof header);
        header[position] = (guint8)value;
        char what[64];
        snprintf(what, sizeof what, "header %zu, byte %d = 0x%02x", b, position, value);
        expect_claimed(what, header, sizeof header, should_claim(header, sizeof header));
      }
    }
  }
}

/* Other files, text starting with "RU" above all, are left to their own
 * types. */
static void check_other_files(void) {
  static const struct {
    const char* what;
    const char* data;
    gsize size;
  } others[] = {
#define TEXT(what, literal) {what, literal, sizeof(literal) - 1}
      TEXT("PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0"),
      TEXT("JPEG", "\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0"),
      TEXT("GIF", "GIF89a\x10\0\x10\0\0\0\0"),
      TEXT("text RULES", "RULES OF THE HOUSE\n"),
      TEXT("text RU: ", "RU: notes for the meeting\n"),
      TEXT("text RU 2023", "RU 2023-01-01 report\n"),
      TEXT("text RU-10", "RU-10 (20), see below\n"),
      TEXT("text RUX is", "RUX is a codec\n"),
      TEXT("text RY", "RY 1 2 3 4 5 6\n"),
      TEXT("two bytes", "RU"),
#undef TEXT
  };
  for (size_t i = 0; i < G_N_ELEMENTS(others); ++i) {
    expect_claimed(others[i].what, (const guint8*)others[i].data, others[i].size, FALSE);
  }
}

/* The globs name both formats; a wide searched stream is recognised so. */
static void check_globs(void) {
  static const char* const names[] = {"photo.ruxr", "photo.rux", "/some/folder/Photo.RUXR"};
  for (size_t i = 0; i < G_N_ELEMENTS(names); ++i) {
    gchar* type = g_content_type_guess(names[i], NULL, 0, NULL);
    gchar* mime = g_content_type_get_mime_type(type);
    if (g_strcmp0(mime, "image/x-rux") != 0) {
      fprintf(stderr, "FAIL glob %s gives %s\n", names[i], mime);
      ++failures;
    }
    g_free(mime);
    g_free(type);
  }
  const guint8 wide[] = {'R', 'U', 0x20, 60, 56, 0x20, 0x00, 0x20, 0x00, 1, 2, 3};
  gchar* type = g_content_type_guess("wide.ruxr", wide, sizeof wide, NULL);
  gchar* mime = g_content_type_get_mime_type(type);
  if (g_strcmp0(mime, "image/x-rux") != 0) {
    fprintf(stderr, "FAIL wide searched stream named .ruxr gives %s\n", mime);
    ++failures;
  }
  g_free(mime);
  g_free(type);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VECTORS_DIR\n", argv[0]);
    return 2;
  }
  check_encoded_streams();
  check_vector_streams(argv[1]);
  check_byte_sweeps();
  check_other_files();
  check_globs();
  if (failures != 0) {
    fprintf(stderr, "%d failures\n", failures);
    return 1;
  }
  printf("all MIME checks passed\n");
  return 0;
}
