// The protocol engine over the serial driver on a real pseudo-terminal,
// against the simulated drive's program: what a user's cable would carry.
#include <gmock/gmock.h>
#include <thread>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "serialx/client.h"
#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/testing/log_capture.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx {
namespace {

using namespace std::chrono_literals;
using driver::rs232::testing::SimProcess;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

struct Link {
  // rs485: several drives on the line and no pause after a frame, as a scan
  // opens it.
  explicit Link(std::vector<std::string> args = {}, const utilx::Settings& st = quick(), bool rs485 = false)
      : settings(st), sim(DRIVESIM_EXE, std::move(args)) {
    Config cfg;
    cfg.Type = "RS232";
    cfg.RS232 = std::make_shared<RS232Config>(RS232Config{.Port = sim.Path(), .BaudRate = 115200});
    if (rs485) {
      cfg.RS232->Rs485 = true;
      cfg.RS232->InterFrameGap = driver::rs232::FrameGap::None();
    }
    auto c = NewClient(cfg);
    if (c) client = *c;
    else err = c.error();
  }
  utilx::ScopedSettings settings;
  SimProcess sim;
  std::shared_ptr<Client> client;
  utilx::Error err;
};

TEST(SerialLine, EveryIntegerTypeReadAndWritten) {
  struct Case {
    uint32_t od;
    DataType type;
    int64_t initial;
    std::vector<int64_t> writes;
  };
  const std::vector<Case> cases = {
      {0x200101, "Integer8", -5, {-128, 127}},
      {0x200102, "Integer16", -300, {-32768, 32767}},
      {0x200103, "Integer32", -70000, {INT32_MIN, INT32_MAX}},
      {0x200104, "Unsigned8", 200, {0, 255}},
      {0x200105, "Unsigned16", 60000, {0, 65535}},
      {0x200106, "Unsigned32", 0xFFFFFFF0, {0, 0xFFFFFFFF}},
  };
  Link l;
  ASSERT_TRUE(l.client) << l.err.Text();
  utilx::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.String());
    EXPECT_THAT(l.client->RInt(ctx, 1, c.type, c.od), HasValue(c.initial));
    for (int64_t v : c.writes) {
      EXPECT_THAT(l.client->WInt(ctx, 1, c.type, c.od, v), HasValue(v));
      EXPECT_THAT(l.client->RInt(ctx, 1, c.type, c.od), HasValue(v));
    }
    const auto key = fmt::format("{:04X}:{:02X}", c.od >> 8, c.od & 0xFF);
    EXPECT_EQ(l.sim.Control({{"cmd", "get"}, {"od", key}}).value("value", int64_t{-999}), c.writes.back());
  }
  EXPECT_THAT(l.client->RInt(ctx, 1, "Unsigned16", 0x555500), ErrText("0x06020000"));
}

TEST(SerialLine, Texts) {
  Link l;
  ASSERT_TRUE(l.client) << l.err.Text();
  utilx::Context ctx;
  for (size_t n : {0, 1, 7, 8, 14, 300}) {
    SCOPED_TRACE(n);
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
    ASSERT_THAT(l.client->WTxt(ctx, 1, 0x100800, text), IsOk());
    EXPECT_THAT(l.client->RTxt(ctx, 1, 0x100800), HasValue(text));
    EXPECT_EQ(l.sim.Control({{"cmd", "get"}, {"od", "1008:00"}}).value("text", std::string("?")), text);
  }
}

