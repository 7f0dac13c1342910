/*
 * Drives the bridge from the page's side: each test registers operations, hands in calls and
 * checks what reaches a transport that records instead of talking to a page. Calls may be handed
 * in before Start, but they stay at a gate until the start-up hook has ended; their answers then
 * arrive from worker threads, so tests wait on channels and never assume an order between two
 * calls. Shutdown joins the workers, which makes it the point after which recorded state can be
 * read without waiting. The later tests need no transport, since they look only at the registry
 * and the page's own events.
 */
#include "tunivo/shell/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tunivo/ackx/ack.h"
#include "tunivo/shell/scripted_dialogs.h"
#include "utilx/chan.h"
#include "utilx/task_group.h"

namespace tunivo::shell {
namespace {

using namespace std::chrono_literals;

// Records answers on a channel and events in arrival order; flags any two
// Emit calls that overlap.
class Recorder : public Transport {
 public:
  struct Answer {
    std::string id;
    Outcome out;
  };
  utilx::Chan<Answer> answers{256};

  void Deliver(const std::string& callId, const Outcome& out) override { answers.Send(Answer{callId, out}); }
  void Emit(const std::string& name, const Json& args) override {
    // fetch_add returns the count before the addition, so a non-zero value means another Emit is
    // still inside. The check comes before the lock, because mu_ would line the callers up and
    // hide the overlap.
    if (inEmit_.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard lk(mu_);
      events_.push_back(Json::array({name, args}));
    }
    inEmit_.fetch_sub(1);
  }
  // Returns a copy made under the lock, so a test can walk the events while workers may still be
  // adding some.
  std::vector<Json> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Takes the next answer of whichever call finished first. A missing answer fails the test after
  // five seconds and yields an empty Answer, so the test goes on instead of hanging.
  Answer Next() {
    auto a = answers.RecvFor(5s);
    if (!a) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *a;
  }
  std::atomic<bool> overlapped{false};

