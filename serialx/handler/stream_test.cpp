// Stream reception and object access during a stream, over a serial-line
// driver that the test feeds byte by byte.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/client.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/scripted_driver.h"
#include "serialx/testing/stream_frames.h"
#include "serialx/testing/stream_line_driver.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace serialx::testing;
using namespace std::chrono_literals;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kOD = 0x604000;
const Bytes kReq = HexChk("01 40 40 60 00 00 00 00 00");
Bytes replyOf(uint8_t v) { return HexChk(fmt::format("01 4B 40 60 00 {:02X} 00 00 00", v)); }
const Bytes kAck = StreamAckFrame();
const StreamOptions kOpts{0xFE, 255, kAck};

// Waits until pred holds, up to a generous bound.
template <class F>
bool eventually(F pred, utilx::Duration bound = 5s) {
  const auto until = Clock::now() + bound;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<int> take(utilx::Chan<StreamFrame>& q, size_t n) {
  std::vector<int> seqs;
  while (seqs.size() < n) {
    auto f = q.RecvFor(5s);
    if (!f) break;
    seqs.push_back(f->Seq);
  }
  return seqs;
}

// A drive that streams a frame every few milliseconds until stopped.
std::jthread streamOn(std::shared_ptr<StreamLineDriver> drv) {
  return std::jthread([drv](std::stop_token st) {
    for (uint8_t seq = 10; !st.stop_requested(); seq = static_cast<uint8_t>(seq == 200 ? 10 : seq + 1)) {
      drv->Feed(StreamFrameBytes(seq));
      std::this_thread::sleep_for(5ms);
    }
  });
}

struct Line {
  std::shared_ptr<StreamLineDriver> drv;
  std::unique_ptr<Adapter> a;
  explicit Line(StreamLineDriver::Responder r = nullptr)
      : drv(std::make_shared<StreamLineDriver>(std::move(r))), a(std::make_unique<Adapter>(drv)) {}
};

TEST(StreamTest, OnlySerialLinesStream) {
  Adapter scripted(std::make_shared<ScriptedDriver>(std::vector<Step>{}));
  EXPECT_THAT(scripted.SubscribeStream(utilx::Context(), 1, kOpts), IsErr(ErrStreamUnsupported));
  EXPECT_THAT(Client().SubscribeStream(utilx::Context(), 1, kOpts), IsErr(ErrStreamUnsupported));
}

// The second subscription gets the first one's queue and options.
TEST(StreamTest, SubscribeTwiceGivesTheSameQueue) {
  Line l;
  auto q1 = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q1);
  auto q2 = l.a->SubscribeStream(utilx::Context(), 1, StreamOptions{0xFE, 3, Hex("AA BB")});
  ASSERT_TRUE(q2);
  EXPECT_EQ(q1->Core(), q2->Core());
  l.drv->Feed(Cat({StreamFrameBytes(3), StreamFrameBytes(4)}));
  EXPECT_EQ(take(*q2, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(l.drv->CountWrites(Hex("AA BB")), 0);
}

// The acknowledgement of 255 goes out once the first bytes of that frame
// are in, before the rest has arrived, and not again.
TEST(StreamTest, EarlyAckWrittenOnceFor255) {
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  Bytes f255 = StreamFrameBytes(255);
  l.drv->Feed(Cat({StreamFrameBytes(254), Bytes(f255.begin(), f255.begin() + 10)}));
  ASSERT_TRUE(l.drv->WaitWrites(kAck, 1, 5s));
  l.drv->Feed(Cat({Bytes(f255.begin() + 10, f255.end()), StreamFrameBytes(0), StreamFrameBytes(1)}));
  EXPECT_EQ(take(*q, 4), (std::vector<int>{254, 255, 0, 1}));
  EXPECT_EQ(l.drv->CountWrites(kAck), 1);
}

TEST(StreamTest, EarlyAckedFrameFailingItsCRCEndsTheStream) {
  LogCapture logs;
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  Bytes bad = BadCRCFrameBytes(255);
  l.drv->Feed(Cat({StreamFrameBytes(254), Bytes(bad.begin(), bad.begin() + 10)}));
  ASSERT_TRUE(l.drv->WaitWrites(kAck, 1, 5s));
  l.drv->Feed(Cat({Bytes(bad.begin() + 10, bad.end()), StreamFrameBytes(0)}));
  EXPECT_EQ(take(*q, 5), std::vector<int>{254});  // then the queue is closed
  EXPECT_TRUE(q->IsClosed());
  EXPECT_EQ(logs.Count("stream stopped after early ack validation failure"), 1);
  EXPECT_EQ(l.a->StreamEarlyAckCRCFailures(), 1u);
  EXPECT_TRUE(eventually([&] { return l.a->StreamTasks() == 0; }));
}

TEST(StreamTest, FullFrameQueueDropsTheNewest) {
  LogCapture logs;
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  Bytes all;
  for (int i = 0; i < 600; ++i) {
    Bytes f = StreamFrameBytes(static_cast<uint8_t>(i % 200));  // no 255: no acknowledgement
    all.insert(all.end(), f.begin(), f.end());
  }
  l.drv->Feed(all);
  ASSERT_TRUE(eventually([&] { return l.a->StreamDroppedFrames() == 88; }));
  EXPECT_EQ(q->Len(), 512u);
  EXPECT_EQ(q->TryRecv()->Seq, 0);
  EXPECT_TRUE(eventually([&] { return logs.Count("stream frame dropped because channel is full") == 88; }));
  EXPECT_EQ(logs.Count("dropped=88"), 1);
}

TEST(StreamTest, FullReplyQueueDropsTheOldest) {
  LogCapture logs;
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  for (int i = 0; i < 33; ++i) l.drv->Feed(replyOf(static_cast<uint8_t>(i)));
  l.drv->Feed(StreamFrameBytes(1));
  ASSERT_EQ(take(*q, 1), std::vector<int>{1});
  EXPECT_EQ(logs.Count("old stream od response dropped because channel is full"), 1);
}

TEST(StreamTest, StopWithoutAStream) {
  Line l;
  EXPECT_TRUE(l.a->StopStream());
}

// A frame begun and never finished: the stop still ends the pump within
// one read time-out (the real 300 ms).
TEST(StreamTest, StopAfterPartialFrameAndSilence) {
  ASSERT_EQ(utilx::GetSettings().ReadTimeout, 300ms);
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  Bytes f = StreamFrameBytes(7);
  l.drv->Feed(Cat({StreamFrameBytes(6), Bytes(f.begin(), f.begin() + 40)}));
  ASSERT_EQ(take(*q, 1), std::vector<int>{6});
  std::this_thread::sleep_for(50ms);  // the pump now waits for the frame's rest
  const auto t0 = Clock::now();
  EXPECT_TRUE(l.a->StopStream());
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_TRUE(q->IsClosed());
  EXPECT_TRUE(eventually([&] { return l.a->StreamTasks() == 0; }));
}

// The watcher stops the stream its subscriber started, never a later one,
// and ends with its stream even when its context never ends.
TEST(StreamTest, WatcherBelongsToItsStream) {
  Line l;
  auto [ctx1, cancel1] = utilx::WithCancel(utilx::Context());
  auto q1 = l.a->SubscribeStream(ctx1, 1, kOpts);
  ASSERT_TRUE(q1);
  EXPECT_TRUE(l.a->StopStream());
  EXPECT_TRUE(q1->IsClosed());
  auto q2 = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q2);
  cancel1();
  std::this_thread::sleep_for(50ms);
  l.drv->Feed(StreamFrameBytes(1));
  EXPECT_EQ(take(*q2, 1), std::vector<int>{1});
  EXPECT_FALSE(q2->IsClosed());
  EXPECT_TRUE(l.a->StopStream());
  EXPECT_TRUE(eventually([&] { return l.a->StreamTasks() == 0; }));  // no watcher left behind
}

TEST(StreamTest, SubscriberContextEndStopsTheStream) {
  Line l;
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
  auto q = l.a->SubscribeStream(ctx, 1, kOpts);
  ASSERT_TRUE(q);
  cancel();
  EXPECT_TRUE(eventually([&] { return q->IsClosed(); }));
  EXPECT_TRUE(eventually([&] { return l.a->StreamTasks() == 0; }));
}

TEST(StreamTest, CloseStopsTheStreamAndJoinsItsTasks) {
  auto drv = std::make_shared<StreamLineDriver>();
  Client c(std::make_unique<Adapter>(drv), Params{});
  auto q = c.SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  EXPECT_TRUE(c.Close());
  EXPECT_TRUE(q->IsClosed());
  EXPECT_EQ(c.Handler()->StreamTasks(), 0u);
  EXPECT_THAT(c.SubscribeStream(utilx::Context(), 1, kOpts), IsErr(ErrStreamStopped));
}

TEST(StreamTest, WriteRawWhoseContextEndsFirst) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  Line l([gate](std::span<const uint8_t>) {
    while (!gate->load()) std::this_thread::sleep_for(1ms);
  });
  auto [ctx, cancel] = utilx::WithTimeout(utilx::Context(), 30ms);
  EXPECT_THAT(l.a->WriteRaw(ctx, 1, Hex("01 02")), IsErr(utilx::ErrDeadlineExceeded));
  gate->store(true);
  EXPECT_TRUE(l.drv->WaitWrites(Hex("01 02"), 1, 5s));
}

