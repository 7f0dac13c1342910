#include "utilx/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "utilx/clock.h"
#include "utilx/settings.h"

namespace utilx {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitJoinsEveryTaskAndReapsFinishedOnes) {
  std::atomic<int> n{0};
  {
    TaskGroup g;
    for (int i = 0; i < 50; ++i) g.Go([&] { ++n; });
    g.Wait();
    EXPECT_EQ(n.load(), 50);
    EXPECT_EQ(g.Running(), 0u);
    // A task may start another on the same group while Wait runs.
    g.Go([&] { g.Go([&] { ++n; }); });
  }
  EXPECT_EQ(n.load(), 51);
}

// Every task is joined before the group is gone, also one that waits on its
// own group: its Wait joins the others, the owner's joins it.
TEST(TaskGroup, NothingOutlivesTheGroup) {
  struct Case {
    const char* what;
    int waiters;  // tasks that wait on their own group, at once
  };
  for (const Case& c : {Case{"one task waits on its group", 1}, Case{"two wait at once", 2}}) {
    std::atomic<int> finished{0};
    std::atomic<bool> siblingDone{false};
    {
      TaskGroup g;
      g.Go([&] {
        std::this_thread::sleep_for(20ms);
        siblingDone = true;
        ++finished;
      });
      for (int i = 0; i < c.waiters; ++i) {
        g.Go([&] {
          g.Wait();
          if (c.waiters == 1) {
            EXPECT_TRUE(siblingDone.load()) << c.what;
          }
          std::this_thread::sleep_for(50ms);  // still running when the owner's Wait begins
          ++finished;
        });
      }
    }
    EXPECT_EQ(finished.load(), 1 + c.waiters) << c.what;
  }
}

// A group may end on one of its own tasks (its owner dropped there): that
// thread cannot join itself and is joined once it has finished.
TEST(TaskGroup, GroupDestroyedOnItsOwnTask) {
  std::atomic<bool> go{false}, deleted{false};
  auto* g = new TaskGroup;
  g->Go([&, g] {
    while (!go.load()) std::this_thread::yield();
    delete g;
    deleted = true;
  });
  go = true;
  while (!deleted.load()) std::this_thread::sleep_for(1ms);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock c;
  auto t0 = c.Now();
  auto w0 = c.Wall();
  c.Sleep(250ms);
  EXPECT_EQ(c.Now() - t0, 250ms);
  EXPECT_EQ(c.Wall() - w0, 250ms);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(c.Sleep(ctx, 1s).has_value());
  EXPECT_EQ(c.Now() - t0, 250ms);
  Clock::SetDefault(&c);
  EXPECT_EQ(Clock::Default().Now(), c.Now());
  Clock::SetDefault(nullptr);
}

TEST(Settings, RealValuesAndScopedOverride) {
  EXPECT_EQ(GetSettings().WriteBound, 2000ms);
  EXPECT_EQ(GetSettings().ReadTimeout, 300ms);
  EXPECT_EQ(GetSettings().ResultFlushEvery, 100ms);
  EXPECT_EQ(GetSettings().QualityEvery, 3000ms);
  {
    Settings s;
    s.WriteBound = 20ms;
    ScopedSettings scope(s);
    EXPECT_EQ(GetSettings().WriteBound, 20ms);
  }
  EXPECT_EQ(GetSettings().WriteBound, 2000ms);
}

}  // namespace
}  // namespace utilx
