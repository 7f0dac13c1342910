// What one request and reply cost over the in-process transports.

#include <benchmark/benchmark.h>

#include "tools/drivesim/inprocess.h"

namespace {

using namespace std::chrono_literals;

// Nine bytes go out low byte first: station 1, code 0x40, 0x6041 as 41 60, subindex 0 and four
// empty data bytes. The checksum is taken over those nine and appended as the tenth, which is why
// the reads below ask for 10.
std::vector<uint8_t> ReadRequest() {
  std::vector<uint8_t> b{0x01, 0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
  b.push_back(drivesim::Checksum(b));
  return b;
}

void BM_LineReadExchange(benchmark::State& state) {
  drivesim::InProcessLine line(std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), 1));
  const auto req = ReadRequest();
  for (auto _ : state) {
    line.Write(req);
    auto r = line.Read(10, 1s);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LineReadExchange);

void BM_CanReadExchange(benchmark::State& state) {
  drivesim::InProcessCan bus(std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), 1));
  // Without station and checksum bytes the request is eight long; the station sits in the id
  // instead, 0x600 + 1.
  const std::vector<uint8_t> req{0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (auto _ : state) {
    bus.Send(0x601, req);
    auto r = bus.Receive(1s);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CanReadExchange);

void BM_TextReadOf43Bytes(benchmark::State& state) {
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), 1);
  drivesim::InProcessLine line(drive);
  auto frame = [](uint8_t code) {
    std::vector<uint8_t> b{0x01, code, 0x00, 0x2F, 0x04, 0x00, 0x00, 0x00, 0x00};
    b.push_back(drivesim::Checksum(b));
    return b;
  };
  // Successive segment requests must flip the 0x10 toggle bit, hence 0x60 and 0x70 in turn. At
  // seven data bytes a segment, six reads reach 42 and the seventh covers byte 43.
  const auto size = frame(0x40), even = frame(0x60), odd = frame(0x70);
  for (auto _ : state) {
    line.Write(size);
    line.Read(10, 1s);
    for (int i = 0; i < 7; ++i) {
      line.Write(i % 2 ? odd : even);
      auto r = line.Read(10, 1s);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_TextReadOf43Bytes);

}  // namespace

BENCHMARK_MAIN();
