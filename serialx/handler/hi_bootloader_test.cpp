// The boot-loader probe: on a real pseudo-terminal against the simulated
// drive's program in both of its modes, and on a CAN driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/testing/can.h"
#include "serialx/driver/rs232/rs232.h"
#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using driver::rs232::testing::SimProcess;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// Cases that expect silence wait out the read limit, so a short one keeps the whole table quick.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

// Opens the simulator's terminal as a drive link. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value; a failed open therefore yields a null driver.
std::shared_ptr<driver::DriverProto> serialDriver(const std::string& path, bool rs485) {
  auto d = driver::rs232::NewDriver({.Com = path, .Baud = 115200, .Rs485 = rs485});
  EXPECT_TRUE(d) << d.error().Text();
  return d ? *d : nullptr;
}

// Runs the probe against the simulated drive for each link kind and drive mode. Over RS232 the
// boot loader's own text comes back and the application stays silent; over RS485 the result rests
// on the firmware object or on the station byte of the reply.
TEST(HiBootLoader, SerialLinksInBothDriveModes) {
  utilx::ScopedSettings s(quick());
  const struct Case {
    const char* name;
    bool rs485;
    bool bootLoader;
    nlohmann::json fault;  // null: none
    std::vector<int> stations;
    std::string text;  // the answer when want is empty
    utilx::Error want;
  } cases[] = {
      {"RS232 application", false, false, nullptr, {1}, "", ErrNoAcknowledge},
      {"RS232 boot loader", false, true, nullptr, {1}, "Bootloader V1.0", {}},
      {"RS232 boot loader, no station", false, true, nullptr, {}, "Bootloader V1.0", {}},
      {"RS485 application", true, false, nullptr, {1}, "", ErrHaveBootloader},
      {"RS485 boot loader", true, true, nullptr, {1}, "Bootloader", {}},
      {"RS485 reply from another station",
       true,
       false,
       {{"cmd", "fault"}, {"kind", "other_station"}, {"value", 7}},
       {1},
       "Bootloader",
       {}},
      {"RS485 abort",
       true,
       false,
       {{"cmd", "fault"}, {"kind", "abort"}, {"abort_code", 0x06020000}},
       {1},
       "",
       AbortError(0x06020000)},
      {"RS485 no station", true, true, nullptr, {}, "", ErrNoTestNo},
  };
  // Every case starts its own simulator, so neither mode nor fault carries over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(DRIVESIM_EXE, {});
    ASSERT_TRUE(sim.Do({{"cmd", "bootloader"}, {"on", c.bootLoader}}));
    if (!c.fault.is_null()) {
      ASSERT_TRUE(sim.Do(c.fault));
    }
    Adapter a(serialDriver(sim.Path(), c.rs485));
    auto r = a.HiBootLoader(utilx::Context(), c.stations);
    if (c.want) {
      // Compared by text, since AbortError builds a new value for its code rather than naming a
      // shared one.
      EXPECT_THAT(r, ErrText(c.want.Text()));
    } else {
      EXPECT_THAT(r, HasValue(c.text));
    }
    // The probe never touches the station check.
    if (c.rs485) {
      // The case's own fault is cleared first, so the abort case also meets a reply from station
      // 7. The probe turns that mismatch into an answer, but a plain RInt must still report
      // ErrInvalidID.
      ASSERT_TRUE(sim.Do({{"cmd", "clear_faults"}}));
      ASSERT_TRUE(sim.Do({{"cmd", "fault"}, {"kind", "other_station"}, {"value", 7}}));
      EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned8", 0x100B00), IsErr(ErrInvalidID));
    }
  }
}

// Both stations exist on the bus, so the empty log of station 5 shows that it was not asked, and
// the single entry of station 3 shows that one read settles the matter.
TEST(HiBootLoader, OnlyTheFirstStationIsProbed) {
  utilx::ScopedSettings s(quick());
  SimProcess sim(DRIVESIM_EXE, {"--rs485", "--stations", "3,5"});
  Adapter a(serialDriver(sim.Path(), true));
  EXPECT_THAT(a.HiBootLoader(utilx::Context(), {3, 5}), IsErr(ErrHaveBootloader));
  const auto log3 = sim.Control({{"cmd", "log"}, {"station", 3}}).at("log");
  ASSERT_EQ(log3.size(), 1u);
  EXPECT_EQ(log3[0].at("od"), "1F56:01");
  EXPECT_TRUE(sim.Control({{"cmd", "log"}, {"station", 5}}).at("log").empty());
}

// Covers the CAN route with a peer that answers each request from a function, so both the result
// and the exact request frame can be checked.
TEST(HiBootLoader, CanReadsTheFirmwareObject) {
  const struct {
    uint32_t value;
    std::string text;
    utilx::Error want;
  } cases[] = {{0, "Bootloader", {}}, {0x1234, "", ErrHaveBootloader}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The reply swaps the 0x600 base of the identifier for 0x580, so 0x604 is answered by 0x584.
    // It echoes index and subindex, then carries the value low byte first: 0x1234 leaves as 34 12
    // 00 00.
    auto peer = std::make_shared<driver::fake::FuncCanPeer>([&](const driver::fake::CanFrame& f) {
      const uint32_t v = c.value;
      return std::vector<driver::fake::CanFrame>{
          {f.id - 0x600 + 0x580,
           {0x43, f.data[1], f.data[2], f.data[3], uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}}};
    });
    Adapter a(std::make_shared<driver::fake::FakeCanDriver>(driver::fake::FakeCanDriver::Kind::PCAN, peer));
    auto r = a.HiBootLoader(utilx::Context(), {4});
    if (c.want) {
      EXPECT_THAT(r, IsErr(c.want));
    } else {
      EXPECT_THAT(r, HasValue(c.text));
    }
    ASSERT_EQ(peer->Sent().size(), 1u);
    // The identifier carries station 4, so the eight data bytes hold neither station nor checksum.
    EXPECT_EQ(peer->Sent()[0].id, 0x604u);
    EXPECT_THAT(peer->Sent()[0].data, ::testing::ElementsAre(0x40, 0x56, 0x1F, 0x01, 0, 0, 0, 0));
    EXPECT_THAT(a.HiBootLoader(utilx::Context(), {}), IsErr(ErrNoTestNo));
  }
}

}  // namespace
}  // namespace serialx::handler
