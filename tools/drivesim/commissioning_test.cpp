/*
 * Checks the commissioning behaviour through requests sent to a simulated drive, with the time
 * passed in by hand so that no test has to sleep. Sim builds a drive at station 1, adds the
 * behaviour with short delays and turns reads and writes into requests. Since state only advances
 * when an object is accessed, a read at a later time is both the step and the check. Times within
 * a test therefore run forward, and expected values are chosen on either side of the 300 ms stop,
 * 200 ms brake and 100 ms save.
 */
#include "tools/drivesim/commissioning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/drivesim/commands.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::Got;

const Time kT0 = Time(std::chrono::seconds(1000));

// Sets the three delays itself, over whatever the caller passed, so the times in the tests hold
// for all of them. Only the other options, such as the password, come through.
class Sim {
 public:
  explicit Sim(CommissioningOptions o = {}) : drive_(DefaultDictionary(), 1) {
    o.stopDelay = 300ms;
    o.brakeDelay = 200ms;
    o.saveTime = 100ms;
    AddCommissioning(drive_, o);
  }

  Got Read(uint32_t key, Time now, uint8_t station = 1) { return Send(station, fn::kRead, key, 0, now); }
  Got Write(uint32_t key, uint8_t code, uint32_t v, Time now, uint8_t station = 1) {
    return Send(station, code, key, v, now);
  }
  Drive& drive() { return drive_; }

 private:
  Got Send(uint8_t station, uint8_t code, uint32_t key, uint32_t data, Time now) {
    return testing::Ask(drive_, station, code, key, data, now);
  }
  Drive drive_;
};

// The read itself makes the behaviour catch up to now before the value is returned. The mask
// leaves the state bits, 0x37 out of 0x0237.
int64_t StateOf(Sim& s, Time now) { return s.Read(od::kStatusWord, now).value & 0x7F; }

