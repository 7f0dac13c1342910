// The session over the serial driver on a real pseudo-terminal, served by
// the simulated drive's program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/errors.h"
#include "tunivo/uart/session.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// These waits are cut to milliseconds because the tests sit through real time-outs and restarts.
// Each test installs them through ScopedSettings before it creates a client or session.
utilx::Settings lineSettings() {
  utilx::Settings s;
  s.ReadTimeout = 100ms;
  s.FlushShortTimeout = 5ms;
  s.ResultFlushEvery = 5ms;
  s.CloseSettle = 0ms;
  s.RestartSettle = 100ms;
  s.RestartRetryGap = 50ms;
  s.RestartPoll = 20ms;
  return s;
}

// A small object table for the drive. Keys hold the index above an eight-bit subindex, so 0x604100
// is object 6041:00. The statusword and the restart state are read-only, while 2010:01 and the
// command object can be written.
std::shared_ptr<datx::DatXLS> lineDat() {
  auto d = std::make_shared<datx::DatXLS>();
  auto add = [&](uint32_t od, const char* type, bool w) {
    datx::params::DatIX ix;
    ix.Index = od;
    ix.DataType = type;
    ix.R = true;
    ix.W = w;
    d->IXs[od] = ix;
  };
  add(0x604100, "Unsigned16", false);
  add(0x201001, "Unsigned16", true);
  add(kCommandOD, "Unsigned16", true);
  add(kRestartStateOD, "Unsigned16", false);
  return d;
}

// The requests the drive took, as "od kind" texts in order.
std::vector<std::string> taken(SimProcess& sim) {
  std::vector<std::string> out;
  const auto log = sim.Control({{"cmd", "log"}});
  for (const auto& e : log.at("log"))
    out.push_back(e.at("od").get<std::string>() + " " + e.at("kind").get<std::string>());
  return out;
}

// Every client of the program, the session's and the scans', comes from
// connection parameters. Their link keeps no pause after a frame, so a
// request the drive leaves unanswered is sent once: a silent drive costs one
// read time-out per request, and the restart command is never repeated.
TEST(ClientFromConnectParam, EachRequestReachesTheDriveOnce) {
  utilx::ScopedSettings settings(lineSettings());
  for (const char* type : {"RS232", "RS485"}) {
    SCOPED_TRACE(type);
    SimProcess sim(DRIVESIM_EXE, {"--station", "3"});
    ASSERT_FALSE(sim.Path().empty());
    ConnectParam p;
    p.COM = sim.Path();
    p.Rate = 115200;
    p.Type = type;
    p.Protocol = "RS232";  // the framing of both links
    auto made = NewClient(p);
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    const std::shared_ptr<serialx::Client> c = *made;
    // Closes the client even when an ASSERT leaves the test body early. It is declared after the
    // SimProcess, so it is destroyed first and the client closes while the drive's program still
    // exists.
    struct Closer {
      std::shared_ptr<serialx::Client> c;
      ~Closer() { (void)c->Close(); }
    } closer{c};
    EXPECT_EQ(c->Handler()->PostFrameGap(), utilx::Duration::zero());

    const Context ctx = Context::Background();
    EXPECT_THAT(c->RInt(ctx, 3, "Unsigned16", 0x604100), HasValue(0x0237));
    EXPECT_EQ(taken(sim), std::vector<std::string>{"6041:00 read"});

    ASSERT_TRUE(sim.Do({{"cmd", "silent"}, {"on", true}}));
    // Drops the successful read above from the log, so the final comparison sees just the three
    // unanswered requests.
    ASSERT_TRUE(sim.Do({{"cmd", "clear_log"}}));
    EXPECT_THAT(c->RInt(ctx, 3, "Unsigned16", 0x604100), IsErr(serialx::handler::ErrNoAcknowledge));
    EXPECT_THAT(c->WInt(ctx, 3, "Unsigned16", 0x201001, 55), IsErr(serialx::handler::ErrNoAcknowledge));
    const auto r = c->Restart(ctx, 3, "Unsigned16");
    EXPECT_THAT(r.Err, IsErr(serialx::handler::ErrNoAcknowledge));
    // A repeated request would show up here as an extra entry. The last one, 2FFF:00, is the write
    // that Restart sends.
    EXPECT_EQ(taken(sim), (std::vector<std::string>{"6041:00 read", "2010:01 write", "2FFF:00 write"}));
  }
}

