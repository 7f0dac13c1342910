/*
 * Turns one line of JSON into a call on a simulated drive or its cable and the outcome into one
 * line of JSON. Handle picks the drive, then runs the branch for "cmd"; the helpers above it parse
 * the arguments and format the results. They report bad input by throwing ControlError through
 * Fail, and Handle catches it together with the JSON library's own exceptions, so both come back
 * as an answer with "ok" false. Arguments are parsed before the drive call that uses them, but a
 * command with several settings applies them one by one.
 */
#include "tools/drivesim/control.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

namespace drivesim {

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size();) {
    const uint8_t c = b[i];
    // The lead byte gives the length of the sequence. A stray continuation byte such as 0x80, or
    // 0xF8 and above, gives 0 and is refused.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length check must come before the loop below, which reads up to n - 1 bytes further on.
    if (n == 0 || i + n > b.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      if ((b[i + k] >> 6) != 2) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. The bytes C0 AF decode to 0x2F,
    // which is below 0x80 and so overlong, while C3 A9 decodes to 0xE9 and passes.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

using json = nlohmann::ordered_json;

// Carries the text of a failed command to Handle. It is not derived from std::exception, so a
// handler for that type would not catch it.
struct ControlError {
  std::string text;
};

[[noreturn]] void Fail(std::string text) { throw ControlError{std::move(text)}; }

std::string AbortText(uint32_t code) { return fmt::format("abort 0x{:08X}", code); }

uint32_t ParseOd(const json& v) {
  // The key is a 16-bit index followed by an 8-bit subindex, hence the limit of 0xFFFFFF. A
  // negative number is not unsigned and ends in the failure below.
  if (v.is_number_unsigned()) {
    const uint64_t k = v.get<uint64_t>();
    if (k > 0xFFFFFF) Fail("od out of range");
    return uint32_t(k);
  }
  if (!v.is_string()) Fail("od must be \"IIII:SS\" or a number");
  const std::string s = v.get<std::string>();
  const size_t colon = s.find(':');
  unsigned idx = 0, sub = 0;
  // One to four digits before the colon and one or two after it, so the casts at the end cannot
  // cut anything off.
  if (colon == std::string::npos || colon == 0 || colon > 4 || colon + 1 >= s.size() || s.size() - colon - 1 > 2)
    Fail("od must be \"IIII:SS\" or a number");
  auto a = std::from_chars(s.data(), s.data() + colon, idx, 16);
  auto b = std::from_chars(s.data() + colon + 1, s.data() + s.size(), sub, 16);
  // Checking where parsing stopped matters as much as the error code: "60G1:00" parses as 0x60
  // without an error but stops at the G. "6041:00" gives 0x604100.
  if (a.ec != std::errc() || a.ptr != s.data() + colon || b.ec != std::errc() || b.ptr != s.data() + s.size())
    Fail("od must be \"IIII:SS\" or a number");
  return OdKey(uint16_t(idx), uint8_t(sub));
}

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  for (uint8_t c : b) s += fmt::format("{:02x}", c);
  return s;
}

std::vector<uint8_t> Unhex(const std::string& s) {
  if (s.size() % 2) Fail("hex needs an even number of digits");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // Both digits must be used up, or "0g" would pass as 0. An empty string is accepted and gives
    // no bytes.
    if (r.ec != std::errc() || r.ptr != s.data() + i + 2) Fail("bad hex digits");
    out.push_back(uint8_t(v));
  }
  return out;
}

std::string_view KindName(RequestKind k) {
  switch (k) {
    case RequestKind::Read:
      return "read";
    case RequestKind::Write:
      return "write";
    case RequestKind::SizeRead:
      return "size_read";
    case RequestKind::SegmentRead:
      return "segment_read";
    case RequestKind::TextWriteStart:
      return "text_write_start";
    case RequestKind::TextWriteSegment:
      return "text_write_segment";
    case RequestKind::BootHello:
      return "boot_hello";
    case RequestKind::Unknown:
      break;
  }
  // Reached for Unknown and for a value outside the enumeration.
  return "unknown";
}

