/* The public C API end to end, compiled as C and (tests/api_test_cxx.cpp)
 * as C++: the library writes the bytes the programs write with the same
 * settings and decodes to the images they write; rux_get_info on every
 * header variant; every status of bad input, with the caller's buffers
 * left untouched; cancelling from the progress callback; two threads at
 * once; decoding into a strided buffer.
 *
 * Usage: api_test <source-dir> <ruxr> <rux> <scratch-dir>
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rux/rux.h"

/* Runs the library in process against two reference programs started through the shell, and counts
   each mismatch instead of stopping at it. The encode and decode tables pair a command line with
   equivalent library settings, so one loop per table runs both sides and compares bytes. The other
   tests build small headers or pixel patterns in memory and probe limits, callbacks, cancelling
   and threads. The path globals must be set before a test runs, because the fixture and command
   helpers read them. The failure counter is shared by every test and decides the exit code. */
static int failures = 0;
static const char* source_dir;
static const char* ruxr_bin;
static const char* rux_bin;
static const char* scratch;

/* A failed check is reported and counted, and the test goes on, so code after a check still runs
   with whatever values it has. The do/while (0) wrapper makes the macro one statement, which lets
   it stand under an unbraced if. */
#define CHECK(cond)                                                 \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                   \
    }                                                               \
  } while (0)

/* The call is evaluated once and its result kept, because most arguments have side effects such as
   encoding or setting an option. The odd local name matters: several callers pass a variable named
   status, and a local of that same name would be initialised from itself. */
