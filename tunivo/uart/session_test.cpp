// The session against the in-process simulated drive: priorities, pause and
// resume, the error streak, retries, writes, restart and closing.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/uart/quality.h"
#include "tunivo/uart/results.h"
#include "tunivo/uart/session.h"
#include "utilx/settings.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;
using drivesim::Fault;
using drivesim::FaultKind;
using drivesim::RequestKind;

constexpr uint32_t kStatus = 0x604100, kGain = 0x201001, kIntegral = 0x201002, kText = 0x2F0002;
constexpr uint32_t kLocked = 0x200201, kWriteOnly = 0x200301, kMissing = 0x123400, kInt32 = 0x200103;

// Short times let retries, pauses and restarts finish quickly. StreakPause stays at 150ms because
// two tests measure it: they expect at least that gap when the streak reaches its pause.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 5ms;
  s.FlushShortTimeout = 1ms;
  s.FlushMaxTime = 5ms;
  s.WriteBound = 500ms;
  s.ResultFlushEvery = 5ms;
  s.QualityEvery = 20ms;
  s.DebugLogEvery = 50ms;
  s.StreakPause = 150ms;
  s.ResumeOffer = 1000ms;
  s.MissingRowPause = 1ms;
  s.CloseSettle = 0ms;
  s.RestartSettle = 5ms;
  s.RestartRetryGap = 5ms;
  s.RestartWaitBound = 1000ms;
  s.RestartPoll = 5ms;
  s.RestartReplyBound = 5000ms;
  return s;
}

// Replies may take long without failing: a delayed reply holds the runner.
utilx::Settings patient() {
  utilx::Settings s = quick();
  s.ReadTimeout = 2000ms;
  return s;
}

// Builds a row from flag letters, in any order: "RWL" sets R, W and L, and a letter left out
// leaves its flag false.
datx::params::DatIX row(uint32_t od, std::string type, const std::string& flags) {
  datx::params::DatIX ix;
  ix.Index = od;
  ix.DataType = std::move(type);
  ix.R = flags.find('R') != std::string::npos;
  ix.W = flags.find('W') != std::string::npos;
  ix.L = flags.find('L') != std::string::npos;
  return ix;
}

// One row for each case the tests need: readable only, writable only, both, with the L flag, and
// text. kMissing has no row on purpose, so commands on it end in NO_IX.
std::shared_ptr<datx::DatXLS> demoDat() {
  auto d = std::make_shared<datx::DatXLS>();
  for (auto ix : {row(kStatus, "Unsigned16", "R"), row(0x100A00, "Visible String", "R"), row(kGain, "Unsigned16", "RW"),
                  row(kIntegral, "Unsigned16", "RWL"), row(kText, "Visible String", "RW"),
                  row(kLocked, "Integer8", "R"), row(kWriteOnly, "Unsigned16", "W"), row(kInt32, "Integer32", "RW"),
                  row(kCommandOD, "Unsigned16", "RW"), row(kRestartStateOD, "Unsigned16", "R")})
    d->IXs[ix.Index] = ix;
  return d;
}

// The threads the session's drive accesses ran on, in order.
struct AccessThreads {
  void Note() {
    std::lock_guard lk(mu);
    ids.push_back(std::this_thread::get_id());
  }
  // Hands the ids over and empties the list, so each step of a test sees only the accesses made
  // since the last call.
  std::vector<std::thread::id> Take() {
    std::lock_guard lk(mu);
    return std::exchange(ids, {});
  }
  std::mutex mu;
  std::vector<std::thread::id> ids;
};

// Notes the calling thread before passing an access on, so failed accesses count too. Only integer
// reads and writes are noted: a test that compares threads cannot learn anything from text objects
// or the restart.
class NotingClient : public SessionClient {
 public:
  NotingClient(std::shared_ptr<serialx::Client> c, std::shared_ptr<AccessThreads> t)
      : SessionClient(std::move(c)), t_(std::move(t)) {}
  Result<int64_t> RInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od) override {
    t_->Note();
    return SessionClient::RInt(ctx, station, dt, od);
  }
  Result<int64_t> WInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od, int64_t v) override {
    t_->Note();
    return SessionClient::WInt(ctx, station, dt, od, v);
  }

 private:
  std::shared_ptr<AccessThreads> t_;
};

