#pragma once
// The drive link's error values, under the adapter's names. They are defined
// with the value types, which use them too; these are the same objects, so
// comparing by identity works through either name.

#include "serialx/types/errors.h"

namespace serialx::handler {

using utilx::Error;

using types::AbortError;
using types::ErrBaudRateNotMatch;
using types::ErrCtxDone;
using types::ErrEOF;
using types::ErrHaveBootloader;
using types::ErrInvalidAddress;
using types::ErrInvalidChecksum;
using types::ErrInvalidDataLength;
using types::ErrInvalidDataType;
using types::ErrInvalidFunctionCode;
using types::ErrInvalidID;
using types::ErrInvalidStatus;
using types::ErrInvalidSubIndex;
using types::ErrNoAcknowledge;
using types::ErrNotSupported;
using types::ErrOperationTimeout;
using types::ErrStreamStopped;
using types::ErrStreamUnsupported;
using types::ErrTooManyItems;

}  // namespace serialx::handler
