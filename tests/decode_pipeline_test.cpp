// The threaded decode (reading, rebuilding and post-filters on two threads,
// RGB rows in bands) gives exactly the pixels of the one-thread decode: for
// both formats, full and subsampled chroma, grey, the deblocking and the
// alternate filter, and for damaged and random payloads, on images large
// enough that the ring of records wraps many times and the bands split.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rux/rux.h"
#include "tests/encoder_fixture.h"

namespace rux {
namespace {

// The demo crop mirrored into a width x height picture (more macroblocks
// than the ring holds, more rows than one band).
testing::Image tiled_sample(int width, int height, bool grey) {
  const testing::Image sample = testing::read_pnm(std::string(RUX_SOURCE_DIR) + "/tests/data/demo/sample.ppm");
  testing::Image img;
  img.width = width;
  img.height = height;
  img.channels = grey ? 1 : 3;
  img.pixels.resize(size_t(width) * height * img.channels);
  for (int y = 0; y < height; ++y) {
    const int sy = (y / sample.height) % 2 == 0 ? y % sample.height : sample.height - 1 - y % sample.height;
    for (int x = 0; x < width; ++x) {
      const int sx = (x / sample.width) % 2 == 0 ? x % sample.width : sample.width - 1 - x % sample.width;
      const uint8_t* p = sample.pixels.data() + 3 * (size_t(sy) * sample.width + sx);
      uint8_t* o = img.pixels.data() + size_t(img.channels) * (size_t(y) * width + x);
      if (grey)
        o[0] = uint8_t((p[0] + 2 * p[1] + p[2]) / 4);
      else
        std::memcpy(o, p, 3);
    }
  }
  return img;
}

struct Config {
  const char* name;
  int format;       // RUX_FORMAT_*
  int quality;
  int full_chroma;  // -1: the default
  bool grey;
  bool alternate;
};

std::vector<uint8_t> encode(const testing::Image& img, const Config& c) {
  rux_encoder* e = rux_encoder_create();
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(rux_encoder_set_option(e, RUX_ENCODER_FORMAT, c.format), RUX_STATUS_OK);
  EXPECT_EQ(rux_encoder_set_option(e, RUX_ENCODER_QUALITY, c.quality), RUX_STATUS_OK);
  EXPECT_EQ(rux_encoder_set_option(e, RUX_ENCODER_FULL_CHROMA, c.full_chroma), RUX_STATUS_OK);
  uint8_t* out = nullptr;
  size_t size = 0;
  const rux_status status =
      c.grey ? rux_encoder_encode_gray(e, img.pixels.data(), uint32_t(img.width), uint32_t(img.height),
                                       size_t(img.width), &out, &size)
             : rux_encoder_encode_rgb(e, img.pixels.data(), uint32_t(img.width), uint32_t(img.height),
                                      3 * size_t(img.width), &out, &size);
  EXPECT_EQ(status, RUX_STATUS_OK) << rux_encoder_error(e);
  rux_encoder_destroy(e);
  std::vector<uint8_t> stream(out, out + size);
  rux_free(out);
  return stream;
}

// The RGB pixels (or the status and message of the failure) of a decode.
std::string decode(const std::vector<uint8_t>& stream, int threads, bool alternate) {
  rux_decoder* d = rux_decoder_create();
  EXPECT_EQ(rux_decoder_set_option(d, RUX_DECODER_THREADS, threads), RUX_STATUS_OK);
  EXPECT_EQ(rux_decoder_set_option(d, RUX_DECODER_ALTERNATE_FILTER, alternate ? 1 : 0), RUX_STATUS_OK);
  uint8_t* pixels = nullptr;
  size_t size = 0;
  uint32_t w = 0, h = 0;
  const rux_status status = rux_decoder_decode(d, stream.data(), stream.size(), &pixels, &size, &w, &h);
  std::string result = status == RUX_STATUS_OK ? std::string(reinterpret_cast<const char*>(pixels), size)
                                               : "status " + std::to_string(status) + ": " + rux_decoder_error(d);
  rux_free(pixels);
  rux_decoder_destroy(d);
  return result;
}

// The first differing byte, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(uint8_t(a[i])) + " and " +
             std::to_string(uint8_t(b[i]));
  return "none";
}

void expect_same_for_every_thread_count(const std::vector<uint8_t>& stream, bool alternate, const std::string& what) {
  const std::string one = decode(stream, 1, alternate);
  for (int threads : {2, 5}) {
    const std::string many = decode(stream, threads, alternate);
    EXPECT_TRUE(one == many) << what << ", " << threads << " threads: first difference at "
                             << first_difference(one, many);
  }
}

constexpr Config configs[] = {
    {"full, default", RUX_FORMAT_FULL, 40, -1, false, false},
    {"full, q80", RUX_FORMAT_FULL, 80, -1, false, false},
    {"full, q10, alternate filter", RUX_FORMAT_FULL, 10, -1, false, true},
    {"full, full chroma", RUX_FORMAT_FULL, 30, 1, false, false},
    {"full, grey", RUX_FORMAT_FULL, 25, -1, true, false},
    {"basic, default", RUX_FORMAT_BASIC, 40, -1, false, false},
    {"basic, grey, q15", RUX_FORMAT_BASIC, 15, -1, true, false},
};

TEST(DecodePipeline, PixelsDoNotDependOnTheThreadCount) {
  for (const Config& c : configs) {
    const testing::Image img = tiled_sample(c.grey ? 304 : 272, 240, c.grey);
    const std::vector<uint8_t> stream = encode(img, c);
    ASSERT_FALSE(stream.empty()) << c.name;
    expect_same_for_every_thread_count(stream, c.alternate, c.name);
  }
}

TEST(DecodePipeline, DamagedAndRandomPayloadsDoNotDependOnTheThreadCount) {
  std::mt19937 random(7);
  for (const Config& c : {configs[0], configs[2], configs[4], configs[5]}) {
    const std::vector<uint8_t> stream = encode(tiled_sample(272, 208, c.grey), c);
    // Header sizes differ by format; the first 64 bytes are left alone.
    std::vector<uint8_t> flipped = stream;
    for (size_t i = 64; i < flipped.size(); i += 97) flipped[i] ^= uint8_t(1u << (i % 8));
    expect_same_for_every_thread_count(flipped, c.alternate, std::string(c.name) + ", bits flipped");
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(stream.size() / 3));
    expect_same_for_every_thread_count(cut, c.alternate, std::string(c.name) + ", cut short");
    std::vector<uint8_t> noise = stream;
    for (size_t i = 64; i < noise.size(); ++i) noise[i] = uint8_t(random());
    expect_same_for_every_thread_count(noise, c.alternate, std::string(c.name) + ", random payload");
  }
}

}  // namespace
}  // namespace rux
