#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "utilx/sfid.h"

namespace {

// One 60-bit record key: an id plus its base-62 text.
void BM_NextKey(benchmark::State& state) {
  static auto keys = utilx::NewKeyGenerator(utilx::NewGenerator(0, utilx::LargeSfidProfile), 60);
  for (auto _ : state) benchmark::DoNotOptimize(keys->NextKey());
}
BENCHMARK(BM_NextKey)->Threads(1)->Threads(4);

// The wall time one thread waits for each key while `threads` threads take
// keys from one generator at once; the best of a few rounds.
double NanosPerKey(int threads) {
  constexpr int kEach = 200000;
  double best = 1e18;
  for (int round = 0; round < 3; ++round) {
    auto keys = utilx::NewKeyGenerator(utilx::NewGenerator(0, utilx::LargeSfidProfile), 60);
    auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> ts;
      for (int t = 0; t < threads; ++t)
        ts.emplace_back([&] {
          for (int i = 0; i < kEach; ++i) benchmark::DoNotOptimize(keys->NextKey());
        });
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / kEach);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A generator gives at most 4096 ids a millisecond (its sequence's
  // bound), so T threads at once each wait at least T/4096 ms a key. Without
  // a contended lock, four threads at once each wait little more than that,
  // or than one thread alone where that is slower.
  const double one = NanosPerKey(1), four = NanosPerKey(4);
  const double bound = 4 * 1e6 / 4096, want = 1.2 * std::max(bound, one);
  std::printf(
      "record keys: %.0f ns each on one thread, %.0f ns each on four threads at once "
      "(the sequence's bound: %.0f ns)\n",
      one, four, bound);
  std::printf("target: four threads within 1.2x of the larger of that bound and one thread's time (%.0f ns): %s\n",
              want, four <= want ? "met" : "MISSED");
  return 0;
}
