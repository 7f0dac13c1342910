#include "tunivo/app_events.h"

#include <mutex>

namespace tunivo {
namespace {

// Plain pointers to heap objects that are never destroyed: sessions may
// emit from their own threads until the very end of the process.
std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<uart::EventSink>& Sink() {
  static auto* s = new std::shared_ptr<uart::EventSink>;
  return *s;
}
std::string& Dpj() {
  static auto* p = new std::string;
  return *p;
}

// Reads the sink at each event, so a session made before the program set
// its sink, or still running while it ends, follows the current one.
class CurrentSink final : public uart::EventSink {
 public:
  void Emit(const std::string& name, nlohmann::ordered_json args) override {
    if (auto s = SessionEvents()) s->Emit(name, std::move(args));
  }
};

}  // namespace

void BridgeEvents::Emit(const std::string& name, nlohmann::ordered_json args) {
  bridge_.EmitArgs(name, std::move(args));
}

void SetSessionEvents(std::shared_ptr<uart::EventSink> sink) {
  std::lock_guard lk(Mu());
  Sink() = std::move(sink);
}

std::shared_ptr<uart::EventSink> SessionEvents() {
  std::lock_guard lk(Mu());
  return Sink();
}

uart::SessionDeps DefaultSessionDeps() {
  uart::SessionDeps deps;
  deps.events = std::make_shared<CurrentSink>();
  return deps;
}

void SetOsDpj(std::string path) {
  std::lock_guard lk(Mu());
  Dpj() = std::move(path);
}

std::string OsDpj() {
  std::lock_guard lk(Mu());
  return Dpj();
}

}  // namespace tunivo
