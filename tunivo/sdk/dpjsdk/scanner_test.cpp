// The scan task's owner: a newer scan starts only after the older one's
// last report, or mutes an older one that overruns the hand-over bound.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "tunivo/sdk/dpjsdk/testing/scan_fake.h"
#include "tunivo/sdk/dpjsdk/scanner.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeBus;
using testing::NewDrive;
using Json = nlohmann::ordered_json;
using utilx::testing::IsErr;

std::vector<std::string> names(const uart::RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.Events()) out.push_back(e.name);
  return out;
}

// A scan that reports once, runs until cancelled, finishes the read it is
// in (a short pause), then makes its final report.
Scanner::Job cancellableJob(std::string tag, utilx::Duration finishing = 20ms) {
  return [tag, finishing](const utilx::Context& ctx, const std::shared_ptr<uart::EventSink>& ev) -> utilx::Status {
    ev->Emit(tag + ":first", Json::array());
    // Cancellation ends this wait early; 10s only caps it. A scan left to time out returns Ok, so
    // the ErrCanceled checks below would fail.
    ctx.WaitFor(10s);
    std::this_thread::sleep_for(finishing);
    ev->Emit(tag + ":final", Json::array());
    if (auto err = ctx.Err()) return utilx::Fail(err);
    return utilx::Ok();
  };
}

Scanner::Job quickJob(std::string tag) {
  return [tag](const utilx::Context&, const std::shared_ptr<uart::EventSink>& ev) -> utilx::Status {
    ev->Emit(tag + ":first", Json::array());
    ev->Emit(tag + ":final", Json::array());
    return utilx::Ok();
  };
}

// Collects each scan's result under its tag. Done runs on scan tasks while the test thread reads,
// hence the mutex. The callbacks keep a pointer to this object, so each test declares it before
// the Scanner, whose destructor joins the tasks first.
struct Results {
  std::mutex mu;
  std::map<std::string, utilx::Error> done;
  Scanner::Done For(std::string tag) {
    return [this, tag](const utilx::Error& err) {
      std::lock_guard lk(mu);
      done[tag] = err;
    };
  }
  utilx::Error Of(const std::string& tag) {
    std::lock_guard lk(mu);
    return done.at(tag);
  }
};

TEST(Scanner, ANewScanReportsOnlyAfterTheOldOnesFinalReport) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  s.StartJob(utilx::Context::Background(), cancellableJob("a"), res.For("a"));
  // Without this wait, a could be cancelled before its job began, and the test would not show a
  // running scan handing over.
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return !ev.empty(); }, 5s));
  s.StartJob(utilx::Context::Background(), quickJob("b"), res.For("b"));
  ASSERT_TRUE(s.WaitIdle(10s));
  EXPECT_THAT(names(*sink), ElementsAre("a:first", "a:final", "b:first", "b:final"));
  EXPECT_THAT(res.Of("a"), IsErr(utilx::ErrCanceled));
  EXPECT_FALSE(res.Of("b"));
}

TEST(Scanner, ScansStartedBackToBackReportOneAfterAnother) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  // Each start cancels the scans before it, so b may be cancelled while it still waits for a. Its
  // job runs even so, with a context already done, and makes both its reports.
  for (const char* tag : {"a", "b", "c"})
    s.StartJob(utilx::Context::Background(), cancellableJob(tag, 5ms), res.For(tag));
  // Two reports each from a and b plus c:first make 5. No later scan cancels c, so it stays in its
  // wait until Stop.
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return ev.size() == 5; }, 10s));
  s.Stop();
  ASSERT_TRUE(s.WaitIdle(10s));
  EXPECT_THAT(names(*sink), ElementsAre("a:first", "a:final", "b:first", "b:final", "c:first", "c:final"));
  for (const char* tag : {"a", "b", "c"}) EXPECT_THAT(res.Of(tag), IsErr(utilx::ErrCanceled)) << tag;
}

TEST(Scanner, AnOlderScanThatOverrunsTheBoundIsMuted) {
  utilx::Settings st;
  st.ScanHandOverBound = 20ms;
  // The bound is read on the new scan's task, so the settings must stay in force until that task
  // has begun its wait.
  utilx::ScopedSettings settings(st);
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  std::promise<void> release;
  auto released = release.get_future().share();
  s.StartJob(
      utilx::Context::Background(),
      [released](const utilx::Context&, const std::shared_ptr<uart::EventSink>& ev) -> utilx::Status {
        ev->Emit("a:first", Json::array());
        released.wait_for(10s);  // deaf to cancellation, like a read that hangs
        ev->Emit("a:late", Json::array());
        return utilx::Ok();
      },
      res.For("a"));
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return !ev.empty(); }, 5s));
  s.StartJob(utilx::Context::Background(), quickJob("b"), res.For("b"));
  // a:first, b:first and b:final make 3 while a is still blocked, so b went ahead after the 20ms
  // bound and had raised the floor to 2. Only then is a released, and its a:late, from generation
  // 1, is dropped.
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return ev.size() == 3; }, 5s));
  release.set_value();
  ASSERT_TRUE(s.WaitIdle(10s));
  EXPECT_THAT(names(*sink), ElementsAre("a:first", "b:first", "b:final"));
  EXPECT_FALSE(res.Of("a"));  // it still ran to its end
}

