/*
 * Exercises Chan first from a single thread and then with threads blocked on it: bounded and timed
 * calls, closing, contexts, select, queue order and wake-ups. Threads capture the channel by copy,
 * and the tests expect such a copy to work on the same queue as the original. Where a test needs a
 * blocked call to end, another thread sends, closes or cancels after a short sleep. The hand-over
 * tests put time limits on their waits, so a missed wake-up shows as a failure instead of a hang.
 */
#include "utilx/chan.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <thread>

#include "utilx/task_group.h"

namespace utilx {
namespace {

using namespace std::chrono_literals;

TEST(Chan, BoundedTrySendAndTimedOperations) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.Cap(), 2u);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  // Still full, so this must give up after 5ms; the length of 2 below shows that neither refused 3
  // was queued.
  EXPECT_FALSE(ch.SendFor(3, 5ms));
  EXPECT_EQ(ch.Len(), 2u);
  EXPECT_EQ(ch.TryRecv(), 1);
  EXPECT_EQ(ch.RecvFor(1ms), 2);
  EXPECT_EQ(ch.RecvFor(5ms), std::nullopt);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, CloseDrainsQueuedValuesThenReportsClosed) {
  Chan<std::string> ch(4);
  ASSERT_TRUE(ch.Send("a"));
  ch.Close();
  // A second Close must change nothing: "a" still comes out afterwards.
  ch.Close();
  EXPECT_FALSE(ch.Send("b"));
  EXPECT_EQ(ch.Recv(), "a");
  EXPECT_EQ(ch.Recv(), std::nullopt);
  // The context form reports an error where plain Recv gives nullopt, so a closed channel can be
  // told from an ended context.
  auto r = ch.Recv(Context::Background());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrChanClosed));
}

TEST(Chan, CloseWakesBlockedSenderAndReceiver) {
  Chan<int> full(1), empty(1);
  ASSERT_TRUE(full.TrySend(0));
  std::thread s([&] { EXPECT_FALSE(full.Send(1)); });
  std::thread r([&] { EXPECT_EQ(empty.Recv(), std::nullopt); });
  // Gives both threads time to block. One that starts late finds its channel closed already and
  // must get the same result.
  std::this_thread::sleep_for(10ms);
  full.Close();
  empty.Close();
  s.join();
  r.join();
}

TEST(Chan, ContextEndsBlockedOperations) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(0));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  auto st = ch.Send(ctx, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded));
  Chan<int> none(1);
  auto [c2, cancel2] = WithCancel(Context::Background());
  std::thread t([c = cancel2] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  auto r = none.Recv(c2);
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  cancel();
}

TEST(Chan, SelectPrefersEarlierCasesAndReportsClosed) {
  Chan<int> hi(4), lo(4);
  ASSERT_TRUE(lo.TrySend(20));
  ASSERT_TRUE(hi.TrySend(10));
  std::optional<int> a, b;
  // Both channels hold a value, so the order of the arguments decides: index 0 wins and 20 stays
  // queued in lo for the next call.
  EXPECT_EQ(TrySelect(OnRecv(hi, a), OnRecv(lo, b)), 0);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(TrySelect(OnRecv(hi, a), OnRecv(lo, b)), 1);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(TrySelect(OnRecv(hi, a), OnRecv(lo, b)), kSelectTimeout);
  lo.Close();
  bool closed = false;
  // A closed, drained channel counts as ready: its index is returned, the flag is set and b goes
  // from 20 back to empty.
  EXPECT_EQ(TrySelect(OnRecv(hi, a), OnRecv(lo, b, &closed)), 1);
  EXPECT_TRUE(closed);
  EXPECT_EQ(b, std::nullopt);
}

TEST(Chan, SelectWaitsForAnyCaseOrTheContext) {
  Chan<int> x(1);
  Chan<std::string> y(1);
  std::optional<int> xv;
  std::optional<std::string> yv;
  std::thread t([y]() mutable {
    std::this_thread::sleep_for(10ms);
    y.Send("late");
  });
  EXPECT_EQ(Select(Context::Background(), OnRecv(x, xv), OnRecv(y, yv)), 1);
  EXPECT_EQ(yv, "late");
  t.join();

  EXPECT_EQ(SelectFor(Context::Background(), 10ms, OnRecv(x, xv)), kSelectTimeout);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread c([cc = cancel] {
    std::this_thread::sleep_for(10ms);
    cc();
  });
  // Both channels are empty and open here, so only the cancel can end this wait.
  EXPECT_EQ(Select(ctx, OnRecv(x, xv), OnRecv(y, yv)), kSelectDone);
  c.join();
}