#define CHECK_STATUS(call, expected)                                                                 \
  do {                                                                                               \
    rux_status got_ = (call);                                                                        \
    if (got_ != (expected)) {                                                                        \
      fprintf(stderr, "%s:%d: %s gave %s (%d), expected %s\n", __FILE__, __LINE__, #call,           \
              rux_status_string(got_), (int)got_, #expected);                                        \
      ++failures;                                                                                    \
    }                                                                                                \
  } while (0)

/* A byte buffer with its length. Who frees it depends on who filled it: buffers from read_file and
   append_bytes go to free, buffers the library allocated go to rux_free. */
typedef struct Bytes {
  uint8_t* data;
  size_t size;
} Bytes;

/* Loads a whole file by seeking to its end for the length. A file that cannot be opened gives NULL
   data, which callers use to tell it from an empty file. The caller releases the data with free. */
static Bytes read_file(const char* path) {
  Bytes b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  if (f == NULL) return b;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* At least one byte is requested, since malloc(0) may return NULL and an empty file would then
     look like one that could not be opened. */
  b.data = (uint8_t*)malloc(n > 0 ? (size_t)n : 1);
  b.size = fread(b.data, 1, (size_t)n, f);
  fclose(f);
  return b;
}

/* Lengths are compared first, so memcmp never reads past the shorter buffer. It is skipped for two
   empty buffers, whose pointers may be NULL. */
static int same_bytes(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

/* A binary PGM/PPM without comments, as the fixtures are. */
typedef struct Image {
  uint32_t width, height;
  int channels;
  uint8_t* pixels;
} Image;

/* Parses the text header and copies the samples into a buffer of their own. If the file cannot be
   opened or the header does not parse, the image stays all zero with NULL pixels. The caller
   releases the pixels with free. */
static Image read_pnm(const char* path) {
  Image im = {0, 0, 0, NULL};
  Bytes b = read_file(path);
  if (b.data == NULL) return im;
  unsigned w = 0, h = 0, maxval = 0;
  int used = 0;
  char magic[3] = {0};
  /* %n stores how many characters were consumed and does not count towards the result, so a full
     header gives 4. For "P6", "16 16" and "255" on three lines, used is 12, the offset just after
     the maximum value. */
  if (sscanf((const char*)b.data, "%2s %u %u %u%n", magic, &w, &h, &maxval, &used) == 4) {
    im.width = w;
    im.height = h;
    im.channels = magic[1] == '6' ? 3 : 1;
    const size_t n = (size_t)w * h * (size_t)im.channels;
    im.pixels = (uint8_t*)malloc(n);
    /* Exactly one whitespace byte separates the header from the samples, hence used + 1. Letting
       sscanf skip whitespace here would also swallow leading samples whose values happen to be
       whitespace characters. */
    memcpy(im.pixels, b.data + used + 1, n);
  }
  free(b.data);
  return im;
}

static void fixture(char* path, size_t size, const char* name) {
  snprintf(path, size, "%s/tests/data/%s", source_dir, name);
}

#ifdef __EMSCRIPTEN__
/* Under node there is no system(): the shell is started from JavaScript. */
#include <emscripten.h>
/* execSync throws when the command exits with a non-zero code, so the exit code is taken from the
   exception. That status is null when a signal ended the command, which is mapped to -1 so that it
   still counts as a failure. */
EM_JS(int, run_with_shell, (const char* command), {
  try {
    require("child_process").execSync(UTF8ToString(command), {stdio : "inherit"});
    return 0;
  } catch (e) {
    return e.status === null ? -1 : e.status;
  }
});
#endif

/* The result is only good for comparing with 0: natively it is the raw value of system(), which on
   POSIX is a wait status and not the exit code itself, while under node it is the exit code. */
static int run(const char* command) {
#ifdef __EMSCRIPTEN__
  return run_with_shell(command);
#else
  const int status = system(command);
  return status;
#endif
}

/* ---- Encoding: the same bytes as the programs ------------------------- */

typedef struct EncodeCase {
  const char* image;    /* under tests/data */
  const char* program;  /* "ruxr" or "rux" */
  const char* options;  /* of "<program> c" */
  int64_t settings[10]; /* per rux_encoder_option: the value, or INT64_MIN to leave the default */
} EncodeCase;

/* The marker has to lie outside every option's range. -1 would not do, because it is a value that
   the effort and full-chroma options accept. */
#define D INT64_MIN

/* In each row the options string and the settings must describe the same encode, or the byte
   comparison fails. Some rows set a thread count that the command line does not mention, which
   also checks that the stream does not depend on it. The later rows reach the same streams through
   the effort and tune options. */
static const EncodeCase encode_cases[] = {
    /* format, quality, chroma quality, full chroma, low contrast, edge, search, threads, effort, tune */
    {"demo/sample.ppm", "ruxr", "", {D, D, D, D, D, D, D, D, D, D}},
    {"demo/sample.ppm", "ruxr", "-q 75", {D, 75, D, D, D, D, D, D, D, D}},
    {"demo/sample.ppm", "ruxr", "-q 10 -qc 30", {D, 10, 30, D, D, D, D, 3, D, D}},
    {"demo/sample.ppm", "ruxr", "-ac -q 60", {D, 60, D, 1, D, D, D, D, D, D}},
    {"demo/sample.ppm", "ruxr", "-plc 0 -peq 0", {D, D, D, D, 0, 0, D, D, D, D}},
    {"demo/sample.ppm", "ruxr", "-plc 20 -peq 90 -q 90", {D, 90, D, D, 20, 90, D, D, D, D}},
    {"encoder/coins33x29.pgm", "ruxr", "-q 55", {D, 55, D, D, D, D, D, D, D, D}},
    {"encoder/camera48x40.pgm", "ruxr", "-q 30 -plc 3", {D, 30, D, D, 3, D, D, D, D, D}},
    {"encoder/camera32.pgm", "ruxr", "-or", {D, D, D, D, D, D, RUX_SEARCH_MSE, D, D, D}},
    {"encoder/astronaut32.ppm", "ruxr", "-ov -q 70", {D, 70, D, D, D, D, RUX_SEARCH_VISUAL, 2, D, D}},
    {"encoder/astronaut32.ppm", "ruxr", "-or -ac", {D, D, D, 1, D, D, RUX_SEARCH_MSE, D, D, D}},
    {"demo/sample.ppm", "rux", "", {RUX_FORMAT_BASIC, D, D, D, D, D, D, D, D, D}},
    {"demo/sample.ppm", "rux", "-q 70", {RUX_FORMAT_BASIC, 70, D, D, D, D, D, D, D, D}},
    {"demo/sample.ppm", "rux", "-q 70 -ac-", {RUX_FORMAT_BASIC, 70, D, 0, D, D, D, D, D, D}},
    {"demo/sample.ppm", "rux", "-ac+ -qc 60 -plc 100 -peq 20", {RUX_FORMAT_BASIC, D, 60, 1, 100, 20, D, D, D, D}},
    {"encoder/coins33x29.pgm", "rux", "-q 80", {RUX_FORMAT_BASIC, 80, D, D, D, D, D, D, D, D}},
    /* Effort 0 with tune visual is the plain encoder; the top level is -ov with tune visual, -or with tune psnr. */
    {"demo/sample.ppm", "ruxr", "", {D, D, D, D, D, D, D, D, 0, RUX_TUNE_VISUAL}},
    {"demo/sample.ppm", "ruxr", "-q 15 -ac -plc 20", {D, 15, D, 1, 20, D, D, D, 0, D}},
    {"encoder/coins33x29.pgm", "ruxr", "-q 90 -peq 10", {D, 90, D, D, D, 10, D, D, 0, RUX_TUNE_VISUAL}},
    {"encoder/camera32.pgm", "ruxr", "-or -q 20", {D, 20, D, D, D, D, D, D, RUX_EFFORT_MAX, RUX_TUNE_PSNR}},
    {"encoder/astronaut32.ppm", "ruxr", "-ov -q 70", {D, 70, D, D, D, D, D, 2, RUX_EFFORT_MAX, D}},
    {"encoder/astronaut32.ppm", "ruxr", "-or -ac", {D, D, D, 1, D, D, D, D, RUX_EFFORT_MAX, RUX_TUNE_PSNR}},
    {"encoder/astronaut32.ppm", "ruxr", "-ov -plc 7 -q 35", {D, 35, D, D, 7, D, D, D, RUX_EFFORT_MAX, RUX_TUNE_VISUAL}},
    {"demo/sample.ppm", "rux", "-q 70", {RUX_FORMAT_BASIC, 70, D, D, D, D, D, D, 0, D}},
};

/* Encodes with a fresh encoder, so no setting carries over from one case to the next. The status
   goes back to the caller unchecked, since some callers must react to a failure themselves. The
   returned data belongs to the caller, who releases it with rux_free. */
static Bytes encode_with(const Image* im, const int64_t* settings, rux_status* status) {
  Bytes out = {NULL, 0};
  rux_encoder* e = rux_encoder_create();
  for (int k = 0; k < 10; ++k) {
    /* The array index is cast straight to the option, so the columns of every settings array must
       follow the numeric order of rux_encoder_option, starting at 0. */
    if (settings[k] != D) CHECK_STATUS(rux_encoder_set_option(e, (rux_encoder_option)k, settings[k]), RUX_STATUS_OK);
  }
  if (im->channels == 3) {
    *status = rux_encoder_encode_rgb(e, im->pixels, im->width, im->height, 3 * (size_t)im->width, &out.data, &out.size);
  } else {
    *status = rux_encoder_encode_gray(e, im->pixels, im->width, im->height, im->width, &out.data, &out.size);
  }
  rux_encoder_destroy(e);
  return out;
}

/* For each case the program writes a stream file, the library encodes the same pixels, and the two
   streams must agree byte for byte. A difference is printed with the options that caused it. */
static void test_encode_matches_programs(void) {
  for (size_t i = 0; i < sizeof encode_cases / sizeof encode_cases[0]; ++i) {
    const EncodeCase* c = &encode_cases[i];
    char image_path[1024], stream_path[1024], command[4096];
    fixture(image_path, sizeof image_path, c->image);
    /* The case number is part of the file name, so each case keeps its own stream in the scratch
       directory and a differing one can be examined afterwards. */
    snprintf(stream_path, sizeof stream_path, "%s/api_encode_%u", scratch, (unsigned)i);
    snprintf(command, sizeof command, "%s c %s %s %s", strcmp(c->program, "rux") == 0 ? rux_bin : ruxr_bin,
             c->options, image_path, stream_path);
    CHECK(run(command) == 0);
    const Bytes expected = read_file(stream_path);
    const Image im = read_pnm(image_path);
    CHECK(im.pixels != NULL && expected.data != NULL);
    rux_status status;
    Bytes got = encode_with(&im, c->settings, &status);
    CHECK_STATUS(status, RUX_STATUS_OK);
    /* The comma operator joins the message and the count into the single statement that the if
       governs. */
    if (!same_bytes(got.data, got.size, expected.data, expected.size))
      fprintf(stderr, "case %u: %s c %s %s: library stream differs (%zu vs %zu bytes)\n", (unsigned)i, c->program,
              c->options, c->image, got.size, expected.size), ++failures;
    rux_free(got.data);
    free(expected.data);
    free(im.pixels);
  }
}

/* Writer callback that gathers the stream however many pieces it arrives in. It starts from a NULL
   buffer of size 0, where realloc acts as malloc. Returning 1 tells the encoder to go on. */
static int append_bytes(void* user, const uint8_t* data, size_t size) {
  Bytes* b = (Bytes*)user;
  b->data = (uint8_t*)realloc(b->data, b->size + size);
  memcpy(b->data + b->size, data, size);
  b->size += size;
  return 1;
}

/* Writer callback that turns down the first piece. The encoder must report the 0 as
   RUX_STATUS_WRITE_FAILED. */
static int refuse_bytes(void* user, const uint8_t* data, size_t size) {
  (void)user;
  (void)data;
  (void)size;
  return 0;
}

/* Encodes one picture at quality 60 along four routes: an encoder handle, the one-shot call, the
   write callback and a source with gaps between its rows. The handle's stream is the reference
   that the other three must equal. */
static void test_one_shot_and_writer(void) {
  char path[1024];
  fixture(path, sizeof path, "demo/sample.ppm");
  const Image im = read_pnm(path);
  /* Despite the name, the second entry sets the quality to 60, matching the value given to the
     other routes. Everything else is left at its default. */
  const int64_t defaults[10] = {D, 60, D, D, D, D, D, D, D, D};
  rux_status status;
  Bytes handle = encode_with(&im, defaults, &status);
  Bytes once = {NULL, 0};
  CHECK_STATUS(rux_encode_rgb(im.pixels, im.width, im.height, 3 * (size_t)im.width, 60, &once.data, &once.size),
               RUX_STATUS_OK);
  CHECK(same_bytes(once.data, once.size, handle.data, handle.size));

  rux_encoder* e = rux_encoder_create();
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_QUALITY, 60), RUX_STATUS_OK);
  Bytes written = {NULL, 0};
  CHECK_STATUS(rux_encoder_write_rgb(e, im.pixels, im.width, im.height, 3 * (size_t)im.width, append_bytes, &written),
               RUX_STATUS_OK);
  CHECK(same_bytes(written.data, written.size, handle.data, handle.size));
  /* The same encoder is used again straight after a successful write, so this also shows that a
     handle serves more than one call. A message must be available from it after the failure. */
  CHECK_STATUS(rux_encoder_write_rgb(e, im.pixels, im.width, im.height, 3 * (size_t)im.width, refuse_bytes, NULL),
               RUX_STATUS_WRITE_FAILED);
  CHECK(strlen(rux_encoder_error(e)) > 0);
  rux_encoder_destroy(e);

  /* A strided source encodes as the packed one. */
  const size_t stride = 3 * (size_t)im.width + 5;
  /* Each row is followed by five bytes that are not pixels. If the encoder stepped by 3 x width
     instead of the stride, every row after the first would start too early and the stream would
     differ. */
  uint8_t* strided = (uint8_t*)calloc(stride * im.height, 1);
  for (uint32_t y = 0; y < im.height; ++y) memcpy(strided + y * stride, im.pixels + y * 3 * im.width, 3 * im.width);
  Bytes from_strided = {NULL, 0};
  CHECK_STATUS(rux_encode_rgb(strided, im.width, im.height, stride, 60, &from_strided.data, &from_strided.size),
               RUX_STATUS_OK);
  CHECK(same_bytes(from_strided.data, from_strided.size, handle.data, handle.size));

  /* Two kinds of memory end here: strided, written and the pixels came from malloc, calloc or
     realloc in this file, while the other three buffers were allocated by the library and need
     rux_free. */
  free(strided);
  free(written.data);
  rux_free(from_strided.data);
  rux_free(once.data);
  rux_free(handle.data);
  free(im.pixels);
}

