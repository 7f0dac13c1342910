#pragma once
// The application object bound to a bridge whose transport records the
// answers, over a fresh database in a temporary working folder that is also
// the current folder: operations are called as the page calls them, with
// JSON arguments, and answered as the page sees them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "tunivo/app.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/pjcfgsdk/testing/dat_store.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/uart/session.h"
#include "utilx/chan.h"

namespace tunivo::testing {

using namespace std::chrono_literals;

class AnswerRecorder : public shell::Transport {
 public:
  void Deliver(const std::string&, const shell::Outcome& out) override { answers_.Send(out); }
  void Emit(const std::string& name, const Json& args) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(name, args);
  }
  // The events sent so far, in order: name and arguments.
  std::vector<std::pair<std::string, Json>> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  shell::Outcome Next() {
    auto a = answers_.RecvFor(10s);
    if (!a) {
      ADD_FAILURE() << "no answer";
      return shell::Outcome::Reject("<no answer>");
    }
    return *a;
  }

 private:
  utilx::Chan<shell::Outcome> answers_{64};
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

class AppRig : public pjcfgsdk::testing::DatStore {
 protected:
  void SetUp() override {
    DatStore::SetUp();
    AppDeps deps;
    deps.openDB = [](const utilx::Context&, const std::string&) { return utilx::Ok(); };
    deps.quit = [this] { quits++; };
    if (adjustDeps) adjustDeps(deps);
    app = std::make_unique<App>(deps);
    bridge = std::make_unique<shell::Bridge>();
    bridge->SetTransport(rec);
    app->Bind(*bridge);
    bridge->Start([this](const utilx::Context& ctx) { ASSERT_TRUE(app->startup(ctx).has_value()); });
  }
  void TearDown() override {
    if (auto u = uart::Instance()) u->Close(true);
    bridge->Shutdown();
    // The UI language is resolved once per process: leave the default.
    if (repo::dbm::DB()) (void)appsdk::SetAppLang(utilx::Context::Background(), "zh-CN");
    DatStore::TearDown();
  }

  // One call as the page makes it; args is the JSON list of arguments.
  shell::Outcome Call(const std::string& name, const std::string& args = "[]") {
    bridge->Call("c", name, Json::parse(args));
    return rec->Next();
  }
  // The JSON the page receives ("<nothing>" for no answer, "<rejected: ...>").
  std::string Answer(const std::string& name, const std::string& args = "[]") {
    auto out = Call(name, args);
    switch (out.kind) {
      case shell::Outcome::Kind::Value:
        return out.value.dump();
      case shell::Outcome::Kind::Nothing:
        return "<nothing>";
      case shell::Outcome::Kind::Rejected:
        return "<rejected: " + out.error + ">";
    }
    return "";
  }
  bool Logged(const std::string& part) {
    for (const auto& l : logs_.Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Set before SetUp to change what the application object gets.
  std::function<void(AppDeps&)> adjustDeps;
  std::shared_ptr<AnswerRecorder> rec = std::make_shared<AnswerRecorder>();
  std::unique_ptr<App> app;
  std::unique_ptr<shell::Bridge> bridge;
  std::atomic<int> quits{0};
};

}  // namespace tunivo::testing