// A complete session on simulated drives: the drives share one in-process line, New gets a client
// factory and a DAT lookup that lead to them, and events land in the sink. Tests act through u and
// then compare what the drive heard in its log with what the sink recorded.
struct Rig {
  // Without settings the ones in force stay: a second rig beside a live one
  // must not change them under the first one's tasks.
  explicit Rig(uint8_t station = 1, bool connect = true, std::optional<utilx::Settings> tuned = quick())
      : Rig(std::vector<uint8_t>{station}, connect, std::move(tuned)) {}
  // Several drives on one RS485 line; device id i + 1 is stations[i].
  explicit Rig(const std::vector<uint8_t>& stations, bool connect = true,
               std::optional<utilx::Settings> tuned = quick()) {
    if (tuned) settings.emplace(*tuned);
    DatMap devs;
    for (size_t i = 0; i < stations.size(); ++i) {
      drivesim::DriveOptions o;
      o.station = stations[i];
      o.bootTime = 5ms;
      drives.push_back(std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o));
      // Ids count from 1 whatever the stations are: stations {3, 5} become id 1 at station 3 and
      // id 2 at station 5. Several tests rely on the two numbers being different.
      devs[int(i) + 1] = Dat{"demo", stations[i]};
    }
    drive = drives.front();
    line = std::make_shared<drivesim::InProcessLine>(drives);
    dat = demoDat();
    SessionDeps deps;
    deps.events = sink;
    loaded->store(dat);
    // The lambdas hold shared pointers and not the Rig, so the session may call them without
    // depending on the Rig's lifetime.
    deps.getDat = [l = loaded](std::string_view name) -> utilx::Result<std::shared_ptr<datx::DatXLS>> {
      if (name != "demo") return utilx::Fail(utilx::Wrap(datx::ErrNotExist, "file does not exist"));
      return l->load();
    };
    // Each connect gets a new client on the same line, so a Start after a Stop reaches the same
    // drives, and their logs and faults carry over.
    deps.newClient = [l = line, t = threads](const ConnectParam&) -> utilx::Result<SessionClientPtr> {
      auto c = std::make_shared<serialx::Client>(
          serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(l)), serialx::Params{});
      return std::make_shared<NotingClient>(c, t);
    };
    std::optional<ConnectParam> p;
    if (connect) p = ConnectParam{};
    auto st = New(utilx::Context::Background(), p, devs, deps);
    EXPECT_TRUE(st.has_value());
    u = Instance();
  }
  ~Rig() {
    // Tests that close the session themselves reset u first, so it is not closed a second time
    // here.
    if (u) u->Close(true);
  }

  // A command with a reply queue, run to its reply.
  ACK Call(CMDLevel level, std::shared_ptr<Cmd> cmd, std::chrono::milliseconds bound = 3000ms) {
    // A fresh slot for each call keeps an old reply from being taken for this one. The bound turns
    // a lost reply into a failed expectation and a recognisable ACK instead of a hang.
    cmd->Ack = AckChan(1);
    u->RunCMD(level, cmd);
    auto a = cmd->Ack.RecvFor(bound);
    EXPECT_TRUE(a.has_value()) << "no reply within the bound";
    return a ? *a : ACK::Fail("<no reply>");
  }
  ACK Read(uint32_t od, int mcID = 1) { return Call(2, std::make_shared<RCmd>(mcID, od)); }
  ACK Write(uint32_t od, Json v, bool forbidReload = false) {
    return Call(1, std::make_shared<WCmd>(1, od, std::move(v), AckChan{}, forbidReload));
  }
  // Counts on the first drive only, from the last ClearWriteLog on.
  size_t Requests(uint32_t od, RequestKind kind) const {
    size_t n = 0;
    for (const auto& e : drive->WriteLog())
      if (e.od == od && e.kind == kind) ++n;
    return n;
  }
  // Waits until an "event:uart:ivs" carried the ident; returns its ack.
  std::optional<Json> Result(const std::string& ident, std::chrono::milliseconds bound = 2000ms) {
    // Later matches overwrite earlier ones, so the newest ack for the ident is returned. Results
    // sent before the call count as well, so use ResultWith where an older result for the same
    // ident may already be there.
    std::optional<Json> got;
    sink->WaitUntil(
        [&](const std::vector<Event>& evs) {
          for (const auto& e : evs)
            if (e.name == kEventIVs)
              for (const auto& it : e.args[0])
                if (it["ident"] == ident) got = it["ack"];
          return got.has_value();
        },
        bound);
    return got;
  }

  // Waits until an "event:uart:ivs" carried the ident with this data.
  bool ResultWith(const std::string& ident, const Json& data, std::chrono::milliseconds bound = 2000ms) {
    return sink->WaitUntil(
        [&](const std::vector<Event>& evs) {
          for (const auto& e : evs)
            if (e.name == kEventIVs)
              for (const auto& it : e.args[0])
                if (it["ident"] == ident && it["ack"]["data"] == data) return true;
          return false;
        },
        bound);
  }
  bool AbortEmitted(std::chrono::milliseconds bound) {
    return sink->WaitUntil(
        [](const std::vector<Event>& evs) {
          for (const auto& e : evs)
            if (e.name == kEventAbort) return true;
          return false;
        },
        bound);
  }

  // Declared first and so destroyed last: the tuned settings stay in force until the destructor
  // has closed the session and the other members are gone.
  std::optional<utilx::ScopedSettings> settings;
  std::shared_ptr<AccessThreads> threads = std::make_shared<AccessThreads>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<std::shared_ptr<drivesim::Drive>> drives;
  std::shared_ptr<drivesim::Drive> drive;  // the first
  std::shared_ptr<drivesim::InProcessLine> line;
  std::shared_ptr<datx::DatXLS> dat;
  // What the session's DAT lookup answers, as a reload would change it.
  std::shared_ptr<std::atomic<std::shared_ptr<datx::DatXLS>>> loaded =
      std::make_shared<std::atomic<std::shared_ptr<datx::DatXLS>>>();
  std::shared_ptr<Uart> u;
};

TEST(Session, ReadsAndRepliesCarryTheOdKey) {
  Rig r;
  EXPECT_TRUE(r.u->IsCONN()) << "a client that could be made connects without a ping";
  ACK a = r.Read(kStatus);
  // 6308096 is 0x604100 in decimal, the object that was read.
  EXPECT_EQ(ackx::ToJson(a).dump(), R"({"ok":true,"data":567,"od":6308096})");
  EXPECT_EQ(r.Read(0x100A00).DATA, "1.12.0.2");
  // The ident is the device id in two hex digits followed by the object in six, here 01 and
  // 604100.
  auto res = r.Result("01604100");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->dump(), R"({"ok":true,"data":567})") << "results carry no od";
}

// The runner keeps what it needs of a row per loaded DAT: a DAT loaded
// anew under the same name is read afresh, not answered from the old one.
TEST(Session, ADatLoadedAnewIsReadAfresh) {
  Rig r;
  ASSERT_TRUE(r.Write(kGain, 7).OK);
  auto reloaded = demoDat();
  // The first write has put the row's flags, with W set, into the session's row cache. The new DAT
  // has the same name but allows only reading, so a cache that went by name would let the second
  // write through.
  reloaded->IXs[kGain] = row(kGain, "Unsigned16", "R");
  r.loaded->store(reloaded);
  EXPECT_EQ(r.Write(kGain, 8).DATA, "write not allowed");
  EXPECT_EQ(r.Read(kGain).DATA, 7);
}