/* ---- Decoding: the same images as the programs ------------------------ */

typedef struct DecodeCase {
  const char* program;
  const char* encode_options;
  const char* decode_options;
  const char* image;
  /* Must name the layout that the program writes for this row, because the library's output is
     compared with the whole sample area of the program's file. */
  rux_pixel_format pixels;
  int alternate;
} DecodeCase;

/* Each row encodes an image with one set of options and decodes the stream with another. The -ad
   row goes with alternate = 1, and the -yuv row is the one whose output file is raw, without a
   PGM/PPM header. */
static const DecodeCase decode_cases[] = {
    {"ruxr", "", "", "demo/sample.ppm", RUX_PIXELS_RGB, 0},
    {"ruxr", "-q 20", "-ad", "demo/sample.ppm", RUX_PIXELS_RGB, 1},
    {"ruxr", "-ac -q 80", "", "demo/sample.ppm", RUX_PIXELS_RGB, 0},
    {"ruxr", "", "-yuv", "demo/sample.ppm", RUX_PIXELS_YUV420, 0},
    {"ruxr", "-q 30", "", "encoder/coins33x29.pgm", RUX_PIXELS_GRAY, 0},
    {"ruxr", "-or", "", "encoder/camera32.pgm", RUX_PIXELS_GRAY, 0},
    {"ruxr", "-ov", "", "encoder/astronaut32.ppm", RUX_PIXELS_RGB, 0},
    {"rux", "-q 70", "", "demo/sample.ppm", RUX_PIXELS_RGB, 0},
    {"rux", "", "", "encoder/camera48x40.pgm", RUX_PIXELS_GRAY, 0},
};

/* The samples of a decoded file: after the PGM/PPM header, or all of a raw one. */
static const uint8_t* samples_of(const Bytes* file, int raw, size_t* size) {
  /* The result points into the file's own buffer, so it is valid only until that buffer is freed.
     When a header does not parse, the result is NULL and *size keeps the value the caller gave it. */
  if (raw) {
    *size = file->size;
    return file->data;
  }
  unsigned w, h, maxval;
  int used = 0;
  char magic[3];
  if (sscanf((const char*)file->data, "%2s %u %u %u%n", magic, &w, &h, &maxval, &used) != 4) return NULL;
  *size = file->size - (size_t)used - 1;
  return file->data + used + 1;
}

/* The program encodes and decodes each case, then the library decodes the same stream three ways
   at most: into a buffer it allocates, and into caller buffers that are either strided or split
   into planes. The first result is held against the program's file, and the later ones against the
   first. */
