// Classic reads over pseudo-terminals.
//
// BM_PlainBesideBare sets the drive link's plain exchange (driver, protocol
// engine, no pause after a frame) beside a bare C request and reply of the
// same 10+10 bytes: each has its own pseudo-terminal whose far end a thread
// of this process answers with the same few lines of C, so the only
// difference is the client. The two run in turns, round after round, and the
// best round of each counts (the machine may be shared). CPU is the whole
// process's, both ends of the line.
//
// BM_ReadExchangePty reads from the simulated drive's program: exchanges per
// second, beside what the same 20 bytes (10 bits a byte) allow on a wire.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"

namespace {

using namespace std::chrono_literals;

constexpr double kBitsPerExchange = 20 * 10;
constexpr int kFrame = 10;
constexpr int kRounds = 15;
constexpr int kExchangesPerRound = 1000;
// What the plain exchange must keep of the bare rate, and the CPU it may
// spend beyond the bare pair's.
constexpr double kRateTarget = 0.80;
constexpr double kCPUOverTargetUs = 10.0;

double processCPU() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Reads exactly n bytes from a non-blocking descriptor, waiting in poll.
bool readFull(int fd, uint8_t* buf, int n, int stopFd = -1) {
  int got = 0;
  while (got < n) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // The far end waits for its next request however long the other
    // client's round takes; a client gives up after 2 s.
    if (::poll(fds, stopFd < 0 ? 1 : 2, stopFd < 0 ? 2000 : -1) <= 0) return false;
    if (stopFd >= 0 && fds[1].revents) return false;
    ssize_t r = ::read(fd, buf + got, static_cast<size_t>(n - got));
    if (r > 0) got += static_cast<int>(r);
    else if (r == 0 || (errno != EAGAIN && errno != EINTR)) return false;
  }
  return true;
}

// A pseudo-terminal whose master end a thread answers: every 10-byte read
// request gets a 10-byte two-byte read reply (value 0x0237).
class PtyResponder {
 public:
  PtyResponder() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    if (const char* name = ::ptsname(master_)) slave_ = name;
    // The slave stays open here too, so the line does not hang up between
    // the clients' opens.
    hold_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (hold_ >= 0 && ::tcgetattr(hold_, &t) == 0) {
      ::cfmakeraw(&t);
      (void)::tcsetattr(hold_, TCSANOW, &t);
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    th_ = std::jthread([this] { serve(); });
  }
  ~PtyResponder() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    th_ = {};
    for (int fd : {master_, hold_, stop_})
      if (fd >= 0) ::close(fd);
  }
  const std::string& Slave() const { return slave_; }

 private:
  void serve() {
    std::array<uint8_t, kFrame> f{};
    for (;;) {
      if (!readFull(master_, f.data(), kFrame, stop_)) return;
      f[1] = 0x4B;
      f[5] = 0x37;
      f[6] = 0x02;
      f[7] = f[8] = 0;
      uint8_t sum = 0;
      for (int i = 0; i < kFrame - 1; ++i) sum = static_cast<uint8_t>(sum + f[static_cast<size_t>(i)]);
      f[kFrame - 1] = static_cast<uint8_t>(-sum);
      if (::write(master_, f.data(), kFrame) != kFrame) return;
    }
  }

  int master_ = -1, hold_ = -1, stop_ = -1;
  std::string slave_;
  std::jthread th_;
};

