// End to end against the simulated drive: every integer type, texts and
// blocks, each fault the drive can be told to show, and the CAN form.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/testing/can.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using drivesim::Fault;
using drivesim::FaultKind;
using serialx::testing::SimDriver;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// 40 ms lies between the delays used below: a reply split by 5 ms still arrives in time, one held
// back 150 ms does not.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 40ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

// Members are built in declaration order, each on the one before: the line needs the drive, and
// the adapter's driver needs the line. The drive is station 1, the number the tests address.
struct Sim {
  explicit Sim(SimDriver::Options o = {})
      : drive(std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{1})),
        line(std::make_shared<drivesim::InProcessLine>(drive)),
        a(std::make_shared<SimDriver>(line, o)) {}
  std::shared_ptr<drivesim::Drive> drive;
  std::shared_ptr<drivesim::InProcessLine> line;
  Adapter a;
};

TEST(SimTest, EveryIntegerTypeReadAndWritten) {
  struct Case {
    uint32_t od;
    DataType type;
    int64_t initial;
    std::vector<int64_t> writes;
  };
  // An object is written as index and subindex in one number: 0x200101 is 2001:01. The writes are
  // mostly the ends of each type's range, where a wrong width or sign shows: 0xFFFFFFF0 read as
  // signed 32 bits would be -16.
  const std::vector<Case> cases = {
      {0x200101, "Integer8", -5, {-128, 127, 0}},
      {0x200102, "Integer16", -300, {-32768, 32767}},
      {0x200103, "Integer32", -70000, {INT32_MIN, INT32_MAX}},
      {0x200104, "Unsigned8", 200, {0, 255}},
      {0x200105, "Unsigned16", 60000, {0, 65535}},
      {0x200106, "Unsigned32", 0xFFFFFFF0, {0, 0xFFFFFFFF}},
  };
  Sim s;
  utilx::Context ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.String());
    EXPECT_THAT(s.a.RInt(ctx, 1, c.type, c.od), HasValue(c.initial));
    for (int64_t v : c.writes) {
      EXPECT_THAT(s.a.WInt(ctx, 1, c.type, c.od, v), HasValue(v));
      EXPECT_THAT(s.a.RInt(ctx, 1, c.type, c.od), HasValue(v));
      // Looks into the drive directly, as an encoding error made alike in writing and reading
      // would cancel out over the link. -999 stands for a missing value and is in none of the
      // cases.
      EXPECT_EQ(s.drive->GetInt(c.od).value_or(-999), v);
    }
  }
  // The drive's own refusals come back as abort codes.
  EXPECT_THAT(s.a.RInt(ctx, 1, "Unsigned16", 0x5555'00), ErrText("0x06020000"));
  EXPECT_THAT(s.a.WInt(ctx, 1, "Unsigned16", 0x604100, 1), ErrText("0x06010002"));  // read-only
  // 5000 fits an Unsigned16, so the refusal is about this object's own limits and not the type.
  EXPECT_THAT(s.a.WInt(ctx, 1, "Unsigned16", 0x200205, 5000), ErrText("0x06090030"));
}

TEST(SimTest, TextsAndBlocks) {
  Sim s;
  utilx::Context ctx;
  // A CANopen segment carries seven data bytes, so the sizes cover an empty text, one byte less
  // and more than a segment, exactly one and two segments, and a long run.
  for (size_t n : {0, 1, 6, 7, 8, 14, 300}) {
    SCOPED_TRACE(n);
    std::string text;
    // Steps of 7 pass through all 26 letters before repeating (a, h, o, v, c), so neighbouring
    // segments differ and a lost or swapped one changes the text.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
    ASSERT_THAT(s.a.WTxt(ctx, 1, 0x100800, text), IsOk());
    EXPECT_THAT(s.a.RTxt(ctx, 1, 0x100800), HasValue(text));
  }
  EXPECT_THAT(s.a.RTxt(ctx, 1, 0x100A00), HasValue(std::string("1.12.0.2")));

  // Each byte is its own position, so a missing, repeated or misplaced piece shows in the
  // comparison.
  Bytes ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<uint8_t>(i);
  EXPECT_THAT(s.a.RBTxt(ctx, 1, 0x2FE000), HasValue(ramp));
  // An empty block is a successful read of no bytes, not an error.
  EXPECT_THAT(s.a.RBTxt(ctx, 1, 0x2FE001), HasValue(Bytes{}));
  EXPECT_THAT(s.a.RBTxt(ctx, 1, 0x2FE002), HasValue(Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

  // Segment by segment, as the one-shot capture reads its buffer.
  ASSERT_THAT(s.a.GetChunkSize(ctx, 1, 0x2FE000), HasValue(100u));
  Bytes got;
  for (int k = 0;; ++k) {
    auto c = s.a.RBTxtInChunk(ctx, 1, 0x2FE000, k);
    ASSERT_THAT(c, IsOk());
    got.insert(got.end(), c->Data.begin(), c->Data.end());
    // A negative Next marks the last chunk, whose data has already been added above.
    if (c->Next < 0) break;
    // Bounds the loop if the end never comes. At seven bytes a segment, 100 bytes take 15 reads,
    // so k ends at 14.
    ASSERT_LT(k, 20);
  }
  EXPECT_EQ(got, ramp);
}

TEST(SimTest, FaultsGiveTheirErrors) {
  utilx::ScopedSettings st(quick());
  struct Case {
    const char* name;
    Fault fault;
    // The expected outcome by kind: a value when the exchange survives the fault, one of the
    // handler's errors, or the text of an abort code.
    std::variant<int64_t, utilx::Error, const char*> want;
  };
  auto f = [](FaultKind k) {
    Fault x;
    x.kind = k;
    return x;
  };
  Fault late = f(FaultKind::Delay);
  late.delay = 150ms;
  Fault split = f(FaultKind::Split);
  split.delay = 5ms;
  Fault shortReply = f(FaultKind::WrongLength);
  shortReply.lengthDelta = -1;
  Fault longReply = f(FaultKind::WrongLength);
  longReply.lengthDelta = 1;
  Fault abort = f(FaultKind::Abort);
  abort.abortCode = 0x08000020;
  const std::vector<Case> cases = {
      {"no reply", f(FaultKind::NoReply), ErrNoAcknowledge},
      {"late reply", late, ErrNoAcknowledge},
      {"split reply", split, int64_t{0x0237}},
      {"short reply", shortReply, ErrInvalidDataLength},
      {"long reply", longReply, ErrInvalidDataLength},
      {"bad checksum", f(FaultKind::BadChecksum), ErrInvalidChecksum},
      {"other station", f(FaultKind::OtherStation), ErrInvalidID},
      {"other index", f(FaultKind::OtherIndex), ErrInvalidAddress},
      {"other subindex", f(FaultKind::OtherSubIndex), ErrInvalidSubIndex},
      {"abort", abort, "0x08000020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new drive and adapter for each case, so that nothing a fault leaves behind reaches the
    // next one.
    Sim s;
    s.drive->InjectFault(c.fault);
    auto got = s.a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100);
    if (auto* v = std::get_if<int64_t>(&c.want)) EXPECT_THAT(got, HasValue(*v));
    else if (auto* e = std::get_if<utilx::Error>(&c.want)) EXPECT_THAT(got, IsErr(*e));
    else EXPECT_THAT(got, ErrText(std::get<const char*>(c.want)));
    // The fault was for one request: the link is usable again at once.
    EXPECT_THAT(s.a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), HasValue(0x0237));
  }
}

TEST(SimTest, RetryOnlyWithAFrameGap) {
  utilx::ScopedSettings st(quick());
  // The drive logs a request even when it withholds the reply, so the count is the number of
  // attempts. The comparison adds 1 for a read and 0 for anything else.
  auto reads = [](const drivesim::Drive& d) {
    int n = 0;
    for (const auto& e : d.WriteLog()) n += e.kind == drivesim::RequestKind::Read;
    return n;
  };
  {
    // With a gap the lost reply costs one more attempt: the drive sees two reads and the second is
    // answered.
    Sim s({.gap = 2ms});
    Fault once;
    s.drive->InjectFault(once);
    EXPECT_THAT(s.a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), HasValue(0x0237));
    EXPECT_EQ(reads(*s.drive), 2);
  }
  {
    // Without a gap the first lost reply is final, and the drive sees a single read.
    Sim s({.gap = 0ms});
    Fault once;
    s.drive->InjectFault(once);
    EXPECT_THAT(s.a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), IsErr(ErrNoAcknowledge));
    EXPECT_EQ(reads(*s.drive), 1);
  }
}

