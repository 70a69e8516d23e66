// The long differential run of SoftExtended against the x87 unit (x86-64):
// for every operation, N cases (default 10^9) from the generator of
// tests/support/extended_cases.h, split over all processors, each result
// compared bit for bit. Every difference is a defect of the model; the first
// few are printed. Then the cost of each operation in the model against the
// x87 unit, measured in the same run.
//
//   extended_check [cases_per_operation] [seed]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/extended_cases.h"

#if !RUX_TEST_HAVE_X87
int main() {
  std::puts("extended_check needs the x87 unit (x86-64 with GCC or Clang)");
  return 0;
}
#else

using namespace rux_test;

namespace {

constexpr uint64_t chunk = 1 << 20;

struct Tally {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> differences{0};
  std::mutex print_lock;
};

void check_chunks(Op op, uint64_t total, uint64_t seed, Tally& tally) {
  for (uint64_t start = tally.next.fetch_add(chunk); start < total; start = tally.next.fetch_add(chunk)) {
    // Each chunk has its own stream, so the cases do not depend on the
    // number of threads.
    Rng rng{seed ^ (uint64_t(op) << 56) ^ (start * 0x2545f4914f6cdd1du)};
    const uint64_t end = start + chunk < total ? start + chunk : total;
    for (uint64_t i = start; i < end; ++i) {
      const Case c = make_case(op, rng);
      const Result hardware = evaluate_x87(op, c);
      const Result model = evaluate_soft(op, c);
      if (!(hardware == model)) {
        const uint64_t n = ++tally.differences;
        if (n <= 5) {
          const std::lock_guard<std::mutex> hold(tally.print_lock);
          std::printf("  DIFFERENCE %s #%llu: %s\n    x87   %s\n    model %s\n", op_name(op),
                      static_cast<unsigned long long>(i), describe(op, c).c_str(), describe(hardware).c_str(),
                      describe(model).c_str());
        }
      }
    }
  }
}

// Seconds per operation of evaluate(op) over the same cases, for the model
// and for the x87 unit.
void time_op(Op op, double& soft_ns, double& x87_ns) {
  std::vector<Case> cases;
  Rng rng{99 + uint64_t(op)};
  for (int i = 0; i < 200000; ++i) cases.push_back(make_case(op, rng));
  auto run = [&](auto evaluate) {
    uint64_t sink = 0;
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const Case& c : cases) sink += evaluate(op, c).w0;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (s < best) best = s;
    }
    if (sink == 42) std::puts("");
    return best * 1e9 / double(cases.size());
  };
  soft_ns = run([](Op o, const Case& c) { return evaluate_soft(o, c); });
  x87_ns = run([](Op o, const Case& c) { return evaluate_x87(o, c); });
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t per_op = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000ull;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 17;
  const unsigned threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  std::printf("SoftExtended against the x87 unit: %llu cases per operation, seed %llu, %u threads\n",
              static_cast<unsigned long long>(per_op), static_cast<unsigned long long>(seed), threads);
  uint64_t all_differences = 0;
  for (int o = 0; o < int(Op::count); ++o) {
    const Op op = Op(o);
    Tally tally;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(check_chunks, op, per_op, seed, std::ref(tally));
    for (std::thread& t : pool) t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double soft_ns = 0, x87_ns = 0;
    time_op(op, soft_ns, x87_ns);
    std::printf("%-28s %12llu cases  %6llu differences  %7.1f s   model %6.2f ns, x87 %6.2f ns per case (%.1fx)\n",
                op_name(op), static_cast<unsigned long long>(per_op),
                static_cast<unsigned long long>(tally.differences.load()), s, soft_ns, x87_ns, soft_ns / x87_ns);
    std::fflush(stdout);
    all_differences += tally.differences;
  }
  std::printf("%s\n", all_differences == 0 ? "no differences" : "THE MODEL DIFFERS FROM THE X87 UNIT");
  return all_differences == 0 ? 0 : 1;
}
#endif
