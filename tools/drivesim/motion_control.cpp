/*
 * Answers JSON command lines whose "cmd" starts with "motion_": they put in a fault, change the
 * model's options or report its state. Handle() picks the drive by station, works on its Motion
 * inside WithDictionary and returns one JSON line. Lines that are not its own give nullopt, while
 * errors in its own commands become an answer with "ok" false.
 */
#include "tools/drivesim/motion_control.h"

#include <nlohmann/json.hpp>

#include "tools/drivesim/commissioning.h"

namespace drivesim {

namespace {
using json = nlohmann::ordered_json;

std::string fail(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

// Thrown for a value of the right type but unknown content; Handle() turns it into an error
// answer.
struct BadRequest {
  std::string text;
};

const char* stateName(Motion::State s) {
  switch (s) {
    case Motion::State::SwitchOnDisabled:
      return "switch_on_disabled";
    case Motion::State::Ready:
      return "ready";
    case Motion::State::SwitchedOn:
      return "switched_on";
    case Motion::State::Enabled:
      return "enabled";
    case Motion::State::QuickStop:
      return "quick_stop";
    case Motion::State::Fault:
      return "fault";
  }
  return "unknown";
}

// An absent key gives nullopt, which leaves the option as it is. A value that is no string throws
// the JSON library's exception, which Handle() catches too.
std::optional<bool> never(const json& req, const char* key) {
  if (!req.contains(key)) return std::nullopt;
  const std::string v = req[key].get<std::string>();
  if (v == "never") return true;
  if (v == "done") return false;
  throw BadRequest{std::string(key) + " wants \"done\" or \"never\""};
}
}  // namespace

std::optional<std::string> MotionControl::Handle(std::string_view line, Time now) {
  // With exceptions off, malformed text gives a discarded value, tested on the next line.
  json req = json::parse(line, nullptr, false);
  // The type of "cmd" is checked here because it is read outside the try block.
  if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) return std::nullopt;
  const std::string cmd = req["cmd"].get<std::string>();
  if (!cmd.starts_with("motion_")) return std::nullopt;
  try {
    size_t at = 0;
    if (req.contains("station")) {
      const int st = req["station"].get<int>();
      // The size stands for "not found". Without a station the first drive is taken.
      at = drives_.size();
      for (size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i]->Station() == st) at = i;
      if (at == drives_.size()) return fail("no drive at station " + std::to_string(st));
    }
    // Also covers a drive that has no motion model at its index.
    if (at >= drives_.size() || at >= motions_.size()) return fail("no drive");
    Drive& drive = *drives_[at];
    Motion& m = *motions_[at];
    json out{{"ok", true}};
    if (cmd == "motion_fault") {
      InjectedFault f;
      const int64_t code = req.value("code", int64_t(0));
      // Checked at 64 bits, before the narrowing could turn 65537 into 1.
      if (code <= 0 || code > 0xFFFF) return fail("code wants 1 to 65535");
      f.code = uint16_t(code);
      f.status1 = uint16_t(req.value("status1", 0));
      f.status2 = uint16_t(req.value("status2", 0));
      if (req.contains("minutes")) f.minutes = req["minutes"].get<uint32_t>();
      f.warning = req.value("warning", false);
      drive.WithDictionary([&](Dictionary& d) { m.Inject(d, f, now); });
    } else if (cmd == "motion_set") {
      MotionOptions o;
      // Starting from the present options keeps those the request does not name. They are set only
      // after all values were read, so a bad one changes nothing.
      drive.WithDictionary([&](Dictionary&) { o = m.Options(); });
      if (req.contains("tune_ms")) o.tuneTime = std::chrono::milliseconds(req["tune_ms"].get<int64_t>());
      if (req.contains("tune_fails")) o.tuneFails = req["tune_fails"].get<bool>();
      if (req.contains("self_test_ms")) o.selfTest = std::chrono::milliseconds(req["self_test_ms"].get<int64_t>());
      if (auto n = never(req, "restore")) o.restoreNever = *n;
      if (auto n = never(req, "store")) o.storeNever = *n;
      drive.WithDictionary([&](Dictionary&) { m.SetOptions(o); });
    } else if (cmd == "motion_state") {
      Motion::State s{};
      int64_t pos = 0, vel = 0, target = 0;
      drive.WithDictionary([&](Dictionary& d) {
        // Without this step the answer would show the state of the last request. One locked pass
        // also makes the values belong together.
        m.Step(d, now);
        s = m.CurrentState();
        pos = d.GetInt(od::kPosition).value_or(0);
        vel = d.GetInt(od::kVelocity).value_or(0);
        target = d.GetInt(od::kTargetPosition).value_or(0);
      });
      out["state"] = stateName(s);
      out["position"] = pos;
      out["velocity"] = vel;
      out["target"] = target;
    } else {
      return fail("unknown command \"" + cmd + "\"");
    }
    return out.dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  } catch (const BadRequest& e) {
    return fail(e.text);
  }
}

}  // namespace drivesim
