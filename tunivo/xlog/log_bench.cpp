// Cost of one packet-log line: formatting plus the write into a rotating
// file (rotations included).
#include <benchmark/benchmark.h>

#include "tunivo/xlog/registry.h"
#include "tunivo/xlog/testing/test_support.h"

namespace {

void BM_PacketLogLine(benchmark::State& state) {
  tunivo::xlog::testing::TempDir dir;
  tunivo::xlog::Registry reg;
  auto log = tunivo::xlog::NamedLogger(reg, dir.path(), "serv_w");
  for (auto _ : state)
    log->Info("W int ", "err", utilx::Error(), "no", 1, "od", "604000", "packs", "01 2b 40 60 00 2c 01 00 00 07");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketLogLine)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
