// Sustained reads through the session (queue, runner, result delivery)
// beside the plain drive-link exchange on the same line: the simulated
// drive's program on a pseudo-terminal, the in-process simulated drive, and
// a client that answers at once (what is left is the session's own cost).
//
// Each case runs several repetitions and reports their mean, median and
// spread; the counters are per command: wall time, CPU time of this whole
// process (getrusage: every thread of the session and the drive link, not
// the drive program on the other end of the pseudo-terminal) and the rate.
// The summary at the end puts the medians side by side with the session's
// cost over the plain exchange. Run it on a quiet machine (uptime) and more
// than once.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/uart/session.h"
#include "utilx/logx/logger.h"

namespace {

using namespace tunivo::uart;
using namespace std::chrono_literals;

constexpr uint32_t kOD = 0x604100;
constexpr int kRepetitions = 5;
constexpr double kMinTime = 0.5;

enum Line : int64_t { kPty = 0, kInProcess = 1, kInstant = 2 };
const char* lineName(int64_t l) { return l == kPty ? "pty" : l == kInProcess ? "inprocess" : "instant"; }

// The drive program, started once for every case over the pseudo-terminal.
serialx::driver::rs232::testing::SimProcess& simProgram() {
  static serialx::driver::rs232::testing::SimProcess p(DRIVESIM_EXE, {});
  return p;
}

ConnectParam ptyParams() {
  ConnectParam p;
  p.COM = simProgram().Path();
  p.Rate = 115200;
  p.Type = "RS232";
  return p;
}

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

// Measures one timed loop: call Start right before it and Finish right after.
class Meter {
 public:
  void Start() {
    cpu0_ = processCPU();
    wall0_ = std::chrono::steady_clock::now();
  }
  void Finish(benchmark::State& state, int64_t commands) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    const double cpu = processCPU() - cpu0_;
    if (commands <= 0) return;
    const auto n = static_cast<double>(commands);
    state.counters["cmd_per_s"] = n / wall;
    state.counters["wall_us"] = wall * 1e6 / n;
    state.counters["cpu_us"] = cpu * 1e6 / n;
    state.SetItemsProcessed(commands);
  }

 private:
  double cpu0_ = 0;
  std::chrono::steady_clock::time_point wall0_;
};

void BM_PlainExchange(benchmark::State& state) {
  std::shared_ptr<serialx::Client> c;
  if (state.range(0) == kPty) {
    auto made = NewClient(ptyParams());
    if (!made) {
      state.SkipWithError(made.error().Text().c_str());
      return;
    }
    c = *made;
  } else {
    c = inProcessClient();
  }
  utilx::Context ctx;
  Meter m;
  m.Start();
  for (auto _ : state) {
    auto v = c->RInt(ctx, 1, "Unsigned16", kOD);
    if (!v) {
      state.SkipWithError(v.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(v);
  }
  m.Finish(state, state.iterations());
  (void)c->Close();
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
  std::optional<ConnectParam> p = line == kPty ? ptyParams() : ConnectParam{};
  if (!New(utilx::Context::Background(), p, DatMap{{1, {"demo", 1}}}, deps)) return nullptr;
  return Instance();
}

// One caller waiting for each reply before queueing the next read.
void BM_SessionRead(benchmark::State& state) {
  auto u = benchSession(state.range(0));
  if (!u) {
    state.SkipWithError("no session");
    return;
  }
  Meter m;
  m.Start();
  for (auto _ : state) {
    auto cmd = std::make_shared<RCmd>(1, kOD, AckChan(1));
    u->RunCMD(2, cmd);
    auto a = cmd->Ack.RecvFor(3s);
    if (!a || !a->OK) {
      state.SkipWithError("read failed");
      break;
    }
  }
  m.Finish(state, state.iterations());
  u->Close(true);
}

// Sustained reads: 64 queued at a time, as batch reads and watch lists do.
// range(1) 1: every command has its reply queue and the caller waits on each
// reply in turn; 0: results only (the result list the front end gets), with
// a reply queue on the last command of each round to know it is done.
void BM_SessionReadSustained(benchmark::State& state) {
  constexpr int kBatch = 64;
  auto u = benchSession(state.range(0));
  if (!u) {
    state.SkipWithError("no session");
    return;
  }
  const bool replies = state.range(1) != 0;
  std::vector<std::shared_ptr<RCmd>> cmds(kBatch);
  Meter m;
  m.Start();
  for (auto _ : state) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      auto& c = cmds[i];
      c = std::make_shared<RCmd>(1, kOD, replies || i + 1 == cmds.size() ? AckChan(1) : AckChan());
      u->RunCMD(2, c);
    }
    bool failed = false;
    for (auto& c : cmds) {
      if (c->Ack.IsNil()) continue;
      auto a = c->Ack.RecvFor(3s);
      failed = failed || !a || !a->OK;
    }
    if (failed) {
      state.SkipWithError("read failed");
      break;
    }
  }
  m.Finish(state, state.iterations() * kBatch);
  u->Close(true);
}

