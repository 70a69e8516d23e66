// The decoding loops on one thread and on two (reading and rebuilding side
// by side) give the same planes and side information, for every kind of
// stream of the conformance cases, damaged ones included.
#include "core/syntax/decode_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/state/error.h"
#include "core/transform/quantiser.h"
#include "lib/decode_image.h"

namespace rux {
namespace {

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The planes right after the payload is decoded (before any post-filter).
bool decode_with_threads(const std::vector<uint8_t>& stream, int32_t threads, DecodedImage& out) {
  CodecState& state = out.state;
  size_t header_size = 0;
  try {
    header_size = read_any_header(stream.data(), stream.size(), state);
  } catch (const Error&) {
    return false;
  }
  state.threads = threads;
  set_weighted_quantiser(state, state.quality_offset);
  set_padded_dimensions(state, state.width, state.height);
  if (state.width == 0 || state.height == 0) return false;
  decode_payload(state, out.buffers, stream.data() + header_size, stream.size() - header_size);
  return true;
}

TEST(DecodePipeline, PlanesDoNotDependOnTheThreadCount) {
  namespace fs = std::filesystem;
  int decoded = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(RUX_SOURCE_DIR) / "tests" / "data" / "vectors")) {
    for (const char* name : {"stream.rux", "stream.ruxr"}) {
      const fs::path path = entry.path() / name;
      if (!fs::exists(path)) continue;
      const std::vector<uint8_t> stream = read_bytes(path);
      DecodedImage one;
      if (!decode_with_threads(stream, 1, one)) continue;
      for (int32_t threads : {2, 5}) {
        DecodedImage many;
        ASSERT_TRUE(decode_with_threads(stream, threads, many));
        const CodecState& a = one.state;
        const size_t luma = size_t(a.luma_width) * size_t(a.luma_height);
        const size_t chroma = a.grayscale ? 0 : size_t(a.chroma_width) * size_t(a.chroma_height);
        EXPECT_EQ(0, std::memcmp(a.plane_y, many.state.plane_y, luma)) << path << ", " << threads << " threads";
        EXPECT_EQ(0, std::memcmp(a.plane_cb, many.state.plane_cb, chroma)) << path << ", " << threads << " threads";
        EXPECT_EQ(0, std::memcmp(a.plane_cr, many.state.plane_cr, chroma)) << path << ", " << threads << " threads";
        EXPECT_EQ(0, std::memcmp(one.buffers.luma_done_map.data(), many.buffers.luma_done_map.data(), luma)) << path;
      }
      ++decoded;
    }
  }
  EXPECT_GT(decoded, 30);
}

}  // namespace
}  // namespace rux
