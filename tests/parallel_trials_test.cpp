// Trials side by side: the worker pool runs every index of a batch exactly
// once, also when batches nest, and hands a task's exception to the caller;
// and every encoder configuration whose searches share out their trials
// writes the same stream on any number of threads, which decodes to the same
// image on any number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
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

// A task may wait for the progress of task 0 of its batch: the pool hands
// out a batch's indices in order, each to a thread that starts it at once,
// so task 0 is running before any other task waits for it. Also with
// batches nested in other batches' tasks, and with workers that sleep
// between batches. A wait gives up after a few seconds, so that a pool that
// broke the rule fails here instead of hanging.
TEST(WorkerPool, TasksMayWaitForTaskZeroOfTheirBatch) {
  for (const int spin_rounds : {1, WorkerPool::default_spin_rounds}) {
    for (const int threads : {2, 4, 7}) {
      WorkerPool pool(threads, spin_rounds);
      std::atomic<int> stuck{0};
      std::atomic<int> fitted{0};
      auto lead_batch = [&] {
        std::atomic<int> ready{0};
        run_parallel(&pool, 17, [&](int32_t task) {
          if (task == 0) {
            for (int k = 1; k <= 16; ++k) {
              for (int spin = 0; spin < 200; ++spin) cpu_pause();
              ready.store(k, std::memory_order_release);
            }
            return;
          }
          const auto start = std::chrono::steady_clock::now();
          while (ready.load(std::memory_order_acquire) < task) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
              stuck.fetch_add(1);
              return;
            }
            std::this_thread::yield();
          }
          fitted.fetch_add(1);
        });
      };
      for (int round = 0; round < 20; ++round) lead_batch();
      run_parallel(&pool, 6, [&](int32_t) { lead_batch(); });
      EXPECT_EQ(stuck.load(), 0) << "threads " << threads << " spin rounds " << spin_rounds;
      EXPECT_EQ(fitted.load(), 26 * 16) << "threads " << threads << " spin rounds " << spin_rounds;
    }
  }
}

// Workers that sleep between batches are woken for the next one: every
// task of a batch waits until all of them have started, which needs a
// thread for each, so a lost wake-up leaves a batch short of threads (the
// wait gives up after a few seconds and counts it). Between the batches the
// caller pauses long enough for the workers to go to sleep. Workers sleep
// at once with a spin of 1, and so they do, whatever the spin, in a pool
// told that it has more threads than processors.
TEST(WorkerPool, SleepingWorkersWakeForEachBatch) {
  constexpr int threads = 4;
  for (const int processors : {0, 2}) {
    WorkerPool pool(threads, processors == 0 ? 1 : WorkerPool::default_spin_rounds, processors);
    for (int round = 0; round < 40; ++round) {
      std::atomic<int> started{0};
      std::atomic<int> alone{0};
      run_parallel(&pool, threads, [&](int32_t) {
        started.fetch_add(1);
        const auto start = std::chrono::steady_clock::now();
        while (started.load() < threads) {
          if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            alone.fetch_add(1);
            return;
          }
          std::this_thread::yield();
        }
      });
      if (alone.load() > 0) {
        ADD_FAILURE() << "batch " << round << " ran short of threads (processors " << processors << ")";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    }
  }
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
    // The decoder shares the least-squares fits of the special blocks out
    // among its pool's threads: the image does not depend on their number.
    const Image alone = Decoder().set(RUX_DECODER_THREADS, 1).decode(one);
    for (const int threads : {2, 3, 15}) {
      const Image shared = Decoder().set(RUX_DECODER_THREADS, threads).decode(one);
      EXPECT_TRUE(shared.width == alone.width && shared.height == alone.height && shared.pixels == alone.pixels)
          << "quality " << quality << " decoded with threads " << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ThreadCount, ::testing::ValuesIn(parallel_cases),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rux
