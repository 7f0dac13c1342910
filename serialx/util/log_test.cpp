/*
 * Checks which log a record reaches, through a capture that stands in for both loggers, and the
 * byte builder for command lines. Successful packets go to the packet log alone, failed ones to
 * both.
 */
#include "serialx/util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/testing/log_capture.h"

namespace serialx::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LogTest, PackGoesToBothLogsOnlyWhenItFailed) {
  serialx::testing::LogCapture logs;
  LogPack("W int ", utilx::Error(), {{"no", utilx::logx::ToValue(1)}});
  LogPack("W int ", utilx::Error::New("operation timeout"), {{"no", utilx::logx::ToValue(2)}});
  LogNg("R int ", utilx::Error(), {{"no", utilx::logx::ToValue(3)}});
  EXPECT_THAT(logs.Packets(), ElementsAre("level=INFO msg=\"W int \" err=<nil> no=1",
                                          "level=INFO msg=\"W int \" err=\"operation timeout\" no=2"));
  EXPECT_THAT(logs.Failures(), ElementsAre("level=ERROR msg=\"W int \" err=\"operation timeout\" no=2"));
}

TEST(LogTest, NothingIsWrittenWithoutLoggers) {
  serialx::testing::LogCapture logs;
  // Stores a pair whose two members are null, so GetLogger still returns a Logger and the checks
  // on PLog and NLog are what stop the writes.
  WithLog(nullptr, nullptr);
  LogPack("W int ", utilx::Error::New("x"), {});
  LogNg("R int ", utilx::Error::New("x"), {});
  EXPECT_THAT(logs.Packets(), IsEmpty());
  EXPECT_THAT(logs.Failures(), IsEmpty());
}

TEST(LogTest, StrToAsciiHexBytes) {
  EXPECT_EQ(StrToAsciiHexBytes("hi", {13}), (std::vector<uint8_t>{0x68, 0x69, 0x0D}));
  EXPECT_EQ(StrToAsciiHexBytes("", {13}), (std::vector<uint8_t>{0x0D}));
  // The byte FF passes through unchanged, and 0x1FF is cut to FF.
  EXPECT_EQ(StrToAsciiHexBytes("\xff", {0x1FF, 2}), (std::vector<uint8_t>{0xFF, 0xFF, 0x02}));
}

}  // namespace
}  // namespace serialx::util
