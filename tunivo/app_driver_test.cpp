/*
 * Sends the two serial driver operations through a real bridge, by name and with JSON arguments,
 * and checks the JSON answers and the log lines. The fixture puts a fake port enumerator in place,
 * binds an App that logs into memory, then starts the bridge. Answers come back over a channel
 * that the test thread reads with a time limit. The tests wait for one answer before the next
 * call, so every call can use the same id.
 */
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/testing/fake_enumerator.h"
#include "tunivo/app.h"
#include "tunivo/driver_tool/driver_tool.h"
#include "utilx/chan.h"
#include "utilx/logx/handler.h"
#include "utilx/testing/log_lines.h"

namespace tunivo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

class Answers : public shell::Transport {
 public:
  void Deliver(const std::string&, const shell::Outcome& out) override { got_.Send(out); }
  void Emit(const std::string&, const Json&) override {}
  // After 5 s without an answer this records a failure and returns a default outcome, so the test
  // goes on instead of hanging.
  shell::Outcome Next() {
    auto a = got_.RecvFor(5s);
    if (!a) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return *a;
  }

 private:
  utilx::Chan<shell::Outcome> got_{16};
};

using Lines = utilx::testing::LogLines;

class RepairOps : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_tool::SetEnumerator(ports_);
    AppDeps deps;
    deps.log = lines_.Logger();
    app_ = std::make_unique<App>(deps);
    app_->Bind(bridge_);
    bridge_.SetTransport(answers_);
    bridge_.Start([](const utilx::Context&) {});
  }
  // Shutdown comes while app_ still exists, because the bound operations hold a pointer to it. The
  // enumerator is set outside the fixture and would otherwise stay in place for later tests.
  void TearDown() override {
    bridge_.Shutdown();
    driver_tool::SetEnumerator(nullptr);
  }
  Json Call(const std::string& name, Json args) {
    bridge_.Call("1", name, std::move(args));
    auto out = answers_->Next();
    EXPECT_EQ(out.kind, shell::Outcome::Kind::Value) << name << ": " << out.error;
    return out.value;
  }

  std::shared_ptr<serial::FakeEnumerator> ports_ = std::make_shared<serial::FakeEnumerator>();
  Lines lines_;
  shell::Bridge bridge_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  std::unique_ptr<App> app_;
};

TEST_F(RepairOps, AreBound) { EXPECT_THAT(bridge_.Names(), IsSupersetOf({"UpdateDriver", "GetRM517K28DriverCOM"})); }

TEST_F(RepairOps, UpdateDriverAnswersAnAckWithoutValue) {
  // Comparing whole objects also proves that a failed repair sends no "data_" key.
  EXPECT_EQ(Call("UpdateDriver", Json::array({""})), Json::parse(R"({"ok":false,"data":"com is empty"})"));
  EXPECT_EQ(Call("UpdateDriver", Json::array({"COM3"})),
            (Json{{"ok", false}, {"data", driver_tool::ErrNotSupported.Text()}}));
  EXPECT_THAT(lines_.all, HasSubstr("msg=\"[APP] update serial driver\" com=COM3"));
}

TEST_F(RepairOps, PortFinderAnswers) {
  const serial::PortInfo adapter{"COM3", "USB-Enhanced-SERIAL CH9102 (COM3)", 0x1A86, 0x55D4};
  struct Case {
    const char* name;
    serial::PortList ports;
    const char* ask;
    const char* want;
  };
  // The name must match exactly: "com3" does not find "COM3", and this is still an ok answer, with
  // an empty name.
  const std::vector<Case> cases = {
      {"found", {{adapter}, {}}, "COM3", R"({"ok":true,"data":"COM3"})"},
      {"not that port", {{adapter}, {}}, "com3", R"({"ok":true,"data":""})"},
      // The empty name travels beside the listing's error.
      {"listing failed",
       {{adapter}, utilx::Error::New("no ports today")},
       "COM3",
       R"({"ok":false,"data":"no ports today","data_":""})"},
  };
  for (const auto& c : cases) {
    ports_->Set(c.ports);
    EXPECT_EQ(Call("GetRM517K28DriverCOM", Json::array({c.ask})), Json::parse(c.want)) << c.name;
  }
  EXPECT_THAT(lines_.all, HasSubstr("msg=\"[APP] is RM517K28\" com=COM3"));
}

}  // namespace
}  // namespace tunivo
