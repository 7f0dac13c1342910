// A full classic CAN bit-rate search against the floor its time-outs set.
// The drive sits at the last station and rate tried, so every other probe
// waits out its client's time-out. Counters:
//   floor_ms  absent probes x 2 exchanges (boot-loader probe, station read)
//             x the 20 ms time-out
//   over_pct  how much the search took beyond that floor
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tools/fakecan/bus.h"
#include "tunivo/sdk/dpjsdk/scan.h"

namespace {

using namespace tunivo::dpjsdk;

void BM_ClassicCanRateSearch(benchmark::State& state) {
  ::setenv("TUNIVO_PCANBASIC_LIBRARY", FAKECAN_DIR "/libpcanbasic.so", 1);
  fakecan::Reset();
  constexpr int kStations = 4;
  fakecan::AddDrive({.station = kStations, .bitrate = 1000000, .stationAfterRestart = std::nullopt});
  ScanRequest req;
  req.ConnType = "CAN";
  req.Protocol = "PCAN";
  req.Port = "USB0";
  req.Range = StationRange{1, kStations};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto st = ScanDTXs({}, utilx::Context::Background(), req);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double absent = 5.0 * kStations - 1;
  const double floorMs = absent * 2 * 20;
  state.counters["floor_ms"] = floorMs;
  state.counters["over_pct"] = 100.0 * (tookMs - floorMs) / floorMs;
  fakecan::Reset();
}
BENCHMARK(BM_ClassicCanRateSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
