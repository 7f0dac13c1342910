/*
 * Sends JSON command lines to a Control and checks both its answers and what they do to the drives
 * behind it. The fixture shares its drives, at stations 1 and 5, with the Control, so a test can
 * give a command through Do and then feed frames straight into d1 to see the effect. Times are
 * passed in rather than read from a clock, so delays, boot time and log ages come out exact. Steps
 * within a test build on earlier ones, so their order matters.
 */
#include "tools/drivesim/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using testing::Request;
using json = nlohmann::json;
using namespace std::chrono_literals;

const Time kT0 = Time(std::chrono::seconds(1000));

class ControlTest : public ::testing::Test {
 protected:
  // Commands that name no station act on this drive, as the station 1 in the log entry below
  // shows.
  std::shared_ptr<Drive> d1 = std::make_shared<Drive>(DefaultDictionary(), 1);
  std::shared_ptr<Drive> d5 = std::make_shared<Drive>(DefaultDictionary(), 5);
  // Declared after d1 and d5 because members are initialised in declaration order; placed before
  // them it would copy empty pointers.
  Control control{{d1, d5}};

  // Comparing parsed JSON makes key order and spacing irrelevant; parse throws on a malformed
  // answer, which fails the test as well.
  json Do(const std::string& line, Time now = kT0) { return json::parse(control.Handle(line, now)); }
};

TEST_F(ControlTest, CommandsAndTheirAnswers) {
  struct Case {
    const char* line;
    const char* want;  // the whole answer
  };
  // Run in order on the same drives: 6307840 is 0x604000, the number form of 6040:00, and reads
  // back the 15 set one line earlier, while station 5 still holds 0.
  const Case cases[] = {
      {R"({"cmd":"get","od":"6041:00"})", R"({"ok":true,"value":567})"},
      {R"({"cmd":"set","od":"6040:00","value":15})", R"({"ok":true})"},
      {R"({"cmd":"get","od":6307840})", R"({"ok":true,"value":15})"},
      {R"({"cmd":"get","od":"1008:00"})", R"({"ok":true,"text":"TD3-2R8"})"},
      {R"({"cmd":"set","od":"1008:00","text":"X2"})", R"({"ok":true})"},
      {R"({"cmd":"get","od":"1008:00"})", R"({"ok":true,"text":"X2"})"},
      {R"({"cmd":"set","od":"2FE0:02","hex":"00ff"})", R"({"ok":true})"},
      {R"({"cmd":"get","od":"2FE0:02"})", R"({"ok":true,"hex":"00ff"})"},
      {R"({"cmd":"get","od":"6040:00","station":5})", R"({"ok":true,"value":0})"},
      {R"({"cmd":"get","od":"5555:00"})", R"({"ok":false,"error":"abort 0x06020000"})"},
      {R"({"cmd":"set","od":"2001:04","value":256})", R"({"ok":false,"error":"abort 0x06090030"})"},
      {R"({"cmd":"get","od":"6041"})", R"({"ok":false,"error":"od must be \"IIII:SS\" or a number"})"},
      {R"({"cmd":"get","od":"6041:00","station":3})", R"({"ok":false,"error":"no drive at station 3"})"},
      {R"({"cmd":"fault","kind":"sideways"})", R"({"ok":false,"error":"unknown fault kind \"sideways\""})"},
      {R"({"cmd":"fly"})", R"({"ok":false,"error":"unknown cmd \"fly\""})"},
      {R"({"cmd":"status","station":5})", R"({"ok":true,"station":5,"silent":false,"bootloader":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Do(c.line), json::parse(c.want));
  }
  // Text that is no JSON, and JSON that is no object, must be answered with ok false rather than
  // throw.
  EXPECT_FALSE(Do("not json").at("ok"));
  EXPECT_FALSE(Do("[1,2]").at("ok"));
}

TEST_F(ControlTest, FaultsSilenceRestartAndTheLog) {
  // 134217760 is 0x08000020, the code the reply carries two lines on.
  ASSERT_TRUE(Do(R"({"cmd":"fault","kind":"abort","abort_code":134217760,"od":"6041:00"})").at("ok"));
  auto out = d1->FeedSerial(Request(1, 0x40, 0x604100), kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Request(1, 0x80, 0x604100, 0x08000020));

  ASSERT_TRUE(Do(R"({"cmd":"delay","ms":250})").at("ok"));
  out = d1->FeedSerial(Request(1, 0x40, 0x604100), kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].due, kT0 + 250ms);

  ASSERT_TRUE(Do(R"({"cmd":"silent","on":true})").at("ok"));
  EXPECT_TRUE(d1->FeedSerial(Request(1, 0x2B, 0x604000, 3), kT0).empty());
  ASSERT_TRUE(Do(R"({"cmd":"silent","on":false})").at("ok"));

  // Asked one second after the requests, hence ago_ms 1000. The two reads and the silenced write
  // are logged, the control commands are not.
  const json log = Do(R"({"cmd":"log"})", kT0 + 1s);
  ASSERT_EQ(log.at("log").size(), 3u);
  EXPECT_EQ(log["log"][0], json::parse(R"({"ago_ms":1000,"station":1,"kind":"read","fn":64,"od":"6041:00",
      "request":"0140416000000000001e","abort":"0x08000020","replied":true})"));
  EXPECT_EQ(log["log"][2].at("replied"), false);
  ASSERT_TRUE(Do(R"({"cmd":"clear_log"})").at("ok"));
  EXPECT_TRUE(Do(R"({"cmd":"log"})").at("log").empty());

  ASSERT_TRUE(Do(R"({"cmd":"restart","boot_ms":300,"new_station":9})", kT0).at("ok"));
  EXPECT_TRUE(Do(R"({"cmd":"status"})", kT0 + 100ms).at("silent"));
  EXPECT_TRUE(d1->FeedSerial(Request(1, 0x40, 0x604100), kT0 + 100ms).empty());
  // This feed ends the 300 ms boot first, so station 9 is already in force when the frame's
  // address is compared.
  EXPECT_EQ(d1->FeedSerial(Request(9, 0x40, 0x100B00), kT0 + 400ms).at(0).bytes, Request(9, 0x4F, 0x100B00, 9));

  ASSERT_TRUE(Do(R"({"cmd":"bootloader","on":true,"station":9})").at("ok"));
  EXPECT_TRUE(d1->InBootLoader());
}

TEST(ControlCable, PullAndPlugTheLine) {
  auto d = std::make_shared<Drive>(DefaultDictionary(), 1);
  auto cable = std::make_shared<Cable>();
  Control withCable({d}, cable);
  // Takes the Control as an argument, since the test compares one with a cable and one without.
  auto Do = [&](Control& c, const char* line) { return json::parse(c.Handle(line, kT0)); };
  EXPECT_EQ(Do(withCable, R"({"cmd":"pull"})"), json::parse(R"({"ok":true})"));
  EXPECT_FALSE(cable->Plugged());
  EXPECT_EQ(Do(withCable, R"({"cmd":"status"})").at("plugged"), false);
  EXPECT_EQ(Do(withCable, R"({"cmd":"plug"})"), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(cable->Plugged());

  Control without({d});
  EXPECT_EQ(Do(without, R"({"cmd":"pull"})"), json::parse(R"({"ok":false,"error":"no cable to pull"})"));
  EXPECT_FALSE(Do(without, R"({"cmd":"status"})").contains("plugged"));
}

}  // namespace
}  // namespace drivesim
