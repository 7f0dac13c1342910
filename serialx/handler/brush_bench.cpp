// Firmware download time of a 206 KB image (50 blocks) on each road, beside
// its wire floor: the bytes on the wire over the line rate, plus the waits
// the procedure itself prescribes.
//   RS232: the text boot loader over a pseudo-terminal (the simulated drive
//          starts in its boot loader); 10 bits a byte at 115200.
//   RS485: the program-data download over a pseudo-terminal; 10-byte frames
//          both ways at 115200, and 1.1 s of prescribed waits.
//   CAN:   the same download over both CAN drivers (their default reply
//          wait) and the stand-in bus, which paces frames by their bits at
//          1 Mbit/s; 1 s prescribed.
//   CAN FD: the block download over the PCAN-FD driver at 1/5 Mbit/s on the
//          stand-in bus: per block one 12-byte initiate, 68 data messages of
//          64 bytes and a 48-byte end, each answered in 4 bytes, with the
//          simulated drive's 2 ms answer time; 2 s prescribed.
// A pseudo-terminal is not paced by its rate, so the serial figures can fall
// below their floor: there they show the program's own cost per exchange.
#include <benchmark/benchmark.h>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "utilx/clock.h"

namespace {

using namespace std::chrono_literals;
using serialx::handler::Adapter;
using serialx::handler::BrushConfig;
using serialx::handler::BrushData;

constexpr size_t kBlocks = 50;
constexpr double kSerialBaud = 115200;
constexpr int kCanRate = 1000000;

std::string Image() {
  std::string s;
  for (size_t i = 0; i < kBlocks * serialx::handler::kFirmwareBlock; ++i) s.push_back("0123456789abcdef"[(i * 7) % 16]);
  return s;
}

size_t Segments(size_t length) { return length / 7 + 1; }  // an end segment when a multiple of 7

void Run(benchmark::State& state, Adapter& a, int station, const BrushConfig& cfg, double floorSeconds) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = utilx::Clock::Default().Now();
    utilx::Error err =
        a.Brush(utilx::Context(), station, cfg, [](std::string_view, const BrushData&, const utilx::Error&) {});
    seconds = std::chrono::duration<double>(utilx::Clock::Default().Now() - start).count();
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.counters["seconds"] = seconds;
  state.counters["floor_s"] = floorSeconds;
  state.counters["ratio"] = seconds / floorSeconds;
  state.counters["KB"] = double(cfg.FirmwareContent.size()) / 1000;
}

std::shared_ptr<serialx::driver::DriverProto> SerialDriver(benchmark::State& state, const std::string& path,
                                                           bool rs485) {
  auto d = serialx::driver::rs232::NewDriver({.Com = path,
                                              .Baud = int(kSerialBaud),
                                              .Rs485 = rs485,
                                              .InterFrameGap = serialx::driver::rs232::FrameGap::None()});
  if (!d) state.SkipWithError(d.error().Text().c_str());
  return d ? *d : nullptr;
}

void BM_BrushRS232(benchmark::State& state) {
  serialx::driver::rs232::testing::SimProcess sim(DRIVESIM_EXE, {"--bootloader"});
  auto d = SerialDriver(state, sim.Path(), false);
  if (!d) return;
  Adapter a(d);
  const std::string image = Image();
  // hi, match, erase; per block "w" and its answer, the block and its
  // answer; "go".
  const double bytes = 4 + 17 + 7 + 2 + 22 + double(kBlocks) * (2 + 33 + 4121 + 13) + 3;
  Run(state, a, 1, {"TNV-S1", image, int(kSerialBaud), 0}, bytes * 10 / kSerialBaud);
}
BENCHMARK(BM_BrushRS232)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_BrushRS485(benchmark::State& state) {
  serialx::driver::rs232::testing::SimProcess sim(DRIVESIM_EXE, {"--rs485", "--stations", "1"});
  auto d = SerialDriver(state, sim.Path(), true);
  if (!d) return;
  Adapter a(d);
  const std::string image = Image();
  // Read, stop, erase, initiate, the segments, start, read back.
  const double exchanges = 6 + double(Segments(image.size()));
  Run(state, a, 1, {"TNV-S1", image, 0, 0}, 1.1 + exchanges * 20 * 10 / kSerialBaud);
}
BENCHMARK(BM_BrushRS485)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_BrushCAN(benchmark::State& state) {
  namespace can = serialx::driver::can;
  can::testing::FreshBus bus;
  fakecan::AddDrive({.station = 5, .bitrate = kCanRate});
  auto d = state.range(0) == 0
               ? serialx::driver::pcan::NewDriverWith(can::testing::LoadPCan(),
                                                      serialx::driver::pcan::Config{0x51, kCanRate, {}})
               : serialx::driver::cxcan::NewDriverWith(can::testing::LoadCXCan(),
                                                       serialx::driver::cxcan::Config{4, 0, "CAN1", kCanRate, {}});
  if (!d) {
    state.SkipWithError(d.error().Text().c_str());
    return;
  }
  state.SetLabel(state.range(0) == 0 ? "PCAN" : "USB-CAN");
  Adapter a(*d);
  const std::string image = Image();
  // Read, stop, erase, initiate, the segments, start: a request and its
  // answer of 8 data bytes each.
  const double exchanges = 5 + double(Segments(image.size()));
  const double frame = double(fakecan::WireNanos(kCanRate, 8)) / 1e9;
  Run(state, a, 5, {"TNV-S1", image, 0, 0}, 1.0 + exchanges * 2 * frame);
  (void)a.Close();
}
BENCHMARK(BM_BrushCAN)->ArgName("usbcan")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_BrushCANFD(benchmark::State& state) {
  namespace can = serialx::driver::can;
  constexpr int kNominal = 1000000, kData = 5000000, kAnswerUs = 2000;
  can::testing::FreshBus bus;
  fakecan::AddDrive({.station = 5, .bitrate = kNominal, .dataBitrate = kData, .answerUs = kAnswerUs});
  auto d = serialx::driver::pcanfd::NewDriverWith(
      can::testing::LoadPCanFD(), {.Channel = 0x51, .ClientID = 1, .NominalBaud = kNominal, .DataBaud = kData});
  if (!d) {
    state.SkipWithError(d.error().Text().c_str());
    return;
  }
  Adapter a(*d);
  const std::string image = Image();
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : image) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  auto wire = [](int len) { return double(fakecan::WireNanosFD(kNominal, kData, len)) / 1e9; };
  const double answer = wire(fakecan::PaddedLengthFD(4)) + kAnswerUs / 1e6;
  const double object = wire(12) + answer;  // probe, entry, probe, erase, CRC, start
  const double block = wire(12) + 68 * wire(64) + wire(48) + 70 * answer;
  Run(state, a, 5, {"TNV-S1", image, 0, ~crc}, 2.0 + 6 * object + double(kBlocks) * block);
  (void)a.Close();
}
BENCHMARK(BM_BrushCANFD)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
