#include "serialx/driver/pcan/baud.h"

#include "serialx/driver/can/can.h"
#include "serialx/driver/cxcan/baud.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::pcan {

utilx::Result<TPCANBaudrate> normalizeBaudrate(int rate) {
  // Both adapters program the same controller timing registers, so the
  // USB-CAN table's bit/s rows are the PCAN codes too.
  if (rate >= 10000) {  // the table's bit/s keys; below are its kbit/s ones
    if (auto t = cxcan::LookupBaud(rate)) return static_cast<TPCANBaudrate>((t->Timing0 << 8) | t->Timing1);
  }
  if (rate >= 0 && rate <= 0xFFFF) return static_cast<TPCANBaudrate>(rate);
  utilx::logx::DefaultSlog()->Warn("unknown baudrate in bit/s", "baudrate_bps", rate);
  return utilx::Fail(can::ErrUnknownBaudRate);
}

}  // namespace serialx::driver::pcan