// Two tasks on one link: every exchange gets its own reply, and the drive
// sees whole frames only (interleaved bytes would fail their checksum).
TEST(SimTest, ConcurrentExchangesOnOneLine) {
  Sim s;
  // Atomic because both threads add to it.
  std::atomic<int> wrong{0};
  {
    // A jthread joins in its destructor, so both loops have ended when this block closes and the
    // checks below see the final state.
    std::jthread reader([&] {
      for (int i = 0; i < 300; ++i)
        if (s.a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100) != Result<int64_t>(0x0237)) wrong.fetch_add(1);
    });
    std::jthread writer([&] {
      for (int i = 0; i < 300; ++i)
        if (!s.a.WInt(utilx::Context(), 1, "Unsigned16", 0x201001, i)) wrong.fetch_add(1);
    });
  }
  EXPECT_EQ(wrong.load(), 0);
  // The writer's last value is 299, which also shows that its writes arrived in order to the end.
  EXPECT_EQ(s.drive->GetInt(0x201001).value_or(-1), 299);
  // 300 reads and 300 writes, with no request lost or repeated.
  EXPECT_EQ(s.drive->WriteLog().size(), 600u);
}

TEST(SimTest, CanFormOverTheCanFake) {
  auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), uint8_t{5});
  auto bus = std::make_shared<drivesim::InProcessCan>(drive);
  // Both kinds of adapter work on the same drive, so the second round finds the first one's values
  // already there; only its new exchanges are checked for success.
  for (auto kind : {driver::fake::FakeCanDriver::Kind::PCAN, driver::fake::FakeCanDriver::Kind::CXCAN}) {
    Adapter a(std::make_shared<driver::fake::FakeCanDriver>(kind, std::make_shared<serialx::testing::SimCanPeer>(bus)));
    utilx::Context ctx;
    EXPECT_THAT(a.WInt(ctx, 5, "Integer16", 0x200102, -1234), HasValue(-1234));
    EXPECT_THAT(a.RInt(ctx, 5, "Integer16", 0x200102), HasValue(-1234));
    // Eleven characters, more than one CANopen segment holds, so the text needs a segmented
    // transfer, while the integer above fits in a single frame.
    ASSERT_THAT(a.WTxt(ctx, 5, 0x100800, "CAN drive 5"), IsOk());
    EXPECT_THAT(a.RTxt(ctx, 5, 0x100800), HasValue(std::string("CAN drive 5")));
  }
}

}  // namespace
}  // namespace serialx::handler
