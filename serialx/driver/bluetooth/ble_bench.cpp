// Object reads over Bluetooth LE: through the BlueZ stand-in on a private
// bus (D-Bus calls and signals, the stand-in, a simulated drive program on
// a pseudo-terminal) against the same reads through the Bluetooth LE fake
// driver in process. Process CPU per read includes the D-Bus event thread;
// the stand-in's and the drive program's own CPU is not counted.
#include <benchmark/benchmark.h>

#include "bluetooth/bluez/bluez.h"
#include "bluetooth/testing/mock_bluez.h"
#include "serialx/client.h"
#include "serialx/driver/testing/can.h"
#include "serialx/handler/adapter.h"
#include "tools/drivesim/inprocess.h"

namespace {

using namespace std::chrono_literals;

void BM_ReadOverBluezStandIn(benchmark::State& state) {
  bluetooth::testing::MockBluez mock(DRIVESIM_EXE);
  if (!mock.Started() || !mock.AddSimDrive("BE:00:00:00:00:01", "bench")) {
    state.SkipWithError("the BlueZ stand-in did not start");
    return;
  }
  bluetooth::SetDefaultAdapter(bluetooth::bluez::NewAdapter());
  auto c = serialx::NewBluetoothClient("BE:00:00:00:00:01");
  if (!c) {
    state.SkipWithError(c.error().Text().c_str());
    return;
  }
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = (*c)->RInt(ctx, 127, "Unsigned16", 0x604100);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  (void)(*c)->Close();
  bluetooth::SetDefaultAdapter(nullptr);
}
BENCHMARK(BM_ReadOverBluezStandIn)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

void BM_ReadThroughFakeDriver(benchmark::State& state) {
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{1});
  auto line = std::make_shared<drivesim::InProcessLine>(drive);
  auto peer = std::make_shared<serialx::driver::fake::FuncBlePeer>([line](std::span<const uint8_t> frame) {
    line->Write(frame);
    return line->Read(10, 100ms);
  });
  serialx::handler::Adapter a(std::make_shared<serialx::driver::fake::FakeBluetoothDriver>(
      peer, serialx::driver::fake::FakeBluetoothDriver::Options{}));
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = a.RInt(ctx, 127, "Unsigned16", 0x604100);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadThroughFakeDriver)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
