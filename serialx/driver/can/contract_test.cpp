// The drive link's rules hold over both real classic CAN drivers, bound to
// the stand-in libraries through the loader: the engine frames bare 8-byte
// requests, reads integers and texts, and a silent drive is no acknowledge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/can/fakecan_testing.h"
#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/handler/adapter.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::can {
namespace {

using namespace std::chrono_literals;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

struct Kind {
  const char* name;
  std::function<utilx::Result<std::shared_ptr<DriverProto>>(int rate, Duration timeout)> open;
  const char* channel;
};

std::vector<Kind> kinds() {
  return {
      {"USB-CAN",
       [](int rate, Duration t) {
         return cxcan::NewDriverWith(testing::LoadCXCan(), cxcan::Config{4, 0, "CAN2", rate, t});
       },
       "usbcan/4/0/1"},
      {"PCAN",
       [](int rate, Duration t) {
         return pcan::NewDriverWith(testing::LoadPCan(), pcan::Config{0x52, rate, t});
       },
       "pcan/0x52"},
  };
}

TEST(CanContractTest, ObjectAccess) {
  for (const auto& k : kinds()) {
    SCOPED_TRACE(k.name);
    testing::FreshBus bus;
    fakecan::AddDrive({.station = 6, .bitrate = 250000});
    fakecan::AddDrive({.station = 7, .bitrate = 250000});
    auto d = k.open(250000, 50ms);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ((*d)->GetRule(), (DriverRule{false, false}));
    auto a = handler::NewAdapter(*d);
    EXPECT_EQ(a->DataLength, 8);
    const utilx::Context ctx;
    EXPECT_THAT(a->WInt(ctx, 7, "Unsigned16", 0x201002, 777), HasValue(777));
    EXPECT_THAT(a->RInt(ctx, 7, "Unsigned16", 0x201002), HasValue(777));
    EXPECT_THAT(a->RInt(ctx, 6, "Unsigned16", 0x201002), HasValue(200));  // the other drive kept its own
    EXPECT_THAT(a->RInt(ctx, 6, "Integer32", 0x606300), HasValue(-12345));
    EXPECT_THAT(a->RTxt(ctx, 6, 0x2FF800), HasValue("TD3A2R8240615001"));
    // Each request went out once, as 8 bare bytes on 0x600 + station.
    for (const auto& f : fakecan::Sent(k.channel)) {
      EXPECT_EQ(f.len, 8);
      EXPECT_TRUE(f.id == 0x606 || f.id == 0x607) << f.id;
    }
    fakecan::SetSilent(6, true);
    EXPECT_THAT(a->RInt(ctx, 6, "Unsigned16", 0x201002), IsErr(ErrNoAcknowledge));
    EXPECT_THAT(a->RInt(ctx, 9, "Unsigned16", 0x201002), IsErr(ErrNoAcknowledge));  // nobody there
    EXPECT_THAT(a->Close(), IsOk());
  }
}

}  // namespace
}  // namespace serialx::driver::can
