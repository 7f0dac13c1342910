// Drive-session control through the bridge, against a real session over the
// in-process simulated drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/app_test_rig.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace tunivo {
namespace {

using namespace std::chrono_literals;
using utilx::testing::IsOk;

const utilx::Context bg = utilx::Context::Background();

// Cuts the session's waits to milliseconds so that the tests run quickly. The longest bound,
// 5000ms, stays under the 10s the rig waits for an answer.
utilx::Settings Quick() {
  utilx::Settings s;
  s.ReadTimeout = 20ms;
  s.FlushShortTimeout = 1ms;
  s.FlushMaxTime = 5ms;
  s.WriteBound = 500ms;
  s.ResultFlushEvery = 5ms;
  s.QualityEvery = 50ms;
  s.DebugLogEvery = 100ms;
  s.ResumeOffer = 200ms;
  s.CloseSettle = 0ms;
  s.RestartSettle = 5ms;
  s.RestartRetryGap = 5ms;
  s.RestartWaitBound = 1000ms;
  s.RestartPoll = 5ms;
  s.RestartReplyBound = 5000ms;
  return s;
}

// Adds a real session over a simulated drive to the rig. The session is reached through
// uart::Instance(), as the operations reach it, and the rig's TearDown closes it.
class AppUart : public testing::AppRig {
 protected:
  // A session bound to device 1 at the drive's station, over the simulated
  // drive; connected when asked.
  void Session(bool connect, int station = 1) {
    // The drive itself is fixed at station 1; the station argument only changes what the session's
    // binding says. Passing 9 therefore gives a device that does not answer.
    drivesim::DriveOptions o;
    o.station = 1;
    o.bootTime = 5ms;
    drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
    auto line = std::make_shared<drivesim::InProcessLine>(drive);
    uart::SessionDeps deps;
    // The connection parameters are ignored: whatever port or rate a test names, each new client
    // talks to the same simulated drive.
    deps.newClient = [line](const uart::ConnectParam&) -> utilx::Result<uart::SessionClientPtr> {
      auto c = std::make_shared<serialx::Client>(
          serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(line)), serialx::Params{});
      return std::make_shared<uart::SessionClient>(c);
    };
    // Left empty, the session exists but has no parameters to start with, which is a different
    // state from having no session.
    std::optional<uart::ConnectParam> p;
    if (connect) {
      p.emplace();
      p->COM = "COM7";
      p->Rate = 115200;
      p->Type = "RS485";
    }
    ASSERT_THAT(uart::New(bg, p, uart::DatMap{{1, {"1.12.0.2", station}}}, deps), IsOk());
  }
  // The two placeholders keep a device without a binding apart from a missing session.
  std::string UsingDat(int mcID) {
    auto u = uart::Instance();
    return u ? u->GetUsingDat(mcID).value_or("<none>") : "<no session>";
  }

  // As a member it is built before SetUp and destroyed after TearDown, so it spans the
  // application's startup and the closing of the session.
  utilx::ScopedSettings settings_{Quick()};
  // Kept by the fixture so that a test can change the drive's behaviour while the session is using
  // it.
  std::shared_ptr<drivesim::Drive> drive;
};

