// Object reads over the stand-in bus at 1 Mbit/s, through each real driver.
// Counters:
//   wire_us   the bus's own time of one exchange (request and reply frames)
//   cpu_us    process CPU time per read (both ends: the driver, the bus
//             thread and the simulated drive)
// The reads per second set against 1e6 / wire_us show the cost above the wire.
#include <benchmark/benchmark.h>

#include <ctime>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/handler/adapter.h"

namespace {

using namespace serialx;

double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void readLoop(benchmark::State& state, const std::shared_ptr<driver::DriverProto>& d) {
  auto a = handler::NewAdapter(d);
  const double cpu0 = cpuSeconds();
  int64_t n = 0;
  for (auto _ : state) {
    auto v = a->RInt(utilx::Context(), 3, "Unsigned16", 0x604100);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    ++n;
  }
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["wire_us"] = 2.0 * static_cast<double>(fakecan::WireNanos(1000000, 8)) / 1e3;
  if (n) state.counters["cpu_us"] = (cpuSeconds() - cpu0) * 1e6 / static_cast<double>(n);
  (void)a->Close();
}

void BM_PcanRead(benchmark::State& state) {
  driver::can::testing::FreshBus bus;
  fakecan::AddDrive({.station = 3, .bitrate = 1000000, .stationAfterRestart = std::nullopt});
  auto d = driver::pcan::NewDriverWith(driver::can::testing::LoadPCan(), {0x51, 1000000, {}});
  if (!d) return state.SkipWithError(d.error().Text().c_str());
  readLoop(state, *d);
}
BENCHMARK(BM_PcanRead)->UseRealTime();

void BM_UsbCanRead(benchmark::State& state) {
  driver::can::testing::FreshBus bus;
  fakecan::AddDrive({.station = 3, .bitrate = 1000000, .stationAfterRestart = std::nullopt});
  auto d = driver::cxcan::NewDriverWith(driver::can::testing::LoadCXCan(), {4, 0, "CAN1", 1000000, {}});
  if (!d) return state.SkipWithError(d.error().Text().c_str());
  readLoop(state, *d);
}
BENCHMARK(BM_UsbCanRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
