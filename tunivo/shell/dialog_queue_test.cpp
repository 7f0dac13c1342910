// Overlapping calls that open dialogs: the second dialog waits for the first
// to be answered instead of opening over it.
#include "tunivo/shell/dialog_queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "utilx/chan.h"

namespace tunivo::shell {
namespace {

using namespace std::chrono_literals;

// Each dialog reports that it opened (its DefaultFilename) and stays open
// until the test answers it.
class HeldDialogs : public Dialogs {
 public:
  utilx::Chan<std::string> opened{8};
  utilx::Chan<std::string> answers{8};
  // open counts the dialogs showing now and mostOpen keeps the highest count seen, so an overlap
  // stays visible after it has ended.
  std::atomic<int> open{0}, mostOpen{0};

  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) override {
    return hold(ctx, o);
  }
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) override {
    return hold(ctx, o);
  }
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx,
                                                            const DialogOptions& o) override {
    auto one = hold(ctx, o);
    if (!one) return utilx::Fail(one.error());
    return std::vector<std::string>{*one};
  }
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) override {
    return hold(ctx, o);
  }

 private:
  utilx::Result<std::string> hold(const utilx::Context&, const DialogOptions& o) {
    int now = ++open;
    // Raises mostOpen to now unless it is already as high. A failed exchange reloads m, so a
    // larger value stored by another thread is not overwritten.
    for (int m = mostOpen; now > m && !mostOpen.compare_exchange_weak(m, now);) {
    }
    opened.Send(o.DefaultFilename);
    // The time limit keeps a test that never answers from blocking its thread for good.
    auto a = answers.RecvFor(30s);
    --open;
    if (!a) return utilx::Fail(utilx::Error::New("never answered"));
    return *a;
  }
};

DialogOptions Named(const std::string& name) {
  DialogOptions o;
  o.DefaultFilename = name;
  return o;
}

struct Joiner {
  std::vector<std::jthread> threads;
  std::shared_ptr<HeldDialogs> held;
  // The body runs before the members are destroyed, so the answers are in the channel by the time
  // the jthreads are joined. TrySend is used because the channel may already be full.
  ~Joiner() {
    // Whatever a failed check left open is answered, so no thread hangs.
    for (int i = 0; i < 8; ++i) held->answers.TrySend("");
  }
};

TEST(QueuedDialogs, TwoOverlappingCallsTakeTurns) {
  auto held = std::make_shared<HeldDialogs>();
  auto dialogs = OneAtATime(held);
  utilx::Result<std::string> first = std::string(), second = std::string();
  // Declared after the results the threads write to, so on an early exit the threads are joined
  // while those results still exist.
  Joiner j{{}, held};
  j.threads.emplace_back([&] { first = dialogs->OpenFile(utilx::Context::Background(), Named("a")); });
  ASSERT_EQ(held->opened.RecvFor(10s), std::optional<std::string>("a"));
  j.threads.emplace_back([&] { second = dialogs->SaveFile(utilx::Context::Background(), Named("b")); });

  // While "a" is open, "b" waits: it must not open over it.
  EXPECT_FALSE(held->opened.RecvFor(300ms).has_value());
  held->answers.Send("/home/u/a.tnprj");
  ASSERT_EQ(held->opened.RecvFor(10s), std::optional<std::string>("b"));
  held->answers.Send("/home/u/b.csv");
  // Joins both threads, so first and second can be read without a lock.
  j.threads.clear();

  EXPECT_EQ(held->mostOpen, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "/home/u/a.tnprj");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "/home/u/b.csv");
}

TEST(QueuedDialogs, AWaiterThatGivesUpLeavesTheQueue) {
  auto held = std::make_shared<HeldDialogs>();
  auto dialogs = OneAtATime(held);
  Joiner j{{}, held};
  j.threads.emplace_back([&] { (void)dialogs->OpenDirectory(utilx::Context::Background(), Named("a")); });
  ASSERT_EQ(held->opened.RecvFor(10s), std::optional<std::string>("a"));

  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  utilx::Result<std::vector<std::string>> gaveUp = std::vector<std::string>{};
  std::jthread waiter([&, ctx = ctx] { gaveUp = dialogs->OpenMultipleFiles(ctx, Named("b")); });
  // The cancel may come before the waiter has queued. The outcome is the same, because "a" is
  // still open and the waiter has to check its context before it could get a turn.
  cancel();
  waiter.join();
  ASSERT_FALSE(gaveUp.has_value());
  EXPECT_EQ(gaveUp.error().Text(), "context canceled");

  // The queue is not wedged behind the one that left.
  held->answers.Send("/a");
  utilx::Result<std::string> third = std::string();
  // "c" queues behind the place "b" had taken and given up. It can open only if that place was
  // removed and "a" has handed back its turn.
  j.threads.emplace_back([&] { third = dialogs->OpenFile(utilx::Context::Background(), Named("c")); });
  ASSERT_EQ(held->opened.RecvFor(10s), std::optional<std::string>("c"));
  held->answers.Send("/c");
  j.threads.clear();
  EXPECT_EQ(third.value_or(""), "/c");
  // Stays at 1 because "b" left without a dialog being shown and "c" opened only after "a" had
  // closed.
  EXPECT_EQ(held->mostOpen, 1);
}

}  // namespace
}  // namespace tunivo::shell
