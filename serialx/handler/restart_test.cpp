// Drive restart: the restart write and the search for the drive afterwards,
// on a real pseudo-terminal against the simulated drive's program, and on
// the CAN and Bluetooth LE drivers.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/testing/can.h"
#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"
#include "serialx/types/drive_commands.h"
#include "tools/drivesim/commands.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using driver::rs232::testing::SimProcess;
using serialx::testing::LogCapture;
using utilx::testing::IsErr;

static_assert(drivesim::kRestartValue == types::kRestartValue, "the simulated drive restarts on the system's value");

// The times fit together: a drive that boots in 20 ms is up before the 80 ms settle ends, so the
// first round of the search can find it, and a search that nobody answers still ends quickly.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  s.RestartSettle = 80ms;
  s.RestartRetryGap = 20ms;
  return s;
}

// Station of each request for the station object in the drive's log.
std::vector<int> stationReads(const nlohmann::json& log) {
  std::vector<int> out;
  // Keeps the log's order. at() throws when an entry lacks the field, so a changed log format
  // fails the test instead of yielding an empty list.
  for (const auto& e : log)
    if (e.at("od") == "100B:00") out.push_back(e.at("station").get<int>());
  return out;
}

// The adapter is declared after the process and so destroyed before it, while the other end of its
// terminal still exists.
struct SerialDrive {
  explicit SerialDrive(int station, driver::rs232::FrameGap gap = {})
      : sim(DRIVESIM_EXE, {"--station", std::to_string(station)}) {
    auto d = driver::rs232::NewDriver({.Com = sim.Path(), .Baud = 115200, .InterFrameGap = gap});
    // If the port does not open, the adapter stays null. ASSERT cannot be used in a constructor,
    // so the tests check the pointer before they use it.
    if (d) a = std::make_unique<Adapter>(*d);
  }
  // Asked through the program's control side rather than the serial line, so it also works while
  // the drive is told to be silent.
  nlohmann::json Log() { return sim.Control({{"cmd", "log"}}).at("log"); }
  SimProcess sim;
  std::unique_ptr<Adapter> a;
};

TEST(Restart, SerialDriveFoundAfterwards) {
  utilx::ScopedSettings s(quick());
  // A round of the search reads at the old number, then at 127, which the drive logs whether it is
  // at 3 or at 9. A drive still at 3 is found by the first read. One that moved to 9 logs 127,
  // then 9, the number just learned. One that stays down logs the pair 3, 127 once per round, four
  // times in all.
  const struct {
    const char* name;
    nlohmann::json onRestart;
    int station;
    utilx::Error want;
    std::vector<int> reads;  // the station reads the drive took, in order
  } cases[] = {
      {"keeps its number", {{"boot_ms", 20}}, 3, {}, {3}},
      // The read at 3 finds nobody: station 9 does not take it.
      {"comes back as 9", {{"boot_ms", 20}, {"new_station", 9}}, 9, {}, {127, 9}},
      {"never answers", {{"boot_ms", 600000}}, 3, ErrNoAcknowledge, {3, 127, 3, 127, 3, 127, 3, 127}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No second attempt per exchange, so the log shows the search itself.
    SerialDrive d(3, driver::rs232::FrameGap::None());
    ASSERT_TRUE(d.a);
    nlohmann::json cmd = c.onRestart;
    cmd["cmd"] = "on_restart";
    ASSERT_TRUE(d.sim.Do(cmd));
    LogCapture logs;
    const auto r = d.a->Restart(utilx::Context(), 3, "Unsigned16");
    // Written tells of the write alone, so it is set even when the search then fails.
    EXPECT_EQ(r.Written, types::kRestartValue);
    // After a failed search Station still holds the old number, 3, beside the error: a caller has
    // to look at Err first.
    EXPECT_EQ(r.Station, c.station);
    if (c.want) {
      EXPECT_THAT(r.Err, IsErr(c.want));
    } else {
      EXPECT_FALSE(r.Err) << r.Err.Text();
    }
    const auto log = d.Log();
    // Must stop the test here, since indexing an empty const array is undefined behaviour.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].at("od"), "2FFF:00");
    EXPECT_EQ(log[0].at("written"), types::kRestartValue);
    EXPECT_EQ(stationReads(log), c.reads);
    EXPECT_EQ(logs.Count("Reboot the MC, wait for 2 seconds, and then get the device number."), 1);
    EXPECT_EQ(logs.Count("get really no fail"), c.want ? 1 : 0);
  }
}

TEST(Restart, FailedWriteEndsAtOnce) {
  utilx::ScopedSettings s(quick());
  SerialDrive d(3);
  ASSERT_TRUE(d.a);
  ASSERT_TRUE(d.sim.Do({{"cmd", "silent"}, {"on", true}}));
  LogCapture logs;
  const auto r = d.a->Restart(utilx::Context(), 3, "Unsigned16");
  EXPECT_THAT(r.Err, IsErr(ErrNoAcknowledge));
  // Zero and not the old number: the unacknowledged write ends the restart before any search,
  // unlike a search that fails.
  EXPECT_EQ(r.Station, 0);
  EXPECT_TRUE(stationReads(d.Log()).empty());
  EXPECT_EQ(logs.Count("Reboot the MC"), 0);
}

TEST(Restart, RealWaits) {
  // No ScopedSettings in this test: it relies on the defaults being in force for the restart
  // below.
  const utilx::Settings real;
  EXPECT_EQ(real.RestartSettle, 2000ms);
  EXPECT_EQ(real.RestartRetryGap, 1000ms);
  // One restart with the real settle: the drive is looked for only after 2 s.
  SerialDrive d(3);
  ASSERT_TRUE(d.a);
  // Taken before the write, so the measured time is the settle plus the exchanges; only a lower
  // bound can be checked.
  const auto start = std::chrono::steady_clock::now();
  const auto r = d.a->Restart(utilx::Context(), 3, "Unsigned16");
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Station, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST(Restart, ContextEndsTheWait) {
  utilx::Settings st = quick();
  // Far longer than the 100 ms deadline below, so the context runs out during the settle; a wait
  // that ignored it would hold the test for a minute.
  st.RestartSettle = 60000ms;
  utilx::ScopedSettings s(st);
  SerialDrive d(3);
  ASSERT_TRUE(d.a);
  auto [ctx, cancel] = utilx::WithTimeout(utilx::Context(), 100ms);
  const auto r = d.a->Restart(ctx, 3, "Unsigned16");
  EXPECT_THAT(r.Err, IsErr(utilx::ErrDeadlineExceeded));
  EXPECT_EQ(r.Written, types::kRestartValue);
}

TEST(Restart, CanLearnsTheStationFromTheBootUpFrame) {
  utilx::ScopedSettings s(quick());
  // Both frames answer the one write. 0x583 is 0x580 + 3, station 3 confirming the write with 0x60
  // and the object's address copied from the request; 0x709 is 0x700 + 9, the CANopen boot-up
  // message of station 9.
  auto peer = std::make_shared<driver::fake::FuncCanPeer>([](const driver::fake::CanFrame& f) {
    return std::vector<driver::fake::CanFrame>{{0x583, {0x60, f.data[1], f.data[2], f.data[3], 0, 0, 0, 0}},
                                               {0x709, {0x00}}};
  });
  Adapter a(std::make_shared<driver::fake::FakeCanDriver>(driver::fake::FakeCanDriver::Kind::PCAN, peer));
  const auto r = a.Restart(utilx::Context(), 3, "Unsigned16");
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Station, 9);
  // The restart write is the only frame sent, so the 9 came from the boot-up frame and not from a
  // station read.
  ASSERT_EQ(peer->Sent().size(), 1u);
  // 0x2B writes two bytes at once; FF 2F 00 is object 2FFF:00 with its index low byte first, and
  // 5A 5A is the restart value.
  EXPECT_THAT(peer->Sent()[0].data, ::testing::ElementsAre(0x2B, 0xFF, 0x2F, 0x00, 0x5A, 0x5A, 0, 0));
}

TEST(Restart, BluetoothKeepsTheOldNumber) {
  utilx::ScopedSettings s(quick());
  // Acknowledges the restart write, repeating the first byte of the request in front.
  auto peer = std::make_shared<driver::fake::FuncBlePeer>([](std::span<const uint8_t> f) {
    return serialx::testing::HexChk(fmt::format("{:02X} 60 FF 2F 00 00 00 00 00", f[0]));
  });
  Adapter a(std::make_shared<driver::fake::FakeBluetoothDriver>(peer, driver::fake::FakeBluetoothDriver::Options{}));
  LogCapture logs;
  const auto r = a.Restart(utilx::Context(), 4, "Unsigned16");
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Station, 4);
  EXPECT_EQ(logs.Count("not supported driver"), 1);
}

