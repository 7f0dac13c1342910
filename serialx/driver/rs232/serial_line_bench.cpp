// Classic reads over a real pseudo-terminal served by the simulated drive's
// program: exchanges per second, beside what the same 20 bytes (request and
// reply, 10 bits a byte) would allow on a real wire.
#include <benchmark/benchmark.h>

#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"

namespace {

using namespace std::chrono_literals;

constexpr double kBitsPerExchange = 20 * 10;

// state.range(0): the configured frame gap in ms (-1 none, 0 the default).
void BM_ReadExchangePty(benchmark::State& state) {
  serialx::driver::rs232::testing::SimProcess sim(DRIVESIM_EXE, {});
  using serialx::driver::rs232::FrameGap;
  const FrameGap gap = state.range(0) < 0 ? FrameGap::None() : FrameGap::Of(std::chrono::milliseconds(state.range(0)));
  auto d = serialx::driver::rs232::NewDriver({.Com = sim.Path(), .Baud = 115200, .InterFrameGap = gap});
  if (!d) {
    state.SkipWithError(d.error().Text().c_str());
    return;
  }
  serialx::handler::Adapter a(*d);
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = a.RInt(ctx, 1, "Unsigned16", 0x604100);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["wire_115200"] = 115200 / kBitsPerExchange;
  state.counters["wire_2500000"] = 2500000 / kBitsPerExchange;
}
BENCHMARK(BM_ReadExchangePty)->ArgName("gap_ms")->Arg(-1)->Arg(0)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
