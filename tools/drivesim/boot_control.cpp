/*
 * Answers the control channel's boot-loader commands for a fixed list of drives. A line is parsed
 * as JSON and left to others unless its cmd is one of the two known here; after that every outcome
 * is an answer line, errors included. The drive's two kinds of boot loader are then offered a
 * callback each, which sets knobs or collects the status.
 */
#include "tools/drivesim/boot_control.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace drivesim {

namespace {
using json = nlohmann::ordered_json;

std::string fail(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

bool knownStep(const std::string& s) {
  for (const char* k : {"", "hi", "match", "erase", "mode", "block", "go"})
    if (s == k) return true;
  return false;
}
}  // namespace

std::optional<std::string> BootControl::Handle(std::string_view line) {
  // With exceptions off, bad JSON gives a discarded value, which the next line turns into nullopt.
  json req = json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) return std::nullopt;
  const std::string cmd = req["cmd"].get<std::string>();
  if (cmd != "boot_loader" && cmd != "boot_loader_status") return std::nullopt;
  try {
    std::shared_ptr<Drive> d;
    if (req.contains("station")) {
      const int st = req["station"].get<int>();
      for (const auto& x : drives_)
        if (x->Station() == st) d = x;
      if (!d) return fail("no drive at station " + std::to_string(st));
    } else if (!drives_.empty()) {
      d = drives_.front();
    }
    if (!d) return fail("no drive");
    json out{{"ok", true}};
    bool have = false;
    std::string err;
    if (cmd == "boot_loader") {
      // "\x01" stands for an absent mute_at, because "" already means that all steps are answered.
      // The check comes before any knob is set.
      const std::string mute = req.value("mute_at", std::string("\x01"));
      if (mute != "\x01" && !knownStep(mute)) return fail("unknown step \"" + mute + "\"");
      d->WithTextBootLoader([&](TextBootLoader& t) {
        have = true;
        auto& k = t.Knobs();
        if (req.contains("firmware_id")) k.firmwareId = req["firmware_id"].get<std::string>();
        if (req.contains("new_version")) k.newVersion = req["new_version"].get<std::string>();
        if (req.contains("refuse_block")) k.refuseBlock = req["refuse_block"].get<int>();
        if (req.contains("answer_go")) k.answerGo = req["answer_go"].get<bool>();
        // A negative time becomes 0.
        if (req.contains("block_ms")) k.blockMs = std::max(0, req["block_ms"].get<int>());
        if (mute != "\x01") k.muteAt = mute;
      });
    } else {
      out["bootloader"] = d->InBootLoader();
      d->WithTextBootLoader([&](TextBootLoader& t) {
        have = true;
        out["blocks"] = t.BlocksProgrammed();
        out["erased"] = t.Erased();
      });
    }
    if (cmd == "boot_loader") {
      d->WithProgramDownload([&](ProgramDownload& p) {
        have = true;
        if (req.contains("new_version")) p.newVersion = req["new_version"].get<std::string>();
        if (req.contains("refuse_segment")) p.refuseSegment = req["refuse_segment"].get<int>();
      });
    } else {
      d->WithProgramDownload([&](ProgramDownload& p) {
        have = true;
        out["received"] = p.Received();
      });
    }
    // Only the callbacks set have, so it stays false when neither of them ran.
    if (!have) return fail("this drive has no boot loader");
    return out.dump();
  } catch (const json::exception& e) {
    // Reached when a field has the wrong JSON type, such as a text for station.
    return fail(e.what());
  }
}

}  // namespace drivesim
