// Reads through the session (queue, runner, result delivery) beside the
// plain drive-link exchange on the same kind of line: the simulated drive's
// program on a pseudo-terminal (one program for the plain client, another
// for the session), the in-process simulated drive, and a client that
// answers at once (what is left is the session's own cost).
//
// For each line the cases run in turns, round after round, and the best
// round of each counts, so a machine shared with other work hits them all
// alike. Figures are per command: wall time and the CPU time of this whole
// process (every thread of the session and the drive link, not the drive
// program on the other end of the pseudo-terminal). The summary sets the
// session beside the plain exchange and says whether it stays within its
// target.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/uart/session.h"
#include "utilx/logx/logger.h"

namespace {

using namespace tunivo::uart;
using namespace std::chrono_literals;

constexpr uint32_t kOD = 0x604100;
constexpr int kRounds = 9;
constexpr double kTargetPct = 20;

enum Line : int64_t { kPty = 0, kInProcess = 1, kInstant = 2 };
const char* lineName(int64_t l) { return l == kPty ? "pty" : l == kInProcess ? "inprocess" : "instant"; }

// The drive programs over pseudo-terminals: one for the plain client, one
// for the session, so both stay open while they take turns.
serialx::driver::rs232::testing::SimProcess& simProgram(int which) {
  static serialx::driver::rs232::testing::SimProcess p0(DRIVESIM_EXE, {}), p1(DRIVESIM_EXE, {});
  return which == 0 ? p0 : p1;
}

ConnectParam ptyParamsOf(int which) {
  ConnectParam p;
  p.COM = simProgram(which).Path();
  p.Rate = 115200;
  p.Type = "RS232";
  return p;
}
ConnectParam ptyParams() { return ptyParamsOf(0); }
ConnectParam sessionPtyParams() { return ptyParamsOf(1); }

std::shared_ptr<serialx::Client> inProcessClient() {
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{1});
  auto line = std::make_shared<drivesim::InProcessLine>(drive);
  return std::make_shared<serialx::Client>(
      serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(line)), serialx::Params{});
}

// CPU time of the whole process, in seconds.
double processCPU() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

struct Figures {
  double wallUs = 1e18, cpuUs = 1e18;
};

// Times one run of n commands and keeps the better figures.
template <class F>
bool timeRun(Figures& best, int64_t n, F&& run) {
  const double cpu0 = processCPU();
  const auto t0 = std::chrono::steady_clock::now();
  if (!run()) return false;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = processCPU() - cpu0;
  best.wallUs = std::min(best.wallUs, wall * 1e6 / static_cast<double>(n));
  best.cpuUs = std::min(best.cpuUs, cpu * 1e6 / static_cast<double>(n));
  return true;
}

// A client that answers every read at once.
class InstantClient : public SessionClient {
 public:
  InstantClient() : SessionClient(nullptr) {}
  Result<int64_t> RInt(const Context&, int, const serialx::DataType&, uint32_t) override { return 567; }
  bool IsFD() const override { return false; }
};

// A row filled as the rows of a loaded parameter definition are.
std::shared_ptr<tunivo::datx::DatXLS> benchDat() {
  auto dat = std::make_shared<tunivo::datx::DatXLS>();
  tunivo::datx::params::DatIX ix;
  ix.RowNum = 42;
  ix.Index = kOD;
  ix.DataType = "Unsigned16";
  ix.Attribute = "RO";
  ix.ModBusAddr = "0x6041";
  ix.ObjectName = "Statusword of the drive state machine";
  ix.RawType = {"UINT16", "Statusword"};
  ix.UxType = "Bits";
  ix.CommentCH.Text = "bit0 ready to switch on; bit1 switched on; bit2 operation enabled; bit3 fault";
  ix.Comment = "The drive's state as bits: ready to switch on, switched on, operation enabled, fault, voltage";
  ix.R = true;
  dat->IXs[kOD] = ix;
  return dat;
}

