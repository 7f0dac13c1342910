// Stream reception at the drive's full rate over a real pseudo-terminal:
// frames received against frames sent, CRC errors detected against those
// injected, CPU per frame and per second of stream, and heap growth. The
// stream runs --stream_seconds (default 10; 120 or more by hand), with an
// object read every 100 ms as a capture's own traffic would make.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "serialx/client.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/stream_parser.h"
#include "utilx/logx/handler.h"
#include "utilx/logx/slog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int gStreamSeconds = 10;
constexpr int kBaud = 921600;

// Counts the decoder's CRC warnings; drops every other record.
class CountingHandler : public utilx::logx::Handler {
 public:
  bool Enabled(utilx::logx::Level l) const override { return l >= utilx::logx::Level::Warn; }
  void Handle(const utilx::logx::Record& r) override {
    if (r.msg == "stream frame crc mismatch") crc->fetch_add(1);
  }
  std::shared_ptr<Handler> WithAttrs(std::vector<utilx::logx::Attr>) const override {
    return std::make_shared<CountingHandler>(*this);
  }
  std::shared_ptr<Handler> WithGroup(std::string) const override { return std::make_shared<CountingHandler>(*this); }
  std::shared_ptr<std::atomic<uint64_t>> crc = std::make_shared<std::atomic<uint64_t>>(0);
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void BM_StreamReceptionPty(benchmark::State& state) {
  serialx::driver::rs232::testing::SimProcess sim(DRIVESIM_EXE, {"--baud", std::to_string(kBaud)});
  serialx::Config cfg;
  cfg.Type = "RS232";
  cfg.RS232 = std::make_shared<serialx::RS232Config>(serialx::RS232Config{.Port = sim.Path(), .BaudRate = kBaud});
  auto client = serialx::NewClient(cfg);
  if (!client) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  auto counting = std::make_shared<CountingHandler>();
  auto savedLog = utilx::logx::DefaultSlog();
  utilx::logx::SetDefaultSlog(std::make_shared<utilx::logx::Slog>(counting));
  serialx::Bytes ack{0xFE, 0x03, 0x81, 0, 0, 0};
  const uint32_t c = serialx::handler::StreamCRC32(ack);
  for (int i = 0; i < 4; ++i) ack.push_back(static_cast<uint8_t>(c >> (8 * i)));
  utilx::Context ctx;

  uint64_t received = 0, reads = 0, readFailures = 0, injected = 0;
  double cpu = 0, wall = 0;
  long heapGrowth = 0;
  for (auto _ : state) {
    const size_t heap0 = mallinfo2().uordblks;
    auto q = (*client)->SubscribeStream(ctx, 1, {0xFE, 0xFF, ack});
    if (!q) {
      state.SkipWithError(q.error().Text().c_str());
      break;
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    (void)(*client)->WInt(ctx, 1, "Unsigned16", 0x230008, 2);  // the minimum sample period: full rate
    (void)(*client)->WInt(ctx, 1, "Unsigned8", 0x23001A, 1);
    (void)(*client)->WInt(ctx, 1, "Unsigned8", 0x230007, 1);
    std::jthread reader([&, q = *q]() mutable {
      while (q.Recv()) ++received;
    });
    const auto end = t0 + std::chrono::seconds(gStreamSeconds);
    auto nextFault = t0 + 1s;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      if ((*client)->RInt(ctx, 1, "Unsigned16", 0x604100)) ++reads;
      else ++readFailures;
      if (Clock::now() >= nextFault) {
        // Never frame 255: a CRC error there ends the stream by design.
        if (sim.Do({{"cmd", "stream_fault"}, {"kind", "crc"}, {"seq", 100}})) ++injected;
        nextFault += 1s;
      }
    }
    (void)(*client)->WInt(ctx, 1, "Unsigned8", 0x230007, 0);
    std::this_thread::sleep_for(200ms);  // the last frames still on the line
    (void)(*client)->StopStream();
    reader.join();
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu = cpuSeconds() - cpu0;
    malloc_trim(0);
    heapGrowth = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap0);
  }
  auto st = sim.Control({{"cmd", "stream_stats"}});
  utilx::logx::SetDefaultSlog(savedLog);
  (void)(*client)->Close();
  const double sent = st.value("frames", 0.0);
  const double crcInjected = st.value("crc_injected", 0.0);
  state.counters["frames_sent"] = sent;
  state.counters["frames_received"] = static_cast<double>(received);
  state.counters["frames_lost"] = sent - crcInjected - static_cast<double>(received);
  state.counters["crc_injected"] = crcInjected;
  state.counters["crc_detected"] = static_cast<double>(counting->crc->load());
  state.counters["reads_ok"] = static_cast<double>(reads);
  state.counters["read_failures"] = static_cast<double>(readFailures);
  state.counters["cpu_us_per_frame"] = received ? cpu * 1e6 / static_cast<double>(received) : 0;
  state.counters["cpu_pct_of_core"] = wall > 0 ? 100 * cpu / wall : 0;
  state.counters["heap_growth_kB"] = static_cast<double>(heapGrowth) / 1024.0;
  (void)injected;
}
BENCHMARK(BM_StreamReceptionPty)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag, taken out before the benchmark library sees the rest.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--stream_seconds=", 17) == 0) gStreamSeconds = std::max(1, std::atoi(argv[i] + 17));
    else argv[out++] = argv[i];
  }
  argc = out;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