static void test_decode_matches_programs(void) {
  for (size_t i = 0; i < sizeof decode_cases / sizeof decode_cases[0]; ++i) {
    const DecodeCase* c = &decode_cases[i];
    const char* bin = strcmp(c->program, "rux") == 0 ? rux_bin : ruxr_bin;
    char image_path[1024], stream_path[1024], decoded_path[1024], command[4096];
    fixture(image_path, sizeof image_path, c->image);
    snprintf(stream_path, sizeof stream_path, "%s/api_decode_%u.s", scratch, (unsigned)i);
    snprintf(decoded_path, sizeof decoded_path, "%s/api_decode_%u.out", scratch, (unsigned)i);
    snprintf(command, sizeof command, "%s c %s %s %s", bin, c->encode_options, image_path, stream_path);
    CHECK(run(command) == 0);
    snprintf(command, sizeof command, "%s d %s %s %s", bin, c->decode_options, stream_path, decoded_path);
    CHECK(run(command) == 0);
    const Bytes stream = read_file(stream_path);
    const Bytes decoded = read_file(decoded_path);
    size_t expected_size = 0;
    const uint8_t* expected = samples_of(&decoded, c->pixels == RUX_PIXELS_YUV420, &expected_size);

    rux_decoder* d = rux_decoder_create();
    CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_PIXELS, c->pixels), RUX_STATUS_OK);
    CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_ALTERNATE_FILTER, c->alternate), RUX_STATUS_OK);
    CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_THREADS, 0), RUX_STATUS_OK);
    uint8_t* pixels = NULL;
    size_t size = 0;
    uint32_t w = 0, h = 0;
    CHECK_STATUS(rux_decoder_decode(d, stream.data, stream.size, &pixels, &size, &w, &h), RUX_STATUS_OK);
    if (expected == NULL || !same_bytes(pixels, size, expected, expected_size))
      fprintf(stderr, "decode case %u (%s %s / %s) differs from the program's\n", (unsigned)i, c->program,
              c->encode_options, c->decode_options), ++failures;

    /* Into a strided buffer: the same rows, the bytes between them untouched. */
    if (c->pixels != RUX_PIXELS_YUV420) {
      const size_t row = (c->pixels == RUX_PIXELS_RGB ? 3 : 1) * (size_t)w;
      const size_t stride = row + 7;
      /* The last row needs no gap after it, so this is the smallest size that fits. For 48 x 40
         grey pixels the row is 48, the stride 55 and the size 55 x 39 + 48 = 2193 bytes. */
      const size_t buffer_size = stride * (h - 1) + row;
      uint8_t* buffer = (uint8_t*)malloc(buffer_size);
      /* A known pattern fills the buffer first, so a write into the seven gap bytes of a row shows
         up as a changed value. */
      memset(buffer, 0xA5, buffer_size);
      CHECK_STATUS(rux_decoder_decode_into(d, stream.data, stream.size, buffer, buffer_size, stride), RUX_STATUS_OK);
      int rows_ok = 1, gaps_ok = 1;
      for (uint32_t y = 0; y < h; ++y) {
        if (memcmp(buffer + y * stride, pixels + y * row, row) != 0) rows_ok = 0;
        /* The last row is left out because the buffer ends right after its pixels, and reading a
           gap there would run past the end. */
        if (y + 1 < h)
          for (size_t k = row; k < stride; ++k) gaps_ok &= buffer[y * stride + k] == 0xA5;
      }
      CHECK(rows_ok && gaps_ok);
      /* One byte less than the smallest size has to be refused, which pins the size rule exactly. */
      CHECK_STATUS(rux_decoder_decode_into(d, stream.data, stream.size, buffer, buffer_size - 1, stride),
                   RUX_STATUS_INVALID_ARGUMENT);
      free(buffer);
    } else {
      /* Chroma dimensions round up, so an odd last column or row keeps its chroma sample: a width
         of 33 gives 17. */
      const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
      uint8_t* y = (uint8_t*)malloc((size_t)w * h);
      uint8_t* cb = (uint8_t*)malloc(cw * ch);
      uint8_t* cr = (uint8_t*)malloc(cw * ch);
      CHECK_STATUS(rux_decoder_decode_yuv420_into(d, stream.data, stream.size, y, (size_t)w * h, w, cb, cw * ch, cw,
                                                  cr, cw * ch, cw),
                   RUX_STATUS_OK);
      /* The single-buffer layout is Y, Cb, Cr without gaps. Cb therefore starts at w x h and Cr
         another cw x ch bytes further on. */
      CHECK(memcmp(y, pixels, (size_t)w * h) == 0 && memcmp(cb, pixels + (size_t)w * h, cw * ch) == 0 &&
            memcmp(cr, pixels + (size_t)w * h + cw * ch, cw * ch) == 0);
      free(y);
      free(cb);
      free(cr);
    }
    rux_free(pixels);
    rux_decoder_destroy(d);
    free(stream.data);
    free(decoded.data);
  }
}

/* ---- Rows handed over in bands ------------------------------------------ */

typedef struct {
  uint8_t* image; /* rows packed as they arrive */
  size_t row;
  uint32_t next_row; /* the first row the next band must start at */
  uint32_t bands;
  uint32_t refuse_at; /* refuse the band that starts at this row (0: none) */
  /* Starts at 1 and is only ever cleared, so one bad band anywhere in the run remains visible at
     the end. */
  int in_order;
  /* Recorded on the first band. As bands start at row 0, it is also the row where the second band
     starts, and the refusing run uses it that way. */
  uint32_t first_band_rows;
} RowCollector;

/* Copies each band to its place in a packed image and keeps note of order and count. The refusal
   comes before any bookkeeping, so a refused band is neither copied nor counted. */
static int collect_rows(void* user, const uint8_t* rows, uint32_t first_row, uint32_t row_count, size_t stride) {
  RowCollector* c = (RowCollector*)user;
  if (c->refuse_at != 0 && first_row == c->refuse_at) return 0;
  /* A band out of sequence, an empty one or a stride shorter than a row is noted without ending
     the call, so that the caller can report the whole run. */
  if (first_row != c->next_row || row_count == 0 || stride < c->row) c->in_order = 0;
  for (uint32_t i = 0; i < row_count; ++i) memcpy(c->image + (size_t)(first_row + i) * c->row, rows + i * stride, c->row);
  if (c->bands == 0) c->first_band_rows = row_count;
  c->next_row = first_row + row_count;
  c->bands += 1;
  return 1;
}

/* A picture tall enough for several bands (rows of 300 RGB pixels come about
 * 72 to a band): the rows arrive in order, whole, and equal the image that
 * rux_decoder_decode gives, in both formats, for colour and grey streams,
 * on one thread and on three; a refused band ends the call with
 * WRITE_FAILED. */