std::shared_ptr<Uart> benchSession(int64_t line) {
  SessionDeps deps;
  deps.getDat = [dat = benchDat()](std::string_view) -> utilx::Result<std::shared_ptr<tunivo::datx::DatXLS>> {
    return dat;
  };
  if (line != kPty)
    deps.newClient = [line](const ConnectParam&) -> utilx::Result<SessionClientPtr> {
      if (line == kInstant) return std::make_shared<InstantClient>();
      return std::make_shared<SessionClient>(inProcessClient());
    };
  std::optional<ConnectParam> p = line == kPty ? sessionPtyParams() : ConnectParam{};
  if (!New(utilx::Context::Background(), p, DatMap{{1, {"demo", 1}}}, deps)) return nullptr;
  return Instance();
}

// One caller waiting for each reply before queueing the next read: until
// the reply comes (as the page's writes wait), or bounded (as its single
// reads wait, 3 s), which always passes through the runner.
bool sessionReads(Uart& u, int64_t n, bool bounded) {
  const utilx::Context ctx;
  for (int64_t i = 0; i < n; ++i) {
    auto cmd = std::make_shared<RCmd>(1, kOD, AckChan(1));
    if (bounded) {
      u.RunCMD(2, cmd);
      auto a = cmd->Ack.RecvFor(3s);
      if (!a || !a->OK) return false;
    } else {
      auto a = u.RunCMDAndWait(2, cmd, ctx);
      if (!a || !a->OK) return false;
    }
  }
  return true;
}

// Sustained reads: kBatch queued at a time, as batch reads and watch lists
// do. replies: every command has its reply queue and the caller waits on
// each in turn; otherwise results only (the result list the front end
// gets), with a reply queue on the last command of each batch to know it is
// done.
constexpr int kBatch = 64;
bool sessionBatches(Uart& u, int64_t batches, bool replies) {
  std::vector<std::shared_ptr<RCmd>> cmds(kBatch);
  for (int64_t b = 0; b < batches; ++b) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      cmds[i] = std::make_shared<RCmd>(1, kOD, replies || i + 1 == cmds.size() ? AckChan(1) : AckChan());
      u.RunCMD(2, cmds[i]);
    }
    for (auto& c : cmds) {
      if (c->Ack.IsNil()) continue;
      auto a = c->Ack.RecvFor(3s);
      if (!a || !a->OK) return false;
    }
  }
  return true;
}

enum Case : int { kPlain, kOneCaller, kBoundedCaller, kSustained, kSustainedReplies, kCases };
const char* caseName(int c) {
  static const char* names[] = {"plain exchange", "one waiting caller", "one caller, 3 s bound",
                                "sustained, results only", "sustained, reply queues"};
  return names[c];
}

// Every case of one line, in turns; false with a message when one failed.
bool measureLine(int64_t line, std::array<Figures, kCases>& best, std::string& failure) {
  std::shared_ptr<serialx::Client> plain;
  if (line == kPty) {
    auto made = NewClient(ptyParams());
    if (!made) {
      failure = made.error().Text();
      return false;
    }
    plain = *made;
  } else if (line == kInProcess) {
    plain = inProcessClient();
  }
  auto u = benchSession(line);
  if (!u) {
    failure = "no session";
    return false;
  }
  // Commands per run: a run of each case takes some tens of milliseconds.
  const int64_t n = line == kPty ? 400 : 3000;
  const int64_t batches = std::max<int64_t>(1, n / kBatch);
  utilx::Context ctx;
  bool ok = true;
  for (int r = 0; r < kRounds && ok; ++r) {
    for (int k = 0; k < kCases && ok; ++k) {
      const int c = (k + r) % kCases;  // each round starts with another case
      switch (c) {
        case kPlain:
          if (!plain) break;
          ok = timeRun(best[c], n, [&] {
            for (int64_t i = 0; i < n; ++i)
              if (!plain->RInt(ctx, 1, "Unsigned16", kOD)) return false;
            return true;
          });
          break;
        case kOneCaller:
        case kBoundedCaller:
          ok = timeRun(best[c], n, [&] { return sessionReads(*u, n, c == kBoundedCaller); });
          break;
        default:
          ok = timeRun(best[c], batches * kBatch, [&] { return sessionBatches(*u, batches, c == kSustainedReplies); });
      }
      if (!ok) failure = std::string(caseName(c)) + " failed";
    }
  }
  u->Close(true);
  if (plain) (void)plain->Close();
  return ok;
}