// ---- object access during a stream ----

// The drive answers a request with a frame and then the reply.
TEST(StreamODTest, ReplyBetweenFrames) {
  std::shared_ptr<StreamLineDriver> drv;
  Line l([&](std::span<const uint8_t> w) {
    if (Bytes(w.begin(), w.end()) == kReq) drv->Feed(Cat({StreamFrameBytes(2), replyOf(42), StreamFrameBytes(3)}));
  });
  drv = l.drv;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  l.drv->Feed(StreamFrameBytes(1));
  ASSERT_EQ(take(*q, 1), std::vector<int>{1});
  auto diag = l.a->streamODDiagnostics();
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_EQ(take(*q, 2), (std::vector<int>{2, 3}));
  EXPECT_EQ(diag->odWrites.load(), 1u);
  EXPECT_EQ(diag->odCompleted.load(), 1u);
}

// Frames keep coming but the reply never does: the request fails as soon
// as the input is drained after newer frames.
TEST(StreamODTest, UnansweredWhileStreaming) {
  utilx::Settings s;
  s.StreamReplyWait = 60s;  // only the drained input can end this wait soon
  s.StreamReplyBound = 60s;
  utilx::ScopedSettings scoped(s);
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  auto diag = l.a->streamODDiagnostics();
  auto drive = streamOn(l.drv);
  const auto t0 = Clock::now();
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(utilx::ErrDeadlineExceeded));
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_EQ(diag->odTimeouts.load(), 1u);
}

