#include <cstdlib>
#include <fstream>
#include <sstream>

#include "serialx/util/device/device.h"
#include "tunivo/startup.h"
#include "tunivo/startup_hooks.h"

namespace tunivo::hooks {

namespace {

// The launch and call recorder (TUNIVO_TEST_RECORD, a file that gets one
// JSON line per launch and per call) and the serial ports that ListCOMs
// offers beside the system's (TUNIVO_TEST_PORTS).
struct State {
  std::shared_ptr<TestRecorder> record;
  std::vector<std::string> ports;
};
State gState;

}  // namespace

utilx::Status Load() {
  if (const char* file = std::getenv("TUNIVO_TEST_RECORD"); file && *file) {
    auto rec = TestRecorder::Open(file);
    if (!rec) return utilx::Fail(rec.error());
    gState.record = *rec;
    RecordLaunches(gState.record);
  }
  if (const char* ports = std::getenv("TUNIVO_TEST_PORTS")) gState.ports = SplitPortList(ports);
  // USB adapters by product text, ":" between them (TUNIVO_TEST_USB_DEVICES),
  // in place of the machine's, so the CAN port lists have something to offer.
  if (const char* usb = std::getenv("TUNIVO_TEST_USB_DEVICES")) {
    std::vector<serialx::util::device::Device> devices;
    for (const auto& name : SplitPortList(usb)) devices.push_back({name, "", ""});
    serialx::util::device::SetDefaultLister(std::make_shared<serialx::util::device::FakeLister>(std::move(devices)));
  }
  return {};
}

// Dialogs answered from TUNIVO_TEST_DIALOGS, a JSON array given inline or as
// a file's path.
utilx::Result<std::shared_ptr<shell::Dialogs>> ScriptedDialogs() {
  const char* script = std::getenv("TUNIVO_TEST_DIALOGS");
  if (!script || !*script) return std::shared_ptr<shell::Dialogs>();
  std::string text = script;
  if (!text.starts_with("[")) {
    std::ifstream in(text);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  utilx::Error err;
  auto d = ScriptedDialogsFrom(text, &err);
  if (!d) return utilx::Fail(err);
  return d;
}

bool RecordNotice(const std::string& text) {
  if (!gState.record) return false;
  gState.record->Notice(text);
  return true;
}

std::vector<std::string> ExtraPorts() { return gState.ports; }

void Bind(shell::Bridge& bridge) {
  RegisterTestEvents(bridge);
  if (gState.record) RecordCalls(bridge, gState.record);
}

}  // namespace tunivo::hooks
