/* Encodes a synthetic colour image in memory with librux, decodes the
 * stream again and prints its size and the PSNR of the decoded image.
 *
 *   encode_decode [quality]
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <rux/rux.h>

int main(int argc, char** argv) {
  const uint32_t width = 160, height = 120;
  const int quality = argc > 1 ? atoi(argv[1]) : 40;
  uint8_t* rgb = malloc(3 * width * height);
  if (rgb == NULL) return 1;
  /* Smooth gradients with a few edges: something a photograph might hold. */
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = rgb + 3 * (y * width + x);
      p[0] = (uint8_t)(x * 255 / (width - 1));
      p[1] = (uint8_t)(y * 255 / (height - 1));
      p[2] = (uint8_t)(((x / 20 + y / 20) % 2) ? 200 : 60);
    }
  }

  uint8_t* stream = NULL;
  size_t size = 0;
  rux_status status = rux_encode_rgb(rgb, width, height, 3 * width, quality, &stream, &size);
  if (status != RUX_STATUS_OK) {
    fprintf(stderr, "encode failed: %s\n", rux_status_string(status));
    free(rgb);
    return 1;
  }

  uint8_t* decoded = NULL;
  uint32_t w = 0, h = 0;
  status = rux_decode_rgb(stream, size, &decoded, &w, &h);
  if (status != RUX_STATUS_OK || w != width || h != height) {
    fprintf(stderr, "decode failed: %s\n", rux_status_string(status));
    rux_free(stream);
    free(rgb);
    return 1;
  }

  double sum = 0;
  for (size_t i = 0; i < 3 * (size_t)width * height; ++i) {
    const double d = (double)rgb[i] - (double)decoded[i];
    sum += d * d;
  }
  const double mse = sum / (3.0 * width * height);
  printf("librux %s: %ux%u at quality %d: %zu bytes, %.3f bits per pixel, PSNR %.2f dB\n", rux_version_string(),
         width, height, quality, size, 8.0 * size / (width * height), 10.0 * log10(255.0 * 255.0 / mse));
  rux_free(decoded);
  rux_free(stream);
  free(rgb);
  return 0;
}
