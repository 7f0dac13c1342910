#pragma once
// What the session's own files share; nothing outside the session includes it.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "serialx/handler/stream.h"
#include "serialx/util/secret_od.h"
#include "tunivo/uart/cmd.h"
#include "tunivo/uart/wave_msg.h"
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

// One stream frame of a continuous capture with scopeByte bytes a sample:
// the message of the whole samples it completes (none when it completes
// none, or is not a data frame); the bytes of a partial sample stay in rest.
utilx::Result<std::optional<WaveMsg>> waveingFrame(int scopeByte, std::vector<uint8_t>& rest,
                                                   const serialx::handler::StreamFrame& f, WaveMsg base);

}  // namespace tunivo::uart::detail