// A scan that throws ends with an error, not with the program, and the
// next scan runs at once.
TEST(Scanner, AThrowingScanEndsWithItsErrorAndTheNextRuns) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  s.StartJob(
      utilx::Context::Background(),
      [](const utilx::Context&, const std::shared_ptr<uart::EventSink>&) -> utilx::Status {
        // StartJob catches this on the scan's task and puts "scan failed: " before the text. The
        // run is then marked ended as usual, so b need not wait out the bound.
        throw std::runtime_error("odd drive");
      },
      res.For("a"));
  s.StartJob(utilx::Context::Background(), quickJob("b"), res.For("b"));
  ASSERT_TRUE(s.WaitIdle(10s));
  ASSERT_TRUE(res.Of("a"));
  EXPECT_EQ(res.Of("a").Text(), "scan failed: odd drive");
  EXPECT_FALSE(res.Of("b"));
  EXPECT_THAT(names(*sink), ElementsAre("b:first", "b:final"));
}

TEST(Scanner, StopCancelsAndTheOwnerJoinsOnTheWayOut) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  {
    Scanner s(sink);
    s.StartJob(utilx::Context::Background(), cancellableJob("a", 0ms), res.For("a"));
    // Stop may come before the job begins. The job still runs and finds its context cancelled, so
    // a makes two reports either way.
    s.Stop();
    ASSERT_TRUE(s.WaitIdle(10s));
    EXPECT_THAT(res.Of("a"), IsErr(utilx::ErrCanceled));
    s.StartJob(utilx::Context::Background(), cancellableJob("b", 0ms), res.For("b"));
    // Two reports from a plus b:first make 3, so b's job is under way when the scope closes. The
    // destructor then cancels it and joins its task, which is why b's result can be read below
    // without WaitIdle.
    ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return ev.size() == 3; }, 5s));
  }
  EXPECT_THAT(res.Of("b"), IsErr(utilx::ErrCanceled));
  EXPECT_THAT(names(*sink), ElementsAre("a:first", "a:final", "b:first", "b:final"));
}

TEST(Scanner, TheCallersContextCancelsItsScan) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  s.StartJob(ctx, cancellableJob("a", 0ms), res.For("a"));
  cancel();
  ASSERT_TRUE(s.WaitIdle(10s));
  EXPECT_THAT(res.Of("a"), IsErr(utilx::ErrCanceled));
}

// Two device scans: the first searches rates over many silent stations when
// the second starts. Every report of the first comes before the second's.
TEST(Scanner, DeviceScansHandOverInOrder) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  // The client factories keep a pointer to their bus, so both must outlive the Scanner and its
  // tasks. No drive is added to slow, so every open on it meets silence.
  FakeBus slow, found;
  found.Add(115200, NewDrive(3));
  auto sink = std::make_shared<uart::RecordingSink>();
  Results res;
  Scanner s(sink);
  auto deps = [](FakeBus& bus) {
    ScanDeps d;
    d.newClient = bus.Factory();
    d.datName = [](const std::string&) { return std::string(); };
    return d;
  };
  ScanRequest a;
  a.ConnType = a.Protocol = "RS232";
  a.Port = "COM1";
  a.Range = StationRange{1, 50};
  s.Start(utilx::Context::Background(), deps(slow), a, res.For("a"));
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return !ev.empty(); }, 10s));
  ScanRequest b = a;
  b.Rate = 115200;
  b.Range = StationRange{3, 3};
  s.Start(utilx::Context::Background(), deps(found), b, res.For("b"));
  ASSERT_TRUE(s.WaitIdle(20s));

  EXPECT_THAT(res.Of("a"), IsErr(utilx::ErrCanceled));
  EXPECT_FALSE(res.Of("b"));
  const auto events = sink->Events();
  // Stays at size() if no report is final; the check below then fails, as it does when the first
  // final report is also the last report.
  size_t firstFinal = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].args[0]["done"] == true) {
      firstFinal = i;
      break;
    }
  ASSERT_LT(firstFinal, events.size() - 1);
  EXPECT_EQ(events[firstFinal].args[0]["err"], Json::object());  // the first scan, cancelled
  for (size_t i = 0; i < firstFinal; ++i) EXPECT_EQ(events[i].args[0]["progress_type"], "scan_baud_rate") << i;
  EXPECT_EQ(events.back().args[0]["dtxs"][0]["no"], 3);
  EXPECT_EQ(events.back().args[0]["done"], true);
  // Even the cancelled scan must have closed each client it opened.
  EXPECT_EQ(slow.Opened(), slow.Closed());
  EXPECT_EQ(found.Opened(), found.Closed());
}

}  // namespace
}  // namespace tunivo::dpjsdk
