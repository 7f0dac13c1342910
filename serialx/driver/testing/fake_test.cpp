// The CAN, CAN FD and Bluetooth LE fakes keep the rules the real drivers
// keep toward the drive link; the adapter runs on them in CAN form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/testing/can.h"
#include "serialx/handler/adapter.h"
#include "serialx/handler/errors.h"
#include "serialx/testing/loopback_driver.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/testing/matchers.h"

namespace serialx::driver::fake {
namespace {

using serialx::testing::Hex;
using serialx::testing::HexChk;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;
namespace h = serialx::handler;

// A classic-CAN drive at one station answering reads of 0x6040:00 with 300.
FuncCanPeer::Responder canDrive(uint32_t station, std::vector<CanFrame> before = {}) {
  // The frames in before come ahead of the reply, and are all that a request to another station
  // gets.
  return [station, before](const CanFrame& f) {
    std::vector<CanFrame> out = before;
    if (f.id != 0x600 + station) return out;
    Bytes r = f.data;
    // The reply starts as a copy of the request, so it names the same object; filling up to 8
    // bytes makes the writes to r[4] and r[5] valid.
    r.resize(8, 0);
    if (f.data[0] == 0x40) {
      r[0] = 0x4B;
      // The value goes low byte first: 0x2C, 0x01 is 0x012C, or 300.
      r[4] = 0x2C;
      r[5] = 0x01;
    } else {
      // Any other function code is acknowledged as a write, and the value sent is not kept: a
      // later read still gives 300.
      r[0] = 0x60;
    }
    out.push_back({0x580 + station, r});
    return out;
  };
}

TEST(FakeCanTest, AdapterOnTheCanForm) {
  for (auto kind : {FakeCanDriver::Kind::PCAN, FakeCanDriver::Kind::CXCAN}) {
    auto peer = std::make_shared<FuncCanPeer>(canDrive(3));
    h::Adapter a(std::make_shared<FakeCanDriver>(kind, peer));
    // The driver's rule asks for neither station byte nor checksum, which leaves the bare 8-byte
    // frame.
    EXPECT_EQ(a.DataLength, 8);
    EXPECT_THAT(a.RInt(utilx::Context(), 3, "Unsigned16", 0x604000), HasValue(300));
    EXPECT_THAT(a.WInt(utilx::Context(), 3, "Unsigned16", 0x604000, 300), HasValue(300));
    auto sent = peer->Sent();
    // One frame for each call: with no post-frame gap the adapter makes a single attempt.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, 0x603u);
    // Index 0x6040 travels as 40 60, then sub-index 00, then 300 as four bytes, low byte first.
    EXPECT_EQ(h::HexText(sent[1].data), "2b4060002c010000");
  }
}

TEST(FakeCanTest, WriteRules) {
  const Bytes req = Hex("40 40 60 00 00 00 00 00");
  // 0x585 is where station 5 would reply, while the writes below wait for station 3 on 0x583.
  const CanFrame stray{0x585, Bytes(8, 0)};
  struct Case {
    const char* name;
    FakeCanDriver::Kind kind;
    std::vector<CanFrame> before;  // frames on the bus ahead of the reply
    Bytes frame;
    std::string port;
    // A number is the count Write must return, a text the error it must fail with.
    std::variant<int, const char*> want;
  };
  const std::vector<Case> cases = {
      {"PCAN answers 8", FakeCanDriver::Kind::PCAN, {}, req, "", 8},
      {"USB-CAN answers the reply length", FakeCanDriver::Kind::CXCAN, {}, req, "CAN1", 8},
      {"PCAN fails on another identifier", FakeCanDriver::Kind::PCAN, {stray}, req, "", "invalid id"},
      {"USB-CAN skips another identifier", FakeCanDriver::Kind::CXCAN, {stray}, req, "CAN2", 8},
      {"only 8-byte frames", FakeCanDriver::Kind::PCAN, {}, Hex("40 40 60 00"), "", "invalid data length"},
      {"USB-CAN port", FakeCanDriver::Kind::CXCAN, {}, req, "CAN3", "invalid can port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<FuncCanPeer>(canDrive(3, c.before));
    FakeCanDriver d(c.kind, peer, {.port = c.port});
    // Write itself waits for the reply, so a wrong identifier already shows here and not first in
    // Receive.
    auto got = d.Write(3, c.frame);
    if (auto* n = std::get_if<int>(&c.want)) {
      EXPECT_THAT(got, HasValue(*n));
      // This takes the frame that Write kept; the peer has no further reply to give.
      EXPECT_THAT(d.Receive(3), HasValue(::testing::SizeIs(8)));
    } else {
      EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    }
  }
}

TEST(FakeCanTest, SilenceGivesNoAcknowledge) {
  using namespace std::chrono_literals;
  auto peer = std::make_shared<FuncCanPeer>([](const CanFrame&) { return std::vector<CanFrame>{}; });
  // Both waits are cut to 10 ms, since each call below has to sit out its full time before it
  // fails.
  FakeCanDriver d(FakeCanDriver::Kind::PCAN, peer, {.timeout = 10ms, .receiveWait = 10ms});
  EXPECT_THAT(d.Write(3, Bytes(8, 0)), IsErr(h::ErrNoAcknowledge));
  EXPECT_THAT(d.Receive(3), IsErr(h::ErrNoAcknowledge));
}

TEST(FakeCanTest, GetReallyNo) {
  using namespace std::chrono_literals;
  struct Case {
    // Identifier of the one frame on the bus, or nullopt for a silent bus.
    std::optional<uint32_t> heard;
    std::variant<int, const char*> want;
  };
  // The station number is the identifier less 0x700, and 0 to 126 are accepted. 0x77E is the last
  // good one, 0x77F would be 127, and 0x581 lies below the range.
  for (const auto& c : std::vector<Case>{{0x705, 5},
                                         {0x700, 0},
                                         {0x77E, 126},
                                         {0x77F, "invalid id"},
                                         {0x581, "invalid id"},
                                         {std::nullopt, "no acknowledge from device"}}) {
    for (auto kind : {FakeCanDriver::Kind::PCAN, FakeCanDriver::Kind::CXCAN}) {
      auto peer = std::make_shared<FuncCanPeer>([](const CanFrame&) { return std::vector<CanFrame>{}; });
      // Queued before the call, because the responder never produces a frame.
      if (c.heard) peer->Push({*c.heard, Bytes(1, 0)});
      // The short gap matters for the silent case, where the default would put seconds between
      // tries on PCAN.
      FakeCanDriver d(kind, peer, {.reallyNoGap = 1ms});
      auto got = d.GetReallyNo(utilx::Context());
      if (auto* n = std::get_if<int>(&c.want)) EXPECT_THAT(got, HasValue(*n));
      else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    }
  }
}

TEST(FakeCanFdTest, PaddingToTheNextLength) {
  struct Case {
    size_t n, want;
  };
  // Apart from the small sizes, the inputs sit on a valid length or one byte past it, where the
  // result jumps: 12 stays 12, 13 becomes 16.
  for (const auto& c : std::vector<Case>{{0, 0},
                                         {3, 3},
                                         {8, 8},
                                         {9, 12},
                                         {12, 12},
                                         {13, 16},
                                         {17, 20},
                                         {21, 24},
                                         {25, 32},
                                         {33, 48},
                                         {49, 64},
                                         {64, 64}})
    EXPECT_EQ(CanFdLength(c.n), c.want) << c.n;
}

TEST(FakeCanFdTest, ClientIdAddressingAndArmedReply) {
  using namespace std::chrono_literals;
  std::shared_ptr<FuncCanPeer> peer;
  // The answer is the same for any identifier sent. It copies three bytes of the request, so each
  // frame sent here must have at least that many.
  peer = std::make_shared<FuncCanPeer>([](const CanFrame& f) {
    // Another node's frame first, then the reply of station 4.
    return std::vector<CanFrame>{{0x585, Bytes{9}}, {0x584, Bytes(f.data.begin(), f.data.begin() + 3)}};
  });
  peer->Push({0x584, Bytes{0xEE}});  // a stale reply from before the request
  FakeCanFdDriver d(peer, {.clientID = 7});
  EXPECT_TRUE(d.IsFD());
  EXPECT_EQ(d.GetClientID(), 7);
  EXPECT_EQ(d.GetRule(), (DriverRule{false, false}));
  EXPECT_TRUE(driver::IsFDDriver(&d));
  Bytes data(70, 0x11);
  data.resize(9, 0x11);
  // Nine bytes are padded to 12, and the count returned includes the padding.
  EXPECT_THAT(d.Write(4, data), HasValue(12));
  auto sent = peer->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 0x607u);
  EXPECT_EQ(h::HexText(sent[0].data), "111111111111111111000000");
  // Write has emptied the queue, or 0xEE would be returned here, as it carries the armed
  // identifier too. The frame on 0x585 is passed over.
  EXPECT_THAT(d.Receive(4), HasValue(Bytes{0x11, 0x11, 0x11}));
  ASSERT_THAT(d.SetReadTimeout(10ms), IsOk());
  // The identifier is still armed, but both frames of the answer are used up, so the wait runs
  // out.
  EXPECT_THAT(d.Receive(4), IsErr(h::ErrNoAcknowledge));
  // WriteRaw takes both identifiers as given, so the client id plays no part; the 70 bytes are cut
  // to 64.
  EXPECT_THAT(d.WriteRaw(0x610, 0x590, Bytes(70, 1)), HasValue(64));
  EXPECT_EQ(peer->Sent().back().id, 0x610u);
}

TEST(FakeCanFdTest, BusLoadMonitor) {
  using namespace std::chrono_literals;
  auto peer = std::make_shared<FuncCanPeer>([](const CanFrame&) { return std::vector<CanFrame>{}; });
  FakeCanFdDriver d(peer, {.load = [] { return 0.25; }});
  // The constructor starts the monitor, before there is a listener to call.
  EXPECT_TRUE(d.BusLoadRunning());
  utilx::Chan<double> loads(16);
  // The listener holds its own copy of the channel on the same queue. That matters at the end of
  // the test: loads is destroyed before d, whose monitor may still be calling. TrySend keeps a
  // full queue from blocking the monitor thread.
  ASSERT_THAT(d.RegisterBusLoadListener(2ms, [loads](double l, Duration) mutable { (void)loads.TrySend(l); }), IsOk());
  // Two seconds is only the upper limit; a value is due after about 2 ms.
  EXPECT_EQ(loads.RecvFor(2s), std::optional<double>(0.25));
  d.PauseBusLoad();
  EXPECT_FALSE(d.BusLoadRunning());
  d.PauseBusLoad();  // nothing to stop
  d.ResumeBusLoad();
  EXPECT_TRUE(d.BusLoadRunning());
  // The adapter hands the listener to a driver that takes one.
  h::Adapter a(std::make_shared<FakeCanFdDriver>(peer, FakeCanFdDriver::Options{}));
  EXPECT_TRUE(a.IsFD());
  EXPECT_EQ(a.GetClientID(), 1);
  // A null listener is accepted, also twice in a row: each call restarts the monitor, which then
  // reports to nobody.
  EXPECT_THAT(a.RegisterBusLoadListener(500ms, nullptr), IsOk());
  ASSERT_THAT(a.RegisterBusLoadListener(500ms, nullptr), IsOk());
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", 0x604000), IsErr(h::ErrNoAcknowledge));
  // On an FD driver the type is checked before anything is encoded or sent, so this fails at once
  // instead of waiting on the silent peer.
  EXPECT_THAT(a.WInt(utilx::Context(), 1, "integer8", 0x604000, 1), IsErr(h::ErrInvalidDataType));
}

TEST(FakeBluetoothTest, FramingAndPieces) {
  using namespace std::chrono_literals;
  auto peer = std::make_shared<FuncBlePeer>(serialx::testing::EchoDrive);
  // A piece size of 4 splits a 10-byte frame unevenly, and the short wait keeps the last Receive
  // quick.
  auto drv = std::make_shared<FakeBluetoothDriver>(peer, FakeBluetoothDriver::Options{.mtu = 4, .notifyWait = 20ms});
  EXPECT_THAT(drv->GetBaud(), IsErr(h::ErrNotSupported));
  h::Adapter a(drv);
  // Here the rule asks for a station byte in front and a checksum behind, so the 8 bytes become
  // 10.
  EXPECT_EQ(a.DataLength, 10);
  EXPECT_THAT(a.RInt(utilx::Context(), 6, "Unsigned16", 0x604000), HasValue(6));
  auto pieces = peer->Pieces();
  // Ten bytes in pieces of 4 make 4, 4 and 2.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], Hex("06 40 40 60"));
  EXPECT_EQ(pieces[2].size(), 2u);
  // The last byte sent is the checksum over the nine bytes before it.
  EXPECT_EQ(pieces[2].back(), HexChk("06 40 40 60 00 00 00 00 00").back());
  // RInt has used up the only notification, so nothing is left to receive.
  EXPECT_THAT(drv->Receive(6), IsErr(h::ErrNoAcknowledge));
}

}  // namespace
}  // namespace serialx::driver::fake
