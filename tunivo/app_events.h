#pragma once
// What the program hands the application's operations at start, process-wide:
// where the drive session's events go (the page, through the bridge), and the
// project package named on the command line.

#include <memory>
#include <string>

#include "tunivo/shell/bridge.h"
#include "tunivo/uart/events.h"
#include "tunivo/uart/session.h"

namespace tunivo {

// The session's events to the page, in the order the session emits them.
class BridgeEvents final : public uart::EventSink {
 public:
  explicit BridgeEvents(shell::Bridge& bridge) : bridge_(bridge) {}
  void Emit(const std::string& name, nlohmann::ordered_json args) override;

 private:
  shell::Bridge& bridge_;
};

// The sink every new session gets; none (the start, and after the program
// has begun to end) drops the events.
void SetSessionEvents(std::shared_ptr<uart::EventSink> sink);
std::shared_ptr<uart::EventSink> SessionEvents();

// The deps of a session made for a created or opened project: the
// program's event sink, the session's own defaults for the rest.
uart::SessionDeps DefaultSessionDeps();

// The project package path given on the command line; empty when none.
void SetOsDpj(std::string path);
std::string OsDpj();

}  // namespace tunivo
