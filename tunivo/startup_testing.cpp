// Test builds only: the dialogs a browser test scripts for the program.
#include <nlohmann/json.hpp>

#include "tunivo/shell/scripted_dialogs.h"
#include "tunivo/startup.h"

namespace tunivo {

std::shared_ptr<shell::Dialogs> ScriptedDialogsFrom(std::string_view json, utilx::Error* err) {
  auto fail = [&](std::string text) -> std::shared_ptr<shell::Dialogs> {
    if (err) *err = utilx::Error::New("dialog script: " + text);
    return nullptr;
  };
  nlohmann::json script;
  try {
    script = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!script.is_array()) return fail("expected an array of answers");
  auto dialogs = std::make_shared<shell::ScriptedDialogs>();
  for (size_t i = 0; i < script.size(); ++i) {
    const auto& a = script[i];
    if (a.is_string()) {
      dialogs->Push(a.get<std::string>());
    } else if (a.is_array() && std::all_of(a.begin(), a.end(), [](const auto& p) { return p.is_string(); })) {
      dialogs->Push(a.get<std::vector<std::string>>());
    } else if (a.is_object() && a.size() == 1 && a.contains("error") && a["error"].is_string()) {
      dialogs->Push(utilx::Error::New(a["error"].get<std::string>()));
    } else {
      return fail("answer " + std::to_string(i + 1) + ": expected a path, a list of paths or {\"error\": text}");
    }
  }
  return dialogs;
}

}  // namespace tunivo