 private:
  std::atomic<int> inEmit_{0};
  std::mutex mu_;
  std::vector<Json> events_;
};

// Start is left to each test, since the tests differ in what they register first and in when the
// gate opens. bridge is declared after rec and so is destroyed before it.
struct Fixture : ::testing::Test {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  Bridge bridge;
  Fixture() { bridge.SetTransport(rec); }
  // Does not compare the call id, so it fits only when no other call is outstanding; otherwise it
  // could return that call's outcome.
  Outcome CallNow(const std::string& name, const char* args) {
    bridge.Call("c", name, Json::parse(args));
    return rec->Next().out;
  }
};

using BridgeCalls = Fixture;

TEST_F(BridgeCalls, AnswerShapesThroughTheBridge) {
  using ackx::ACK;
  // Motor id 0 gives an empty optional, which must arrive as null. For [2, 24640] the handler
  // builds 2 * 100 = 200 as data and sets od to 24640.
  bridge.Register("GetOdVal", [](int mcID, int64_t od) -> std::optional<ACK> {
    if (mcID == 0) return std::nullopt;  // no session
    ACK a = ACK::Ok(mcID * 100);
    a.Od = od;
    return a;
  });
  bridge.Register("GetGrpIXs", [](int, std::string key) -> utilx::Result<std::vector<int64_t>> {
    if (key.empty()) return utilx::Fail(utilx::Error::New("uart not init"));
    return std::vector<int64_t>{0x60400010};
  });
  bridge.Register("GetOsDpj", [] { return std::string("/p/a.dpj"); });
  bridge.Register("OpenDir", [](std::string dir) -> utilx::Status {
    if (dir.empty()) return utilx::Fail(utilx::Error::New("no such folder"));
    return utilx::Ok();
  });
  std::atomic<int> stopped{0};
  bridge.Register("StopScan", [&] { stopped++; });
  bridge.Register("Throws", []() -> int { throw std::runtime_error("boom"); });
  bridge.Start(nullptr);

  struct Case {
    const char* name;
    const char* args;
    Outcome want;
  };
  // Missing trailing arguments become default values: "[1]" gives GetGrpIXs an empty key and "[]"
  // gives OpenDir an empty folder, so both rejections come from the handlers themselves. A wrong
  // type is turned down with the argument's position, counted from 1. A void handler answers None,
  // which is distinct from the null of an empty optional.
  const Case cases[] = {
      {"GetOdVal", "[2, 24640]", Outcome::Of(Json::parse(R"({"ok":true,"data":200,"od":24640})"))},
      {"GetOdVal", "[0, 24640]", Outcome::Of(nullptr)},
      {"GetGrpIXs", R"([1, "g"])", Outcome::Of(Json::array({0x60400010}))},
      {"GetGrpIXs", "[1]", Outcome::Reject("uart not init")},
      {"GetOsDpj", "[]", Outcome::Of("/p/a.dpj")},
      {"OpenDir", R"(["/tmp"])", Outcome::None()},
      {"OpenDir", "[]", Outcome::Reject("no such folder")},
      {"StopScan", "[]", Outcome::None()},
      {"GetOdVal", R"(["2"])", Outcome::Reject("argument 1: expected an integer, got string")},
      {"Throws", "[]", Outcome::Reject("boom")},
      {"NoSuchOp", "[]", Outcome::Reject("unknown operation NoSuchOp")},
  };
  for (const auto& c : cases) EXPECT_EQ(CallNow(c.name, c.args), c.want) << c.name << " " << c.args;
  // None alone does not prove that the handler ran, so the counter does; it also rules out a
  // second run.
  EXPECT_EQ(stopped.load(), 1);
}

TEST_F(BridgeCalls, ResultsCarryTheirCallId) {
  bridge.Register("Echo", [](std::string s) { return s; });
  bridge.Start(nullptr);
  bridge.Call("1", "Echo", Json::array({"a"}));
  bridge.Call("2", "Echo", Json::array({"b"}));
  // Keyed by call id because the two workers may answer in either order.
  std::map<std::string, Json> got;
  for (int i = 0; i < 2; ++i) {
    auto a = rec->Next();
    got[a.id] = a.out.value;
  }
  EXPECT_EQ(got, (std::map<std::string, Json>{{"1", "a"}, {"2", "b"}}));
}

TEST_F(BridgeCalls, EachCallRunsOnItsOwnWorker) {
  // The first call blocks until the second has run: with a shared worker the
  // second would never start.
  utilx::Chan<int> signal(1);
  // The channel holds one value, so Signal may run before Wait starts to receive and the value is
  // still there. If Signal never runs, Wait answers false after five seconds and the test fails
  // rather than hangs.
  bridge.Register("Wait", [&]() -> bool { return signal.RecvFor(5s).has_value(); });
  bridge.Register("Signal", [&] { signal.Send(1); });
  bridge.Start(nullptr);
  bridge.Call("w", "Wait", Json::array());
  bridge.Call("s", "Signal", Json::array());
  std::map<std::string, Outcome> got;
  for (int i = 0; i < 2; ++i) {
    auto a = rec->Next();
    got[a.id] = a.out;
  }
  EXPECT_EQ(got["w"], Outcome::Of(true));
  EXPECT_EQ(got["s"], Outcome::None());
}

TEST_F(BridgeCalls, GateHoldsConcurrentFirstCallsUntilStartupEnds) {
  std::atomic<bool> hookDone{false};
  utilx::Chan<int> release(1);
  // Answers with the flag as it stands when the operation runs, so true means that it ran after
  // the hook had finished.
  bridge.Register("SeesStartup", [&] { return hookDone.load(); });

  // Calls that come before the hook even started are held too.
  bridge.Call("early", "SeesStartup", Json::array());
  // The hook blocks until the test sends on release, which happens only after Start has returned.
  // A Start that waited for its hook would sit out the five seconds, and the answers would then be
  // there too early for the check below.
  bridge.Start([&](const utilx::Context& ctx) {
    EXPECT_FALSE(ctx.Done());
    release.RecvFor(5s);
    hookDone = true;
  });
  bridge.Start([](const utilx::Context&) { ADD_FAILURE() << "the start-up hook ran twice"; });
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] { bridge.Call(std::to_string(i), "SeesStartup", Json::array()); });
  // Destroying the jthreads joins them, so all eight calls are handed in before the gate is
  // tested. With "early" that makes the nine answers read at the end.
  callers.clear();

  EXPECT_FALSE(rec->answers.RecvFor(20ms)) << "a call ran before the start-up hook ended";
  release.Send(1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rec->Next().out, Outcome::Of(true));
}

