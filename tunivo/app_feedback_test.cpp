// The feedback operation as the page calls it. Sending itself is tested with
// the mail composer; here: the record's shape and the missing mail client.
#include <gtest/gtest.h>

#include "tunivo/app_test_rig.h"

namespace tunivo {
namespace {

class Feedback : public testing::AppRig {};

TEST_F(Feedback, TheMessageIsCheckedAndFailsWithoutAMailClient) {
  EXPECT_EQ(Answer("SendFeedback", R"([{"type":"bug","desc":"x","pics":[],"withLog":false}])"),
            R"({"ok":false,"data":"mail client is not ready"})");
  EXPECT_TRUE(Logged("[APP] SendFeedback"));
  auto bad = Call("SendFeedback", R"([{"type":"bug","pics":"not a list"}])");
  EXPECT_FALSE(bad.value["ok"].get<bool>());
}

}  // namespace
}  // namespace tunivo
