// A whole RS485 line scanned for drives, stations 1 to 126 at the drive's
// rate, against the simulated drive's program with two drives at the far end
// of the range. Nearly all of the wall time is the read time-outs the probes
// of absent stations must wait out; the counters set the scan beside that
// floor, computed from the settings of the lines the scan opened:
//   absent    stations probed before the first drive answered
//   attempts  sends of an unanswered request: 2 on a line that keeps a
//             pause after each frame, else 1
//   floor_s   absent × reads per absent station × (attempts × read time-out
//             + between two attempts the flush's short time-out and twice
//             the pause)
//   ratio     the scan's time over that floor (target: at most 1.2)
// The argument is the read time-out in milliseconds (the program's default is
// 300 ms, which makes one scan take minutes; the cost above the floor does
// not depend on it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/uart/connect_param.h"
#include "utilx/settings.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;

constexpr int kFirstDrive = 125;
constexpr int kSecondDrive = 126;
// An absent station costs the boot-loader greeting and the name, version and
// serial number reads, each waited out in full.
constexpr int kReadsPerAbsentStation = 4;
constexpr double kTargetRatio = 1.2;

double seconds(utilx::Duration d) { return std::chrono::duration<double>(d).count(); }

struct Outcome {
  double wall = 0, floor = 0;
  bool ran = false;
};
Outcome& outcome() {
  static Outcome o;
  return o;
}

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
  // The pause after a frame of the lines the scan opens decides how often
  // an unanswered request goes out.
  utilx::Duration gap{0};
  deps.newClient = [&gap](const uart::ConnectParam& p) {
    auto c = uart::NewClient(p);
    if (c && (*c)->Handler()) gap = std::max(gap, (*c)->Handler()->PostFrameGap());
    return c;
  };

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
  const int attempts = gap > utilx::Duration::zero() ? 2 : 1;
  const double perRead =
      attempts * seconds(s.ReadTimeout) + (attempts - 1) * (seconds(s.FlushShortTimeout) + 2 * seconds(gap));
  const double floor = absent * kReadsPerAbsentStation * perRead;
  state.counters["wall_s"] = wall;
  state.counters["absent"] = absent;
  state.counters["attempts"] = attempts;
  state.counters["floor_s"] = floor;
  state.counters["per_station_ms"] = 1000.0 * wall / absent;
  state.counters["ratio"] = wall / floor;
  outcome() = {wall, floor, true};
}
BENCHMARK(BM_ScanRS485Line)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tunivo::dpjsdk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const auto& o = tunivo::dpjsdk::outcome(); o.ran)
    std::printf("target: RS485 scan within %.1fx its floor (%.1f s): %.1f s, %.2fx -- %s\n",
                tunivo::dpjsdk::kTargetRatio, o.floor, o.wall, o.wall / o.floor,
                o.wall <= tunivo::dpjsdk::kTargetRatio * o.floor ? "met" : "MISSED");
  return 0;
}