// A CAN FD adapter's driver reduced to what a restart touches: classic
// frames (IsFD false, so the write needs no universal access), a bus-load
// monitor whose state each call records, and a station search that fails.
class BusLoadDriver : public driver::FdDriverProto {
 public:
  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 0; }
  // Both flags are off, so the reply below carries neither a station number nor a checksum.
  driver::DriverRule GetRule() override { return {false, false}; }
  driver::Duration PostFrameGap() override { return {}; }
  // The first call acknowledges the restart write; later calls return no bytes, as on a quiet
  // line.
  utilx::Result<driver::Bytes> Receive(int) override {
    if (!replied_) {
      replied_ = true;
      return serialx::testing::Hex("60 FF 2F 00 00 00 00 00");
    }
    return driver::Bytes{};
  }
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(driver::Duration) override { return utilx::Ok(); }
  // Reports the whole frame as written, so the exchange goes on to its reply.
  utilx::Result<int> Write(int, std::span<const uint8_t> f) override {
    events.push_back(running_ ? "write, monitor on" : "write, monitor off");
    return static_cast<int>(f.size());
  }
  int GetClientID() override { return 1; }
  bool IsFD() override { return false; }
  // Leaves no event of its own; a pause shows in the "monitor off" of the call that follows it.
  void PauseBusLoad() override { running_ = false; }
  void ResumeBusLoad() override {
    running_ = true;
    events.push_back("resumed");
  }
  utilx::Result<int> WriteRaw(uint32_t, uint32_t, std::span<const uint8_t>) override { return 0; }
  utilx::Result<int> GetReallyNo(const utilx::Context&) override {
    events.push_back(running_ ? "search, monitor on" : "search, monitor off");
    return utilx::Fail(ErrNoAcknowledge);
  }
  std::vector<std::string> events;

 private:
  bool running_ = true;
  bool replied_ = false;
};

TEST(Restart, CanFdMonitorPausedForTheSearchAndResumedAfterAFailure) {
  utilx::ScopedSettings s(quick());
  auto drv = std::make_shared<BusLoadDriver>();
  Adapter a(drv);
  const auto r = a.Restart(utilx::Context(), 3, "Unsigned16");
  EXPECT_THAT(r.Err, IsErr(ErrNoAcknowledge));
  // The exact list also proves that the search ran once and that the monitor was not resumed
  // before it ended.
  EXPECT_THAT(drv->events, ::testing::ElementsAre("write, monitor on", "search, monitor off", "resumed"));
}

}  // namespace
}  // namespace serialx::handler