// The bare client: write the request, read the reply.
class BareClient {
 public:
  explicit BareClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetspeed(&t, B115200);
      (void)::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~BareClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Exchange() {
    static constexpr uint8_t req[kFrame] = {0x01, 0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0, 0x1E};
    uint8_t reply[kFrame];
    if (::write(fd_, req, kFrame) != kFrame) return false;
    return readFull(fd_, reply, kFrame) && reply[1] == 0x4B;
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Round {
  double wallUs = 0, cpuUs = 0;
};

template <class F>
std::optional<Round> timeRound(F&& exchange) {
  const double cpu0 = processCPU();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kExchangesPerRound; ++i)
    if (!exchange()) return std::nullopt;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return Round{wall * 1e6 / kExchangesPerRound, (processCPU() - cpu0) * 1e6 / kExchangesPerRound};
}

struct Figures {
  Round bare, plain;
  bool ran = false;
};
Figures& figures() {
  static Figures f;
  return f;
}

void BM_PlainBesideBare(benchmark::State& state) {
  PtyResponder barePty, plainPty;
  BareClient bare(barePty.Slave());
  using serialx::driver::rs232::FrameGap;
  auto d =
      serialx::driver::rs232::NewDriver({.Com = plainPty.Slave(), .Baud = 115200, .InterFrameGap = FrameGap::None()});
  if (!bare.Ok() || !d) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  serialx::handler::Adapter a(*d);
  utilx::Context ctx;
  auto plain = [&] {
    auto v = a.RInt(ctx, 1, "Unsigned16", 0x604100);
    if (!v) std::fprintf(stderr, "plain exchange: %s\n", v.error().Text().c_str());
    return v && *v == 0x0237;
  };
  auto bareOne = [&] { return bare.Exchange(); };
  Round bestBare{1e18, 1e18}, bestPlain{1e18, 1e18};
  auto keep = [](Round& best, const Round& r) {
    best.wallUs = std::min(best.wallUs, r.wallUs);
    best.cpuUs = std::min(best.cpuUs, r.cpuUs);
  };
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // Alternate which goes first, so neither always meets a warmer cache.
      for (int k = 0; k < 2; ++k) {
        const bool doBare = (r + k) % 2 == 0;
        auto got = doBare ? timeRound(bareOne) : timeRound(plain);
        if (!got) {
          state.SkipWithError(doBare ? "bare exchange failed" : "plain exchange failed");
          return;
        }
        keep(doBare ? bestBare : bestPlain, *got);
      }
    }
  }
  figures() = {bestBare, bestPlain, true};
  state.counters["bare_us"] = bestBare.wallUs;
  state.counters["plain_us"] = bestPlain.wallUs;
  state.counters["rate_pct"] = 100 * bestBare.wallUs / bestPlain.wallUs;
  state.counters["bare_cpu_us"] = bestBare.cpuUs;
  state.counters["plain_cpu_us"] = bestPlain.cpuUs;
  state.counters["cpu_over_us"] = bestPlain.cpuUs - bestBare.cpuUs;
}
BENCHMARK(BM_PlainBesideBare)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// state.range(0): the configured frame gap in ms (-1 none, 0 the default).
void BM_ReadExchangePty(benchmark::State& state) {
  serialx::driver::rs232::testing::SimProcess sim(DRIVESIM_EXE, {});
  using serialx::driver::rs232::FrameGap;
  const FrameGap gap = state.range(0) < 0 ? FrameGap::None() : FrameGap::Of(std::chrono::milliseconds(state.range(0)));
  auto d = serialx::driver::rs232::NewDriver({.Com = sim.Path(), .Baud = 115200, .InterFrameGap = gap});
  if (!d) {
    state.SkipWithError(d.error().Text().c_str());
    return;
  }
  serialx::handler::Adapter a(*d);
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = a.RInt(ctx, 1, "Unsigned16", 0x604100);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["wire_115200"] = 115200 / kBitsPerExchange;
  state.counters["wire_2500000"] = 2500000 / kBitsPerExchange;
}
BENCHMARK(BM_ReadExchangePty)->ArgName("gap_ms")->Arg(-1)->Arg(0)->UseRealTime()->MinTime(2.0);

void printTargets() {
  const Figures& f = figures();
  if (!f.ran) return;
  const double rate = f.bare.wallUs / f.plain.wallUs;
  const double over = f.plain.cpuUs - f.bare.cpuUs;
  std::printf("\nbest of %d rounds in turns, %d exchanges each: bare %.1f us, plain %.1f us per exchange\n", kRounds,
              kExchangesPerRound, f.bare.wallUs, f.plain.wallUs);
  std::printf("target: plain exchange at >= %.0f %% of the bare rate: %.0f %% -- %s\n", 100 * kRateTarget, 100 * rate,
              rate >= kRateTarget ? "met" : "MISSED");
  std::printf("target: CPU per exchange < %.0f us beyond the bare pair's (%.1f us): %+.1f us -- %s\n", kCPUOverTargetUs,
              f.bare.cpuUs, over, over < kCPUOverTargetUs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTargets();
  return 0;
}
