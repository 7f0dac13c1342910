/*
 * Builds the JSON objects that carry results and events to the page, and makes and compares the
 * token.
 */
#include "tunivo/shell/messages.h"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "utilx/json.h"

namespace tunivo::shell {

Json ResultMessage(const std::string& callId, const Outcome& out) {
  Json j = {{"id", callId}};
  switch (out.kind) {
    case Outcome::Kind::Value:
      j["kind"] = "value";
      j["value"] = out.value;
      break;
    case Outcome::Kind::Nothing:
      j["kind"] = "nothing";
      break;
    case Outcome::Kind::Rejected:
      j["kind"] = "error";
      j["error"] = out.error;
      break;
  }
  return j;
}

Json EventMessage(const std::string& name, const Json& args) { return Json{{"name", name}, {"args", args}}; }

std::string DumpMessage(const Json& j) { return utilx::DumpJson(j); }

std::string NewToken() {
  std::random_device rd;
  std::string out;
  // Padding each 32-bit draw to eight digits keeps the length at 8 × 8 = 64; 0x1f becomes
  // 0000001f.
  for (int i = 0; i < 8; ++i) out += fmt::format("{:08x}", static_cast<uint32_t>(rd()));
  return out;
}

bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A differing byte leaves bits set in diff that no later byte can clear, so the loop needs no
  // early exit.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tunivo::shell
