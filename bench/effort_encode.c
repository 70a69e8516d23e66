/* Encodes a PGM/PPM image with librux at an effort level and tune, for the
 * rate-distortion figures of bench/effort_figures.py (the programs keep
 * their command lines; effort and tune are encoder options of the library).
 *
 *   effort_encode <in.pgm|in.ppm> <out> <quality> <effort> <visual|psnr>
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rux/rux.h>

/* Skips white space and # comments, then reads a decimal number; a token without digits gives 0.
   The character after the number is consumed as well. After the last header field that is the
   single separator byte, so the next read starts at the first sample. */
static int read_token(FILE* f) {
  int c = fgetc(f);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = fgetc(f);
    c = fgetc(f);
  }
  int v = 0;
  while (c >= '0' && c <= '9') {
    v = 10 * v + (c - '0');
    c = fgetc(f);
  }
  return v;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: effort_encode <in.pgm|in.ppm> <out> <quality> <effort> <visual|psnr>\n");
    return 1;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL || fgetc(in) != 'P') {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int kind = fgetc(in);
  const int channels = kind == '6' ? 3 : 1;
  /* The first initialiser is complete before the second starts, so the width is read first, as the
     header has it. */
  const int width = read_token(in), height = read_token(in);
  (void)read_token(in);
  /* The cast comes first so that the whole product is computed in size_t, not int. */
  const size_t size = (size_t)width * height * channels;
  unsigned char* pixels = malloc(size);
  if (pixels == NULL || fread(pixels, 1, size, in) != size) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  fclose(in);

  rux_encoder* e = rux_encoder_create();
  rux_status status = rux_encoder_set_option(e, RUX_ENCODER_QUALITY, atoi(argv[3]));
  /* Each step runs only while the status is still OK, so the message printed below belongs to the
     first failure. */
  if (status == RUX_STATUS_OK) status = rux_encoder_set_option(e, RUX_ENCODER_EFFORT, atoi(argv[4]));
  if (status == RUX_STATUS_OK)
    status = rux_encoder_set_option(e, RUX_ENCODER_TUNE, strcmp(argv[5], "psnr") == 0 ? RUX_TUNE_PSNR : RUX_TUNE_VISUAL);
  uint8_t* stream = NULL;
  size_t stream_size = 0;
  if (status == RUX_STATUS_OK) {
    /* Rows are packed without padding, hence a stride of 3 * width bytes for colour and width for
       grey. */
    status = channels == 3 ? rux_encoder_encode_rgb(e, pixels, width, height, 3 * (size_t)width, &stream, &stream_size)
                           : rux_encoder_encode_gray(e, pixels, width, height, width, &stream, &stream_size);
  }
  if (status != RUX_STATUS_OK) {
    fprintf(stderr, "encode failed: %s\n", rux_encoder_error(e));
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  /* Buffered bytes may reach the file only on closing, so the result of fclose counts as part of
     the write. */
  if (out == NULL || fwrite(stream, 1, stream_size, out) != stream_size || fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  rux_free(stream);
  rux_encoder_destroy(e);
  free(pixels);
  return 0;
}
