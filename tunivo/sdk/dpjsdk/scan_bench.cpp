// A whole RS485 line scanned for drives, stations 1 to 126 at the drive's
// rate, against the simulated drive's program with two drives at the far end
// of the range. Nearly all of the wall time is the read time-outs the probes
// of absent stations must wait out; the counters set the scan beside that
// floor:
//   absent    stations probed before the first drive answered
//   floor_s   absent × reads per absent station × attempts × read time-out
//   over_pct  how much the scan took beyond that floor
// The argument is the read time-out in milliseconds (the program's default is
// 300 ms, which makes one scan take minutes; the cost above the floor does
// not depend on it). Between the two attempts stale input is drained for the
// short flush time-out, which is most of what the scan takes beyond the floor.
#include <benchmark/benchmark.h>

#include <chrono>

#include "serialx/driver/rs232/sim_process.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "utilx/settings.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;

constexpr int kFirstDrive = 125;
constexpr int kSecondDrive = 126;
// An absent station costs the boot-loader greeting and the name, version and
// serial number reads, each waited out in full once: the scan's clients keep
// no pause after a frame, so an unanswered request is not sent again.
constexpr int kReadsPerAbsentStation = 4;
constexpr int kAttemptsPerRead = 1;

void BM_ScanRS485Line(benchmark::State& state) {
  const auto timeout = std::chrono::milliseconds(state.range(0));
  utilx::Settings s;
  s.ReadTimeout = timeout;
  utilx::ScopedSettings scoped(s);
  SimProcess sim(DRIVESIM_EXE, {"--rs485", "--stations",
                                std::to_string(kFirstDrive) + "," + std::to_string(kSecondDrive), "--baud", "115200"});
  if (sim.Path().empty()) {
    state.SkipWithError("the simulated drive did not start");
    return;
  }
  ScanRequest req;
  req.ConnType = "RS485";
  req.Protocol = "RS232";
  req.Rate = 115200;
  req.Port = sim.Path();
  req.Range = StationRange{1, 126};
  ScanDeps deps;
  auto sink = std::make_shared<uart::RecordingSink>();
  deps.events = sink;
  deps.datName = [](const std::string&) { return std::string("dat"); };

  double wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ScanDTXs(deps, utilx::Context::Background(), req);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
  }
  const auto reports = sink->Named(kEventScanDevices);
  if (reports.empty() || reports.back().args[0]["dtxs"].size() != 1 ||
      reports.back().args[0]["dtxs"][0]["no"] != kFirstDrive) {
    state.SkipWithError("the scan did not find the first drive");
    return;
  }
  const int absent = kFirstDrive - 1;
  const double floor =
      absent * kReadsPerAbsentStation * kAttemptsPerRead * std::chrono::duration<double>(timeout).count();
  state.counters["wall_s"] = wall;
  state.counters["absent"] = absent;
  state.counters["floor_s"] = floor;
  state.counters["per_station_ms"] = 1000.0 * wall / absent;
  state.counters["over_pct"] = 100.0 * (wall - floor) / floor;
}
BENCHMARK(BM_ScanRS485Line)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tunivo::dpjsdk

BENCHMARK_MAIN();
