/*
 * Calls the runtime operations through a Bridge, as the page would, and checks the outcomes
 * delivered and the lines logged. The fixture supplies a recording logger, an opener that notes
 * addresses and returns a result the test picks, and a window state the test can flip, so neither
 * a browser nor a window is needed. Call waits for its outcome before returning, so log lines come
 * in the order of the calls. The last test registers the operations with empty dependencies
 * instead.
 */
#include "tunivo/shell/runtime_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "utilx/chan.h"

namespace tunivo::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Keeps "<level> <message>" per line.
class KeptLog final : public utilx::logx::Logger {
 public:
  // The arguments are dropped here and at the other levels, so tests compare the message text
  // without the address or the error.
  void Debug(std::string_view m, std::vector<utilx::logx::Arg>) override { keep("debug", m); }
  void Error(std::string_view m, std::vector<utilx::logx::Arg>) override { keep("error", m); }
  [[noreturn]] void Fatal(std::string_view m, std::vector<utilx::logx::Arg>) override {
    keep("fatal", m);
    std::abort();
  }
  void Info(std::string_view m, std::vector<utilx::logx::Arg>) override { keep("info", m); }
  void Warn(std::string_view m, std::vector<utilx::logx::Arg>) override { keep("warn", m); }
  std::shared_ptr<Logger> With(std::vector<utilx::logx::Arg>) override { return nullptr; }
  std::shared_ptr<Logger> WithGroup(std::string) override { return nullptr; }
  void WithScope(std::string) override {}
  // Returns a copy made under the lock, so the caller can go through it while lines are still
  // being added.
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  void keep(const char* level, std::string_view m) {
    std::lock_guard lk(mu_);
    lines_.push_back(std::string(level) + " " + std::string(m));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class Answers final : public Transport {
 public:
  // Ignores the call's id. That works because a test has one call open at a time.
  void Deliver(const std::string&, const Outcome& out) override { got.Send(out); }
  void Emit(const std::string&, const Json&) override {}
  utilx::Chan<Outcome> got{16};
};

struct RuntimeOps : ::testing::Test {
  std::shared_ptr<KeptLog> log = std::make_shared<KeptLog>();
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::vector<std::string> opened;
  // Read by the opener on each call, so a test can change it between calls.
  utilx::Status openResult = utilx::Ok();
  std::atomic<bool> maximised{false};
  // Declared last and so destroyed first: the registered operations use the members above through
  // this.
  Bridge bridge;

  RuntimeOps() {
    bridge.SetTransport(answers);
    RegisterRuntimeOps(bridge, RuntimeDeps{log,
                                           [this](const utilx::Context&, const std::string& url) {
                                             opened.push_back(url);
                                             return openResult;
                                           },
                                           [this] { return maximised.load(); }});
    bridge.Start(nullptr);
  }
  // A missing answer is recorded as a failure after five seconds and also returned as a rejection,
  // so the caller's comparison has a value to work on.
  Outcome Call(const std::string& name, Json args) {
    bridge.Call("c", name, std::move(args));
    auto a = answers->got.RecvFor(5s);
    if (!a) ADD_FAILURE() << "no answer for " << name;
    return a.value_or(Outcome::Reject("no answer"));
  }
};

TEST_F(RuntimeOps, PageLogLinesGoToTheGuiLoggerAtTheirLevel) {
  EXPECT_EQ(Call("LogDebug", Json::array({"[UI] a: k = 1"})), Outcome::None());
  EXPECT_EQ(Call("LogInfo", Json::array({"[UI] b"})), Outcome::None());
  EXPECT_EQ(Call("LogWarning", Json::array({"[UI] c"})), Outcome::None());
  EXPECT_EQ(Call("LogError", Json::array({"[conn] d: err = {}"})), Outcome::None());
  // LogWarning is written at the level "warn". The lines are compared before the bad call below.
  EXPECT_THAT(log->Lines(),
              ElementsAre("debug [UI] a: k = 1", "info [UI] b", "warn [UI] c", "error [conn] d: err = {}"));
  // A page that sends something else than one text is told so.
  EXPECT_EQ(Call("LogInfo", Json::array({1})), Outcome::Reject("argument 1: expected a string, got number"));
}

TEST_F(RuntimeOps, BrowserOpenURLHandsOnlyWebAddressesToTheOpener) {
  EXPECT_EQ(Call("BrowserOpenURL", Json::array({"https://example.com/help?lang=en"})), Outcome::None());
  EXPECT_EQ(Call("BrowserOpenURL", Json::array({"file:///usr/bin/xterm"})),
            Outcome::Reject("refused to open the address: only http:// and https:// addresses are opened"));
  EXPECT_EQ(Call("BrowserOpenURL", Json::array({"tunivo-x://run"})),
            Outcome::Reject("refused to open the address: only http:// and https:// addresses are opened"));
  // The two refused addresses never reached the opener. The accepted one arrives with its query,
  // which is cut off only for the log.
  EXPECT_THAT(opened, ElementsAre("https://example.com/help?lang=en"));
  EXPECT_THAT(log->Lines(),
              ElementsAre("info [SHELL] open url", "error [SHELL] open url refused", "error [SHELL] open url refused"));
}

TEST_F(RuntimeOps, BrowserOpenURLOpenerOutcomes) {
  // An ordinary failure is logged, and its text reaches the page unchanged as the rejection.
  openResult = utilx::Fail(utilx::Error::New("xdg-open: exit status 4"));
  EXPECT_EQ(Call("BrowserOpenURL", Json::array({"http://example.com"})), Outcome::Reject("xdg-open: exit status 4"));
  // An opener that waits for the browser past the bound is let go; that is
  // no failure.
  openResult = utilx::Fail(utilx::ErrDeadlineExceeded);
  EXPECT_EQ(Call("BrowserOpenURL", Json::array({"http://example.com"})), Outcome::None());
  // One line for two calls: the deadline case returns before either the error or the success is
  // logged.
  EXPECT_THAT(log->Lines(), ElementsAre("error [SHELL] open url error"));
}

TEST_F(RuntimeOps, WindowIsMaximisedAnswersTheWindowsState) {
  EXPECT_EQ(Call("WindowIsMaximised", Json::array()), Outcome::Of(false));
  // The operation asks the function anew on each call, so the change shows in the next answer.
  maximised = true;
  EXPECT_EQ(Call("WindowIsMaximised", Json::array()), Outcome::Of(true));
}

TEST(RuntimeOpsNoWindow, WindowIsMaximisedIsFalseWithoutAWindow) {
  auto answers = std::make_shared<Answers>();
  Bridge bridge;
  bridge.SetTransport(answers);
  // With no window function the operation answers false, and with no logger the default one is
  // used.
  RegisterRuntimeOps(bridge, RuntimeDeps{});
  bridge.Start(nullptr);
  bridge.Call("c", "WindowIsMaximised", Json::array());
  auto a = answers->got.RecvFor(5s);
  // If no answer comes, value_or gives a rejection, which differs from false and fails the test.
  EXPECT_EQ(a.value_or(Outcome::Reject("no answer")), Outcome::Of(false));
  bridge.Shutdown();
}

}  // namespace
}  // namespace tunivo::shell