// Frames already on the line when the request went out were sent before
// the drive saw it: reading them is no sign that the reply was lost.
TEST(StreamODTest, FramesAheadOfTheRequestDoNotCountAgainstIt) {
  std::shared_ptr<StreamLineDriver> drv;
  std::jthread line;
  Line l([&](std::span<const uint8_t>) {
    // Three frames the drive sent before it saw the request, still unread.
    drv->SetHold(true);
    drv->Feed(Cat({StreamFrameBytes(20), StreamFrameBytes(21), StreamFrameBytes(22)}));
    line = std::jthread([d = drv] {
      std::this_thread::sleep_for(20ms);
      d->SetHold(false);
      std::this_thread::sleep_for(60ms);
      d->Feed(replyOf(42));
    });
  });
  drv = l.drv;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_EQ(take(*q, 3), (std::vector<int>{20, 21, 22}));
}

// No frames and no reply: the 1 s timer (shrunk) ends the wait.
TEST(StreamODTest, UnansweredAndSilent) {
  utilx::Settings s;
  s.StreamReplyWait = 100ms;
  utilx::ScopedSettings scoped(s);
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(utilx::ErrDeadlineExceeded));
}

// Frames past the request and input that never seems drained: without an
// overall bound the wait would hold the exchange lock for good.
TEST(StreamODTest, ReplyWaitHasAnOverallBound) {
  utilx::Settings s;
  s.StreamReplyWait = 60s;
  s.StreamReplyBound = 300ms;
  utilx::ScopedSettings scoped(s);
  Line l;
  l.drv->SetMinWaiting(1);
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  auto drive = streamOn(l.drv);
  const auto t0 = Clock::now();
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(utilx::ErrDeadlineExceeded));
  EXPECT_LT(Clock::now() - t0, 30s);  // the bound, not the 60 s timer
}