struct LineFigures {
  std::array<Figures, kCases> best;
  bool ran = false;
};
std::map<int64_t, LineFigures>& results() {
  static std::map<int64_t, LineFigures> r;
  return r;
}

void BM_SessionBesidePlain(benchmark::State& state) {
  LineFigures f;
  std::string failure;
  for (auto _ : state) {
    if (!measureLine(state.range(0), f.best, failure)) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  f.ran = true;
  results()[state.range(0)] = f;
  const char* keys[] = {"plain_us", "one_caller_us", "bounded_caller_us", "sustained_us", "replies_us"};
  for (int c = 0; c < kCases; ++c)
    if (f.best[c].wallUs < 1e17) state.counters[keys[c]] = f.best[c].wallUs;
}
BENCHMARK(BM_SessionBesidePlain)
    ->ArgName("line")
    ->Arg(kPty)
    ->Arg(kInProcess)
    ->Arg(kInstant)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

std::string loadText() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

// One table of the best rounds, then the targets: the session adds under
// kTargetPct to the plain exchange's wall time on each line that has one.
void printSummary() {
  if (results().empty()) return;
  std::printf("\nbest of %d rounds in turns, per command (load %s)\n", kRounds, loadText().c_str());
  std::printf("%-10s %-26s %10s %10s %10s %10s\n", "line", "case", "wall us", "cpu us", "wall +%", "cpu +%");
  for (const auto& [line, f] : results()) {
    const Figures& plain = f.best[kPlain];
    const bool hasPlain = plain.wallUs < 1e17;
    for (int c = 0; c < kCases; ++c) {
      const Figures& x = f.best[c];
      if (x.wallUs >= 1e17) continue;
      std::printf("%-10s %-26s %10.2f %10.2f", lineName(line), caseName(c), x.wallUs, x.cpuUs);
      if (hasPlain && c != kPlain)
        std::printf(" %+10.1f %+10.1f", 100 * (x.wallUs / plain.wallUs - 1), 100 * (x.cpuUs / plain.cpuUs - 1));
      std::printf("\n");
    }
  }
  for (const auto& [line, f] : results()) {
    const Figures& plain = f.best[kPlain];
    if (plain.wallUs >= 1e17) continue;
    for (int c = kOneCaller; c < kCases; ++c) {
      const double over = 100 * (f.best[c].wallUs / plain.wallUs - 1);
      std::printf("target: session on %s, %s, adds < %.0f %% to the plain exchange: %+.1f %% -- %s\n", lineName(line),
                  caseName(c), kTargetPct, over, over < kTargetPct ? "met" : "MISSED");
    }
  }
}

// The session's lifecycle lines would bury the report.
class QuietLogger : public utilx::logx::Logger {
 public:
  void Debug(std::string_view, std::vector<utilx::logx::Arg>) override {}
  void Error(std::string_view, std::vector<utilx::logx::Arg>) override {}
  [[noreturn]] void Fatal(std::string_view, std::vector<utilx::logx::Arg>) override { std::abort(); }
  void Info(std::string_view, std::vector<utilx::logx::Arg>) override {}
  void Warn(std::string_view, std::vector<utilx::logx::Arg>) override {}
  std::shared_ptr<Logger> With(std::vector<utilx::logx::Arg>) override { return std::make_shared<QuietLogger>(); }
  std::shared_ptr<Logger> WithGroup(std::string) override { return std::make_shared<QuietLogger>(); }
  void WithScope(std::string) override {}
};

}  // namespace

int main(int argc, char** argv) {
  utilx::logx::SetDefault(std::make_shared<QuietLogger>());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
