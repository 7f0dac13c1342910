// Object reads over the stand-in CAN FD bus at 1 Mbit/s nominal and 5 Mbit/s
// data, through the PCAN-FD driver: single reads against bulk reads of 15.
// The drive answers at once (no answer time), so the figures show the cost
// of the link and the host. Counters:
//   objects_per_s  objects read per second
//   wire_us        the bus's own time of one exchange (request and reply)
//   wire_limit     exchanges per second the bus alone would allow
//   cpu_us         process CPU time per exchange (driver, bus thread, drive)
//   lost           exchanges that got no reply
#include <benchmark/benchmark.h>

#include <ctime>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/handler/adapter.h"

namespace {

using namespace serialx;

double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::shared_ptr<driver::pcanfd::Driver> openFD() {
  fakecan::AddDrive({.station = 3, .bitrate = 1000000, .dataBitrate = 5000000, .answerUs = 0});
  auto lib = driver::can::testing::LoadPCanFD();
  if (!lib) return nullptr;
  auto d = driver::pcanfd::NewDriverWith(
      lib,
      {.Channel = 0x51, .ClientID = 1, .NominalBaud = 1000000, .DataBaud = 5000000, .BitrateFD = {}, .Timeout = {}});
  return d ? *d : nullptr;
}

void report(benchmark::State& state, int64_t exchanges, int64_t objects, int64_t lost, double cpu0, int reqLen,
            int replyLen) {
  const double wireUs = static_cast<double>(fakecan::WireNanosFD(1000000, 5000000, reqLen) +
                                            fakecan::WireNanosFD(1000000, 5000000, replyLen)) /
                        1e3;
  state.counters["objects_per_s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
  state.counters["exchanges_per_s"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
  state.counters["wire_us"] = wireUs;
  state.counters["wire_limit"] = 1e6 / wireUs;
  state.counters["lost"] = static_cast<double>(lost);
  if (exchanges) state.counters["cpu_us"] = (cpuSeconds() - cpu0) * 1e6 / static_cast<double>(exchanges);
}

void BM_FdSingleReads(benchmark::State& state) {
  driver::can::testing::FreshBus bus;
  auto d = openFD();
  if (!d) return state.SkipWithError("no driver");
  if (state.range(0) >= 0) fakecan::SetLatency("pcan/0x51", static_cast<int>(state.range(0)));
  auto a = handler::NewAdapter(d);
  const double cpu0 = cpuSeconds();
  int64_t n = 0, lost = 0;
  for (auto _ : state) {
    auto v = a->RInt(utilx::Context(), 3, "Unsigned16", 0x604100);
    if (v) ++n;
    else ++lost;
  }
  report(state, n + lost, n, lost, cpu0, 6, 10);
  (void)a->Close();
}
// -1: the wire times; 0: the reply is queued as soon as the request is
// sent, before the reset that follows each write.
BENCHMARK(BM_FdSingleReads)->Arg(-1)->Arg(0)->UseRealTime();

void BM_FdBulkReads15(benchmark::State& state) {
  driver::can::testing::FreshBus bus;
  auto d = openFD();
  if (!d) return state.SkipWithError("no driver");
  if (state.range(0) >= 0) fakecan::SetLatency("pcan/0x51", static_cast<int>(state.range(0)));
  auto a = handler::NewAdapter(d);
  std::vector<types::BulkReadItem> items;
  for (int i = 0; i < 15; ++i) items.push_back({0x200100u + static_cast<uint32_t>(1 + i % 6), "Unsigned8"});
  const double cpu0 = cpuSeconds();
  int64_t n = 0, lost = 0;
  for (auto _ : state) {
    auto r = a->RInts(utilx::Context(), 3, items);
    if (!r[0].Error) ++n;
    else ++lost;
  }
  report(state, n + lost, 15 * n, lost, cpu0, 64, 64);
  (void)a->Close();
}
BENCHMARK(BM_FdBulkReads15)->Arg(-1)->Arg(0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