// A reply that comes after its request gave up is never taken for the
// next request's. When it names another request (another station or
// object) the next request goes out at once and its wait passes over it;
// when it could answer the next request, the line is flushed first.
TEST(SerialLine, LateRepliesOnAnRS485Line) {
  utilx::Settings st = quick();
  st.ReadTimeout = 100ms;
  st.FlushShortTimeout = 20ms;
  Link l({"--rs485", "--stations", "1,2"}, st, /*rs485=*/true);
  ASSERT_TRUE(l.client) << l.err.Text();
  constexpr uint32_t kA = 0x200105, kB = 0x200104;  // Unsigned16, Unsigned8
  const auto od = [](uint32_t key) { return fmt::format("{:04X}:{:02X}", key >> 8, key & 0xFF); };
  const auto type = [&](uint32_t key) { return key == kA ? DataType("Unsigned16") : DataType("Unsigned8"); };
  const auto set = [&](int station, uint32_t key, int64_t v) {
    return l.sim.Do({{"cmd", "set"}, {"station", station}, {"od", od(key)}, {"value", v}});
  };
  const struct {
    const char* name;
    bool stationCheckOff;
    int firstNo;
    uint32_t first;
    int nextNo;
    uint32_t next;
    int flushes, passedOver;
  } cases[] = {
      {"another station, the same object", false, 1, kA, 2, kA, 0, 1},
      {"the same station, another object", false, 1, kA, 1, kB, 0, 1},
      {"another station and object", false, 1, kA, 2, kB, 0, 1},
      {"the same station and object", false, 1, kA, 1, kA, 1, 0},
      // With the station check off a station byte tells nothing.
      {"another station, the same object, station check off", true, 1, kA, 2, kA, 1, 0},
      {"another station and object, station check off", true, 1, kA, 2, kB, 0, 1},
  };
  utilx::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(l.client->Flush(ctx, 1), IsOk());  // nothing of the last case is pending
    if (c.stationCheckOff) ASSERT_THAT(l.client->SkipRS485IDCheck(), IsOk());
    else ASSERT_THAT(l.client->RestoreRS485IDCheck(), IsOk());
    for (int no : {1, 2})
      for (uint32_t key : {kA, kB}) ASSERT_TRUE(set(no, key, no * 10 + (key == kA ? 1 : 2)));
    ASSERT_TRUE(l.sim.Do({{"cmd", "delay"}, {"station", c.firstNo}, {"od", od(c.first)}, {"ms", 250}, {"count", 1}}));
    EXPECT_THAT(l.client->RInt(ctx, c.firstNo, type(c.first), c.first), IsErr(handler::ErrNoAcknowledge));
    // The late reply carries the old value: the drive now holds another.
    ASSERT_TRUE(set(c.nextNo, c.next, 99));
    std::this_thread::sleep_for(400ms);  // the late reply is on the line by now
    serialx::testing::LogCapture logs;
    EXPECT_THAT(l.client->RInt(ctx, c.nextNo, type(c.next), c.next), HasValue(99));
    EXPECT_EQ(logs.Count("flush buffer...."), c.flushes);
    EXPECT_EQ(logs.Count("late reply passed over"), c.passedOver);
    // The line is in step: the next reply is the next request's.
    ASSERT_TRUE(set(c.nextNo, c.next, 98));
    EXPECT_THAT(l.client->RInt(ctx, c.nextNo, type(c.next), c.next), HasValue(98));
  }
  EXPECT_THAT(l.client->RestoreRS485IDCheck(), IsOk());
}

