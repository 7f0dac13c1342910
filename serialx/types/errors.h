#pragma once
// The drive link's error values. The value types, the adapter and the bus
// drivers share them, so they stand at the bottom of the drive link;
// callers compare by identity (also through wrapping) and the texts are part
// of the contract: the session counts "no acknowledge" and "operation
// timeout" apart and reads a leading "0x" as a drive's abort code.

#include <cstdint>

#include "utilx/error.h"

namespace serialx::types {

using utilx::Error;

inline const Error ErrCtxDone = Error::New("NG_CTX_DONE");
inline const Error ErrStreamUnsupported = Error::New("stream unsupported");
inline const Error ErrStreamStopped = Error::New("stream stopped");
inline const Error ErrNoAcknowledge = Error::New("no acknowledge from device");
inline const Error ErrHaveBootloader = Error::New("HAVE_BOOTLOADER");
inline const Error ErrOperationTimeout = Error::New("operation timeout");
inline const Error ErrInvalidChecksum = Error::New("invalid checksum");
inline const Error ErrInvalidDataLength = Error::New("invalid data length");
inline const Error ErrTooManyItems = Error::New("too many items");
inline const Error ErrInvalidDataType = Error::New("invalid data type");
inline const Error ErrInvalidAddress = Error::New("invalid address");
inline const Error ErrInvalidFunctionCode = Error::New("invalid function code");
inline const Error ErrInvalidSubIndex = Error::New("invalid sub index");
inline const Error ErrInvalidStatus = Error::New("invalid status");
inline const Error ErrInvalidID = Error::New("invalid id");
inline const Error ErrNotSupported = Error::New("not supported");
inline const Error ErrBaudRateNotMatch = Error::New("baud rate not match");

// End of input from a driver: ends a flush like a receive time-out does.
inline const Error ErrEOF = Error::New("EOF");

// A drive's abort: a new error whose text is the code as "0x%08X".
inline Error AbortError(uint32_t code) { return utilx::Errorf("0x%08X", code); }

}  // namespace serialx::types