TEST(Session, WriteQueuedBehindReadsRunsFirst) {
  Rig r(1, true, patient());
  // The delayed read keeps the runner busy for 100ms. Without it each command could run as soon as
  // it is queued, and the order would show nothing about the levels.
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 100ms});
  auto busy = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  r.u->RunCMD(2, busy);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  // While the runner is held, a read and then a write are queued.
  auto read = std::make_shared<RCmd>(1, kGain, AckChan(1));
  // kIntegral has an L row and is not read back, so the write appears exactly once in the expected
  // order.
  auto write = std::make_shared<WCmd>(1, kIntegral, Json(7), AckChan(1));
  auto restart = std::make_shared<RCmd>(1, 0x100A00, AckChan(1));
  r.u->RunCMD(2, read);
  r.u->RunCMD(1, write);
  r.u->RunCMD(0, restart);
  for (auto c : {std::static_pointer_cast<Cmd>(busy), std::static_pointer_cast<Cmd>(read),
                 std::static_pointer_cast<Cmd>(write), std::static_pointer_cast<Cmd>(restart)})
    ASSERT_TRUE(c->Ack.RecvFor(3s).has_value());
  std::vector<uint32_t> order;
  // A text read takes several requests. The follow-up segments are left out so that each command
  // stands for one entry.
  for (const auto& e : r.drive->WriteLog())
    if (e.kind != RequestKind::TextWriteSegment && e.kind != RequestKind::SegmentRead) order.push_back(e.od);
  EXPECT_THAT(order, ::testing::ElementsAre(kStatus, 0x100A00, kIntegral, kGain));
}

TEST(Session, WatchListsWaitBehindOtherLevels) {
  Rig r(1, true, patient());
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 100ms});
  auto busy = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  r.u->RunCMD(2, busy);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  r.u->WatchODs("panel", 1, {std::make_shared<RCmd>(1, kGain, AckChan{}, true)});
  // Only if the watch read is already waiting when the write is queued does the order below show
  // that level 1 goes before it.
  std::this_thread::sleep_for(20ms);  // the watcher fills the one-slot level
  auto write = std::make_shared<WCmd>(1, kIntegral, Json(3), AckChan(1));
  r.u->RunCMD(1, write);
  ASSERT_TRUE(write->Ack.RecvFor(3s).has_value());
  EXPECT_TRUE(r.Result("01201001").has_value()) << "watch reads reach the results";
  r.u->LeaveWatch("panel");
  std::vector<uint32_t> order;
  for (const auto& e : r.drive->WriteLog()) order.push_back(e.od);
  // Only the first two entries are compared, as more watch reads may follow before LeaveWatch
  // takes effect.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], kStatus);
  EXPECT_EQ(order[1], kIntegral) << "the watch read waited behind the write";
}

TEST(Session, AFullReplySlotNeverHoldsTheRunner) {
  Rig r;
  auto stale = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  // With the slot already full the runner's own TrySend fails and its reply is dropped. If it
  // waited for room instead, the read below would get no answer within its bound.
  ASSERT_TRUE(stale->Ack.TrySend(ACK::Fail("left over")));  // nobody reads this slot
  r.u->RunCMD(2, stale);
  EXPECT_TRUE(r.Read(kGain).OK) << "the next command still runs";
  EXPECT_EQ(stale->Ack.TryRecv().value_or(ACK::Ok(0)).DATA, "left over") << "the first reply wins";
}

TEST(Session, DisconnectedRepliesAtOnceAndQueuesCommandsWithoutReply) {
  // No connect parameters means that New leaves the session without a link. The test then goes
  // through SetCfg and Start, which unlike the connect inside New sends a ping and reads the
  // version.
  Rig r(1, false);
  EXPECT_FALSE(r.u->IsCONN());
  EXPECT_EQ(r.Read(kStatus).DATA, "DISCONNECTED");
  r.u->SetCfg(ConnectParam{});
  auto start = r.u->Start();
  ASSERT_FALSE(start.err) << start.err.Text();
  EXPECT_TRUE(r.u->IsCONN());
  EXPECT_TRUE(r.Result("01604100").has_value()) << "the ping's statusword";
  EXPECT_TRUE(r.Result("01100a00").has_value()) << "the version read after connecting";
  EXPECT_TRUE(r.Read(kStatus).OK);
}

TEST(Session, StartWithoutAnswerOrDevicesFailsWithDTX) {
  Rig r(1, false);
  r.u->SetCfg(ConnectParam{});
  // An empty device list leaves nobody to ping, so Start fails without a single request. The
  // silent drive below gives the same error after a ping that nobody answers.
  EXPECT_EQ(r.u->Start(std::vector<int>{}).err, ErrDTX);
  EXPECT_EQ(r.drive->WriteLog().size(), 0u);
  r.drive->SetSilent(true);
  EXPECT_EQ(r.u->Start().err, ErrDTX);
  EXPECT_FALSE(r.u->IsCONN());
  r.u->SetCfg(std::nullopt);
  EXPECT_EQ(r.u->Start().err, ErrParamIsNil);
}

TEST(Session, StopReportsOfflineAndStartResumes) {
  // Station 5 has device id 1, which makes the two kinds of ident visible: the offline result
  // comes under 01, the ping's result under 05.
  Rig r(5);
  r.u->Stop();
  auto off = r.Result("01604100");
  ASSERT_TRUE(off.has_value()) << "offline under the device id, not the station";
  EXPECT_EQ(off->dump(), R"({"ok":false,"data":"NG_OFFLINE"})");
  EXPECT_EQ(r.Read(kStatus).DATA, "DISCONNECTED");
  ASSERT_FALSE(r.u->Start().err);
  EXPECT_TRUE(r.Result("05604100").has_value()) << "the ping's result under the station";
  EXPECT_TRUE(r.Read(kStatus).OK);
}

