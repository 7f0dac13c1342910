/*
 * Pins the exact text of log lines and the replacement of a writer registered twice. The fixture
 * fixes both the clock and the time zone, so the time field can be compared literally. Records
 * travel from a NamedLogger through its writer into a file, which is read back line by line.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "tunivo/xlog/registry.h"
#include "tunivo/xlog/testing/test_support.h"
#include "utilx/clock.h"

namespace tunivo::xlog {
namespace {

using namespace testing;

// A fixed wall time shown in a fixed zone, so the local time text is known.
class LineFormat : public ::testing::Test {
 protected:
  // In a POSIX zone text the sign is reversed: "CST-8" is eight hours ahead of UTC.
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    utilx::Clock::SetDefault(&clock_);
  }
  void TearDown() override {
    // The default clock points at a member of this fixture, so it must be reset before the fixture
    // is destroyed.
    utilx::Clock::SetDefault(nullptr);
    ::unsetenv("TZ");
    ::tzset();
  }
  utilx::ManualClock clock_{utilx::WallTime(std::chrono::seconds(1700000000))};  // 2023-11-15 06:13:20 at +8
  TempDir dir_;
};

TEST_F(LineFormat, RecordsBecomeKeyedLinesInLocalTime) {
  Registry reg;
  auto log = NamedLogger(reg, dir_.path(), "app");
  log->Debug("debug kept");
  log->Info("参数读取", "od", "604100", "name", "目标 位置");
  log->Warn("quoted", "empty", "", "eq", "a=b", "q", "say \"hi\"", "nl", "x\ny", "err", utilx::Error::New("no ack"));
  // dev is added before the group opens and keeps its bare name; no and od come after it and get
  // the "uart." prefix. The integer 0x604100 is printed in decimal, 6308096.
  log->With("dev", 1)->WithGroup("uart")->With("no", 3)->Error("grouped", "od", 0x604100);

  auto lines = Lines(ReadFile(dir_.path() / "logs" / "app.log"));
  std::vector<std::string> want = {
      R"(time="2023-11-15 06:13:20" level=DEBUG msg="debug kept")",
      R"(time="2023-11-15 06:13:20" level=INFO msg=参数读取 od=604100 name="目标 位置")",
      R"(time="2023-11-15 06:13:20" level=WARN msg=quoted empty="" eq="a=b" q="say \"hi\"" nl="x\ny" err="no ack")",
      R"(time="2023-11-15 06:13:20" level=ERROR msg=grouped dev=1 uart.no=3 uart.od=6308096)",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(reg.ActiveBaseNames(), std::set<std::string>{"app.log"});
}

TEST_F(LineFormat, NameRegisteredAgainReplacesItsWriter) {
  Registry reg;
  auto first = NamedLogger(reg, dir_.path(), "gui");
  auto second = NamedLogger(reg, dir_.path() / "other", "gui");
  // The registry is keyed by name alone, so a different root does not make a second entry.
  ASSERT_EQ(reg.Writers().size(), 1u);
  EXPECT_EQ(reg.Writers()[0]->Filename(), dir_.path() / "other" / "logs" / "gui.log");
}

}  // namespace
}  // namespace tunivo::xlog
