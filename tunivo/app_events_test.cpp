/*
 * Checks that a session's event sink looks up the process-wide sink at each emit, not when its
 * deps are made. A recorder takes the page's place while the test emits with no sink, through a
 * bridge sink, and after the sink is cleared. Just the two events sent in between may arrive, in
 * order.
 */
#include "tunivo/app_events.h"

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tunivo {
namespace {

using Json = shell::Json;

class Recorder : public shell::Transport {
 public:
  void Deliver(const std::string&, const shell::Outcome&) override {}
  void Emit(const std::string& name, const Json& args) override {
    // The lock lets events be recorded on one thread and read on another.
    std::lock_guard lk(mu_);
    events_.push_back(Json::array({name, args}));
  }
  std::vector<Json> Events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<Json> events_;
};

// A session made before the program installs its sink, or still running
// while the program ends, follows whatever sink is current.
TEST(SessionEvents, ReachThePageThroughTheCurrentSink) {
  auto early = DefaultSessionDeps();
  early.events->Emit(uart::kEventIVs, Json::array({"before any sink"}));

  shell::Bridge bridge;
  auto page = std::make_shared<Recorder>();
  bridge.SetTransport(page);
  SetSessionEvents(std::make_shared<BridgeEvents>(bridge));
  early.events->Emit(uart::kEventIVs, Json::array({Json::object({{"0100604000", 1}})}));
  DefaultSessionDeps().events->Emit(uart::kEventQuality, Json::array({99.5}));

  // Cleared while the bridge still exists, because BridgeEvents keeps a plain reference to it.
  SetSessionEvents(nullptr);
  early.events->Emit(uart::kEventAbort, Json::array({"after the end"}));
  bridge.Shutdown();

  EXPECT_EQ(page->Events(), (std::vector<Json>{
                                Json::array({uart::kEventIVs, Json::array({Json::object({{"0100604000", 1}})})}),
                                Json::array({uart::kEventQuality, Json::array({99.5})}),
                            }));
}

}  // namespace
}  // namespace tunivo