void lines(benchmark::internal::Benchmark* b, bool withInstant) {
  b->ArgName("line");
  b->Arg(kPty)->Arg(kInProcess);
  if (withInstant) b->Arg(kInstant);
}

BENCHMARK(BM_PlainExchange)
    ->Apply([](auto* b) { lines(b, false); }) -> UseRealTime() -> MinTime(kMinTime) -> Repetitions(kRepetitions)
        -> ReportAggregatesOnly(true);
BENCHMARK(BM_SessionRead)
    ->Apply([](auto* b) { lines(b, false); }) -> UseRealTime() -> MinTime(kMinTime) -> Repetitions(kRepetitions)
        -> ReportAggregatesOnly(true);
BENCHMARK(BM_SessionReadSustained)
    ->ArgNames({"line", "replies"})
    ->ArgsProduct({{kPty, kInProcess, kInstant}, {0, 1}})
    ->UseRealTime()
    ->MinTime(kMinTime)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// The console report, then one table of the medians: per line, the plain
// exchange beside the session's sustained reads and their cost over it.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.aggregate_name != "median" || r.error_occurred) continue;
      auto get = [&](const char* k) {
        auto it = r.counters.find(k);
        return it == r.counters.end() ? 0.0 : it->second.value;
      };
      medians_[r.run_name.str()] = {get("cmd_per_s"), get("cpu_us"), get("wall_us")};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedians per command (load %s)\n", loadText().c_str());
    std::printf("%-10s %-34s %12s %10s %10s %10s %10s\n", "line", "case", "cmd/s", "wall us", "cpu us", "wall +%",
                "cpu +%");
    for (int64_t line : {kPty, kInProcess, kInstant}) {
      const std::string l = std::string("line:") + std::to_string(line);
      const Figures* plain = find("BM_PlainExchange/" + l);
      const std::pair<const char*, std::string> cases[] = {
          {"plain exchange", "BM_PlainExchange/" + l},
          {"one waiting caller", "BM_SessionRead/" + l},
          {"sustained, results only", "BM_SessionReadSustained/" + l + "/replies:0"},
          {"sustained, reply queues", "BM_SessionReadSustained/" + l + "/replies:1"},
      };
      for (const auto& [what, name] : cases) {
        const Figures* f = find(name);
        if (!f) continue;
        std::printf("%-10s %-34s %12.0f %10.2f %10.2f", lineName(line), what, f->rate, f->wall, f->cpu);
        if (plain && f != plain)
          std::printf(" %+10.1f %+10.1f", 100 * (f->wall / plain->wall - 1), 100 * (f->cpu / plain->cpu - 1));
        std::printf("\n");
      }
    }
  }

 private:
  struct Figures {
    double rate, cpu, wall;
  };
  const Figures* find(const std::string& prefix) const {
    // Run names carry the fixed options after the arguments.
    for (const auto& [name, f] : medians_)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return &f;
    return nullptr;
  }
  static std::string loadText() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "unknown";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
  }
  std::map<std::string, Figures> medians_;
};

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
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
