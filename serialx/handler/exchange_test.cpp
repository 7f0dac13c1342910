// The exchange under threads: write bounds, late write results, the flush
// lock and exclusivity on the wire.
#include <algorithm>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/loopback_driver.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace serialx::testing;
using namespace std::chrono_literals;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

constexpr uint32_t kOD = 0x604000;
const Bytes kReq = HexChk("01 40 40 60 00 00 00 00 00");
const Bytes kReply = HexChk("01 4B 40 60 00 2A 00 00 00");  // 42

utilx::Settings shrunk() {
  utilx::Settings s;
  s.WriteBound = 50ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

// The real 2 s bound: a Write that blocks for 3 s times out, and the next
// exchange's write goes out only after that Write has returned.
TEST(ExchangeTest, WriteBoundWithTheRealValue) {
  ASSERT_EQ(utilx::GetSettings().WriteBound, 2000ms);
  auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{Delay{3s}, Tx{kReq}, Tx{kReq}, Rx{kReply}});
  Adapter a(drv);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrOperationTimeout));
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_GE(t1 - t0, 2s);
  EXPECT_LT(t1 - t0, 3s);
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

// A write that fails after its exchange gave up posts into its own slot; the
// next exchange sees only its own write.
TEST(ExchangeTest, LateWriteResultDoesNotReachTheNextExchange) {
  utilx::ScopedSettings s(shrunk());
  auto drv = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Delay{150ms}, Fail{Error::New("late write failure")}, Tx{kReq}, Rx{kReply}});
  Adapter a(drv);
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrOperationTimeout));
  std::this_thread::sleep_for(200ms);  // the overrunning write has failed by now
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

// A line that takes at once only as many bytes of each frame as it is told
// (the script's Write gets the rest).
class PartlyTakingDriver : public ScriptedDriver, public driver::WriteNowProto {
 public:
  PartlyTakingDriver(std::vector<Step> steps, std::vector<size_t> takes)
      : ScriptedDriver(std::move(steps)), takes_(std::move(takes)) {}
  utilx::Result<int> WriteNow(int, std::span<const uint8_t> frame) override {
    std::lock_guard lk(mu_);
    const size_t n = std::min(calls_ < takes_.size() ? takes_[calls_] : frame.size(), frame.size());
    ++calls_;
    taken_.insert(taken_.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }
  Bytes Taken() const {
    std::lock_guard lk(mu_);
    return taken_;
  }
  size_t Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<size_t> takes_;
  size_t calls_ = 0;
  Bytes taken_;
};

// What the line takes at once is written by the caller; the rest follows
// through the write worker, so the frame leaves whole and in order.
TEST(ExchangeTest, FrameTakenAtOnceOrInPart) {
  const Bytes rest(kReq.begin() + 4, kReq.end());
  const struct {
    const char* name;
    size_t take;
    std::vector<Step> script;
  } cases[] = {
      {"whole frame at once", kReq.size(), {Rx{kReply}}},
      {"part at once", 4, {Tx{rest}, Rx{kReply}}},
      {"nothing at once", 0, {Tx{kReq}, Rx{kReply}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drv = std::make_shared<PartlyTakingDriver>(c.script, std::vector<size_t>{c.take});
    Adapter a(drv);
    EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
    EXPECT_EQ(drv->Taken(), Bytes(kReq.begin(), kReq.begin() + static_cast<std::ptrdiff_t>(c.take)));
    EXPECT_TRUE(drv->Done()) << drv->Left();
  }
}

// A write that overran its exchange keeps its place: the next frame is not
// written past it, but queued behind it, and still goes out within its bound.
TEST(ExchangeTest, OverrunWriteKeepsItsPlace) {
  utilx::Settings st = shrunk();
  st.WriteBound = 200ms;
  utilx::ScopedSettings s(st);
  auto drv = std::make_shared<PartlyTakingDriver>(std::vector<Step>{Delay{300ms}, Tx{kReq}, Tx{kReq}, Rx{kReply}},
                                                  std::vector<size_t>{0});
  Adapter a(drv);
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrOperationTimeout));
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_EQ(drv->Calls(), 1u);
  EXPECT_TRUE(drv->Done()) << drv->Left();
}

TEST(ExchangeTest, ClosingWhileAWriteIsInFlightIsSafe) {
  utilx::ScopedSettings s(shrunk());
  std::weak_ptr<ScriptedDriver> weak;
  {
    auto drv = std::make_shared<ScriptedDriver>(std::vector<Step>{Delay{200ms}, Tx{kReq}});
    weak = drv;
    Adapter a(std::move(drv));
    EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrOperationTimeout));
    EXPECT_THAT(a.Close(), utilx::testing::IsOk());
    EXPECT_FALSE(weak.expired());  // the write job still holds the driver
  }
  EXPECT_TRUE(weak.expired());
}

