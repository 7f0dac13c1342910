#include "tunivo/ackx/ack.h"

#include <gtest/gtest.h>

namespace tunivo::ackx {
namespace {

TEST(ACK, JsonLeavesOutAbsentFieldsButKeepsZeroValues) {
  struct Case {
    ACK ack;
    const char* want;
  };
  const Case cases[] = {
      {ACK::Ok(567), R"({"ok":true,"data":567})"},
      {ACK::Fail("DISCONNECTED"), R"({"ok":false,"data":"DISCONNECTED"})"},
      {ACK{false, "no acknowledge from device", 0, 0x604100}, R"({"ok":false,"data":"no acknowledge from device","data_":0,"od":6308096})"},
      {ACK{true, "", nullptr, 0}, R"({"ok":true,"data":"","od":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJson(c.ack).dump(), c.want);
}

}  // namespace
}  // namespace tunivo::ackx