FaultKind ParseFaultKind(const std::string& s) {
  static const std::pair<const char*, FaultKind> kKinds[] = {
      {"no_reply", FaultKind::NoReply},
      {"delay", FaultKind::Delay},
      {"split", FaultKind::Split},
      {"wrong_length", FaultKind::WrongLength},
      {"bad_checksum", FaultKind::BadChecksum},
      {"other_station", FaultKind::OtherStation},
      {"other_index", FaultKind::OtherIndex},
      {"other_subindex", FaultKind::OtherSubIndex},
      {"abort", FaultKind::Abort},
  };
  for (const auto& [name, k] : kKinds)
    if (s == name) return k;
  // A fault command without "kind" arrives here with an empty name and fails the same way.
  Fail("unknown fault kind \"" + s + "\"");
}

std::chrono::milliseconds Millis(const json& req, const char* key) {
  // Read as 64 bits and signed, so negative or very large values are seen and refused, not
  // wrapped. A missing key counts as 0, and the upper limit is one hour.
  const int64_t ms = req.value(key, int64_t(0));
  if (ms < 0 || ms > 3600000) Fail(std::string(key) + " out of range");
  return std::chrono::milliseconds(ms);
}

Fault ParseFault(const json& req, FaultKind kind) {
  Fault f;
  f.kind = kind;
  f.count = req.value("count", 1);
  // Any negative count means the fault does not run out, not just -1.
  if (f.count < 0) f.count = Fault::kAlways;
  if (req.contains("od")) f.od = ParseOd(req["od"]);
  // "ms" is the short form for a delay and wins over "delay_ms" when both are given. For the other
  // kinds "ms" is ignored.
  f.delay = Millis(req, kind == FaultKind::Delay && req.contains("ms") ? "ms" : "delay_ms");
  f.splitAt = req.value("split_at", size_t(5));
  f.lengthDelta = req.value("length_delta", -1);
  f.abortCode = req.value("abort_code", uint32_t(0));
  if (req.contains("value")) {
    // Read wide and then checked, so 65536 is refused and does not become 0.
    const int64_t v = req["value"].get<int64_t>();
    if (v < 0 || v > 0xFFFF) Fail("value out of range");
    f.value = uint16_t(v);
  }
  return f;
}

