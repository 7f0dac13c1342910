/*
 * Turns one line of JSON into one call on a drive's streamer and gives back one line of JSON. A
 * line that is no stream command yields nullopt, so the caller can try it elsewhere; from the
 * "stream_" prefix on, wrong types and unknown names are answered with "ok" false and an error
 * text. Nothing is kept here between calls: the faults and counters live in the chosen Streamer.
 */
#include "tools/drivesim/stream_control.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace drivesim {

namespace {
using json = nlohmann::ordered_json;

std::string fail(const std::string& text) { return json{{"ok", false}, {"error", text}}.dump(); }

// Each pair of digits becomes one byte, so "1337fe" gives 0x13, 0x37, 0xFE. An odd length or a
// character that is no digit gives nullopt; an empty string gives an empty vector, which the
// caller has to check for itself.
std::optional<std::vector<uint8_t>> unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // from_chars stops at the first character it can't use and still reports success if it had a
    // digit: "1g" parses as 1, and only the pointer check refuses it.
    if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return std::nullopt;
    out.push_back(uint8_t(v));
  }
  return out;
}
}  // namespace

std::optional<std::string> StreamControl::Handle(std::string_view line) {
  // The false turns parse exceptions off; bad JSON comes back as a discarded value. This matters
  // because the call stands outside the try below.
  json req = json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) return std::nullopt;
  const std::string cmd = req["cmd"].get<std::string>();
  if (!cmd.starts_with("stream_")) return std::nullopt;
  try {
    std::shared_ptr<Streamer> s;
    if (req.contains("station")) {
      const int st = req["station"].get<int>();
      // The index links the two vectors, so stations_[i] must be the station of streamers_[i].
      for (size_t i = 0; i < stations_.size(); ++i)
        if (stations_[i] == st) s = streamers_[i];
      if (!s) return fail("no drive at station " + std::to_string(st));
    } else if (!streamers_.empty()) {
      s = streamers_.front();
    }
    if (!s) return fail("no drive");
    json out{{"ok", true}};
    if (cmd == "stream_fault") {
      StreamFault f;
      const std::string kind = req.value("kind", "");
      // value() uses the default only when the key is absent; a key of the wrong type throws and
      // ends in the catch below.
      f.count = req.value("count", 1);
      if (kind == "crc") {
        f.kind = StreamFaultKind::BadCRC;
        // The cast keeps the low eight bits, so 256 means sequence 0.
        if (req.contains("seq")) f.seq = uint8_t(req["seq"].get<int>());
      } else if (kind == "gap") {
        f.kind = StreamFaultKind::Gap;
        f.skip = req.value("skip", 1);
      } else if (kind == "stray") {
        f.kind = StreamFaultKind::Stray;
        if (req.contains("hex")) {
          auto b = unhex(req["hex"].get<std::string>());
          // Empty bytes are refused too; leaving "hex" out keeps the default bytes of StreamFault.
          if (!b || b->empty()) return fail("hex wants pairs of hexadecimal digits");
          f.bytes = *b;
        }
      } else if (kind == "flood") {
        f.kind = StreamFaultKind::Flood;
        f.frames = req.value("frames", 600);
      } else if (kind == "unsolicited") {
        f.kind = StreamFaultKind::Unsolicited;
      } else if (kind == "partial") {
        f.kind = StreamFaultKind::Partial;
        f.partialBytes = req.value("bytes", size_t(40));
      } else if (kind == "drive_fault") {
        f.kind = StreamFaultKind::DriveFault;
        f.code = uint8_t(req.value("code", 7));
      } else {
        return fail("unknown stream fault kind \"" + kind + "\"");
      }
      s->Inject(std::move(f));
    } else if (cmd == "stream_flow") {
      s->SetFlowControl(req.value("on", true));
    } else if (cmd == "stream_clear") {
      s->ClearFaults();
    } else if (cmd == "stream_stats") {
      const StreamStats st = s->Stats();
      out["running"] = st.running;
      out["waiting_ack"] = st.waitingAck;
      out["frames"] = st.frames;
      out["crc_injected"] = st.crcInjected;
      out["gaps_injected"] = st.gapsInjected;
      out["acks"] = st.acks;
      out["stray_bytes"] = st.strayBytes;
      out["unsolicited"] = st.unsolicited;
    } else {
      return fail("unknown command \"" + cmd + "\"");
    }
    return out.dump();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace drivesim
