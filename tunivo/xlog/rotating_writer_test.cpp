/*
 * Runs the rotating writer on real files and checks when a write moves the current file aside,
 * what the backup is called and what each file holds afterwards. Each test has its own temporary
 * folder and a manual clock set as the default, under a fixed time zone, so backup names can be
 * compared as literal text. A maximum of 100 bytes keeps the sums small; the last case uses the
 * built-in maximum instead.
 */
#include "tunivo/xlog/rotating_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tunivo/xlog/testing/test_support.h"
#include "utilx/clock.h"
#include "utilx/testing/matchers.h"

namespace tunivo::xlog {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using utilx::testing::ErrText;
using utilx::testing::IsOk;

class Rotation : public ::testing::Test {
 protected:
  // In POSIX notation CST-8 lies eight hours ahead of UTC, so 22:13:20.042 on 14 November in UTC
  // reads 06:13:20.042 on the 15th.
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    utilx::Clock::SetDefault(&clock_);
  }
  void TearDown() override {
    // The default is reset while clock_ still exists, as the fixture's members are destroyed only
    // after TearDown.
    utilx::Clock::SetDefault(nullptr);
    ::unsetenv("TZ");
    ::tzset();
  }
  std::filesystem::path logs() const { return dir_.path() / "logs"; }
  // 2023-11-15 06:13:20.042 at +8.
  utilx::ManualClock clock_{utilx::WallTime(std::chrono::milliseconds(1700000000042))};
  TempDir dir_;
};

TEST_F(Rotation, WriteThatWouldPassTheMaximumMovesTheFileToALocalTimeBackup) {
  RotatingWriter w(logs() / "app.log", 100);
  EXPECT_FALSE(std::filesystem::exists(logs())) << "the folder is made on the first write";
  ASSERT_THAT(w.Write(std::string(60, 'a')), IsOk());
  ASSERT_THAT(w.Write(std::string(40, 'b')), IsOk());  // exactly the maximum: no rotation
  EXPECT_THAT(Names(logs()), ElementsAre("app.log"));
  // The file holds 60 + 40 = 100 bytes, so one more would make 101 and the file moves aside first.
  ASSERT_THAT(w.Write("c"), IsOk());
  EXPECT_THAT(Names(logs()), ElementsAre("app-2023-11-15T06-13-20.042.log", "app.log"));
  EXPECT_EQ(ReadFile(logs() / "app-2023-11-15T06-13-20.042.log"), std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(ReadFile(logs() / "app.log"), "c");

  struct stat st;
  ASSERT_EQ(::stat(logs().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << std::oct << st.st_mode;
  ASSERT_EQ(::stat((logs() / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u) << "never world-writable";
}

TEST_F(Rotation, WriteLargerThanTheMaximumFailsAndWritesNothing) {
  RotatingWriter w(logs() / "app.log", 100);
  ASSERT_THAT(w.Write("keep"), IsOk());
  // 101 bytes would not fit even in an empty file, so rotating could not help; the unchanged
  // listing shows that none took place.
  EXPECT_THAT(w.Write(std::string(101, 'x')), ErrText("write length 101 exceeds maximum file size 100"));
  EXPECT_THAT(Names(logs()), ElementsAre("app.log"));
  EXPECT_EQ(ReadFile(logs() / "app.log"), "keep");
}

TEST_F(Rotation, ExistingFileIsContinuedOrMovedAsideWhenTheWriteWouldNotFit) {
  WriteFile(logs() / "app.log", std::string(50, 'o'));
  {
    // The scope ends the first writer, so the second one starts from the file on disk.
    RotatingWriter w(logs() / "app.log", 100);
    ASSERT_THAT(w.Write("new"), IsOk());
  }
  EXPECT_EQ(ReadFile(logs() / "app.log"), std::string(50, 'o') + "new");
  RotatingWriter w(logs() / "app.log", 100);
  // 53 bytes are left from before, and 53 + 60 = 113 passes 100, so the file moves aside although
  // this writer has written nothing yet.
  ASSERT_THAT(w.Write(std::string(60, 'n')), IsOk());
  EXPECT_THAT(Names(logs()), ElementsAre("app-2023-11-15T06-13-20.042.log", "app.log"));
  EXPECT_EQ(ReadFile(logs() / "app.log"), std::string(60, 'n'));
}

TEST_F(Rotation, ForcedRotationsInOneMillisecondKeepEveryBackup) {
  RotatingWriter w(logs() / "app.log", 100);
  ASSERT_THAT(w.Rotate(), IsOk());  // nothing written yet: no backup, an empty file
  EXPECT_THAT(Names(logs()), ElementsAre("app.log"));
  // The clock stands still, so the rotations all want the same backup name: the first gets it
  // plain, the later ones get -1, -2 and -3.
  for (std::string text : {"one", "two", "three"}) {
    ASSERT_THAT(w.Write(text), IsOk());
    ASSERT_THAT(w.Rotate(), IsOk());
  }
  ASSERT_THAT(w.Rotate(), IsOk());  // an empty file becomes an empty backup too
  // "-" sorts before ".", which puts the suffixed names ahead of the plain one.
  EXPECT_THAT(Names(logs()),
              ElementsAre("app-2023-11-15T06-13-20.042-1.log", "app-2023-11-15T06-13-20.042-2.log",
                          "app-2023-11-15T06-13-20.042-3.log", "app-2023-11-15T06-13-20.042.log", "app.log"));
  EXPECT_EQ(ReadFile(logs() / "app-2023-11-15T06-13-20.042.log"), "one");
  EXPECT_EQ(ReadFile(logs() / "app-2023-11-15T06-13-20.042-1.log"), "two");
  EXPECT_EQ(ReadFile(logs() / "app-2023-11-15T06-13-20.042-2.log"), "three");
  EXPECT_EQ(ReadFile(logs() / "app-2023-11-15T06-13-20.042-3.log"), "");
}

TEST_F(Rotation, RealMaximumIsTwoMebibytes) {
  RotatingWriter w(logs() / "app.log");
  std::string line(1024, 'x');
  // 2048 lines of 1024 bytes make exactly 2097152, so the loop must not rotate and the single byte
  // after it must.
  for (int i = 0; i < 2048; ++i) ASSERT_THAT(w.Write(line), IsOk());
  EXPECT_EQ(std::filesystem::file_size(logs() / "app.log"), 2u * 1048576u);
  ASSERT_THAT(w.Write("y"), IsOk());
  EXPECT_EQ(Names(logs()).size(), 2u);
  EXPECT_EQ(ReadFile(logs() / "app.log"), "y");
}

}  // namespace
}  // namespace tunivo::xlog