TEST(SessionOverSerialLine, ReadsWritesStopsStartsAndRestarts) {
  utilx::ScopedSettings settings(lineSettings());
  SimProcess sim(DRIVESIM_EXE, {"--station", "3"});
  ASSERT_FALSE(sim.Path().empty());
  auto sink = std::make_shared<RecordingSink>();
  SessionDeps deps;
  deps.events = sink;
  // Every table name gets the same shared table, so the name "demo" below needs no file.
  deps.getDat = [d = lineDat()](std::string_view) -> Result<std::shared_ptr<datx::DatXLS>> { return d; };
  ConnectParam p;
  p.COM = sim.Path();
  p.Rate = 115200;
  p.Type = "RS232";
  // Device id 1 maps to station 3, the number the simulated drive was started with. Commands below
  // use the id 1, not the station.
  ASSERT_TRUE(New(Context::Background(), p, DatMap{{1, {"demo", 3}}}, deps).has_value());
  auto u = Instance();
  ASSERT_TRUE(u->IsCONN());

  // The reply channel is set before the command is handed over, since the answer arrives there.
  // Without a reply in 5 s the caller gets a failed ACK, so the test fails instead of hanging.
  auto call = [&](CMDLevel level, std::shared_ptr<Cmd> c) {
    c->Ack = AckChan(1);
    u->RunCMD(level, c);
    return c->Ack.RecvFor(5s).value_or(ACK::Fail("<no reply>"));
  };
  EXPECT_EQ(call(2, std::make_shared<RCmd>(1, 0x604100)).DATA, 0x0237);
  EXPECT_TRUE(call(1, std::make_shared<WCmd>(1, 0x201001, Json(55))).OK);
  // Asks the drive itself for the stored value, so the write is checked apart from the session's
  // own reply.
  EXPECT_EQ(sim.Control({{"cmd", "get"}, {"od", "2010:01"}})["value"], 55);

  u->Stop();
  // A read on a stopped session is still answered, with "DISCONNECTED" as its data, so a waiting
  // caller is released.
  EXPECT_EQ(call(2, std::make_shared<RCmd>(1, 0x604100)).DATA, "DISCONNECTED");
  ASSERT_FALSE(u->Start().err);
  EXPECT_TRUE(call(2, std::make_shared<RCmd>(1, 0x604100)).OK);

  // The drive comes back from its restart as station 9. Restart must return that number and report
  // the pair of device id and new number once, as [1,9].
  ASSERT_TRUE(sim.Do({{"cmd", "on_restart"}, {"boot_ms", 50}, {"new_station", 9}}));
  auto no = u->Restart(1, 0);
  ASSERT_TRUE(no.has_value()) << no.error().Text();
  EXPECT_EQ(*no, 9);
  ASSERT_EQ(sink->Named(kEventNoChange).size(), 1u);
  EXPECT_EQ(sink->Named(kEventNoChange)[0].args.dump(), "[1,9]");
  // The device id stays 1 although the station went from 3 to 9, so callers keep using the same
  // id.
  EXPECT_TRUE(call(2, std::make_shared<RCmd>(1, 0x604100)).OK);
  u->Close(true);
}

TEST(SessionOverSerialLine, PulledCableStopsTheSessionAndStartRecovers) {
  utilx::Settings s = lineSettings();
  s.ReadTimeout = 30ms;
  utilx::ScopedSettings settings(s);
  SimProcess sim(DRIVESIM_EXE, {"--station", "3"});
  ASSERT_FALSE(sim.Path().empty());
  auto sink = std::make_shared<RecordingSink>();
  SessionDeps deps;
  deps.events = sink;
  deps.getDat = [d = lineDat()](std::string_view) -> Result<std::shared_ptr<datx::DatXLS>> { return d; };
  ConnectParam p;
  p.COM = sim.Path();
  p.Rate = 115200;
  p.Type = "RS232";
  ASSERT_TRUE(New(Context::Background(), p, DatMap{{1, {"demo", 3}}}, deps).has_value());
  auto u = Instance();
  auto read = [&] {
    auto c = std::make_shared<RCmd>(1, 0x604100, AckChan(1));
    u->RunCMD(2, c);
    return c->Ack.RecvFor(5s).value_or(ACK::Fail("<no reply>"));
  };
  ASSERT_TRUE(read().OK);

  ASSERT_TRUE(sim.Do({{"cmd", "pull"}}));
  // These reads carry no reply channel, so nothing here waits for them. Their failures build the
  // streak that stops the session.
  for (int i = 0; i < 20; ++i) u->RunCMD(2, std::make_shared<RCmd>(1, 0x604100));
  // Looks through the result batches, whose first argument is a list of items. Ident "01604100" is
  // device 1 in two hex digits followed by object 604100.
  auto offline = [](const std::vector<Event>& evs) {
    for (const auto& e : evs)
      if (e.name == kEventIVs)
        for (const auto& it : e.args[0])
          if (it["ident"] == "01604100" && it["ack"]["data"] == "NG_OFFLINE") return true;
    return false;
  };
  ASSERT_TRUE(sink->WaitUntil(offline, 20s)) << "the streak stops the session and reports the drive offline";
  // Checked without another wait, so the abort notice has to be emitted before the offline result.
  ASSERT_FALSE(sink->Named(kEventAbort).empty());
  EXPECT_EQ(sink->Named(kEventAbort).front().args.dump(), "[true]");
  EXPECT_FALSE(u->IsCONN());
  // With the cable still out, Start fails with ErrDTX. After the plug command the same session
  // object can be started again.
  EXPECT_EQ(u->Start().err, ErrDTX);

  ASSERT_TRUE(sim.Do({{"cmd", "plug"}}));
  ASSERT_FALSE(u->Start().err);
  EXPECT_TRUE(read().OK);
  u->Close(true);
}

}  // namespace
}  // namespace tunivo::uart
