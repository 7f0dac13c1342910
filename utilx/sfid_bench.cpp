#include <benchmark/benchmark.h>

#include "utilx/sfid.h"

namespace {

// One 60-bit record key: an id under the lock plus its base-62 text.
void BM_NextKey(benchmark::State& state) {
  static auto keys = utilx::NewKeyGenerator(utilx::NewGenerator(0, utilx::LargeSfidProfile), 60);
  for (auto _ : state) benchmark::DoNotOptimize(keys->NextKey());
}
BENCHMARK(BM_NextKey)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
