#pragma once
// The drive link's error values, under the adapter's names. They are defined
// with the value types, which use them too; these are the same objects, so
// comparing by identity works through either name.

#include "serialx/types/errors.h"

namespace serialx::handler {

using utilx::Error;

using types::ErrCtxDone;
using types::ErrStreamUnsupported;
using types::ErrStreamStopped;
using types::ErrNoAcknowledge;
using types::ErrHaveBootloader;
using types::ErrOperationTimeout;
using types::ErrInvalidChecksum;
using types::ErrInvalidDataLength;
using types::ErrTooManyItems;
using types::ErrInvalidDataType;
using types::ErrInvalidAddress;
using types::ErrInvalidFunctionCode;
using types::ErrInvalidSubIndex;
using types::ErrInvalidStatus;
using types::ErrInvalidID;
using types::ErrNotSupported;
using types::ErrBaudRateNotMatch;
using types::ErrEOF;
using types::AbortError;

}  // namespace serialx::handler
