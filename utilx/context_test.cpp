/*
 * Checks how cancellation, deadlines and values travel through chains of contexts, and how waits
 * and listeners respond. Short deadlines and sleeps start the events, while the much longer limits
 * on the waits matter only if a wake-up is missed.
 */
#include "utilx/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace utilx {
namespace {

using namespace std::chrono_literals;

TEST(Context, ErrorTextsAreExact) {
  EXPECT_EQ(ErrCanceled.Text(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded.Text(), "context deadline exceeded");
}

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelRunsDownTheChainButNotUp) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  // Puts a value node between child and grandchild, so the cancel has to pass through it. The
  // grandchild keeps that temporary node alive.
  auto [grandchild, cancelGrand] = WithCancel(WithValue(child, &cancelChild, 1));
  cancelChild();
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Done());
  cancelParent();
  cancelParent();  // twice is harmless
  EXPECT_TRUE(parent.Done());
  cancelGrand();
}

TEST(Context, ChildOfCanceledParentStartsDone) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  // The reason is the parent's cancel, passed on while the child was being linked; its own hour
  // has barely begun.
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  cancelChild();
}

TEST(Context, DeadlineGivesDeadlineExceededAndIsInherited) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  // Returns after about 20ms, not 5s, because the child took over the parent's earlier deadline.
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  // Also records the expiry in the parent, as the child's wait marked only the child. Without this
  // call the cancel below would be the first reason stored.
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded));
  // A cancel after the deadline keeps the first reason.
  cancel();
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded));
  cancelChild();
}

TEST(Context, ValuesAreFoundThroughTheChain) {
  // Keys are compared by address, so two variables with the same value are still different keys.
  static const int keyA = 0, keyB = 0;
  Context a = WithValue(Context::Background(), &keyA, std::string("alpha"));
  auto [c, cancel] = WithCancel(a);
  Context b = WithValue(c, &keyB, 42);
  ASSERT_NE(b.Value(&keyA), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*b.Value(&keyA)), "alpha");
  EXPECT_EQ(std::any_cast<int>(*b.Value(&keyB)), 42);
  EXPECT_EQ(a.Value(&keyB), nullptr);
  cancel();
  EXPECT_TRUE(b.Done());
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
  EXPECT_FALSE(SleepCtx(ctx, 1h).has_value());
}

TEST(Context, ListenersFireOnceAndCanBeRemoved) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> fired{0}, removed{0};
  ctx.AddListener([&] { ++fired; });
  uint64_t id = ctx.AddListener([&] { ++removed; });
  ctx.RemoveListener(id);
  cancel();
  cancel();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(removed.load(), 0);
  // After the end, a new listener runs at once.
  ctx.AddListener([&] { ++fired; });
  EXPECT_EQ(fired.load(), 2);
}

TEST(Context, ManyChildrenCanceledConcurrently) {
  auto [root, cancelRoot] = WithCancel(Context::Background());
  std::vector<std::thread> ts;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, r = root] {
      for (int k = 0; k < 200; ++k) {
        auto [c, cc] = WithCancel(r);
        // Odd rounds cancel the child and even rounds just drop it, so listeners are fired,
        // removed and added on root from eight threads at once.
        if (k % 2) cc();
      }
      auto [c, cc] = WithCancel(r);
      // Counts whether the root is cancelled during this wait or before the child was made.
      if (c.WaitFor(10s)) ++done;
      cc();
    });
  }
  std::this_thread::sleep_for(20ms);
  cancelRoot();
  for (auto& t : ts) t.join();
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace utilx
