#include "utilx/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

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