// Each Start races the runner still finishing the round before: a stop the
// runner decided then must not close the client Start has just put in place,
// and a late wake of the runner must not leave the session marked
// disconnected.
TEST(Session, StartAfterStopNeverLeavesTheRunnerPaused) {
  utilx::Settings s = patient();
  s.ResumeOffer = 10s;  // a loaded machine may keep the runner from the hand-over for a while
  Rig r(1, true, s);
  for (int i = 0; i < 1000; ++i) {
    // Nothing waits between Stop and Start, so the runner may still be on its way into the pause
    // when the resume comes. Many rounds give that overlap a chance to happen.
    r.u->Stop();
    auto started = r.u->Start();
    ASSERT_FALSE(started.err) << "round " << i << ": " << started.err.Text();
    ASSERT_TRUE(r.u->IsCONN()) << "round " << i;
  }
  // Each Start queues its ping, so the read waits behind what the rounds
  // left; a paused runner would never answer it, however long the bound.
  EXPECT_TRUE(r.Call(2, std::make_shared<RCmd>(1, kStatus), 60s).OK);
}

// A command without a client stops the session from the runner; Start
// connects and resumes it.
TEST(Session, RunnerStopsWithoutClientAndStartResumes) {
  Rig r(1, true, patient());
  // Drops the client but leaves the runner going. The next command has no reply slot, so RunCMD
  // queues it despite the lost link, and the runner then finds no client and requests the stop.
  r.u->Close(false);
  r.u->RunCMD(2, std::make_shared<RCmd>(1, kGain));
  auto off = r.Result("01604100");
  ASSERT_TRUE(off.has_value()) << "the runner's stop reports the drive offline";
  EXPECT_EQ((*off)["data"], "NG_OFFLINE");
  ASSERT_FALSE(r.u->Start().err);
  EXPECT_TRUE(r.u->IsCONN());
  EXPECT_TRUE(r.Read(kStatus).OK);
}

TEST(Session, PulledCableStopsTheSessionAndStartRecovers) {
  Rig r;
  ASSERT_TRUE(r.Read(kStatus).OK);
  // Emptied before the cable is pulled, so that the check below on an empty log covers just the
  // time without a line.
  r.drive->ClearWriteLog();
  r.line->Pull();
  const auto pulled = std::chrono::steady_clock::now();
  // Each unanswered request adds 25 to the streak, so the stop comes with the fifteenth. Every
  // command makes at least one request, which means twenty are enough whatever the retries do.
  for (int i = 0; i < 20; ++i) r.u->RunCMD(2, std::make_shared<RCmd>(1, kStatus));
  ASSERT_TRUE(r.AbortEmitted(10s)) << "no-acknowledge errors end in the abort";
  EXPECT_GE(std::chrono::steady_clock::now() - pulled, 150ms) << "the debounce paused on the way";
  EXPECT_EQ(r.sink->Named(kEventAbort).front().args.dump(), "[true]");
  // The read before the pull has filed a good result under the same ident, so the test waits for
  // the offline data itself and not for just any result.
  EXPECT_TRUE(r.ResultWith("01604100", "NG_OFFLINE")) << "the drive is reported offline";
  EXPECT_FALSE(r.u->IsCONN());
  EXPECT_EQ(r.Read(kStatus).DATA, "DISCONNECTED");
  EXPECT_EQ(r.u->Start().err, ErrDTX) << "nobody answers the ping while pulled";
  EXPECT_TRUE(r.drive->WriteLog().empty()) << "the drive heard nothing";

  r.line->Plug();
  ASSERT_FALSE(r.u->Start().err);
  EXPECT_TRUE(r.u->IsCONN());
  EXPECT_TRUE(r.Read(kStatus).OK);
  EXPECT_EQ(r.u->ErrorStreak(), 0);
}

TEST(Session, TwoDrivesOnOneLine) {
  Rig r(std::vector<uint8_t>{3, 5});
  // The Rig connects without a ping. Stopping first makes the Start below ping both drives, now
  // with the first one silent.
  r.u->Stop();
  r.drives[0]->SetSilent(true);
  ASSERT_FALSE(r.u->Start().err) << "one answering drive connects";
  EXPECT_TRUE(r.Result("05604100").has_value()) << "the ping's statusword under the second drive's station";
  // Shows that something is absent, so it waits out its whole bound. 100ms is long against the 5ms
  // flush period.
  EXPECT_FALSE(r.Result("03604100", 100ms).has_value());
  ASSERT_TRUE(r.sink->WaitUntil(
      [&](const std::vector<Event>&) {
        for (const auto& e : r.drives[0]->WriteLog())
          if (e.od == kVersionOD) return true;
        return false;
      },
      2s))
      << "the version read goes to the first device";
  r.drives[0]->SetSilent(false);
  // Device id 2 leads to station 5, the second drive. The first still holds 100, the value the
  // simulated drive starts with.
  EXPECT_TRUE(r.Call(1, std::make_shared<WCmd>(2, kGain, Json(77))).OK);
  EXPECT_EQ(r.drives[1]->GetInt(kGain).value_or(0), 77);
  EXPECT_EQ(r.drives[0]->GetInt(kGain).value_or(0), 100) << "the other station is untouched";
  EXPECT_EQ(r.Read(kGain, 1).DATA, 100);
}

TEST(Session, StopDuringLongCommandDeliversItsReply) {
  Rig r(1, true, patient());
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 150ms});
  auto cmd = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  r.u->RunCMD(2, cmd);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  // Stop waits for the command in hand, so it needs a thread of its own while this one collects
  // the reply.
  std::thread stopper([&] { r.u->Stop(); });
  auto a = cmd->Ack.RecvFor(3s);
  stopper.join();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->OK) << "the command in hand finishes before the client closes";
  EXPECT_FALSE(r.u->IsCONN());
  ASSERT_FALSE(r.u->Start().err);
  EXPECT_TRUE(r.Read(kStatus).OK);
}

