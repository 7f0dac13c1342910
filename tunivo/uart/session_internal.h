#pragma once
// What the session's own files share; nothing outside the session includes it.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "serialx/util/secret_od.h"
#include "tunivo/uart/cmd.h"
#include "utilx/json.h"
#include "utilx/settings.h"

namespace tunivo::uart::detail {

inline constexpr std::string_view kVisibleString = "Visible String";

inline const utilx::Settings& S() { return utilx::GetSettings(); }

inline std::string hexOD(uint32_t od) { return fmt::format("0x{:X}", od); }

// A value as the logs may show it: never the password object's.
inline std::string shownValue(uint32_t od, const Json& v) {
  return serialx::util::IsSecretOD(od) ? std::string(serialx::util::kRedacted) : utilx::DumpJson(v);
}

// A reply or result record of an outcome.
inline ACK ackOf(const Json& value, const utilx::Error& err) {
  if (err) return ACK{false, err.Text(), value, nullptr};
  return ACK::Ok(value);
}

}  // namespace tunivo::uart::detail
