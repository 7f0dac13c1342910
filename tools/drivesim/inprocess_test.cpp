/*
 * Checks the in-process serial line and CAN bus against real Drive objects, with no terminal or
 * device between them. A test writes a request frame, the drive answers, and the test reads the
 * reply back, whole, in pieces or after an injected delay. The fault is always injected before the
 * write it should affect. Timing runs on the real clock, so waits for an expected reply are
 * generous and waits for silence are short.
 */
#include "tools/drivesim/inprocess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tools/drivesim/request_testing.h"

namespace drivesim {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Request;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

TEST(InProcessLine, ReplyIsReadableAtOnceAndInPieces) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), 1);
  InProcessLine line(drive);
  line.Write(Request(1, 0x40, 0x604100));
  EXPECT_EQ(line.Waiting(), 10u);
  EXPECT_THAT(line.Read(4, 0ms), ElementsAre(0x01, 0x4B, 0x41, 0x60));
  EXPECT_EQ(line.Waiting(), 6u);
  // The value 0x0237 arrives low byte first. The last byte makes all ten sum to zero modulo 256:
  // the first nine add up to 0x126, and 0x26 + 0xDA = 0x100.
  EXPECT_THAT(line.Read(100, 0ms), ElementsAre(0x00, 0x37, 0x02, 0x00, 0x00, 0xDA));
  EXPECT_THAT(line.Read(100, 1ms), IsEmpty()) << "nothing more: time-out";
}

TEST(InProcessLine, LateAndSplitRepliesArriveWhenDue) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), 1);
  InProcessLine line(drive);
  drive->InjectFault({.kind = FaultKind::Delay, .delay = 150ms});
  line.Write(Request(1, 0x40, 0x604100));
  EXPECT_EQ(line.Waiting(), 0u) << "not yet due";
  line.Purge();  // does not drop what is still on its way
  EXPECT_EQ(line.Read(100, 5s).size(), 10u);

  drive->InjectFault({.kind = FaultKind::Split, .delay = 50ms, .splitAt = 4});
  line.Write(Request(1, 0x40, 0x604100));
  EXPECT_EQ(line.Read(100, 5s).size(), 4u) << "the first chunk alone";
  EXPECT_EQ(line.Read(100, 5s).size(), 6u);

  // This reply is due at once, so the purge does drop it, unlike the delayed one above.
  line.Write(Request(1, 0x40, 0x604100));
  line.Purge();
  EXPECT_EQ(line.Waiting(), 0u);
}

TEST(InProcessLine, SeveralStationsShareOneLine) {
  auto d1 = std::make_shared<Drive>(DefaultDictionary(), 1);
  auto d5 = std::make_shared<Drive>(DefaultDictionary(), 5);
  InProcessLine line({d1, d5});
  line.Write(Request(5, 0x2B, 0x604000, 15));
  // A confirmation has the same layout as a request, so the request helper builds the expected
  // reply too.
  EXPECT_THAT(line.Read(100, 1s), ElementsAreArray(Request(5, 0x60, 0x604000)));
  EXPECT_EQ(d5->GetInt(0x604000), 15);
  EXPECT_EQ(d1->GetInt(0x604000), 0);
  line.Write(Request(3, 0x40, 0x604100));
  EXPECT_THAT(line.Read(100, 20ms), IsEmpty()) << "nobody is station 3";
}

TEST(InProcessLine, PulledCableLosesBytesBothWaysUntilPlugged) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), 1);
  InProcessLine line(drive);
  drive->InjectFault({.kind = FaultKind::Delay, .delay = 30ms});
  line.Write(Request(1, 0x40, 0x604100));  // its reply is on its way
  line.Write(Request(1, 0x2B, 0x604000, 7));
  ASSERT_EQ(line.Waiting(), 10u) << "the write's reply is due at once";
  line.Pull();
  EXPECT_EQ(line.Waiting(), 0u) << "a due reply is lost";
  line.Write(Request(1, 0x2B, 0x604000, 9));
  EXPECT_THAT(line.Read(100, 60ms), IsEmpty()) << "nor does the late one come";
  EXPECT_EQ(drive->GetInt(0x604000), 7) << "a request while pulled never reaches the drive";
  // The log holds the read and the write of 7; the write of 9 was lost with the cable out.
  EXPECT_EQ(drive->WriteLog().size(), 2u);

  line.Plug();
  line.Write(Request(1, 0x40, 0x604000));
  EXPECT_THAT(line.Read(100, 1s), ElementsAreArray(Request(1, 0x4B, 0x604000, 7)));
}

TEST(InProcessLine, ReaderOnAnotherThreadWakesForTheReply) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), 1);
  InProcessLine line(drive);
  Bytes got;
  std::jthread reader([&] {
    // Two ten-byte replies may come in one read or in two, so the loop counts bytes. An empty read
    // ends it, and a missing reply then fails the comparison instead of hanging.
    while (got.size() < 20) {
      Bytes b = line.Read(100, 5s);
      if (b.empty()) break;
      got.insert(got.end(), b.begin(), b.end());
    }
  });
  std::jthread writer([&] {
    line.Write(Request(1, 0x2B, 0x604000, 1));
    line.Write(Request(1, 0x40, 0x604000));
  });
  writer.join();
  reader.join();
  Bytes want = Request(1, 0x60, 0x604000);
  Bytes second = Request(1, 0x4B, 0x604000, 1);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(got, want);
}

TEST(InProcessCan, FramesGoBothWays) {
  auto drive = std::make_shared<Drive>(DefaultDictionary(), 2);
  InProcessCan bus(drive);
  EXPECT_EQ(bus.Receive(0ms), std::nullopt);
  bus.Send(0x602, Bytes{0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
  auto f = bus.Receive(1s);
  ASSERT_TRUE(f);
  // Replies use 0x580 plus the station, requests 0x600 plus the station.
  EXPECT_EQ(f->id, 0x582u);
  EXPECT_THAT(f->data, ElementsAre(0x4B, 0x41, 0x60, 0x00, 0x37, 0x02, 0x00, 0x00));

  drive->InjectFault({.kind = FaultKind::Delay, .delay = 30ms});
  std::optional<CanFrame> late;
  // It does not matter whether the thread reaches Receive before or after the send, since it waits
  // up to 5 s. The join must come before late is looked at.
  std::jthread reader([&] { late = bus.Receive(5s); });
  bus.Send(0x602, Bytes{0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0});
  reader.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->id, 0x582u);
}

}  // namespace
}  // namespace drivesim