json LogJson(const std::vector<LogEntry>& log, Time now) {
  json arr = json::array();
  for (const auto& e : log) {
    json j;
    // An age relative to the now passed in, so the caller needs no knowledge of the drive's clock.
    j["ago_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.at).count();
    j["station"] = e.station;
    j["kind"] = KindName(e.kind);
    j["fn"] = e.fn;
    j["od"] = fmt::format("{:04X}:{:02X}", e.od >> 8, e.od & 0xFF);
    j["request"] = Hex(e.request);
    // The written value, the written bytes and the abort code appear only when there is one, so a
    // missing "abort" means the entry holds code 0.
    if (e.written) j["written"] = *e.written;
    if (e.writtenBytes) j["written_hex"] = Hex(*e.writtenBytes);
    if (e.abortCode) j["abort"] = fmt::format("0x{:08X}", e.abortCode);
    j["replied"] = e.replied;
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace

std::string Control::Handle(std::string_view line, Time now) {
  json out;
  try {
    const json req = json::parse(line);
    if (!req.is_object()) Fail("want a JSON object");
    const std::string cmd = req.value("cmd", std::string());
    std::shared_ptr<Drive> drive;
    if (req.contains("station")) {
      // Kept as an int for the comparison: 257 finds no drive, where a cut to eight bits would
      // find station 1.
      const int st = req["station"].get<int>();
      for (const auto& d : drives_)
        if (d->Station() == st) drive = d;
      if (!drive) Fail(fmt::format("no drive at station {}", st));
    } else if (!drives_.empty()) {
      drive = drives_.front();
    }
    // Only reached without "station" and with an empty list of drives. Even the cable commands
    // need a drive to get past here.
    if (!drive) Fail("no drive");

    // Set before the command runs. A failure replaces the whole object in the handlers below, so
    // neither this nor a half-filled answer gets out.
    out["ok"] = true;
    if (cmd == "get") {
      const uint32_t key = ParseOd(req.at("od"));
      std::optional<ObjectKind> kind;
      // Finds out the kind first, since it decides between GetInt and GetBytes and between the
      // "value", "text" and "hex" answers.
      drive->WithDictionary([&](Dictionary& d) {
        if (const Object* o = d.Find(key)) kind = o->kind;
      });
      if (!kind) Fail(AbortText(abort_code::kObjectDoesNotExist));
      if (*kind == ObjectKind::Integer) {
        auto v = drive->GetInt(key);
        if (!v) Fail(AbortText(v.error()));
        out["value"] = *v;
      } else {
        auto b = drive->GetBytes(key);
        if (!b) Fail(AbortText(b.error()));
        // JSON carries only UTF-8: a text whose bytes are not comes as hex.
        if (*kind == ObjectKind::Text && ValidUtf8(*b)) out["text"] = std::string(b->begin(), b->end());
        else out["hex"] = Hex(*b);
      }
    } else if (cmd == "set") {
      const uint32_t key = ParseOd(req.at("od"));
      // Starts out as success, so a branch must either assign it or fail. If several are given,
      // "value" goes before "text" and "text" before "hex".
      std::expected<void, uint32_t> r;
      if (req.contains("value")) r = drive->SetInt(key, req["value"].get<int64_t>());
      else if (req.contains("text")) {
        const std::string t = req["text"].get<std::string>();
        r = drive->SetBytes(key, std::vector<uint8_t>(t.begin(), t.end()));
      } else if (req.contains("hex")) r = drive->SetBytes(key, Unhex(req["hex"].get<std::string>()));
      else Fail("set needs value, text or hex");
      if (!r) Fail(AbortText(r.error()));
    } else if (cmd == "fault") {
      drive->InjectFault(ParseFault(req, ParseFaultKind(req.value("kind", std::string()))));
    } else if (cmd == "delay") {
      drive->InjectFault(ParseFault(req, FaultKind::Delay));
    } else if (cmd == "clear_faults") {
      drive->ClearFaults();
    } else if (cmd == "log") {
      out["log"] = LogJson(drive->WriteLog(), now);
    } else if (cmd == "clear_log") {
      drive->ClearWriteLog();
    } else if (cmd == "silent") {
      // "on" may be left out and then means true, so switching off needs an explicit false. The
      // same goes for "bootloader".
      drive->SetSilent(req.value("on", true));
    } else if (cmd == "restart" || cmd == "on_restart") {
      // Both settings are made before Restart is called so that they apply to this restart. With
      // "on_restart" they are only stored. If "new_station" is refused, a boot time given with it
      // has already been set.
      if (req.contains("boot_ms")) drive->SetBootTime(Millis(req, "boot_ms"));
      if (req.contains("new_station")) {
        const int st = req["new_station"].get<int>();
        if (st < 1 || st > 127) Fail("new_station out of range");
        drive->SetStationAfterRestart(uint8_t(st));
      }
      if (cmd == "restart") drive->Restart(now);
    } else if (cmd == "bootloader") {
      drive->SetBootLoader(req.value("on", true));
    } else if (cmd == "status") {
      out["station"] = drive->Station();
      out["silent"] = drive->Silent(now);
      out["bootloader"] = drive->InBootLoader();
      if (cable_) out["plugged"] = cable_->Plugged();
    } else if (cmd == "pull" || cmd == "plug") {
      if (!cable_) Fail("no cable to " + cmd);
      if (cmd == "pull") cable_->Pull();
      else cable_->Plug();
    } else {
      Fail("unknown cmd \"" + cmd + "\"");
    }
  } catch (const ControlError& e) {
    out = json{{"ok", false}, {"error", e.text}};
  } catch (const json::exception& e) {
    // Covers lines that are not JSON, values of the wrong type and a missing "od" in get or set.
    // Other exceptions go on to the caller.
    out = json{{"ok", false}, {"error", std::string("bad request: ") + e.what()}};
  }
  // No indent keeps the answer on one line. The replace handler matters because an error text may
  // quote bytes that are not UTF-8: the default would throw here, outside the try block.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace drivesim
