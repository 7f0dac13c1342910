#pragma once
// The reply record of every front-end call and every drive command.

#include <nlohmann/json.hpp>

namespace tunivo::ackx {

struct ACK {
  bool OK = false;
  nlohmann::ordered_json DATA;   // the value, or on failure the error's text
  nlohmann::ordered_json DATA_;  // a value that came with a failure; null when none
  nlohmann::ordered_json Od;     // the OD key a command reply answers; null when none

  static ACK Ok(nlohmann::ordered_json data) { return ACK{true, std::move(data), nullptr, nullptr}; }
  static ACK Fail(std::string text) { return ACK{false, std::move(text), nullptr, nullptr}; }
  friend bool operator==(const ACK&, const ACK&) = default;
};

// {"ok", "data"[, "data_"][, "od"]}: the last two only when present.
nlohmann::ordered_json ToJson(const ACK& a);

}  // namespace tunivo::ackx
