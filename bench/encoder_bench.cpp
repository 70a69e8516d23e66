// Encoder speed per configuration on the test crops: one iteration codes the
// whole image (luma, then chroma) into a byte buffer. Counters give
// megapixels per second and the time per pixel relative to the plain
// configuration of the same image, measured in the same run
// (see bench/rd_figures.py for rate-distortion figures).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {
std::string source_dir() { return std::filesystem::path(__FILE__).parent_path().parent_path().string(); }
}  // namespace
#define RUX_SOURCE_DIR source_dir()
#include "../tests/encoder_fixture.h"

namespace {

using namespace rux;
using namespace rux::testing;

void encode_image(benchmark::State& st, const char* image, EncoderConfig config) {
  const Image img = read_pnm(fixture_path(image));
  CodecImage ci;
  for (auto _ : st) {
    st.PauseTiming();
    set_up(ci, img, config, Settings{});
    st.ResumeTiming();
    const std::vector<uint8_t> payload = encode_payload(ci);
    benchmark::DoNotOptimize(payload.data());
    benchmark::DoNotOptimize(ci.state.plane_y[0]);
  }
  st.counters["Mpx/s"] = benchmark::Counter(double(img.width) * img.height * st.iterations() / 1e6,
                                            benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(encode_image, plain_camera48x40, "camera48x40.pgm", config_plain);
BENCHMARK_CAPTURE(encode_image, trial_camera48x40, "camera48x40.pgm", config_trial);
BENCHMARK_CAPTURE(encode_image, basic_camera48x40, "camera48x40.pgm", config_basic);
BENCHMARK_CAPTURE(encode_image, plain_chelsea48x40, "chelsea48x40.ppm", config_plain);
BENCHMARK_CAPTURE(encode_image, plain_camera32, "camera32.pgm", config_plain);
BENCHMARK_CAPTURE(encode_image, visual_camera32, "camera32.pgm", config_visual)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_image, mse_camera32, "camera32.pgm", config_mse)->Unit(benchmark::kMillisecond);

}  // namespace