TEST_F(BridgeCalls, ShutdownDropsHeldCallsAndCancelsRunningOnes) {
  // Counts runs of the handler, because a held call that ran during Shutdown could otherwise go
  // unnoticed if its answer were dropped.
  std::atomic<int> ran{0};
  bridge.Register("Held", [&] { ran++; });
  // No start-up: everything stays at the gate.
  bridge.Call("a", "Held", Json::array());
  bridge.Shutdown();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(rec->answers.TryRecv());
  EXPECT_TRUE(bridge.Ctx().Done());
  bridge.Call("b", "Held", Json::array());  // after shutdown: dropped, no worker
  EXPECT_FALSE(rec->answers.TryRecv());
}

TEST_F(BridgeCalls, ShutdownEndsAWaitingOperation) {
  utilx::Chan<int> entered(1);
  bridge.Register("Long", [&]() -> utilx::Status {
    entered.Send(1);
    // Only a cancel can end this wait early; the 30 seconds are far longer than the test should
    // take.
    bridge.Ctx().WaitFor(30s);
    if (auto e = bridge.Ctx().Err()) return utilx::Fail(e);
    return utilx::Ok();
  });
  bridge.Start(nullptr);
  bridge.Call("l", "Long", Json::array());
  // Shutdown must find the operation already running. Without this wait the call might be dropped
  // before its worker had begun, and no answer would come.
  ASSERT_TRUE(entered.RecvFor(5s));
  bridge.Shutdown();  // joins the worker, which must see the cancel
  // TryRecv is enough here: the worker was joined, so its answer has already been delivered.
  auto a = rec->answers.TryRecv();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->out, Outcome::Reject("context canceled"));
}

TEST_F(BridgeCalls, EventsReachThePageInOrderOneAtATime) {
  // Sends n numbered events and then one closing event, so a batch of 50 leaves 51 entries under
  // its key.
  bridge.Register("Batch", [&](std::string key, int n) {
    for (int i = 0; i < n; ++i) bridge.Emit("load_" + key, i);
    bridge.Emit("load_end_" + key, Json::object(), ackx::ACK::Ok(Json::array({1, 2})));
  });
  bridge.Start(nullptr);
  for (int k = 0; k < 4; ++k) bridge.Call(std::to_string(k), "Batch", Json::array({std::to_string(k), 50}));
  // The answers serve as the finish line: each handler emits everything before it returns, so
  // after four answers the events are expected to be complete.
  for (int k = 0; k < 4; ++k) rec->Next();

  EXPECT_FALSE(rec->overlapped.load());
  std::map<std::string, std::vector<Json>> byKey;
  for (const auto& e : rec->Events()) {
    std::string name = e[0];
    // The key follows the last underscore, so "load_3" and "load_end_3" both give "3". Batches may
    // interleave with each other, and order is promised only within one key, hence the grouping.
    std::string key = name.substr(name.rfind('_') + 1);
    byKey[key].push_back(e);
  }
  ASSERT_EQ(byKey.size(), 4u);
  for (auto& [key, evs] : byKey) {
    ASSERT_EQ(evs.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(evs[i], Json::array({"load_" + key, Json::array({i})}));
    // The values after the event name arrive as one array: a single i becomes [i], and the object
    // with the ACK becomes a two-element array.
    EXPECT_EQ(evs[50], Json::array({"load_end_" + key, Json::parse(R"([{}, {"ok":true,"data":[1,2]}])")}));
  }
}

// One stream of answers and events in the order the transport saw them.
// Deliver lingers a moment before it records, so an event sent alongside an
// answer rather than after it would overtake it.
class OrderRecorder : public Transport {
 public:
  void Deliver(const std::string& callId, const Outcome&) override {
    std::this_thread::yield();
    {
      std::lock_guard lk(mu);
      seen.push_back("result " + callId);
    }
    // Sent after the line is recorded and the lock released, so once Answered(n) returns true at
    // least n "result" lines are in seen.
    delivered.Send(1);
  }
  void Emit(const std::string& name, const Json&) override {
    std::lock_guard lk(mu);
    seen.push_back("event " + name);
  }
  // Waits for n answers.
  bool Answered(int n) {
    // The ten seconds apply to each answer, not to the whole series.
    for (int i = 0; i < n; ++i)
      if (!delivered.RecvFor(10s)) return false;
    return true;
  }
  std::mutex mu;
  std::vector<std::string> seen;
  utilx::Chan<int> delivered{1024};
};

TEST(BridgeAfterReply, ATasksFirstEventFollowsTheAnswerThatNamedIt) {
  auto rec = std::make_shared<OrderRecorder>();
  Bridge bridge;
  bridge.SetTransport(rec);
  utilx::TaskGroup tasks;
  // As a batch operation: answers its key and starts a task that reports
  // under that key at once.
  bridge.Register("Batch", [&](std::string key) {
    // Holds the task back until the answer has gone out. Started directly, it could emit "w_"
    // events before the page had learned the key they belong to. key is captured by value because
    // the task can outlive the handler's argument.
    Bridge::AfterReply([&bridge, &tasks, key] {
      tasks.Go([&bridge, key] {
        bridge.Emit("w_" + key, 1);
        bridge.Emit("w_end_" + key, true);
      });
    });
    return key;
  });
  bridge.Start(nullptr);
  constexpr int kRuns = 300;
  // Many runs at once give a wrong order many chances to show, since a single call could come out
  // right by luck.
  for (int i = 0; i < kRuns; ++i) bridge.Call(std::to_string(i), "Batch", Json::array({std::to_string(i)}));
  ASSERT_TRUE(rec->Answered(kRuns));
  // The answer is delivered before the deferred function runs, so some tasks may not exist yet at
  // this point. Shutdown joins the workers, after which no more tasks can be added and Wait covers
  // them all; in reverse order Wait could return too soon.
  bridge.Shutdown();
  tasks.Wait();

  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& line : rec->seen) {
    // A result line is cut at its space and an event line at its last underscore: "result 7" and
    // "event w_end_7" both give key "7". The part before the first space, "result" or "event", is
    // what gets compared.
    std::string key = line.substr(line.rfind(line.starts_with("result") ? ' ' : '_') + 1);
    byKey[key].push_back(line.substr(0, line.find(' ')));
  }
  ASSERT_EQ(byKey.size(), size_t(kRuns));
  for (auto& [key, kinds] : byKey)
    EXPECT_THAT(kinds, ::testing::ElementsAre("result", "event", "event")) << "key " << key;
}