TEST(StreamODTest, StopWhileARequestWaits) {
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  auto diag = l.a->streamODDiagnostics();
  std::jthread stopper([&] {
    ASSERT_TRUE(l.drv->WaitWrites(kReq, 1, 5s));
    (void)l.a->StopStream();
  });
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(ErrStreamStopped));
  EXPECT_EQ(diag->odFailures.load(), 1u);
}

// A reply that comes after its request gave up is not taken as the answer
// to the next request for the same object.
TEST(StreamODTest, StaleReplyIsDiscarded) {
  utilx::Settings s;
  s.StreamReplyWait = 100ms;
  utilx::ScopedSettings scoped(s);
  Line l;
  auto q = l.a->SubscribeStream(utilx::Context(), 1, kOpts);
  ASSERT_TRUE(q);
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), IsErr(utilx::ErrDeadlineExceeded));
  l.drv->Feed(Cat({replyOf(1), StreamFrameBytes(9)}));  // the late answer of the first request
  ASSERT_EQ(take(*q, 1), std::vector<int>{9});
  std::shared_ptr<StreamLineDriver> drv = l.drv;
  std::jthread drive([&] {
    if (drv->WaitWrites(kReq, 2, 5s)) drv->Feed(replyOf(2));
  });
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(2));
}

// Near the wrap of the sequence numbers a request waits (at most the real
// 200 ms) for a frame outside the zone.
TEST(StreamODTest, GuardWindow) {
  ASSERT_EQ(utilx::GetSettings().StreamGuardMax, 200ms);
  struct Case {
    int lastSeq;  // -1: no frame yet
    bool waits;
  };
  for (Case c : {Case{-1, false}, Case{249, false}, Case{250, true}, Case{255, true}, Case{0, true}, Case{5, true},
                 Case{6, false}}) {
    SCOPED_TRACE(c.lastSeq);
    std::shared_ptr<StreamLineDriver> drv;
    Line l([&](std::span<const uint8_t>) { drv->Feed(replyOf(42)); });
    drv = l.drv;
    auto q = l.a->SubscribeStream(utilx::Context(), 1, StreamOptions{0xFE, 255, {}});
    ASSERT_TRUE(q);
    if (c.lastSeq >= 0) {
      l.drv->Feed(StreamFrameBytes(static_cast<uint8_t>(c.lastSeq)));
      ASSERT_EQ(take(*q, 1), std::vector<int>{c.lastSeq});
    }
    auto diag = l.a->streamODDiagnostics();
    EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
    EXPECT_EQ(diag->odGuardWaits.load(), c.waits ? 1u : 0u);
    if (c.waits) {
      EXPECT_GE(diag->maxODGuardWaitUS.load(), 200000u);
    }
  }
}

// A frame outside the zone opens the window: the request goes out after it.
TEST(StreamODTest, GuardWindowOpensOnTheNextFrame) {
  std::shared_ptr<StreamLineDriver> drv;
  Adapter* ad = nullptr;
  std::atomic<int> seqAtWrite{-1};
  Line l([&](std::span<const uint8_t>) {
    seqAtWrite = static_cast<int>(ad->streamODDiagnostics()->lastSeq.load());
    drv->Feed(replyOf(42));
  });
  drv = l.drv;
  ad = l.a.get();
  auto q = l.a->SubscribeStream(utilx::Context(), 1, StreamOptions{0xFE, 255, {}});
  ASSERT_TRUE(q);
  l.drv->Feed(StreamFrameBytes(5));
  ASSERT_EQ(take(*q, 1), std::vector<int>{5});
  std::jthread frame6([&] {
    std::this_thread::sleep_for(20ms);
    drv->Feed(StreamFrameBytes(6));
  });
  EXPECT_THAT(l.a->RInt(utilx::Context(), 1, "Unsigned16", kOD), HasValue(42));
  EXPECT_EQ(seqAtWrite.load(), 6);
}

}  // namespace
}  // namespace serialx::handler
