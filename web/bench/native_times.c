/* The native counterpart of the figures' WebAssembly timings: the same API
 * calls in-process, one thread, best of N.
 *   native_times decode STREAM N
 *   native_times encode RAW WIDTH HEIGHT CHANNELS(1|3) SEARCH(0|2) N
 * prints the best time in milliseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "rux/rux.h"

/* Times repeated decodes or encodes of one file through the C API and prints the fastest run. The
   file is loaded before the clock starts, and each result is released after it stops, so neither
   counts. Bad arguments or an unreadable file exit with 2, a failing codec call with 1. */
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned char* read_file(const char* name, size_t* size) {
  FILE* f = fopen(name, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  /* Asks for at least one byte, since malloc(0) may return NULL and an empty file would look like
     a failure. */
  unsigned char* data = malloc(*size ? *size : 1);
  if (data && fread(data, 1, *size, f) != *size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  size_t size = 0;
  unsigned char* data = read_file(argv[2], &size);
  if (!data) return 2;
  const int runs = atoi(argv[argc - 1]);
  double best = 1e30;
  if (strcmp(argv[1], "decode") == 0) {
    for (int i = 0; i < runs; ++i) {
      uint8_t* pixels = NULL;
      uint32_t w, h;
      const double start = now_ms();
      if (rux_decode_rgb(data, size, &pixels, &w, &h) != RUX_STATUS_OK) return 1;
      const double t = now_ms() - start;
      rux_free(pixels);
      if (t < best) best = t;
    }
  } else {
    if (argc != 8) return 2;
    const uint32_t width = (uint32_t)atoi(argv[3]), height = (uint32_t)atoi(argv[4]);
    const int gray = atoi(argv[5]) == 1;
    const unsigned char* pixels = data;
    /* The encoder trusts the given dimensions, so the raw file must match them exactly: 640x480
       RGB needs 921600 bytes. The cast widens before multiplying. */
    if (size != (size_t)width * height * (gray ? 1 : 3)) return 2;
    rux_encoder* encoder = rux_encoder_create();
    rux_encoder_set_option(encoder, RUX_ENCODER_SEARCH, atoi(argv[6]));
    for (int i = 0; i < runs; ++i) {
      uint8_t* out = NULL;
      size_t out_size = 0;
      const double start = now_ms();
      const rux_status status =
          gray ? rux_encoder_encode_gray(encoder, pixels, width, height, width, &out, &out_size)
               : rux_encoder_encode_rgb(encoder, pixels, width, height, 3 * (size_t)width, &out, &out_size);
      if (status != RUX_STATUS_OK) return 1;
      const double t = now_ms() - start;
      rux_free(out);
      if (t < best) best = t;
    }
    rux_encoder_destroy(encoder);
  }
  printf("%.3f\n", best);
  free(data);
  return 0;
}