TEST_F(AppUart, WithoutASession) {
  struct Case {
    const char* op;
    const char* args;
    const char* want;
  };
  // The arguments of each row must decode, or the answer would be a rejection instead of the "uart
  // not init" reply. IsCONN differs from the rest: no session counts as not connected, with ok
  // true.
  const Case cases[] = {
      {"IsCONN", "[]", R"({"ok":true,"data":false})"},
      {"StopUART", "[[1]]", R"({"ok":false,"data":"uart not init"})"},
      {"StartUART", "[null]", R"({"ok":false,"data":"uart not init"})"},
      {"RestartUART", "[1,2]", R"({"ok":false,"data":"uart not init"})"},
      {"NewUART", R"([{"com":"COM1"},{"1":{"dat_name":"1.12.0.2","mc_no":1}}])",
       R"({"ok":false,"data":"uart not init"})"},
      {"SetUARTDat", R"([{"1":{"dat_name":"1.12.0.2","mc_no":1}}])", R"({"ok":false,"data":"uart not init"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.op, c.args), c.want) << c.op;
  // None of the operations creates a session, not even NewUART.
  EXPECT_EQ(uart::Instance(), nullptr);
}

TEST_F(AppUart, StopAndStartAgain) {
  Session(true);
  // The parameters given in Session, with the fields it left alone shown as zero or empty text.
  // Answers are compared as whole JSON text, so the order of the keys matters.
  const char* cfg = R"({"com":"COM7","baud_rate":115200,"baud_download":0,"conn_type":"RS485",)"
                    R"("conn_protocol":"","ble_addr":"","no":0,"nominal_baud":0,"nominal_sample":0,"data_baud":0,)"
                    R"("data_sample":0,"client_id":0})";
  EXPECT_EQ(Answer("IsCONN"), R"({"ok":true,"data":true})");
  EXPECT_EQ(Answer("StartUART", "[null]"), std::string(R"({"ok":true,"data":)") + cfg + "}") << "already connected";

  // The list of numbers is only logged; the stop applies to the whole session.
  EXPECT_EQ(Answer("StopUART", "[[1]]"), R"({"ok":true,"data":null})");
  EXPECT_TRUE(Logged("[APP] Stop uart nos=[1]"));
  EXPECT_EQ(Answer("IsCONN"), R"({"ok":true,"data":false})");

  // Stopping keeps the parameters, so a start without a list connects with the same ones again.
  EXPECT_EQ(Answer("StartUART", "[null]"), std::string(R"({"ok":true,"data":)") + cfg + "}");
  EXPECT_EQ(Answer("IsCONN"), R"({"ok":true,"data":true})");
  EXPECT_TRUE(Logged("[APP] Start uart nos=null"));
  EXPECT_TRUE(Logged("[APP] Start uart ret"));
}

TEST_F(AppUart, AStartThatFindsNoDriveCarriesTheParameters) {
  Session(false, 9);  // the drive answers at station 1 only
  auto got = Call("StartUART", "[[1]]");
  ASSERT_EQ(got.kind, shell::Outcome::Kind::Value);
  EXPECT_EQ(got.value["ok"], false);
  EXPECT_EQ(got.value["data"], "NG_PARAM_IS_NIL") << "a session made without parameters has none to start with";
  // Presence is checked on its own because indexing a missing key of a mutable Json inserts null,
  // and the next check would then pass without the field.
  EXPECT_TRUE(got.value.contains("data_"));
  EXPECT_EQ(got.value["data_"], nullptr);

  // The parameters NewUART hands over; the ping at station 9 fails.
  EXPECT_EQ(Answer("NewUART", R"([{"com":"COM3","baud_rate":9600},{"1":{"dat_name":"1.12.0.2","mc_no":9}}])"),
            R"({"ok":false,"data":"NG_DTX"})");
  // NewUART stores the parameters before it starts, so they outlast the failed start. StartUART
  // returns them in data_ beside the error, while NewUART's own reply has the error alone.
  got = Call("StartUART", "[[1]]");
  EXPECT_EQ(got.value["data"], "NG_DTX");
  EXPECT_EQ(got.value["data_"]["com"], "COM3");
  EXPECT_TRUE(Logged("[APP] New uart cfg="));
}

TEST_F(AppUart, BindingDats) {
  Session(false);
  EXPECT_EQ(Answer("SetUARTDat", R"([{"1":{"dat_name":"2.0.1.0","mc_no":1},"2":{"dat_name":"1.10.3.1","mc_no":2}}])"),
            R"({"ok":true,"data":null})");
  EXPECT_EQ(UsingDat(1), "2.0.1.0");
  EXPECT_EQ(UsingDat(2), "1.10.3.1");
  EXPECT_TRUE(Logged("[APP] set uart dats dats="));

  // One DAT that does not load keeps every binding as it was.
  EXPECT_EQ(Answer("SetUARTDat", R"([{"1":{"dat_name":"1.12.0.2","mc_no":1},"3":{"dat_name":"absent","mc_no":3}}])"),
            R"({"ok":false,"data":"open assert/absent_ZH.dat: file does not exist"})");
  EXPECT_EQ(UsingDat(1), "2.0.1.0");
  EXPECT_EQ(UsingDat(3), "<none>");

  // Argument records the page cannot mean are refused before anything runs.
  EXPECT_THAT(Answer("SetUARTDat", R"([{"x":{"dat_name":"a"}}])"), ::testing::StartsWith("<rejected: argument 1:"));
  // Decoding fails before the handler is entered, so the call is rejected outright rather than
  // answered with ok false. The position in the message counts from 1.
  EXPECT_THAT(Answer("NewUART", R"([{"baud_rate":"fast"},{}])"), ::testing::StartsWith("<rejected: argument 1:"));
}

TEST_F(AppUart, NewUartStartsEvenWhenTheDatsDoNotLoadButSaysSo) {
  Session(false);
  // The error from SetDats is held back until the start has been tried, and is returned only
  // because that start succeeded; a failing start would report its own error instead.
  EXPECT_EQ(Answer("NewUART", R"([{"com":"COM7"},{"1":{"dat_name":"absent","mc_no":1}}])"),
            R"({"ok":false,"data":"open assert/absent_ZH.dat: file does not exist"})");
  EXPECT_EQ(Answer("IsCONN"), R"({"ok":true,"data":true})") << "started with the earlier bindings";
  EXPECT_EQ(UsingDat(1), "1.12.0.2");
  EXPECT_EQ(Answer("StopUART", "[null]"), R"({"ok":true,"data":null})");
  EXPECT_EQ(Answer("NewUART", R"([{"com":"COM7"},{"1":{"dat_name":"2.0.1.0","mc_no":1}}])"),
            R"({"ok":true,"data":null})");
  EXPECT_EQ(UsingDat(1), "2.0.1.0");
}

TEST_F(AppUart, RestartAnswersTheStationTheDriveCameBackAt) {
  Session(true);
  // The 5 in the answer comes from this setting of the drive, not from the second argument, which
  // the operation passes on and logs.
  drive->SetStationAfterRestart(5);
  EXPECT_EQ(Answer("RestartUART", "[1,5]"), R"({"ok":true,"data":5})");
  EXPECT_TRUE(Logged("[APP] Restart uart mcId=1 newNo=5"));
  // Device 4 has no binding, so there is no station to report and data_ falls back to 0 beside the
  // error.
  EXPECT_EQ(Answer("RestartUART", "[4,1]"), R"({"ok":false,"data":"NG_MCID_NOT_FOUND","data_":0})");
}

}  // namespace
}  // namespace tunivo
