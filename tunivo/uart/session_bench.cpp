// Sustained reads through the session (queue, runner, reply, result)
// against the in-process simulated drive, beside the plain drive-link
// exchange on the same kind of line.
#include <benchmark/benchmark.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/uart/session.h"

namespace {

using namespace tunivo::uart;

std::shared_ptr<serialx::Client> simClient() {
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{1});
  auto line = std::make_shared<drivesim::InProcessLine>(drive);
  return std::make_shared<serialx::Client>(serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(line)),
                                           serialx::Params{});
}

void BM_PlainExchange(benchmark::State& state) {
  auto c = simClient();
  utilx::Context ctx;
  for (auto _ : state) {
    auto v = c->RInt(ctx, 1, "Unsigned16", 0x604100);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.counters["commands"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainExchange)->MeasureProcessCPUTime()->UseRealTime();

// A client that answers every read at once: what is left is the session's
// own cost.
class InstantClient : public SessionClient {
 public:
  InstantClient() : SessionClient(nullptr) {}
  Result<int64_t> RInt(const Context&, int, const serialx::DataType&, uint32_t) override { return 567; }
  bool IsFD() const override { return false; }
};

std::shared_ptr<Uart> benchSession(bool instant = false) {
  auto dat = std::make_shared<tunivo::datx::DatXLS>();
  tunivo::datx::params::DatIX ix;
  ix.Index = 0x604100;
  ix.DataType = "Unsigned16";
  ix.R = true;
  dat->IXs[0x604100] = ix;
  SessionDeps deps;
  deps.getDat = [dat](std::string_view) -> utilx::Result<std::shared_ptr<tunivo::datx::DatXLS>> { return dat; };
  deps.newClient = [instant](const ConnectParam&) -> utilx::Result<SessionClientPtr> {
    if (instant) return std::make_shared<InstantClient>();
    return std::make_shared<SessionClient>(simClient());
  };
  if (!New(utilx::Context::Background(), ConnectParam{}, DatMap{{1, {"demo", 1}}}, deps)) return nullptr;
  return Instance();
}

// One caller waiting for each reply before queueing the next read.
void BM_SessionRead(benchmark::State& state) {
  auto u = benchSession();
  if (!u) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    auto cmd = std::make_shared<RCmd>(1, 0x604100, AckChan(1));
    u->RunCMD(2, cmd);
    auto a = cmd->Ack.RecvFor(std::chrono::seconds(3));
    if (!a || !a->OK) state.SkipWithError("read failed");
  }
  state.counters["commands"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  u->Close(true);
}
BENCHMARK(BM_SessionRead)->MeasureProcessCPUTime()->UseRealTime();

// Sustained reads: 64 queued at a time, as batch reads and watch lists do.
void BM_SessionReadSustained(benchmark::State& state) {
  constexpr int kBatch = 64;
  auto u = benchSession(state.range(0) != 0);
  if (!u) {
    state.SkipWithError("no session");
    return;
  }
  const bool lastOnly = state.range(1) != 0;
  std::vector<std::shared_ptr<RCmd>> cmds(kBatch);
  for (auto _ : state) {
    for (size_t i = 0; i < cmds.size(); ++i) {
      auto& c = cmds[i];
      c = std::make_shared<RCmd>(1, 0x604100, lastOnly && i + 1 < cmds.size() ? AckChan() : AckChan(1));
      u->RunCMD(2, c);
    }
    for (auto& c : cmds) {
      if (c->Ack.IsNil()) continue;
      auto a = c->Ack.RecvFor(std::chrono::seconds(3));
      if (!a || !a->OK) state.SkipWithError("read failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["commands"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  u->Close(true);
}
// Arg 0: the in-process simulated drive; 1: a client answering at once.
BENCHMARK(BM_SessionReadSustained)->Args({0,0})->Args({1,0})->Args({0,1})->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