TEST(Session, CloseReleasesCallersBlockedOnAFullQueue) {
  Rig r(1, true, patient());
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 200ms});
  auto busy = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  r.u->RunCMD(2, busy);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  // Level 3 holds one command; the second caller waits for room.
  auto queued = std::make_shared<RCmd>(1, kGain, AckChan(1));
  auto blocked = std::make_shared<RCmd>(1, kGain, AckChan(1));
  r.u->RunCMD(3, queued);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    r.u->RunCMD(3, blocked);
    returned = true;
  });
  // Gives the caller time to reach the full queue. The busy read is delayed by 200ms, so the
  // runner cannot have made room by then.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  r.u->Close(true);
  caller.join();
  // The blocked caller gets ABORTED from queueBlocking when the abort ends its wait for room. The
  // queued command did get into the queue and is answered as well, so no caller is left waiting.
  EXPECT_EQ(blocked->Ack.RecvFor(1s).value_or(ACK::Ok(0)).DATA, "ABORTED");
  EXPECT_EQ(queued->Ack.RecvFor(1s).value_or(ACK::Ok(0)).DATA, "ABORTED");
  EXPECT_TRUE(busy->Ack.RecvFor(1s).has_value()) << "the command in hand still answers";
  EXPECT_EQ(Instance(), nullptr);
  // Already closed: without this the Rig would close the session again.
  r.u.reset();
}

// The runner's pauses end on the abort: a close never waits them out.
TEST(Session, CloseEndsTheRunnersPause) {
  utilx::Settings s = quick();
  // Much longer than the 30s allowed for the close below, so a pause that ignored the abort would
  // show as a timeout.
  s.MissingRowPause = 90s;
  Rig r(1, true, s);
  r.u->RunCMD(2, std::make_shared<RCmd>(1, kMissing));
  while (r.u->LevelCounts()[2] != 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // the runner looks the row up and pauses
  // Run on another thread so that a close that takes too long is reported by the expectation
  // instead of just holding the test up.
  auto closed = std::async(std::launch::async, [&] { r.u->Close(true); });
  EXPECT_EQ(closed.wait_for(30s), std::future_status::ready) << "the close waits for the pause";
  closed.wait();
  r.u.reset();
}

TEST(Session, CloseClearsOnlyItsOwnInstance) {
  Rig first;
  auto old = first.u;
  Rig second(1, true, std::nullopt);  // New closes the first session
  EXPECT_TRUE(old->Aborted());
  EXPECT_EQ(Instance(), second.u);
  old->Close(true);
  EXPECT_EQ(Instance(), second.u) << "an old session's close leaves the new instance";
  first.u.reset();
}

TEST(Session, ClosedClientAnswersErrors) {
  Rig r;
  auto hold = r.u->GetSession();
  // The client is kept past the hold to show that an old pointer gets ErrClientClosed and sends
  // nothing to the drive.
  auto c = hold.client;
  hold.Release();
  r.u->Close(false);
  EXPECT_EQ(c->RInt(utilx::Context::Background(), 1, "Unsigned16", kStatus).error(), ErrClientClosed);
  EXPECT_EQ(c->WTxt(utilx::Context::Background(), 1, kText, "x").error(), ErrClientClosed);
  EXPECT_EQ(r.drive->WriteLog().size(), 0u);
}

TEST(Session, WritesParseTheirValue) {
  struct Case {
    uint32_t od;
    Json value;
    std::optional<int64_t> written;  // none: refused before the drive
    std::string replyError;
  };
  // Fractions round up, toward the larger number: 3.2 becomes 4 and -3.7 becomes -3. 1e19 is above
  // the largest 64-bit signed value, about 9.22e18, and is refused. For kLocked the row's missing
  // W flag decides before the value is parsed.
  const Case cases[] = {
      {kInt32, 3.2, 4, ""},
      {kInt32, -3.7, -3, ""},
      {kInt32, "12", 12, ""},
      {kInt32, "abc", std::nullopt, "parsing \"abc\": invalid write value"},
      {kInt32, "NaN", std::nullopt, "parsing \"NaN\": invalid write value"},
      {kInt32, "inf", std::nullopt, "parsing \"inf\": invalid write value"},
      {kInt32, 1e19, std::nullopt, "parsing \"10000000000000000000\": value out of range: invalid write value"},
      {kInt32, nullptr, std::nullopt, "parsing \"<nil>\": invalid write value"},
      {kLocked, 1, std::nullopt, "write not allowed"},
  };
  Rig r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    r.drive->ClearWriteLog();
    ACK a = r.Write(c.od, c.value);
    if (c.written) {
      EXPECT_TRUE(a.OK);
      auto log = r.drive->WriteLog();
      ASSERT_FALSE(log.empty());
      // kInt32 is readable, so a read back follows the write in the log. The first entry is the
      // write.
      EXPECT_EQ(log.front().written, c.written);
    } else {
      EXPECT_EQ(a.DATA, c.replyError);
      EXPECT_EQ(r.drive->WriteLog().size(), 0u);
    }
  }
  EXPECT_EQ(r.u->ErrorStreak(), 0) << "refused values pass no debounce";
  // For a text object the number is not rounded but written as its text.
  ACK t = r.Write(kText, 12.5);
  EXPECT_TRUE(t.OK);
  auto text = r.drive->GetBytes(kText);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), "12.5");
}

