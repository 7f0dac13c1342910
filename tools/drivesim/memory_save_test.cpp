#include "tools/drivesim/memory_save.h"

#include <gtest/gtest.h>

#include "tools/drivesim/drive.h"
#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Time kT0 = Time(std::chrono::seconds(1000));

// A request to station 1.
Bytes Req(uint8_t code, uint32_t key, uint32_t data = 0) { return testing::Request(1, code, key, data); }

struct Reply {
  uint8_t code = 0;
  uint32_t data = 0;
};

Reply Send(Drive& d, uint8_t code, uint32_t key, uint32_t data, Time now) {
  Bytes all;
  for (const auto& o : d.FeedSerial(Req(code, key, data), now)) all.insert(all.end(), o.bytes.begin(), o.bytes.end());
  if (all.size() < 9) return {};
  return {all[1], uint32_t(all[5]) | uint32_t(all[6]) << 8 | uint32_t(all[7]) << 16 | uint32_t(all[8]) << 24};
}

// Each save object reads busy right after the write and done after the save
// time; a store with any value but the signature is refused and changes nothing.
TEST(MemorySave, ObjectsReadBusyThenDone) {
  struct Case {
    uint32_t key;
    uint8_t writeCode;
    uint32_t written;
    uint8_t wantReply;  // 0x60 or abort
    uint32_t busy, done;
  };
  const Case cases[] = {
      {kSaveControlObject, 0x2F, 1, 0x60, 1, 0},
      {kSaveMotorObject, 0x2F, 1, 0x60, 1, 0},
      {kStoreAllObject, 0x23, kStoreSignature, 0x60, 0, 1},
      {kStoreAllObject, 0x23, 0x12345678, 0x80, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Drive d(DefaultDictionary(), 1);
    Reply w = Send(d, c.writeCode, c.key, c.written, kT0);
    EXPECT_EQ(w.code, c.wantReply);
    if (c.wantReply == 0x80) {
      EXPECT_EQ(w.data, kCannotStore);
    }
    EXPECT_EQ(Send(d, 0x40, c.key, 0, kT0 + 10ms).data, c.busy);
    EXPECT_EQ(Send(d, 0x40, c.key, 0, kT0 + kSaveTime + 1ms).data, c.done);
  }
}

}  // namespace
}  // namespace drivesim