// Flush holds the exchange lock: its caller may give up, but the next
// exchange waits until the flush has ended instead of losing its reply to it.
TEST(ExchangeTest, FlushLeftRunningCannotSwallowTheNextReply) {
  utilx::ScopedSettings s(shrunk());
  auto drv = std::make_shared<ScriptedDriver>(
      std::vector<Step>{Delay{100ms}, Rx{Hex("55 55 55")}, Silent{}, Tx{kReq}, Rx{kReply}});
  Adapter a(drv);
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
  // Give up once the flush is under way (it has set its short read limit).
  std::jthread giveUp([&, cancel = cancel] {
    while (drv->ReadTimeouts().empty()) std::this_thread::sleep_for(1ms);
    cancel();
  });
  EXPECT_THAT(a.Flush(ctx, 1), IsErr(utilx::ErrCanceled));
  EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_TRUE(drv->Done()) << drv->Left();
  EXPECT_EQ(drv->ReadTimeouts(), (std::vector<Duration>{5ms, 300ms}));
}

// A bus that never falls quiet: the flush ends at its byte bound.
TEST(ExchangeTest, FlushIsBoundedByBytes) {
  utilx::Settings st = shrunk();
  st.FlushMaxBytes = 30;
  utilx::ScopedSettings s(st);
  std::vector<Step> noisy;
  for (int i = 0; i < 3; ++i) noisy.push_back(Rx{Bytes(10, 0xAA)});
  auto drv = std::make_shared<ScriptedDriver>(noisy);
  Adapter a(drv);
  EXPECT_THAT(a.Flush(utilx::Context(), 1), utilx::testing::IsOk());
  EXPECT_TRUE(drv->Done()) << drv->Left();  // no fourth Receive
}

// A reply that comes after its request gave up, or that answers another
// request, never shifts the line: the next exchange gets its own reply.
TEST(ExchangeTest, LateOrForeignRepliesLeaveTheLineInStep) {
  utilx::ScopedSettings s(shrunk());
  const Bytes req2 = HexChk("01 40 41 60 00 00 00 00 00");
  const Bytes reply2 = HexChk("01 4B 41 60 00 07 00 00 00");  // 7
  struct Case {
    const char* name;
    std::vector<Step> script;
  };
  const Case cases[] = {
      // It names another object: the next request goes out at once and the
      // late reply is passed over.
      {"late reply after a time-out",
       {Tx{kReq}, Silent{}, Tx{req2}, /* the late reply: */ Rx{kReply}, Rx{reply2}, Tx{req2}, Rx{reply2}}},
      {"reply to another object",
       {Tx{kReq}, Rx{kReply}, Tx{req2}, Rx{kReply}, /* flushed: */ Rx{reply2}, Silent{}, Tx{req2}, Rx{reply2}}},
  };
  for (const Case& c : cases) {
    auto drv = std::make_shared<ScriptedDriver>(c.script);
    Adapter a(drv);
    if (std::string_view(c.name).starts_with("late"))
      EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrNoAcknowledge)) << c.name;
    else EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42)) << c.name;
    if (std::string_view(c.name).starts_with("late"))
      EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), HasValue(7)) << c.name;
    else EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), IsErr(ErrInvalidAddress)) << c.name;
    EXPECT_THAT(a.RInt(utilx::Context(), 1, "Unsigned16", 0x604100), HasValue(7)) << c.name;
    EXPECT_TRUE(drv->Done()) << c.name << ": " << drv->Left();
  }
}

TEST(ExchangeTest, ConcurrentExchangesNeverInterleaveOnTheWire) {
  auto drv = std::make_shared<LoopbackDriver>(EchoDrive, /*trace=*/true);
  Adapter a(drv);
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> ts;
    for (int t = 1; t <= kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto v = a.RInt(utilx::Context(), t, "Unsigned16", kOD);
          if (!v || *v != t) wrong.fetch_add(1);
        }
      });
  }
  EXPECT_EQ(wrong.load(), 0);
  auto trace = drv->Trace();
  ASSERT_EQ(trace.size(), 2u * kThreads * kEach);
  for (size_t i = 0; i < trace.size(); i += 2) {
    ASSERT_EQ(trace[i].substr(0, 4), "W " + trace[i + 1].substr(2, 2)) << i;  // same station
    ASSERT_EQ(trace[i + 1][0], 'R') << i;
  }
}

}  // namespace
}  // namespace serialx::handler