// The drive starts enabled (status word 0x0237); disabling follows the
// shutdown option and the brake: at once, after the motor stops, after the
// brake closes, or both.
TEST(Commissioning, DisableWaitsForTheMotorAndTheBrakeAsConfigured) {
  struct Case {
    const char* what;
    int shutdown;   // 0x605B:00
    int brake;      // 0x6410:17
    int64_t at0;    // status at once
    bool turning;   // 0x2010:16 bit 4 at once
    int64_t at250;  // after the stop delay is nearly over
    int64_t at450;  // after stop delay, before the brake delay ends
    int64_t at600;  // after both
  };
  // The last row, traced: the stop ends at 300 ms and the brake at 500 ms, so 250 and 450 still
  // show 0x33 and 600 shows 0x31. With the brake alone the wait ends at 200 ms, so 250 is already
  // 0x31.
  const Case cases[] = {
      {"neither", 0, 0, 0x31, false, 0x31, 0x31, 0x31},
      {"stop delay", 1, 0, 0x33, true, 0x33, 0x31, 0x31},
      {"brake delay", 0, 1, 0x33, false, 0x31, 0x31, 0x31},
      {"stop then brake", 1, 1, 0x33, true, 0x33, 0x33, 0x31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sim s;
    EXPECT_EQ(StateOf(s, kT0), 0x37);
    ASSERT_EQ(s.Write(od::kShutdownOption, fn::kWrite2, uint32_t(c.shutdown), kT0).abort, 0u);
    ASSERT_EQ(s.Write(od::kBrakeFitted, fn::kWrite1, uint32_t(c.brake), kT0).abort, 0u);
    // The options have to be written before this, as the path is chosen when the disable is
    // written.
    ASSERT_EQ(s.Write(od::kEnable, fn::kWrite1, 0, kT0).abort, 0u);
    EXPECT_EQ(StateOf(s, kT0), c.at0);
    // Bit 4 is set only while stopping. A brake delay alone shows the same 0x33 with the bit
    // clear, which tells the two waits apart.
    EXPECT_EQ((s.Read(od::kBrakeState, kT0).value & 0x10) != 0, c.turning);
    EXPECT_EQ(StateOf(s, kT0 + 250ms), c.at250);
    EXPECT_EQ(StateOf(s, kT0 + 450ms), c.at450);
    EXPECT_EQ(StateOf(s, kT0 + 600ms), c.at600);
    EXPECT_EQ(s.Read(od::kBrakeState, kT0 + 600ms).value & 0x10, 0);
    // The high bits of the status word are the drive's own and stay.
    EXPECT_EQ(s.Read(od::kStatusWord, kT0 + 600ms).value, 0x0231);
  }
}

TEST(Commissioning, EnablesOnlyWhenReadyAndRefusesTheDirectionWhileEnabled) {
  Sim s;
  // The drive starts enabled, so the direction is refused before anything else has been written.
  EXPECT_EQ(s.Write(od::kPolarity, fn::kWrite1, 1, kT0).abort, kAbortDeviceState);
  EXPECT_EQ(s.Read(od::kPolarity, kT0).value, 0);
  ASSERT_EQ(s.Write(od::kShutdownOption, fn::kWrite2, 1, kT0).abort, 0u);
  ASSERT_EQ(s.Write(od::kEnable, fn::kWrite1, 0, kT0).abort, 0u);
  // Still stopping: neither the direction nor a new enable is taken.
  EXPECT_EQ(s.Write(od::kPolarity, fn::kWrite1, 1, kT0 + 10ms).abort, kAbortDeviceState);
  // At 10 ms the stop has 290 ms to go, and enabling is taken only from Ready or Enabled.
  EXPECT_EQ(s.Write(od::kEnable, fn::kWrite1, 1, kT0 + 10ms).abort, kAbortDeviceState);
  // Past the 300 ms stop but short of the 500 ms a fitted brake would need, so this also relies on
  // the default dictionary having no brake fitted.
  const Time ready = kT0 + 400ms;
  EXPECT_EQ(StateOf(s, ready), 0x31);
  EXPECT_EQ(s.Write(od::kPolarity, fn::kWrite1, 1, ready).abort, 0u);
  EXPECT_EQ(s.Read(od::kPolarity, ready).value, 1);
  EXPECT_EQ(s.Write(od::kEnable, fn::kWrite1, 1, ready).abort, 0u);
  EXPECT_EQ(StateOf(s, ready), 0x37);
}

// A status word set from outside is the drive's state from then on, and
// values it does not drive stay as they were set.
TEST(Commissioning, FollowsAStatusWordSetFromOutside) {
  Sim s;
  EXPECT_EQ(s.Write(od::kPolarity, fn::kWrite1, 1, kT0).abort, kAbortDeviceState);
  // The low seven bits of 0x1221 are 0x21, which counts as Ready, so the direction refused just
  // before is now accepted.
  ASSERT_TRUE(s.drive().SetInt(od::kStatusWord, 0x1221).has_value());
  EXPECT_EQ(s.Read(od::kStatusWord, kT0).value, 0x1221);
  EXPECT_EQ(s.Write(od::kPolarity, fn::kWrite1, 1, kT0).abort, 0u);
  // The low bits are 0x34, a state the behaviour does not drive. It leaves the word as it is and
  // refuses to enable.
  ASSERT_TRUE(s.drive().SetInt(od::kStatusWord, 0x1234).has_value());
  EXPECT_EQ(s.Read(od::kStatusWord, kT0 + 1s).value, 0x1234);
  EXPECT_EQ(s.Write(od::kEnable, fn::kWrite1, 1, kT0 + 1s).abort, kAbortDeviceState);
  // Nothing turns in that state, so the 77 is not replaced by a computed velocity.
  ASSERT_TRUE(s.drive().SetInt(od::kVelocity, 77).has_value());
  EXPECT_EQ(s.Read(od::kVelocity, kT0 + 2s).value, 77);
}

TEST(Commissioning, FeedbackMovesOnlyWhileEnabled) {
  Sim s;
  const int64_t p0 = s.Read(od::kPosition, kT0).value;
  EXPECT_NE(s.Read(od::kVelocity, kT0 + 1s).value, 0);
  const int64_t p1 = s.Read(od::kPosition, kT0 + 1s).value;
  // One second at the default 1000 inc/s adds about 1000 increments; 900 leaves room for rounding.
  EXPECT_GT(p1 - p0, 900);
  ASSERT_EQ(s.Write(od::kEnable, fn::kWrite1, 0, kT0 + 1s).abort, 0u);
  EXPECT_EQ(s.Read(od::kVelocity, kT0 + 2s).value, 0);
  EXPECT_EQ(s.Read(od::kPosition, kT0 + 3s).value, s.Read(od::kPosition, kT0 + 2s).value);
}

TEST(Commissioning, SavingIsBusyUntilItEnds) {
  // Any value but 0 starts a control save, unlike the serial number's save object, which starts
  // only on 1.
  for (uint32_t value : {1u, 10u}) {
    SCOPED_TRACE(value);
    Sim s;
    ASSERT_EQ(s.Write(od::kSaveControl, fn::kWrite1, value, kT0).abort, 0u);
    // The object keeps the written value until the save ends at 100 ms, then goes back to 0
    // together with the busy flag. The reads at 50 and 150 ms lie on either side.
    EXPECT_EQ(s.Read(od::kSaveControl, kT0 + 50ms).value, value);
    EXPECT_EQ(s.Read(od::kEepromBusy, kT0 + 50ms).value, 1);
    EXPECT_EQ(s.Read(od::kSaveControl, kT0 + 150ms).value, 0);
    EXPECT_EQ(s.Read(od::kEepromBusy, kT0 + 150ms).value, 0);
  }
}

// A failed ASSERT here returns from this helper only; the calling test goes on.
void Restart(Sim& s, Time now, uint8_t station = 1) {
  ASSERT_EQ(s.Write(kCommandObject, fn::kWrite2, kRestartValue, now, station).abort, 0u);
}

// A new station number takes effect at the next restart, and only once the
// control parameters were saved after it was written.
TEST(Commissioning, ANewStationComesBackAfterSaveAndRestart) {
  struct Case {
    const char* what;
    bool save;
    uint8_t after;
  };
  for (const Case& c : {Case{"saved", true, 5}, Case{"not saved", false, 1}}) {
    SCOPED_TRACE(c.what);
    Sim s;
    ASSERT_EQ(s.Write(od::kStation, fn::kWrite1, 5, kT0).abort, 0u);
    // The object already holds 5, but the drive keeps answering at 1 until it restarts.
    EXPECT_EQ(s.drive().Station(), 1);
    Time t = kT0;
    if (c.save) {
      ASSERT_EQ(s.Write(od::kSaveControl, fn::kWrite1, 1, t).abort, 0u);
      t += 150ms;
      // This read comes after the 100 ms save time and lets the behaviour finish the save, which
      // is what makes the 5 permanent.
      ASSERT_EQ(s.Read(od::kSaveControl, t).value, 0);
    }
    Restart(s, t);
    // Leaves time for the boot, during which the drive does not answer.
    t += 2s;
    const uint8_t other = c.after == 5 ? 1 : 5;
    // Checks the other number as well, so a drive answering at both would fail.
    EXPECT_FALSE(s.Read(od::kStation, t, other).replied);
    Got g = s.Read(od::kStation, t, c.after);
    EXPECT_TRUE(g.replied);
    EXPECT_EQ(g.value, c.after);
  }
}

std::vector<uint8_t> SerialBytes(Sim& s) { return *s.drive().GetBytes(od::kSerialNumber); }

// The reverse of SerialFromPieces: "ABCD" gives 0x44434241. A shorter text leaves the high bytes
// zero, which ends the piece when it is read back: "99" gives 0x3939.
uint32_t Piece(std::string_view four) {
  uint32_t v = 0;
  for (size_t i = 0; i < four.size(); ++i) v |= uint32_t(uint8_t(four[i])) << (8 * i);
  return v;
}

TEST(Commissioning, TheSerialNumberObjectsOpenOnlyWithThePassword) {
  Sim s(CommissioningOptions{.password = 4711});
  const std::vector<uint8_t> before = SerialBytes(s);
  EXPECT_EQ(s.Write(0x300006, fn::kWrite4, Piece("ABCD"), kT0).abort, 0x06010002u);
  // A wrong password is acknowledged like a right one; only the refusals that follow show that the
  // gate stayed shut.
  ASSERT_EQ(s.Write(od::kPassword, fn::kWrite4, 4712, kT0).abort, 0u);
  EXPECT_EQ(s.Write(0x300006, fn::kWrite4, Piece("ABCD"), kT0).abort, 0x06010002u);
  EXPECT_EQ(s.Write(od::kSaveSerial, fn::kWrite1, 1, kT0).abort, 0x06010002u);

  // The password object gives nothing back.
  ASSERT_EQ(s.Write(od::kPassword, fn::kWrite4, 4711, kT0).abort, 0u);
  EXPECT_NE(s.Read(od::kPassword, kT0).abort, 0u);
  const std::string serial = "TD3A2R824061500199";  // 18 characters
  const uint32_t keys[] = {0x300006, 0x300007, 0x300008, 0x300009, 0x30000A};
  // Four full pieces and a last one with "99" make 18 characters. The fifth key, 0x3000:0A,
  // selects that layout when the number is saved.
  for (size_t i = 0; i < 5; ++i)
    ASSERT_EQ(s.Write(keys[i], fn::kWrite4, Piece(serial.substr(i * 4, 4)), kT0).abort, 0u) << i;
  ASSERT_EQ(s.Write(od::kSaveSerial, fn::kWrite1, 1, kT0).abort, 0u);
  EXPECT_EQ(s.Read(od::kSaveSerial, kT0 + 150ms).value, 0);
  EXPECT_EQ(SerialBytes(s), before) << "the new number shows after the restart";
  // The save had ended by the read at 150 ms. A restart before its end would have dropped it and
  // kept the old number.
  Restart(s, kT0 + 150ms);
  (void)s.Read(od::kStatusWord, kT0 + 3s);
  EXPECT_EQ(SerialBytes(s), std::vector<uint8_t>(serial.begin(), serial.end()));
  // The restart closed the gate again.
  EXPECT_EQ(s.Write(0x300006, fn::kWrite4, Piece("ABCD"), kT0 + 3s).abort, 0x06010002u);
}

TEST(Commissioning, SerialFromPiecesReadsLeastSignificantFirst) {
  struct Case {
    std::vector<uint32_t> pieces;
    std::string want;
  };
  // The second case ends on the zero bytes above "EF". The third has its zero bytes in the first
  // piece, and the second piece still follows.
  const Case cases[] = {
      {{0x44434241}, "ABCD"},
      {{0x44434241, 0x4645}, "ABCDEF"},
      {{0x00004241, 0x44434241}, "ABABCD"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Commissioning::SerialFromPieces(c.pieces), c.want);
}

}  // namespace
}  // namespace drivesim