// A request sent a second time after its first send went unanswered: the
// drive may answer both sends, and the other answer is a late reply too.
TEST(SerialLine, TheOtherAnswerOfARequestSentTwice) {
  utilx::Settings st = quick();
  st.ReadTimeout = 100ms;
  st.FlushShortTimeout = 20ms;
  Link l({}, st);
  ASSERT_TRUE(l.client) << l.err.Text();
  constexpr uint32_t kA = 0x200105, kB = 0x200104;  // Unsigned16, Unsigned8
  const auto od = [](uint32_t key) { return fmt::format("{:04X}:{:02X}", key >> 8, key & 0xFF); };
  const auto type = [&](uint32_t key) { return key == kA ? DataType("Unsigned16") : DataType("Unsigned8"); };
  const auto set = [&](uint32_t key, int64_t v) { return l.sim.Do({{"cmd", "set"}, {"od", od(key)}, {"value", v}}); };
  const struct {
    const char* name;
    uint32_t next;
    int flushes, passedOver;
  } cases[] = {
      {"the same object next", kA, 1, 0},
      {"another object next", kB, 0, 1},
  };
  utilx::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(l.client->Flush(ctx, 1), IsOk());
    ASSERT_TRUE(set(kA, 11));
    ASSERT_TRUE(set(kB, 12));
    // The first send is answered only after the second.
    ASSERT_TRUE(l.sim.Do({{"cmd", "delay"}, {"od", od(kA)}, {"ms", 250}, {"count", 1}}));
    EXPECT_THAT(l.client->RInt(ctx, 1, type(kA), kA), HasValue(11));
    ASSERT_TRUE(set(c.next, 99));
    std::this_thread::sleep_for(400ms);  // the first send's answer is on the line by now
    serialx::testing::LogCapture logs;
    EXPECT_THAT(l.client->RInt(ctx, 1, type(c.next), c.next), HasValue(99));
    EXPECT_EQ(logs.Count("flush buffer...."), c.flushes);
    EXPECT_EQ(logs.Count("late reply passed over"), c.passedOver);
  }
}

TEST(SerialLine, FaultsTheDriveIsToldToShow) {
  Link l;
  ASSERT_TRUE(l.client) << l.err.Text();
  utilx::Context ctx;
  const struct {
    const char* name;
    nlohmann::json fault;
    utilx::Error want;  // empty: the read succeeds
  } cases[] = {
      // One lost reply is covered by the second attempt the 5 ms gap allows.
      {"one no_reply", {{"kind", "no_reply"}, {"count", 1}}, {}},
      {"always no_reply", {{"kind", "no_reply"}, {"count", -1}}, handler::ErrNoAcknowledge},
      {"bad_checksum", {{"kind", "bad_checksum"}, {"value", 0x12}}, handler::ErrInvalidChecksum},
      {"wrong_length", {{"kind", "wrong_length"}, {"length_delta", -1}}, handler::ErrInvalidDataLength},
      {"other_index", {{"kind", "other_index"}, {"value", 0x6042}}, handler::ErrInvalidAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json f = c.fault;
    f["cmd"] = "fault";
    ASSERT_TRUE(l.sim.Do(f));
    auto r = l.client->RInt(ctx, 1, "Unsigned16", 0x604100);
    if (c.want) {
      EXPECT_THAT(r, IsErr(c.want));
    } else {
      EXPECT_THAT(r, HasValue(0x0237));
    }
    ASSERT_TRUE(l.sim.Do({{"cmd", "clear_faults"}}));
    // Whatever the fault left on the line, the next exchange is clean.
    EXPECT_THAT(l.client->RInt(ctx, 1, "Unsigned16", 0x604100), HasValue(0x0237));
  }
}

TEST(SerialLine, ProbeAndRestartThroughTheClient) {
  utilx::Settings st = quick();
  st.RestartSettle = 80ms;
  Link l({"--station", "3"}, st);
  ASSERT_TRUE(l.client) << l.err.Text();
  utilx::Context ctx;
  EXPECT_THAT(l.client->HiBootLoader(ctx, {3}), IsErr(handler::ErrNoAcknowledge))
      << "the application ignores the text probe";
  ASSERT_TRUE(l.sim.Do({{"cmd", "bootloader"}, {"on", true}}));
  EXPECT_THAT(l.client->HiBootLoader(ctx, {3}), HasValue(std::string("Bootloader V1.0")));
  ASSERT_TRUE(l.sim.Do({{"cmd", "bootloader"}, {"on", false}}));
  ASSERT_TRUE(l.sim.Do({{"cmd", "on_restart"}, {"boot_ms", 20}, {"new_station", 9}}));
  const auto r = l.client->Restart(ctx, 3, "Unsigned16");
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Station, 9);
  EXPECT_THAT(l.client->RInt(ctx, 9, "Unsigned8", 0x100B00), HasValue(9));
}

}  // namespace
}  // namespace serialx
