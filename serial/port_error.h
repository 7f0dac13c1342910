#pragma once
// Port failures: a numbered code with a fixed English text, and the system
// error behind it when there is one ("Port has been closed: <system text>").
// Each code has one sentinel, so callers test with utilx::Is; the system
// cause stays reachable through Is as well.

#include <optional>
#include <string_view>

#include "utilx/error.h"

namespace serial {

enum class PortErrorCode : int {
  PortBusy = 0,
  PortNotFound = 1,
  InvalidSerialPort = 2,
  PermissionDenied = 3,
  InvalidSpeed = 4,
  InvalidDataBits = 5,
  InvalidParity = 6,
  InvalidStopBits = 7,
  InvalidTimeoutValue = 8,
  ErrorEnumeratingPorts = 9,
  PortClosed = 10,
  FunctionNotImplemented = 11,
};

// The fixed text of a code; "Other error" for any code outside the table.
std::string_view EncodedErrorString(PortErrorCode code);

// The sentinel of a code (codes outside the table share the "Other error" one).
const utilx::Error& PortErrorSentinel(PortErrorCode code);

// The port error of code, with cause when a system error lies behind it.
utilx::Error NewPortError(PortErrorCode code, const utilx::Error& cause = {});

// The code of the first port error in err's chain, if any.
std::optional<PortErrorCode> CodeOf(const utilx::Error& err);

inline const utilx::Error& ErrPortBusy = PortErrorSentinel(PortErrorCode::PortBusy);
inline const utilx::Error& ErrPortNotFound = PortErrorSentinel(PortErrorCode::PortNotFound);
inline const utilx::Error& ErrInvalidSerialPort = PortErrorSentinel(PortErrorCode::InvalidSerialPort);
inline const utilx::Error& ErrInvalidTimeoutValue = PortErrorSentinel(PortErrorCode::InvalidTimeoutValue);
inline const utilx::Error& ErrPortClosed = PortErrorSentinel(PortErrorCode::PortClosed);
inline const utilx::Error& ErrFunctionNotImplemented = PortErrorSentinel(PortErrorCode::FunctionNotImplemented);

}  // namespace serial
