// Trials side by side: the worker pool runs every index of a batch exactly
// once, also when batches nest, and hands a task's exception to the caller;
// and every encoder configuration whose searches share out their trials
// writes the same stream on any number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/state/worker_pool.h"
#include "encoder_fixture.h"
#include "rux/rux.hpp"

namespace rux {
namespace {

TEST(WorkerPool, NestedBatchesRunEveryIndexOnce) {
  for (const int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    std::vector<std::atomic<int>> runs(7 * 9);
    run_parallel(&pool, 7, [&](int32_t i) {
      run_parallel(&pool, 9, [&](int32_t j) { runs[size_t(9 * i + j)].fetch_add(1); });
    });
    for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << "index " << k << " threads " << threads;
  }
}

TEST(WorkerPool, TaskExceptionReachesTheCallerAfterTheBatch) {
  WorkerPool pool(4);
  std::atomic<int> finished{0};
  EXPECT_THROW(run_parallel(&pool, 16,
                            [&](int32_t i) {
                              if (i == 5) throw std::runtime_error("task");
                              finished.fetch_add(1);
                            }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 15);
  // The pool still works afterwards.
  std::atomic<int> again{0};
  run_parallel(&pool, 8, [&](int32_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 8);
}

struct ParallelCase {
  const char* name;
  const char* image;
  int search;  // rux_search, with no effort level
  int effort;  // -1: none
  int tune;
};

const ParallelCase parallel_cases[] = {
    {"search_visual_colour", "chelsea48x40.ppm", RUX_SEARCH_VISUAL, -1, RUX_TUNE_VISUAL},
    {"search_mse_colour", "chelsea48x40.ppm", RUX_SEARCH_MSE, -1, RUX_TUNE_VISUAL},
    {"search_visual_grey", "camera48x40.pgm", RUX_SEARCH_VISUAL, -1, RUX_TUNE_VISUAL},
    {"search_mse_grey", "camera48x40.pgm", RUX_SEARCH_MSE, -1, RUX_TUNE_VISUAL},
    {"effort1_psnr", "chelsea48x40.ppm", RUX_SEARCH_OFF, 1, RUX_TUNE_PSNR},
    {"effort2_psnr", "chelsea48x40.ppm", RUX_SEARCH_OFF, 2, RUX_TUNE_PSNR},
    {"effort3_psnr", "chelsea48x40.ppm", RUX_SEARCH_OFF, 3, RUX_TUNE_PSNR},
    {"effort4_visual", "chelsea48x40.ppm", RUX_SEARCH_OFF, 4, RUX_TUNE_VISUAL},
    {"effort5_visual", "chelsea48x40.ppm", RUX_SEARCH_OFF, 5, RUX_TUNE_VISUAL},
    {"effort5_psnr", "coins33x29.pgm", RUX_SEARCH_OFF, 5, RUX_TUNE_PSNR},
};

class ThreadCount : public ::testing::TestWithParam<ParallelCase> {};

std::vector<uint8_t> encode(const ParallelCase& c, const testing::Image& img, int threads, int quality) {
  Encoder e;
  e.set(RUX_ENCODER_THREADS, threads).set(RUX_ENCODER_QUALITY, quality);
  if (c.effort >= 0) {
    e.set(RUX_ENCODER_EFFORT, c.effort).set(RUX_ENCODER_TUNE, c.tune);
  } else {
    e.set(RUX_ENCODER_SEARCH, c.search);
  }
  const auto w = uint32_t(img.width), h = uint32_t(img.height);
  return img.channels == 3 ? e.encode_rgb(img.pixels.data(), w, h) : e.encode_gray(img.pixels.data(), w, h);
}

TEST_P(ThreadCount, StreamDoesNotDependOnIt) {
  const ParallelCase& c = GetParam();
  const testing::Image img = testing::read_pnm(testing::fixture_path(c.image));
  for (const int quality : {40, 80}) {
    const std::vector<uint8_t> one = encode(c, img, 1, quality);
    for (const int threads : {2, 3, 8}) {
      EXPECT_EQ(encode(c, img, threads, quality), one) << "quality " << quality << " threads " << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ThreadCount, ::testing::ValuesIn(parallel_cases),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rux
