#pragma once
// What the test build adds to the program, behind one interface chosen when
// the program is linked: tunivo-testing links the hooks of
// startup_hooks_testing.cpp, read from its environment (TUNIVO_TEST_DIALOGS,
// TUNIVO_TEST_RECORD, TUNIVO_TEST_PORTS, TUNIVO_TEST_USB_DEVICES, the
// operation TestEmitEvent);
// tunivo links startup_hooks_none.cpp, where each does nothing.

#include <memory>
#include <string>
#include <vector>

#include "tunivo/shell/bridge.h"
#include "tunivo/shell/dialogs.h"
#include "utilx/error.h"

namespace tunivo::hooks {

// Before anything could start a program: the recorder and the extra ports.
[[nodiscard]] utilx::Status Load();

// Scripted file dialogs, or nullptr when the run has none.
utilx::Result<std::shared_ptr<shell::Dialogs>> ScriptedDialogs();

// True when the notice was recorded instead of shown: the message window
// would wait for a click that no test gives.
bool RecordNotice(const std::string& text);

// Serial ports offered beside the system's.
std::vector<std::string> ExtraPorts();

// The test operations and the call recorder, once the application's
// operations are bound.
void Bind(shell::Bridge& bridge);

}  // namespace tunivo::hooks