static void test_decode_rows(void) {
  const uint32_t w = 300, h = 200;
  uint8_t* rgb = (uint8_t*)malloc(3 * (size_t)w * h);
  uint8_t* gray = (uint8_t*)malloc((size_t)w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = rgb + 3 * ((size_t)y * w + x);
      /* The samples vary along both axes, so a swapped, repeated or shifted row is very likely to
         change the result. At x = 100, y = 50 the green sample is 5000 >> 5 = 156 and the grey one
         is (100 ^ 50) + 16 = 102. */
      p[0] = (uint8_t)(x + y);
      p[1] = (uint8_t)((x * y) >> 5);
      p[2] = (uint8_t)(255 - x / 2);
      gray[(size_t)y * w + x] = (uint8_t)((x ^ y) + y / 3);
    }
  Bytes streams[2] = {{NULL, 0}, {NULL, 0}};
  CHECK_STATUS(rux_encode_rgb(rgb, w, h, 3 * (size_t)w, 50, &streams[0].data, &streams[0].size), RUX_STATUS_OK);
  CHECK_STATUS(rux_encode_gray(gray, w, h, w, 50, &streams[1].data, &streams[1].size), RUX_STATUS_OK);
  const rux_pixel_format formats[2] = {RUX_PIXELS_RGB, RUX_PIXELS_GRAY};
  const int thread_counts[2] = {1, 3};
  for (int s = 0; s < 2; ++s)
    for (int f = 0; f < 2; ++f)
      for (int t = 0; t < 2; ++t) {
        rux_decoder* d = rux_decoder_create();
        CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_PIXELS, formats[f]), RUX_STATUS_OK);
        CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_THREADS, thread_counts[t]), RUX_STATUS_OK);
        uint8_t* pixels = NULL;
        size_t size = 0;
        uint32_t pw = 0, ph = 0;
        CHECK_STATUS(rux_decoder_decode(d, streams[s].data, streams[s].size, &pixels, &size, &pw, &ph), RUX_STATUS_OK);
        /* size / h is the packed row length in the requested format: 180000 / 200 = 900 bytes for
           RGB and 300 for grey. The collector starts with in_order set and no row to refuse. */
        RowCollector c = {(uint8_t*)malloc(size), size / h, 0, 0, 0, 1, 0};
        CHECK_STATUS(rux_decoder_decode_rows(d, streams[s].data, streams[s].size, collect_rows, &c), RUX_STATUS_OK);
        /* Ending with next_row == h shows that the bands covered the picture to its last row. The
           byte comparison alone would not tell whether they came in sequence. */
        if (!(c.in_order && c.next_row == h && same_bytes(c.image, size, pixels, size)))
          fprintf(stderr, "rows of stream %d, format %d, %d threads: in order %d, %u rows in %u bands\n", s,
                  (int)formats[f], thread_counts[t], c.in_order, c.next_row, c.bands), ++failures;
        /* RGB rows come in several bands; refusing the second ends the call. */
        if (formats[f] == RUX_PIXELS_RGB) {
          CHECK(c.bands > 1);
          /* The image buffer is reused as the target because its comparison is already done.
             Refusing at first_band_rows relies on both runs cutting the picture into the same
             first band. */
          RowCollector refusing = {c.image, size / h, 0, 0, c.first_band_rows, 1, 0};
          CHECK_STATUS(rux_decoder_decode_rows(d, streams[s].data, streams[s].size, collect_rows, &refusing),
                       RUX_STATUS_WRITE_FAILED);
          /* Only the band before the refusal may have been accepted. If the decoder went on
             calling after it, the later bands would start at other rows, be accepted and raise
             this count. */
          CHECK(refusing.bands == 1);
        }
        CHECK_STATUS(rux_decoder_decode_rows(d, streams[s].data, streams[s].size, NULL, NULL),
                     RUX_STATUS_INVALID_ARGUMENT);
        free(c.image);
        rux_free(pixels);
        rux_decoder_destroy(d);
      }
  free(streams[0].data);
  free(streams[1].data);
  free(rgb);
  free(gray);
}

/* ---- Stream information ---------------------------------------------- */

static void test_info(void) {
  /* Full header: low-contrast syntax, searched for least squared error with
   * orientation 4 x 2 + 1, colour with full chroma, quality 70, index 33. */
  const uint8_t full[] = {'R', 'Y', 0x20 | 0x10 | 9, 30, 0x80 | 33, 0x01, 0x02, 0x00, 0x03, 0xAA};
  rux_info info;
  CHECK_STATUS(rux_get_info(full, sizeof full, &info), RUX_STATUS_OK);
  /* Dimensions are stored high byte first: 0x01, 0x02 gives 1 x 256 + 2 = 258, and 0x00, 0x03
     gives 3. */
  CHECK(info.format == RUX_FORMAT_FULL && info.width == 258 && info.height == 3);
  /* The quality is 100 minus the stored index, so the 30 in the header reads back as 70. */
  CHECK(info.grayscale == 0 && info.full_chroma == 1 && info.quality == 70 && info.chroma_qindex == 33);
  CHECK(info.low_contrast_syntax == 1 && info.search == RUX_SEARCH_MSE);
  CHECK(info.luma_orientation == 2 && info.chroma_orientation == 1);
  /* The payload size is what follows the header in the buffer, here the single byte 0xAA. The
     declared size is 0 for this format, while the basic format below carries a length in its
     header. */
  CHECK(info.header_size == 9 && info.payload_size == 1 && info.declared_payload_size == 0);

  /* A header with nothing behind it is accepted, with a payload of 0 bytes. The orientation bits
     hold 4 = 4 x 1 + 0, so the luma orientation is 1. */
  const uint8_t grey[] = {'R', 'U', 0x20 | 4, 0x80 | 0, 0, 0, 1, 0, 1};
  CHECK_STATUS(rux_get_info(grey, sizeof grey, &info), RUX_STATUS_OK);
  CHECK(info.grayscale == 1 && info.quality == 100 && info.search == RUX_SEARCH_VISUAL && info.low_contrast_syntax == 0);
  CHECK(info.luma_orientation == 1 && info.payload_size == 0);

  const uint8_t basic[] = {'R', 'U', 'X', 60, 56, 0, 0, 16, 0, 8, 0, 0, 1, 2, 7, 7};
  CHECK_STATUS(rux_get_info(basic, sizeof basic, &info), RUX_STATUS_OK);
  CHECK(info.format == RUX_FORMAT_BASIC && info.width == 16 && info.height == 8 && info.quality == 40);
  /* The length field 0, 0, 1, 2 declares 258 bytes while only two follow. Both numbers are
     reported and the mismatch is not an error for this call. */
  CHECK(info.header_size == 14 && info.payload_size == 2 && info.declared_payload_size == 258);

  /* The extension flag: ten bytes skipped before the dimensions. */
  uint8_t extended[26] = {'R', 'U', 'X', 0x80 | 10, 0x80 | 5, 1};
  /* With ten bytes skipped, the fields sit ten places later than in the plain basic header: width
     at 16, height at 18, length from 20 to 23. A 1 in the high byte of the width gives 256, and a
     2 in that of the height gives 512. */
  extended[16] = 1;
  extended[18] = 2;
  extended[23] = 9;
  /* Passes 24 bytes of the 26, exactly the header of 14 + 10. The call with 23 further down is
     refused, so the two together fix the boundary. */
  CHECK_STATUS(rux_get_info(extended, 24, &info), RUX_STATUS_OK);
  CHECK(info.width == 256 && info.height == 512 && info.grayscale == 1 && info.full_chroma == 1);
  CHECK(info.header_size == 24 && info.declared_payload_size == 9);

  /* Rejected: every cut, reserved bits, fields out of range. */
  for (size_t n = 0; n < sizeof full - 1; ++n) CHECK_STATUS(rux_get_info(full, n, &info), RUX_STATUS_BAD_STREAM);
  for (size_t n = 0; n < 14; ++n) CHECK_STATUS(rux_get_info(basic, n, &info), RUX_STATUS_BAD_STREAM);
  CHECK_STATUS(rux_get_info(extended, 23, &info), RUX_STATUS_BAD_STREAM);
  /* Every row is a full nine bytes and describes a 1 x 1 image, so neither length nor size can be
     the cause of a refusal. Each row has one field that is not allowed: a letter, a reserved bit,
     or an index just beyond its range (101 and 81). */
  const uint8_t bad[][9] = {
      {'R', 'V', 0, 0, 0, 0, 1, 0, 1},  {'R', 'U', 0x40, 0, 0, 0, 1, 0, 1}, {'R', 'U', 0, 101, 0, 0, 1, 0, 1},
      {'R', 'U', 0, 0, 81, 0, 1, 0, 1}, {'P', 'U', 0, 0, 0, 0, 1, 0, 1},
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) CHECK_STATUS(rux_get_info(bad[i], 9, &info), RUX_STATUS_BAD_STREAM);
  uint8_t basic_reserved[16];
  memcpy(basic_reserved, basic, sizeof basic);
  basic_reserved[5] = 4;
  CHECK_STATUS(rux_get_info(basic_reserved, sizeof basic_reserved, &info), RUX_STATUS_BAD_STREAM);
  basic_reserved[5] = 2; /* bit 1 is ignored */
  CHECK_STATUS(rux_get_info(basic_reserved, sizeof basic_reserved, &info), RUX_STATUS_OK);
  CHECK_STATUS(rux_get_info(NULL, 9, &info), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_get_info(full, sizeof full, NULL), RUX_STATUS_INVALID_ARGUMENT);
}

