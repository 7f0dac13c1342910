/*
 * Gives each port error code a text and one shared error object. NewPortError returns or wraps
 * that object, and CodeOf recovers the code by matching against the same set.
 */
#include "serial/port_error.h"

#include <array>
#include <string>

namespace serial {

namespace {

// The code's number is the index here and in byCode, so the order must follow PortErrorCode.
constexpr std::array<std::string_view, 12> kTexts = {
    "Serial port busy",
    "Serial port not found",
    "Invalid serial port",
    "Permission denied",
    "Port speed invalid or not supported",
    "Port data bits invalid or not supported",
    "Port parity invalid or not supported",
    "Port stop bits invalid or not supported",
    "Timeout value invalid or not supported",
    "Could not enumerate serial ports",
    "Port has been closed",
    "Function not implemented",
};
constexpr std::string_view kOther = "Other error";

bool known(PortErrorCode code) {
  auto i = static_cast<int>(code);
  return i >= 0 && i < static_cast<int>(kTexts.size());
}

struct Sentinels {
  std::array<utilx::Error, kTexts.size()> byCode;
  utilx::Error other = utilx::Error::New(std::string(kOther));
  Sentinels() {
    for (size_t i = 0; i < kTexts.size(); ++i) byCode[i] = utilx::Error::New(std::string(kTexts[i]));
  }
};

// Built on first use, so it also works during another file's static initialisation.
const Sentinels& sentinels() {
  static const Sentinels s;
  return s;
}

}  // namespace

std::string_view EncodedErrorString(PortErrorCode code) {
  return known(code) ? kTexts[static_cast<size_t>(code)] : kOther;
}

const utilx::Error& PortErrorSentinel(PortErrorCode code) {
  const auto& s = sentinels();
  return known(code) ? s.byCode[static_cast<size_t>(code)] : s.other;
}

utilx::Error NewPortError(PortErrorCode code, const utilx::Error& cause) {
  const utilx::Error& base = PortErrorSentinel(code);
  // Without a cause the shared object itself is returned; otherwise both it and the cause stay
  // matchable.
  if (!cause) return base;
  return utilx::Errorf("%w: %w", base, cause);
}

// The "Other error" object is not searched, so it yields nullopt like an unrelated error.
std::optional<PortErrorCode> CodeOf(const utilx::Error& err) {
  const auto& s = sentinels();
  for (size_t i = 0; i < s.byCode.size(); ++i)
    if (utilx::Is(err, s.byCode[i])) return static_cast<PortErrorCode>(i);
  return std::nullopt;
}

}  // namespace serial