TEST(BridgeAfterReply, RunsAtOnceOutsideACallAndAfterAFailedOne) {
  bool ran = false;
  // No call is being handled on this thread, so there is no answer to wait for and the function
  // must have run by the time AfterReply returns.
  Bridge::AfterReply([&] { ran = true; });
  EXPECT_TRUE(ran);

  auto rec = std::make_shared<OrderRecorder>();
  Bridge bridge;
  bridge.SetTransport(rec);
  bridge.Register("Throws", [&]() -> int {
    // Registered before the throw, and it must still run: a rejection counts as the answer it
    // waits for.
    Bridge::AfterReply([&] { bridge.Emit("after"); });
    throw std::runtime_error("boom");
  });
  bridge.Start(nullptr);
  bridge.Call("t", "Throws", Json::array());
  ASSERT_TRUE(rec->Answered(1));
  // Answered(1) returns as soon as the rejection is delivered, which may be before "after" is
  // emitted. Joining the worker closes that gap before seen is read.
  bridge.Shutdown();
  EXPECT_THAT(rec->seen, ::testing::ElementsAre("result t", "event after"));
}

TEST(BridgeObserver, SeesEveryCallAsHandedIn) {
  auto rec = std::make_shared<OrderRecorder>();
  Bridge bridge;
  bridge.SetTransport(rec);
  std::vector<std::string> seen;
  bridge.SetCallObserver([&](const std::string& name, const Json& args) { seen.push_back(name + " " + args.dump()); });
  bridge.Register("Echo", [](std::string s) { return s; });
  bridge.Call("1", "Echo", Json::array({"a"}));
  // Neither an unknown name nor null in place of an argument array keeps a call from the observer,
  // which gets both unchanged.
  bridge.Call("2", "NoSuchOp", nullptr);
  bridge.Shutdown();  // never started: the first call stays at the gate, yet was seen
  EXPECT_THAT(seen, ::testing::ElementsAre(R"(Echo ["a"])", "NoSuchOp null"));
}

TEST(BridgeRegistry, KnowsHowManyArgumentsAnOperationTakes) {
  Bridge bridge;
  bridge.Register("None", [] {});
  // An optional parameter counts like any other, so the arity is the full parameter list, not the
  // least number a caller must pass.
  bridge.Register("Three", [](int, const std::string&, std::optional<std::vector<int>>) { return 1; });
  bridge.RegisterOperation("Raw", [](const Json&) { return Outcome::None(); });
  EXPECT_EQ(bridge.Arity("None"), 0u);
  EXPECT_EQ(bridge.Arity("Three"), 3u);
  // A raw operation takes the JSON whole and has no parameter count. The answer is the same as for
  // an unknown name, so nullopt does not tell the two apart.
  EXPECT_EQ(bridge.Arity("Raw"), std::nullopt);
  EXPECT_EQ(bridge.Arity("Missing"), std::nullopt);
  // A later registration under the name replaces what was known of it.
  bridge.RegisterOperation("Three", [](const Json&) { return Outcome::None(); });
  EXPECT_EQ(bridge.Arity("Three"), std::nullopt);
}