/* ---- Bad input: statuses, nothing written ------------------------------ */

static void test_bad_input(void) {
  uint8_t pixels[3 * 16 * 16];
  memset(pixels, 100, sizeof pixels);
  /* An address that is only compared, never followed. If a failing call stored even NULL through
     the output pointer, the comparison below would notice. */
  uint8_t* const untouched = (uint8_t*)(uintptr_t)0x1234;
  uint8_t* out = untouched;
  size_t size = 77;

  CHECK_STATUS(rux_encode_rgb(NULL, 16, 16, 48, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_rgb(pixels, 0, 16, 48, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_rgb(pixels, 16, 0, 48, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  /* Dimensions take two bytes in the header, so 65535 is the largest. The stride is large enough,
     which leaves the width as the reason. The pixel array has only 768 bytes, so the refusal has
     to come before any sample is read. */
  CHECK_STATUS(rux_encode_gray(pixels, 65536, 1, 65536, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_gray(pixels, (uint32_t)-1, 1, 65536, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  /* One byte short of the 3 x 16 = 48 bytes in a row. */
  CHECK_STATUS(rux_encode_rgb(pixels, 16, 16, 47, 40, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_rgb(pixels, 16, 16, 48, 101, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_rgb(pixels, 16, 16, 48, -1, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encode_rgb(pixels, 16, 16, 48, 40, NULL, &size), RUX_STATUS_INVALID_ARGUMENT);
  /* Checked once after the whole group, as none of the refused calls may have touched the outputs. */
  CHECK(out == untouched && size == 77);

  rux_encoder* e = rux_encoder_create();
  int64_t value = 0;
  CHECK_STATUS(rux_encoder_set_option(e, (rux_encoder_option)99, 1), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_QUALITY, 55), RUX_STATUS_OK);
  /* A refused value must leave the option as it was, which is why 55 is set first and read back
     afterwards. */
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_QUALITY, 1000), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_get_option(e, RUX_ENCODER_QUALITY, &value), RUX_STATUS_OK);
  CHECK(value == 55);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, 3), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_THREADS, -1), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(NULL, RUX_ENCODER_QUALITY, 1), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, RUX_EFFORT_MAX + 1), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, -2), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_TUNE, 2), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_get_option(e, RUX_ENCODER_EFFORT, &value), RUX_STATUS_OK);
  CHECK(value == -1);
  /* An effort level chooses the search: asking for one as well contradicts it. */
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, 2), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, RUX_SEARCH_VISUAL), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_encode_gray(e, pixels, 16, 16, 16, &out, &size), RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, RUX_SEARCH_OFF), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, -1), RUX_STATUS_OK);
  /* Requests the formats cannot code. */
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_FULL_CHROMA, 1), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_encode_gray(e, pixels, 16, 16, 16, &out, &size), RUX_STATUS_UNSUPPORTED);
  CHECK_STATUS(rux_encoder_encode_yuv420(e, pixels, 16, pixels, 8, pixels, 8, 16, 16, &out, &size),
               RUX_STATUS_UNSUPPORTED);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_FULL_CHROMA, -1), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_FORMAT, RUX_FORMAT_BASIC), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, RUX_SEARCH_MSE), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_encode_gray(e, pixels, 16, 16, 16, &out, &size), RUX_STATUS_UNSUPPORTED);
  /* The encoder still holds a basic format with a search, which the grey encode just reported as
     unsupported. The status here shows that a NULL plane or a short stride is reported ahead of
     that. */
  CHECK_STATUS(rux_encoder_encode_yuv420(e, pixels, 16, NULL, 8, pixels, 8, 16, 16, &out, &size),
               RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_encoder_encode_yuv420(e, pixels, 16, pixels, 7, pixels, 8, 16, 16, &out, &size),
               RUX_STATUS_INVALID_ARGUMENT);
  CHECK(out == untouched && size == 77);
  CHECK(strlen(rux_encoder_error(e)) > 0);
  rux_encoder_destroy(e);

  /* Decoding. */
  Bytes stream = {NULL, 0};
  CHECK_STATUS(rux_encode_gray(pixels, 16, 16, 16, 40, &stream.data, &stream.size), RUX_STATUS_OK);
  uint32_t w = 5, h = 6;
  CHECK_STATUS(rux_decode_rgb(NULL, 10, &out, &w, &h), RUX_STATUS_INVALID_ARGUMENT);
  /* A NULL pointer is a misuse of the call, but a valid pointer with no bytes is a stream that is
     too short, hence the two different statuses. */
  CHECK_STATUS(rux_decode_rgb(stream.data, 0, &out, &w, &h), RUX_STATUS_BAD_STREAM);
  /* Eight bytes are shorter than the header of either format, which takes 9 or 14. */
  CHECK_STATUS(rux_decode_rgb(stream.data, 8, &out, &w, &h), RUX_STATUS_BAD_STREAM);
  CHECK_STATUS(rux_decode_rgb(stream.data, stream.size, NULL, &w, &h), RUX_STATUS_INVALID_ARGUMENT);
  /* The text starts with the letters of a real stream, so the fields behind them must cause the
     refusal. The fourth character, i, is 105 and lies beyond the largest index of 100. */
  const uint8_t text[] = "RU is not a stream";
  CHECK_STATUS(rux_decode_gray(text, sizeof text, &out, &w, &h), RUX_STATUS_BAD_STREAM);
  CHECK(out == untouched && w == 5 && h == 6);

  rux_decoder* d = rux_decoder_create();
  /* The stream holds 16 x 16 = 256 pixels, so 255 is just too low. Raising the limit to exactly
     256 below lets the pixel check pass, and the next refusal then comes from the memory limit. */
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_MAX_PIXELS, 255), RUX_STATUS_OK);
  CHECK_STATUS(rux_decoder_decode(d, stream.data, stream.size, &out, &size, &w, &h), RUX_STATUS_LIMIT_EXCEEDED);
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_MAX_PIXELS, 256), RUX_STATUS_OK);
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_MAX_MEMORY, 1000), RUX_STATUS_OK);
  CHECK_STATUS(rux_decoder_decode(d, stream.data, stream.size, &out, &size, &w, &h), RUX_STATUS_LIMIT_EXCEEDED);
  CHECK(out == untouched && w == 5 && h == 6);
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_MAX_MEMORY, 0), RUX_STATUS_OK);
  /* A header claiming 65535 x 65535 behind a short payload: within the
   * default limits it decodes (a damaged payload decodes to damaged pixels);
   * a pixel limit refuses it before anything is allocated. */
  const uint8_t huge[] = {'R', 'U', 0, 0x80 | 40, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3};
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_MAX_PIXELS, 100000000), RUX_STATUS_OK);
  CHECK_STATUS(rux_decoder_decode(d, huge, sizeof huge, &out, &size, &w, &h), RUX_STATUS_LIMIT_EXCEEDED);
  uint8_t buffer[64];
  memset(buffer, 0x5A, sizeof buffer);
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_PIXELS, RUX_PIXELS_GRAY), RUX_STATUS_OK);
  /* The picture needs 256 bytes at this stride and the buffer has 64. The size can only be known
     once the header is read, which is why the bad text further down gives RUX_STATUS_BAD_STREAM
     with the same small buffer. */
  CHECK_STATUS(rux_decoder_decode_into(d, stream.data, stream.size, buffer, sizeof buffer, 16),
               RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_decoder_decode_into(d, stream.data, stream.size, buffer, sizeof buffer, 15),
               RUX_STATUS_INVALID_ARGUMENT);
  CHECK_STATUS(rux_decoder_decode_into(d, text, sizeof text, buffer, sizeof buffer, 16), RUX_STATUS_BAD_STREAM);
  int intact = 1;
  for (size_t i = 0; i < sizeof buffer; ++i) intact &= buffer[i] == 0x5A;
  CHECK(intact);
  CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_PIXELS, 3), RUX_STATUS_INVALID_ARGUMENT);
  rux_decoder_destroy(d);

  /* 4:2:0 output of a stream with full chroma is refused. */
  Bytes full_chroma = {NULL, 0};
  e = rux_encoder_create();
  CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_FULL_CHROMA, 1), RUX_STATUS_OK);
  CHECK_STATUS(rux_encoder_encode_rgb(e, pixels, 16, 16, 48, &full_chroma.data, &full_chroma.size), RUX_STATUS_OK);
  rux_encoder_destroy(e);
  CHECK_STATUS(rux_decode_yuv420(full_chroma.data, full_chroma.size, &out, &w, &h), RUX_STATUS_UNSUPPORTED);
  rux_free(full_chroma.data);

  /* A stream without samples decodes to nothing. */
  const uint8_t empty[] = {'R', 'U', 0, 60, 56, 0, 0, 0, 7};
  uint8_t* nothing = NULL;
  CHECK_STATUS(rux_decode_rgb(empty, sizeof empty, &nothing, &w, &h), RUX_STATUS_OK);
  /* The pointer is not NULL even though there are no samples, so a caller can still tell success
     from failure by it. The dimensions are reported as coded, and the buffer is released like any
     other. */
  CHECK(nothing != NULL && w == 0 && h == 7);
  rux_free(nothing);
  rux_free(stream.data);

  CHECK(strcmp(rux_status_string(RUX_STATUS_OK), "success") == 0);
  CHECK(strlen(rux_status_string((rux_status)1234)) > 0);
  CHECK(rux_version() == RUX_VERSION);
}

