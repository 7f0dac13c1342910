// One classic read exchange: CPU time per exchange and exchanges per second.
#include <benchmark/benchmark.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/loopback_driver.h"
#ifdef SERIALX_BENCH_SIM
#include "serialx/testing/sim_driver.h"
#endif

namespace {

// Times a complete integer read through the adapter, from building the request to decoding the
// reply, with a loopback driver in place of a bus. Driver and adapter are built once before the
// loop, so only the exchange is timed. With SERIALX_BENCH_SIM defined, a second benchmark makes
// the same kind of read against a simulated drive.
void BM_ReadExchangeLoopback(benchmark::State& state) {
  serialx::handler::Adapter a(std::make_shared<serialx::testing::LoopbackDriver>(serialx::testing::EchoDrive));
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = a.RInt(ctx, 1, "Unsigned16", 0x604000);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The adapter hands its writes to a worker thread, so CPU time is taken for the whole process; the
// exchange rate is based on wall time.
BENCHMARK(BM_ReadExchangeLoopback)->MeasureProcessCPUTime()->UseRealTime();

#ifdef SERIALX_BENCH_SIM
void BM_ReadExchangeSimulatedDrive(benchmark::State& state) {
  // The drive is given station 1, the station the read below addresses.
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{1});
  serialx::handler::Adapter a(
      std::make_shared<serialx::testing::SimDriver>(std::make_shared<drivesim::InProcessLine>(drive)));
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = a.RInt(ctx, 1, "Unsigned16", 0x604100);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadExchangeSimulatedDrive)->MeasureProcessCPUTime()->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