TEST(Session, ReadBackFollowsTheRowFlags) {
  struct Case {
    const char* name;
    uint32_t od;
    bool forbidReload;
    size_t wantReads;
    std::optional<int> wantResult;  // none: no result queued
  };
  // For the readable row the result comes from the re-read. With the reload forbidden there is
  // neither a re-read nor a result. An L row files the value it was given, without a read.
  const Case cases[] = {
      {"readable row", kGain, false, 1, 55},
      {"forbid reload", kGain, true, 0, std::nullopt},
      {"L row: the written value, no re-read", kIntegral, false, 0, 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so that requests and results of one case cannot satisfy the
    // next.
    Rig r;
    ACK a = r.Write(c.od, 55, c.forbidReload);
    EXPECT_TRUE(a.OK);
    EXPECT_EQ(a.Od, c.od);
    EXPECT_EQ(r.Requests(c.od, RequestKind::Read), c.wantReads);
    auto res = r.Result(MakeIdent(1, c.od), 100ms);
    EXPECT_EQ(res.has_value(), c.wantResult.has_value());
    if (res && c.wantResult) {
      EXPECT_EQ((*res)["data"], *c.wantResult);
    }
  }
}

TEST(Session, RetryLimitsByObjectAndError) {
  struct Case {
    const char* name;
    bool readBefore;
    bool write;
    Fault fault;
    size_t wantRequests;
    bool wantOK;
  };
  const Fault noReply{FaultKind::NoReply, Fault::kAlways, kGain};
  // wantRequests includes the first attempt: 3 means two retries and 6 means five. A drive that
  // answers with an abort code has received the request, so there is just one. In the last case
  // two faults are used up and the third attempt succeeds.
  const Case cases[] = {
      {"read never read", false, false, noReply, 3, false},
      {"read read before", true, false, noReply, 6, false},
      {"abort code", true, false, Fault{FaultKind::Abort, Fault::kAlways, kGain, {}, 5, -1, 0x06010000}, 1, false},
      {"write failing", false, true, noReply, 3, false},
      {"write failing twice", false, true, Fault{FaultKind::NoReply, 2, kGain}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.readBefore) {
      // A good read puts the object into the session's known values, which raises the limit from
      // three requests to six.
      ASSERT_TRUE(r.Read(kGain).OK);
    }
    r.drive->ClearWriteLog();
    r.drive->InjectFault(c.fault);
    // The reload is forbidden so that a read back does not add to the count of requests.
    ACK a = c.write ? r.Write(kGain, 9, true) : r.Read(kGain);
    EXPECT_EQ(a.OK, c.wantOK) << ackx::ToJson(a).dump();
    EXPECT_EQ(r.drive->WriteLog().size(), c.wantRequests);
  }
  Rig r;
  EXPECT_EQ(r.Read(kMissing).DATA, "NO_IX");
  EXPECT_EQ(r.drive->WriteLog().size(), 0u);
}

TEST(Session, SuccessResetsTheStreak) {
  Rig r;
  r.drive->InjectFault(Fault{FaultKind::NoReply, Fault::kAlways, kGain});
  EXPECT_FALSE(r.Read(kGain).OK);
  // Three unanswered requests at 25 each. The reads of one command count one by one, not as a
  // single error.
  EXPECT_EQ(r.u->ErrorStreak(), 75);
  EXPECT_TRUE(r.Read(kStatus).OK);
  EXPECT_EQ(r.u->ErrorStreak(), 0);
}

TEST(Session, ErrorStreakPausesThenStopsTheSession) {
  struct Case {
    const char* name;
    Fault fault;
    size_t pauseAfter, stopAt;
  };
  // The streak is compared before the current failure is added. Unanswered requests add 25, so the
  // 9th sees 200 and the 15th sees 350. Other errors add 1, so that happens at the 201st and the
  // 351st.
  const Case cases[] = {
      {"no acknowledge", Fault{FaultKind::NoReply, Fault::kAlways, kStatus}, 9, 15},
      {"other errors", Fault{FaultKind::Abort, Fault::kAlways, kStatus, {}, 5, -1, 0x06010000}, 201, 351},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.drive->InjectFault(c.fault);
    // The abort code is not retried, so each command is one request and at least 351 commands are
    // needed to reach the stop.
    for (int i = 0; i < 400; ++i) r.u->RunCMD(2, std::make_shared<RCmd>(1, kStatus));
    ASSERT_TRUE(r.sink->WaitUntil(
        [](const std::vector<Event>& evs) {
          for (const auto& e : evs)
            if (e.name == kEventAbort) return true;
          return false;
        },
        10s));
    EXPECT_EQ(r.sink->Named(kEventAbort).front().args.dump(), "[true]");
    // Leaves time for a request too many to show up in the log before it is counted.
    std::this_thread::sleep_for(20ms);
    auto log = r.drive->WriteLog();
    EXPECT_EQ(log.size(), c.stopAt) << "the session stopped at the threshold";
    ASSERT_GE(log.size(), c.pauseAfter + 1);
    // The pause follows the request number pauseAfter, so the gap lies between that entry and the
    // next one.
    EXPECT_GE(log[c.pauseAfter].at - log[c.pauseAfter - 1].at, 150ms) << "the runner held still";
    EXPECT_FALSE(r.u->IsCONN());
    auto off = r.Result("01604100");
    ASSERT_TRUE(off.has_value());
  }
}

TEST(Session, RestartKeepsOrRebindsTheStation) {
  {
    Rig r(3);
    auto no = r.u->Restart(1, 0);
    ASSERT_TRUE(no.has_value()) << no.error().Text();
    EXPECT_EQ(*no, 3);
    EXPECT_TRUE(r.sink->Named(kEventNoChange).empty());
  }
  {
    Rig r(3);
    r.drive->SetStationAfterRestart(5);
    // The restart is asked of device id 1. The answer is the station found afterwards, and the
    // session has by then bound the id to it, which the read at the end confirms.
    auto no = r.u->Restart(1, 0);
    ASSERT_TRUE(no.has_value()) << no.error().Text();
    EXPECT_EQ(*no, 5);
    ASSERT_EQ(r.sink->Named(kEventNoChange).size(), 1u);
    EXPECT_EQ(r.sink->Named(kEventNoChange)[0].args.dump(), "[1,5]");
    EXPECT_EQ(r.u->GetUsingDat(1).value_or(""), "demo");
    EXPECT_TRUE(r.Read(kStatus).OK) << "reads go to the new station";
  }
  {
    Rig r(3);
    // A silent drive fails as ErrRestart, while id 9 is not in the device map and is turned away
    // as unknown.
    r.drive->SetSilent(true);
    EXPECT_EQ(r.u->Restart(1, 0).error(), ErrRestart);
    EXPECT_EQ(r.u->Restart(9, 0).error(), ErrMcIDNotFound);
  }
}

TEST(Session, MissingDeviceStopsAndBroadcastsAbort) {
  Rig r;
  // Id 7 is not in the device map. The runner answers this one command, broadcasts the abort at
  // once and stops the whole session.
  EXPECT_EQ(r.Read(kStatus, 7).DATA, "NG_NO_NOT_FOUND");
  ASSERT_TRUE(r.sink->WaitUntil([](const std::vector<Event>& evs) { return !evs.empty(); }, 1s));
  EXPECT_FALSE(r.sink->Named(kEventAbort).empty());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(r.u->IsCONN());
}

TEST(Session, FirstIntegerSuccessReadsTheDrivesUnitObjects) {
  Rig r;
  // Without this the session skips the unit objects altogether. It is set before the first read,
  // because the first integer success is what triggers the three reads.
  r.dat->FactorGroupODs = std::make_shared<datx::dat_cfg::DatUserUnitODs>();
  ASSERT_TRUE(r.Read(kStatus).OK);
  for (uint32_t od : {0x60A800u, 0x60A900u, 0x60AA00u})
    EXPECT_EQ(r.Requests(od, RequestKind::Read), 1u) << std::hex << od;
  ASSERT_TRUE(r.sink->WaitUntil(
      [](const std::vector<Event>& evs) {
        for (const auto& e : evs)
          if (e.name == kEventReload) return true;
        return false;
      },
      1s))
      << "the drive's unit objects give a unit setting";
  // A second success on another object must not repeat the three reads, so the count stays at 1.
  ASSERT_TRUE(r.Read(kGain).OK);
  EXPECT_EQ(r.Requests(0x60A800, RequestKind::Read), 1u) << "read once per session";
}

TEST(Session, QualityFiguresAreEmitted) {
  Rig r;
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(r.Read(kStatus).OK);
  // An early event may come before any read has been counted, so the test waits for one with
  // throughput above zero.
  ASSERT_TRUE(r.sink->WaitUntil(
      [](const std::vector<Event>& evs) {
        for (const auto& e : evs)
          if (e.name == kEventQuality && e.args[0]["data_throughput"].get<int64_t>() > 0) return true;
        return false;
      },
      2s));
  auto q = r.sink->Named(kEventQuality).back().args[0];
  EXPECT_EQ(q["packet_loss"], 0.0);
  EXPECT_EQ(q["bus_load"], "") << "the serial driver measures no bus load";
}

// A caller that waits for its reply runs its command on its own thread
// while nothing else is in hand or queued: every answer, retry, streak and
// stop is the runner's.
TEST(SessionCallerRun, AnswersAndStopsAsTheRunnerDoes) {
  struct Step {
    enum { Read, Write, Pull } what;
    uint32_t od = 0;
    Json value{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<Fault> fault;
  };
  const Fault noReply{FaultKind::NoReply, Fault::kAlways, kGain};
  // In the last case the streak can be followed by hand. The first read after the pull is of a
  // known object and makes 6 requests, the next three make 3 each, 15 in all. The 9th sees a
  // streak of 200 and pauses, the 15th sees 350 and stops.
  const Case cases[] = {
      {"read", {{Step::Read, kStatus}}, {}},
      {"write read back", {{Step::Write, kGain, 9}, {Step::Read, kGain}}, {}},
      {"write refused", {{Step::Write, kStatus, 1}}, {}},
      {"missing row", {{Step::Read, kMissing}}, {}},
      {"retries of a known object", {{Step::Read, kGain}, {Step::Read, kGain}}, noReply},
      {"write retries", {{Step::Write, kGain, 4}}, Fault{FaultKind::NoReply, 2, kGain}},
      {"cable pulled: streak pause, then the stop",
       {{Step::Read, kStatus},
        {Step::Pull},
        {Step::Read, kStatus},
        {Step::Read, kStatus},
        {Step::Read, kStatus},
        {Step::Read, kStatus}},
       {}},
  };
  struct Seen {
    std::vector<std::string> replies;
    size_t accesses = 0;
    int streak = 0;
    bool connected = false, aborted = false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen[2];
    // The same steps run twice in fresh sessions, first through the runner, then on the calling
    // thread. The bool is also the index into seen, so the runner's figures at 0 are the measure
    // for those at 1.
    for (bool callerRuns : {false, true}) {
      Rig r;
      Seen& s = seen[callerRuns];
      for (const auto& st : c.steps) {
        if (st.what == Step::Pull) {
          r.line->Pull();
          continue;
        }
        // The fault comes just before the last step, so the earlier read still succeeds and makes
        // the object known. The last read then gets the higher retry limit.
        if (st.od == kGain && c.fault && &st == &c.steps.back()) r.drive->InjectFault(*c.fault);
        std::shared_ptr<Cmd> cmd;
        if (st.what == Step::Read) cmd = std::make_shared<RCmd>(1, st.od, AckChan(1));
        else cmd = std::make_shared<WCmd>(1, st.od, st.value, AckChan(1));
        // Throws away accesses noted before this step, so the thread check below covers this
        // command alone.
        r.threads->Take();
        ACK a;
        if (callerRuns) {
          auto got = r.u->RunCMDAndWait(st.what == Step::Read ? 2 : 1, cmd, utilx::Context::Background());
          ASSERT_TRUE(got.has_value());
          a = *got;
        } else {
          a = r.Call(st.what == Step::Read ? 2 : 1, cmd);
        }
        s.replies.push_back(ackx::ToJson(a).dump());
        auto ran = r.threads->Take();
        s.accesses += ran.size();
        for (auto id : ran)
          EXPECT_EQ(id == std::this_thread::get_id(), callerRuns)
              << "a waiting caller runs its command itself, a queued command runs on the runner";
      }
      s.streak = r.u->ErrorStreak();
      s.connected = r.u->IsCONN();
      s.aborted = !r.sink->Named(kEventAbort).empty();
    }
    EXPECT_EQ(seen[1].replies, seen[0].replies);
    EXPECT_EQ(seen[1].accesses, seen[0].accesses);
    EXPECT_EQ(seen[1].streak, seen[0].streak);
    EXPECT_EQ(seen[1].connected, seen[0].connected);
    EXPECT_EQ(seen[1].aborted, seen[0].aborted);
  }
}

// A waiting caller never overtakes: with a command in hand it queues, and
// what is queued while it runs its own goes next, lowest level first.
TEST(SessionCallerRun, QueuedCommandsKeepTheirOrder) {
  Rig r(1, true, patient());
  // Reading the order also empties the log, so the second half of the test starts from nothing.
  auto order = [&] {
    std::vector<uint32_t> ods;
    for (const auto& e : r.drive->WriteLog())
      if (e.kind != RequestKind::SegmentRead) ods.push_back(e.od);
    r.drive->ClearWriteLog();
    return ods;
  };
  auto waitRead = [&](uint32_t od) {
    return std::async(std::launch::async, [&r, od] {
      auto a = r.u->RunCMDAndWait(2, std::make_shared<RCmd>(1, od, AckChan(1)), utilx::Context::Background());
      return a && a->OK;
    });
  };
  // The runner holds a delayed read; a write and a read wait at lower and
  // equal levels before the caller comes.
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 100ms});
  auto busy = std::make_shared<RCmd>(1, kStatus, AckChan(1));
  r.u->RunCMD(2, busy);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  auto write = std::make_shared<WCmd>(1, kIntegral, Json(7), AckChan(1));
  r.u->RunCMD(1, write);
  auto queuedRead = std::make_shared<RCmd>(1, 0x100A00, AckChan(1));
  r.u->RunCMD(2, queuedRead);
  // The runner has the claim, so runHere declines and the read joins level 2 behind the text read.
  // It therefore comes last in the order below.
  auto caller = waitRead(kGain);
  EXPECT_TRUE(caller.get());
  for (auto& c : {std::static_pointer_cast<Cmd>(busy), std::static_pointer_cast<Cmd>(write),
                  std::static_pointer_cast<Cmd>(queuedRead)})
    ASSERT_TRUE(c->Ack.RecvFor(3s).has_value());
  EXPECT_THAT(order(), ::testing::ElementsAre(kStatus, kIntegral, 0x100A00, kGain));

  // The caller runs a delayed read itself; a read and then a write queued
  // meanwhile go next, the write first.
  r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 100ms});
  // Now nothing is in hand or queued, so this read runs on the async thread and holds the claim
  // there. The runner has to wait for the mutex and only then scans the levels, which is why the
  // write goes first although it was queued second.
  auto own = waitRead(kStatus);
  while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
  auto later = std::make_shared<RCmd>(1, kGain, AckChan(1));
  auto urgent = std::make_shared<WCmd>(1, kIntegral, Json(8), AckChan(1));
  r.u->RunCMD(2, later);
  r.u->RunCMD(1, urgent);
  EXPECT_TRUE(own.get());
  ASSERT_TRUE(later->Ack.RecvFor(3s).has_value());
  ASSERT_TRUE(urgent->Ack.RecvFor(3s).has_value());
  EXPECT_THAT(order(), ::testing::ElementsAre(kStatus, kIntegral, kGain));
}

