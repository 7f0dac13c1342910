/*
 * Each hook answers at once with success, null, false or an empty list, and none touches the
 * bridge or environment.
 */
#include "tunivo/startup_hooks.h"

// The released program: no hooks.
namespace tunivo::hooks {

utilx::Status Load() { return {}; }
utilx::Result<std::shared_ptr<shell::Dialogs>> ScriptedDialogs() { return std::shared_ptr<shell::Dialogs>(); }
bool RecordNotice(const std::string&) { return false; }
std::vector<std::string> ExtraPorts() { return {}; }
void Bind(shell::Bridge&) {}

}  // namespace tunivo::hooks