/* ---- Progress and cancellation ---------------------------------------- */

typedef struct Stopper {
  double stop_at; /* stop at the first report at or beyond this fraction */
  int calls;
  double last;
  int monotone;
} Stopper;

/* Progress callback that returns 0 to cancel. The fraction is stored before the decision, so after
   a cancelled run last holds the report that stopped it. */
static int stop_when(void* user, double fraction) {
  Stopper* s = (Stopper*)user;
  s->calls += 1;
  if (fraction < s->last) s->monotone = 0;
  s->last = fraction;
  return fraction >= s->stop_at ? 0 : 1;
}

static void test_cancel(void) {
  char path[1024];
  fixture(path, sizeof path, "encoder/astronaut32.ppm");
  const Image im = read_pnm(path);
  /* 0.0 stops at the first report and 0.5 partway through. 2.0 is never reached, as reports end at
     1.0, so that run completes. */
  const double stops[] = {0.0, 0.5, 2.0};
  /* The search, then an effort level that writes an optimised stream without it. */
  for (int level = 0; level < 2; ++level) {
    /* Filled by the last encode of the loop, the one that is not cancelled, and then used as input
       for the three decodes. The order of the two loops therefore matters. */
    Bytes finished = {NULL, 0};
    for (int k = 0; k < 3; ++k) {
      Stopper s = {stops[k], 0, 0.0, 1};
      rux_encoder* e = rux_encoder_create();
      if (level == 0) {
        CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_SEARCH, RUX_SEARCH_MSE), RUX_STATUS_OK);
      } else {
        CHECK_STATUS(rux_encoder_set_option(e, RUX_ENCODER_EFFORT, 4), RUX_STATUS_OK);
      }
      CHECK_STATUS(rux_encoder_set_progress(e, stop_when, &s), RUX_STATUS_OK);
      uint8_t* out = NULL;
      size_t size = 0;
      const rux_status status = rux_encoder_encode_rgb(e, im.pixels, im.width, im.height, 3 * (size_t)im.width, &out, &size);
      if (k < 2) {
        CHECK_STATUS(status, RUX_STATUS_CANCELLED);
        /* A cancelled encode leaves no partial stream behind: the outputs keep their initial
           values and there is nothing to free. */
        CHECK(out == NULL && size == 0);
        CHECK(s.calls >= 1 && s.last >= stops[k]);
      } else {
        CHECK_STATUS(status, RUX_STATUS_OK);
        /* A completed run must never have reported a smaller fraction than before, and its last
           report has to be exactly 1.0. */
        CHECK(s.monotone && s.last == 1.0);
        finished.data = out;
        finished.size = size;
      }
      rux_encoder_destroy(e);
    }
    for (int k = 0; k < 3; ++k) {
      Stopper s = {stops[k], 0, 0.0, 1};
      rux_decoder* d = rux_decoder_create();
      CHECK_STATUS(rux_decoder_set_option(d, RUX_DECODER_THREADS, 2), RUX_STATUS_OK);
      CHECK_STATUS(rux_decoder_set_progress(d, stop_when, &s), RUX_STATUS_OK);
      uint8_t* out = NULL;
      uint32_t w = 0, h = 0;
      /* NULL is passed for the size, which the decoder accepts as an output the caller does not
         want. */
      const rux_status status = rux_decoder_decode(d, finished.data, finished.size, &out, NULL, &w, &h);
      CHECK_STATUS(status, k < 2 ? RUX_STATUS_CANCELLED : RUX_STATUS_OK);
      if (k < 2) CHECK(out == NULL && w == 0);
      if (k == 2) CHECK(s.monotone && s.last == 1.0 && w == im.width);
      rux_free(out);
      rux_decoder_destroy(d);
    }
    rux_free(finished.data);
  }
  free(im.pixels);
}

/* ---- Two threads at once ---------------------------------------------- */