// A stop or close that comes while a caller runs its command waits for it,
// as for the runner's; afterwards callers get the runner's refusals.
TEST(SessionCallerRun, StopAndCloseDuringACallersCommand) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    Rig r(1, true, patient());
    r.drive->InjectFault(Fault{FaultKind::Delay, 1, kStatus, 100ms});
    auto own = std::async(std::launch::async, [&r] {
      return r.u->RunCMDAndWait(2, std::make_shared<RCmd>(1, kStatus, AckChan(1)), utilx::Context::Background());
    });
    while (r.Requests(kStatus, RequestKind::Read) == 0) std::this_thread::sleep_for(1ms);
    // Called while the other thread's read is still delayed by 100ms. The good reply below shows
    // that the client was not closed under it.
    if (close) r.u->Close(true);
    else r.u->Stop();
    auto a = own.get();
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->OK) << "the command in hand finishes before the client closes";
    EXPECT_FALSE(r.u->IsCONN());
    auto after = r.u->RunCMDAndWait(2, std::make_shared<RCmd>(1, kStatus, AckChan(1)), utilx::Context::Background());
    ASSERT_TRUE(after.has_value());
    // Read goes through the queue route. Equal data means that a waiting caller is refused with
    // the same words, for the stopped and for the closed session.
    EXPECT_EQ(after->DATA, r.Read(kStatus).DATA);
    EXPECT_FALSE(after->OK);
    // A stopped session can be started again, and the waiting caller's route has to work as
    // before. After Close(true) the session is finished.
    if (!close) {
      ASSERT_FALSE(r.u->Start().err);
      auto again = r.u->RunCMDAndWait(2, std::make_shared<RCmd>(1, kStatus, AckChan(1)), utilx::Context::Background());
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->OK);
    }
  }
}