// The queue against a model under every mix of sends and receives, so its
// ring wraps and grows with values waiting at either end.
TEST(Chan, KeepsOrderAndBoundAsTheQueueWrapsAndGrows) {
  // Capacities below, at and just above powers of two, plus a single slot.
  for (size_t cap : {1u, 3u, 4u, 5u, 9u, 64u}) {
    Chan<std::string> ch(cap);
    std::deque<std::string> model;
    std::mt19937 rng(static_cast<uint32_t>(cap));
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
      // Two steps in three send, so the queue gains about one value every three steps: even
      // capacity 64 is full after roughly 200 steps, and later steps keep running into the bound.
      if (rng() % 3 != 0) {
        const bool sent = ch.TrySend(std::to_string(next));
        ASSERT_EQ(sent, model.size() < cap) << "cap " << cap << " step " << step;
        if (sent) model.push_back(std::to_string(next));
        // Advances even when the send was refused, so a refused value that slipped into the queue
        // would differ from the model's front.
        ++next;
      } else {
        auto v = ch.TryRecv();
        ASSERT_EQ(v.has_value(), !model.empty()) << "cap " << cap << " step " << step;
        if (v) {
          ASSERT_EQ(*v, model.front()) << "cap " << cap << " step " << step;
          model.pop_front();
        }
      }
      ASSERT_EQ(ch.Len(), model.size());
    }
  }
}

// A value already waiting is taken whatever the context says; only an
// empty channel answers with the context's end.
TEST(Chan, WaitingValueWinsOverAnEndedContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Chan<int> ch(2);
  ASSERT_TRUE(ch.TrySend(7));
  EXPECT_EQ(ch.Recv(ctx).value_or(-1), 7);
  auto r = ch.Recv(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  // Sending follows the same rule as receiving: 8 and 9 fit into the two free slots and succeed,
  // while 10 would have to wait and so gets the context's error.
  EXPECT_TRUE(ch.Send(ctx, 8).has_value());
  EXPECT_TRUE(ch.Send(ctx, 9).has_value());
  auto st = ch.Send(ctx, 10);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrCanceled));
}

// Two threads hand values over one-slot channels, blocking on nearly every
// hand-over: a lost wake-up stalls a round until its bound and fails.
TEST(Chan, HandOversNeverMissAWakeUp) {
  constexpr int kRounds = 5000;
  // Back and forth, the reply taken with a bound or with a context.
  for (bool withContext : {false, true}) {
    Chan<int> there(1), back(1);
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    // Replies with v + 1 until there is closed. The reply always finds room, because the main
    // thread takes each one before it sends the next value.
    std::thread echo([there, back]() mutable {
      while (auto v = there.Recv()) back.TrySend(*v + 1);
    });
    int missed = 0;
    for (int i = 0; i < kRounds && missed == 0; ++i) {
      there.TrySend(i);
      std::optional<int> got;
      if (withContext) {
        if (auto r = back.Recv(ctx)) got = *r;
      } else {
        got = back.RecvFor(5s);
      }
      // An empty got, left by a timeout or an ended context, also compares unequal and counts as a
      // miss.
      if (got != i + 1) ++missed;
    }
    // Must come before the join: echo leaves its loop only when Recv reports the close.
    there.Close();
    echo.join();
    cancel();
    EXPECT_EQ(missed, 0) << (withContext ? "context" : "bound");
  }
  // One way into a full slot: the sender waits for room every time.
  Chan<int> ch(1);
  std::thread producer([ch]() mutable {
    for (int i = 0; i < kRounds; ++i)
      if (!ch.SendFor(i, 5s)) return;
  });
  int want = 0;
  while (want < kRounds) {
    auto v = ch.RecvFor(5s);
    if (v != want) break;
    ++want;
  }
  // Returns even after an early break above, since the producer's SendFor gives up after 5s
  // without a reader.
  producer.join();
  EXPECT_EQ(want, kRounds);
}

// Many producers and consumers: nothing is lost or duplicated.
TEST(Chan, ManyProducersAndConsumersLoseNothing) {
  Chan<int> ch(8);
  constexpr int kProducers = 4, kPer = 2000;
  std::vector<std::vector<int>> got(3);
  TaskGroup g;
  for (int p = 0; p < kProducers; ++p)
    g.Go([ch, p]() mutable {
      // Gives each producer its own range: producer 3 sends 6000 to 7999, so all values together
      // are 0 to 7999 without repeats.
      for (int i = 0; i < kPer; ++i) ch.Send(p * kPer + i);
    });
  TaskGroup consumers;
  for (int c = 0; c < 3; ++c)
    consumers.Go([ch, &got, c]() mutable {
      std::optional<int> v;
      for (;;) {
        // Index 0 comes back both for a value and for a closed channel; an empty v marks the close
        // and ends the consumer.
        if (Select(Context::Background(), OnRecv(ch, v)) != 0 || !v) return;
        got[c].push_back(*v);
      }
    });
  // Close only after the producers are done, or their remaining sends would fail. The consumers
  // then drain what is queued before they stop.
  g.Wait();
  ch.Close();
  consumers.Wait();
  std::vector<int> all;
  for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kPer));
  for (int i = 0; i < kProducers * kPer; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace utilx