typedef struct Job {
  /* Only read, so a job run alone and its threaded twin can share one image. The stream and the
     decoded pixels belong to the job. */
  const Image* image;
  int64_t settings[10];
  Bytes stream;
  uint8_t* decoded;
  size_t decoded_size;
  rux_status status;
} Job;

/* Thread body: encodes and decodes the same image three times with handles of its own. Each round
   releases the results of the one before, so the job must start with NULL pointers. An encode that
   fails ends the job early, with its status left for the caller to check. */
static void* run_job(void* arg) {
  Job* job = (Job*)arg;
  for (int round = 0; round < 3; ++round) {
    rux_free(job->stream.data);
    rux_free(job->decoded);
    job->stream = encode_with(job->image, job->settings, &job->status);
    if (job->status != RUX_STATUS_OK) return NULL;
    rux_decoder* d = rux_decoder_create();
    uint32_t w, h;
    job->status = rux_decoder_decode(d, job->stream.data, job->stream.size, &job->decoded, &job->decoded_size, &w, &h);
    rux_decoder_destroy(d);
  }
  return NULL;
}

static void test_threads(void) {
#ifdef __EMSCRIPTEN__
  /* The WebAssembly build has no threads. */
  printf("two threads: not in a build without threads\n");
  return;
#endif
  char a_path[1024], b_path[1024];
  fixture(a_path, sizeof a_path, "demo/sample.ppm");
  fixture(b_path, sizeof b_path, "encoder/camera32.pgm");
  const Image a = read_pnm(a_path), b = read_pnm(b_path);
  Job jobs[2] = {{&a, {D, 70, D, D, D, D, D, 2, D, D}, {NULL, 0}, NULL, 0, RUX_STATUS_OK},
                 {&b, {D, D, D, D, D, D, RUX_SEARCH_VISUAL, 2, D, D}, {NULL, 0}, NULL, 0, RUX_STATUS_OK}};
  /* Alone first, then side by side: the same bytes. */
  Job alone[2] = {jobs[0], jobs[1]};
  run_job(&alone[0]);
  run_job(&alone[1]);
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, run_job, &jobs[i]);
  /* Both threads are joined before any result is read, since until then they may still be
     replacing the buffers. */
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < 2; ++i) {
    CHECK_STATUS(jobs[i].status, RUX_STATUS_OK);
    CHECK(same_bytes(jobs[i].stream.data, jobs[i].stream.size, alone[i].stream.data, alone[i].stream.size));
    CHECK(same_bytes(jobs[i].decoded, jobs[i].decoded_size, alone[i].decoded, alone[i].decoded_size));
    rux_free(jobs[i].stream.data);
    rux_free(jobs[i].decoded);
    rux_free(alone[i].stream.data);
    rux_free(alone[i].decoded);
  }
  free(a.pixels);
  free(b.pixels);
}

#ifdef __cplusplus
#include "rux/rux.hpp"

/* The C++ wrapper: the same bytes as the C calls, errors as exceptions. */
static void test_wrapper(void) {
  char path[1024];
  fixture(path, sizeof path, "demo/sample.ppm");
  const Image im = read_pnm(path);
  rux::Encoder encoder;
  encoder.set(RUX_ENCODER_QUALITY, 60);
  const std::vector<uint8_t> stream = encoder.encode_rgb(im.pixels, im.width, im.height);
  Bytes once = {NULL, 0};
  CHECK_STATUS(rux_encode_rgb(im.pixels, im.width, im.height, 3 * (size_t)im.width, 60, &once.data, &once.size),
               RUX_STATUS_OK);
  CHECK(same_bytes(stream.data(), stream.size(), once.data, once.size));
  const rux_info info = rux::get_info(stream);
  CHECK(info.width == im.width && info.quality == 60);
  rux::Decoder decoder;
  /* set returns the decoder itself, so an option and the decode can be chained. The option stays
     set, and the row callbacks below therefore receive grey rows of one byte per pixel. */
  const rux::Image image = decoder.set(RUX_DECODER_PIXELS, RUX_PIXELS_GRAY).decode(stream);
  CHECK(image.width == im.width && image.pixels.size() == (size_t)im.width * im.height);
  int thrown = 0;
  try {
    decoder.decode(stream.data(), 5);
  } catch (const rux::Exception& e) {
    /* The flag takes the result of the comparison, so an exception with the wrong status fails the
       check just as no exception would. It has to be cleared before each later use. */
    thrown = e.status() == RUX_STATUS_BAD_STREAM;
  }
  CHECK(thrown);
  /* Rows through the wrapper: the same samples; what the callback throws
     comes back out, and false is a write failure. */
  std::vector<uint8_t> rows_image(image.pixels.size());
  decoder.decode_rows(stream.data(), stream.size(), [&](const uint8_t* rows, uint32_t first, uint32_t count, size_t stride) {
    for (uint32_t i = 0; i < count; ++i) memcpy(&rows_image[(size_t)(first + i) * im.width], rows + i * stride, im.width);
    return true;
  });
  CHECK(rows_image == image.pixels);
  thrown = 0;
  try {
    /* The return type is spelled out because the body only throws; without it the lambda would
       return void and not fit a callback that returns a bool. */
    decoder.decode_rows(stream.data(), stream.size(), [](const uint8_t*, uint32_t, uint32_t, size_t) -> bool {
      throw std::logic_error("stop");
    });
  } catch (const std::logic_error&) {
    thrown = 1;
  }
  CHECK(thrown);
  thrown = 0;
  try {
    decoder.decode_rows(stream.data(), stream.size(), [](const uint8_t*, uint32_t, uint32_t, size_t) { return false; });
  } catch (const rux::Exception& e) {
    thrown = e.status() == RUX_STATUS_WRITE_FAILED;
  }
  CHECK(thrown);
  thrown = 0;
  try {
    /* A refused option surfaces as an exception, where the C interface returns a status. The
       exception must carry both that status and a message. */
    encoder.set(RUX_ENCODER_QUALITY, 101);
  } catch (const rux::Exception& e) {
    thrown = e.status() == RUX_STATUS_INVALID_ARGUMENT && std::string(e.what()).size() > 0;
  }
  CHECK(thrown);
  rux_free(once.data);
  free(im.pixels);
}
#endif

int main(int argc, char** argv) {
  /* A wrong argument count exits with 2, which keeps it apart from failed checks, which exit with
     1. */
  if (argc != 5) {
    fprintf(stderr, "usage: api_test <source-dir> <ruxr> <rux> <scratch-dir>\n");
    return 2;
  }
  /* Set before the first test, because fixture paths, program commands and scratch files are all
     built from these four. */
  source_dir = argv[1];
  ruxr_bin = argv[2];
  rux_bin = argv[3];
  scratch = argv[4];
  test_encode_matches_programs();
  test_one_shot_and_writer();
  test_decode_matches_programs();
  test_decode_rows();
  test_info();
  test_bad_input();
  test_cancel();
  test_threads();
#ifdef __cplusplus
  test_wrapper();
#endif
  if (failures > 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