// The real flush period: results of one period go out in one event.
TEST(SessionRealTiming, ResultsOfOnePeriodShareAnEvent) {
  utilx::Settings s = quick();
  // A default Settings supplies the real periods, while the other times stay short.
  s.ResultFlushEvery = utilx::Settings{}.ResultFlushEvery;
  s.QualityEvery = utilx::Settings{}.QualityEvery;
  Rig r(1, true, s);
  // The results are filed directly, without drive traffic. The first ident comes twice within one
  // period: it keeps its place at the front of the event but carries the later value, 3.
  AccumulateIV("01604100", ACK::Ok(1));
  AccumulateIV("01201001", ACK::Ok(2));
  AccumulateIV("01604100", ACK::Ok(3));
  ASSERT_TRUE(r.sink->WaitUntil(
      [](const std::vector<Event>& evs) {
        for (const auto& e : evs)
          if (e.name == kEventIVs) return true;
        return false;
      },
      2s));
  auto ivs = r.sink->Named(kEventIVs);
  ASSERT_EQ(ivs.size(), 1u);
  EXPECT_EQ(ivs[0].args[0].dump(),
            R"([{"ident":"01604100","ack":{"ok":true,"data":3}},{"ident":"01201001","ack":{"ok":true,"data":2}}])");
}

}  // namespace
}  // namespace tunivo::uart