TEST(BridgeEvents, OnceFiresAtMostOnceAndGoesWithItsHandle) {
  Bridge bridge;
  std::vector<std::string> fired;
  // Two waits may share a name; one event then fires both, in the order they were registered.
  auto w1 = bridge.Once("leave_1", [&](const Json& a) { fired.push_back("w1 " + a.dump()); });
  auto w2 = bridge.Once("leave_1", [&](const Json&) { fired.push_back("w2"); });
  auto w3 = bridge.Once("leave_2", [&](const Json&) { fired.push_back("w3"); });
  {
    auto gone = bridge.Once("leave_2", [&](const Json&) { fired.push_back("gone"); });
  }  // its operation ended without the event
  auto moved = bridge.Once("leave_3", [&](const Json&) { fired.push_back("moved"); });
  // The wait moves along with the handle, and the emptied handle must not cancel it when it goes
  // out of scope.
  EventWait keep = std::move(moved);

  bridge.PageEvent("leave_1", Json::array({7}));
  bridge.PageEvent("leave_1", Json::array({8}));
  bridge.PageEvent("other", Json::array());
  bridge.PageEvent("leave_2", Json::array());
  bridge.PageEvent("leave_3", Json::array());
  // The second "leave_1", with 8, finds no wait left, "other" never had one, and "gone" was
  // cancelled by its scope. That leaves four entries out of five events.
  EXPECT_THAT(fired, ::testing::ElementsAre("w1 [7]", "w2", "w3", "moved"));

  w3.Cancel();  // after firing: harmless
  auto late = bridge.Once("leave_1", [&](const Json&) { fired.push_back("late"); });
  late.Cancel();
  bridge.PageEvent("leave_1", Json::array());
  EXPECT_EQ(fired.size(), 4u);
}

TEST(BridgeEvents, ListenerMayAwaitAgain) {
  // A listener that registers a new wait must not deadlock or fire it at once.
  Bridge bridge;
  // Declared outside the listener so that the new handle outlives it; a handle local to the
  // listener would cancel its wait on return.
  EventWait next;
  int count = 0;
  auto first = bridge.Once("e", [&](const Json&) {
    count++;
    next = bridge.Once("e", [&](const Json&) { count += 10; });
  });
  bridge.PageEvent("e", Json::array());
  // The wait added during the first event must not take part in it, or count would already be 11.
  // The second event fires only the new wait, giving 1 + 10 = 11.
  EXPECT_EQ(count, 1);
  bridge.PageEvent("e", Json::array());
  EXPECT_EQ(count, 11);
}

TEST_F(BridgeCalls, DialogOperationWithScriptedDialogs) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // Scripted answers are used up in the order they are pushed. CallNow waits for each call to
  // finish, so the first gets the path, the second the error and the third finds nothing left.
  dialogs->Push(std::string("/home/u/a.txt"));
  dialogs->Push(utilx::Error::New("dialog failed"));
  bridge.Register("ChooseFile",
                  [&](DialogOptions o) -> utilx::Result<std::string> { return dialogs->OpenFile(bridge.Ctx(), o); });
  bridge.Start(nullptr);
  EXPECT_EQ(CallNow("ChooseFile", R"([{"Title":"Pick","Filters":[{"DisplayName":"Text","Pattern":"*.txt"}]}])"),
            Outcome::Of("/home/u/a.txt"));
  EXPECT_EQ(CallNow("ChooseFile", "[]"), Outcome::Reject("dialog failed"));
  EXPECT_EQ(CallNow("ChooseFile", "[]"), Outcome::Of(""));  // nothing scripted: cancelled
  auto reqs = dialogs->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].kind, ScriptedDialogs::Kind::OpenFile);
  EXPECT_EQ(reqs[0].options.Title, "Pick");
  EXPECT_EQ(reqs[0].options.Filters, (std::vector<FileFilter>{{"Text", "*.txt"}}));
}

}  // namespace
}  // namespace tunivo::shell
