#include "tools/drivesim/motor_config.h"

#include <gtest/gtest.h>

#include "tools/drivesim/commands.h"
#include "tools/drivesim/commissioning.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::Got;

const Time kT0 = Time(std::chrono::seconds(1000));

// The drive as the program starts it: commissioning, then this behaviour.
class Sim {
 public:
  Sim() : drive_(DefaultDictionary(), DriveOptions{.station = 1, .bootTime = 100ms}) {
    AddCommissioning(drive_);
    AddMotorConfig(drive_);
  }
  Got Read(uint32_t key, Time now) { return Send(fn::kRead, key, 0, now); }
  Got Write(uint32_t key, uint32_t v, Time now) {
    const Object* o = nullptr;
    drive_.WithDictionary([&](Dictionary& d) { o = d.Find(key); });
    const int w = o ? DataTypeWidth(o->type) : 4;
    return Send(w == 1 ? fn::kWrite1 : w == 2 ? fn::kWrite2 : fn::kWrite4, key, v, now);
  }
  Drive& drive() { return drive_; }

 private:
  Got Send(uint8_t code, uint32_t key, uint32_t data, Time now) {
    return testing::Ask(drive_, 1, code, key, data, now);
  }
  Drive drive_;
};

// After a restart the machine type tells what the encoder line reports in
// encoder mode, and the motor code in the other modes.
TEST(MotorConfig, MachineTypeAfterARestart) {
  struct Case {
    int64_t mode;
    uint32_t encoderMotor;
    int64_t machineType;
  } cases[] = {
      {2, 0, kNoMotor},     // encoder mode, nothing on the line
      {2, 0x3156, 0x3156},  // encoder mode, a motor "V1"
      {1, 0, 0x4156},       // library mode: the code written, whatever the line
      {3, 0x3156, 0x4156},
  };
  for (const auto& c : cases) {
    Sim s;
    Time t = kT0;
    ASSERT_EQ(s.Write(od::kEncoderMotor, c.encoderMotor, t).abort, 0u);
    ASSERT_EQ(s.Write(od::kMotorCode, 0x4156, t).abort, 0u);  // "VA"
    ASSERT_EQ(s.Write(od::kMotorConfigMode, uint32_t(c.mode), t).abort, 0u);
    ASSERT_EQ(s.Write(kCommandObject, kRestartValue, t).abort, 0u);
    EXPECT_FALSE(s.Read(od::kMachineType, t + 50ms).replied) << "silent while booting";
    EXPECT_EQ(s.Read(od::kMachineType, t + 200ms).value, c.machineType) << "mode " << c.mode;
  }
}

TEST(MotorConfig, MappingEntriesRefuseWhatCannotBeMapped) {
  struct Case {
    uint32_t entry;
    bool ok;
  } cases[] = {
      {0x60410010, true},   // status word, 16 bits
      {0x60640020, true},   // position actual value, 32 bits
      {0x60410020, false},  // wrong length
      {0x100B0008, false},  // communication area
      {0x2FE00008, false},  // a block, not an integer
      {0x7ABC0010, false},  // no such object
      {0, true},            // clearing an entry
  };
  for (uint32_t pdo : {0x160001u, 0x1A0708u})
    for (const auto& c : cases) {
      Sim s;
      const Got g = s.Write(pdo, c.entry, kT0);
      EXPECT_EQ(g.abort, c.ok ? 0u : kAbortNotMappable) << std::hex << pdo << " " << c.entry;
      EXPECT_EQ(s.Read(pdo, kT0).value, c.ok ? c.entry : 0) << std::hex << c.entry;
    }
}

TEST(MotorConfig, PositionTableObjectsAreThere) {
  Sim s;
  for (uint32_t key : {0x304201u, 0x304210u, 0x304211u, 0x304230u, 0x304231u, 0x304250u, 0x304301u, 0x304320u,
                       0x304321u, 0x304340u, 0x304341u, 0x304360u, 0x304381u, 0x3043A0u, 0x304400u}) {
    EXPECT_EQ(s.Read(key, kT0).abort, 0u) << std::hex << key;
  }
  ASSERT_EQ(s.Write(0x304211, uint32_t(-5000), kT0).abort, 0u);
  EXPECT_EQ(int32_t(s.Read(0x304211, kT0).value), -5000);
  EXPECT_EQ(s.Write(0x304381, 1, kT0).abort, abort_code::kWriteOfReadOnly) << "the drive keeps the remaining count";
}

TEST(MotorConfig, HomingCompletesAfterItsTimeAndStopEndsIt) {
  Sim s;
  Time t = kT0;
  const int64_t attained = 1 << 12;
  ASSERT_EQ(s.Write(od::kHomingTime, 500, t).abort, 0u);
  ASSERT_EQ(s.Write(od::kModeOfOperation, 6, t).abort, 0u);
  EXPECT_EQ(s.Read(od::kModeDisplay, t).value, 6);
  ASSERT_EQ(s.Write(od::kControlWord, 0x0F, t).abort, 0u);
  ASSERT_EQ(s.Write(od::kControlWord, 0x1F, t).abort, 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, t + 400ms).value & attained, 0);
  EXPECT_EQ(s.Read(od::kStatusWord, t + 600ms).value & attained, attained);

  // Started again and stopped with 6 before its time: never attained.
  t += 1s;
  ASSERT_EQ(s.Write(od::kControlWord, 0x0F, t).abort, 0u);
  ASSERT_EQ(s.Write(od::kControlWord, 0x1F, t).abort, 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, t).value & attained, 0) << "a new start clears the old result";
  ASSERT_EQ(s.Write(od::kControlWord, 6, t + 100ms).abort, 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, t + 2s).value & attained, 0);

  // 0x1F in another mode does not home.
  ASSERT_EQ(s.Write(od::kModeOfOperation, 1, t).abort, 0u);
  ASSERT_EQ(s.Write(od::kControlWord, 0x0F, t).abort, 0u);
  ASSERT_EQ(s.Write(od::kControlWord, 0x1F, t).abort, 0u);
  EXPECT_EQ(s.Read(od::kStatusWord, t + 5s).value & attained, 0);
}

TEST(MotorConfig, SimulatedOutputsDriveTheOutputState) {
  Sim s;
  ASSERT_EQ(s.Write(od::kDoSimulation, 0x05, kT0).abort, 0u);
  EXPECT_EQ(s.Read(od::kDoState, kT0).value, 0x05);
  EXPECT_EQ(s.Write(od::kDoState, 1, kT0).abort, abort_code::kWriteOfReadOnly);
}

}  // namespace
}  // namespace drivesim
