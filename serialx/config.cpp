/*
 * Checks a connection configuration and converts it into the parameter that selects a driver. Type
 * is compared exactly, including case, and picks the one section that counts; the others are
 * ignored. Validate should run before ToParams, which checks only that the section is present.
 */
#include "serialx/config.h"

#include "utilx/logx/slog.h"

namespace serialx {

using utilx::Error;
using utilx::Fail;

// Stops at the first problem, and tests that a section exists before reading its fields. For
// PCANFD only the nominal rate is checked; the data rate goes to the driver as given.
utilx::Status Config::Validate() const {
  auto bad = [](const char* text) { return Fail(Error::New(text)); };
  if (Type == "PCAN") {
    if (!PCAN) return bad("pcan config is required");
    if (PCAN->BaudRate <= 0) return bad("invalid pcan baud rate");
  } else if (Type == "CXCAN") {
    if (!CXCAN) return bad("cxcan config is required");
    if (CXCAN->BaudRate <= 0) return bad("invalid cxcan baud rate");
  } else if (Type == "RS232") {
    if (!RS232) return bad("rs232 config is required");
    if (RS232->Port.empty()) return bad("rs232 port is required");
    if (RS232->BaudRate <= 0) return bad("invalid rs232 baud rate");
  } else if (Type == "PCANFD") {
    if (!PCANFD) return bad("pcanfd config is required");
    if (PCANFD->NominalBaud <= 0) return bad("invalid nominal baud rate");
  } else if (Type == "bluetooth") {
    if (!Bluetooth) return bad("bluetooth config is required");
    if (Bluetooth->Address.empty()) return bad("bluetooth address is required");
  } else {
    return bad("unknown driver type");
  }
  return utilx::Ok();
}

// Values are passed by position, so their order must follow the fields of each driver's parameter
// type.
Params ToParams(const Config& c) {
  if (c.Type == "RS232" && c.RS232)
    return driver::rs232::Rs232Param{c.RS232->Port, c.RS232->BaudRate, c.RS232->Rs485, c.RS232->InterFrameGap};
  if (c.Type == "PCAN" && c.PCAN) return driver::pcan::Config{c.PCAN->Channel, c.PCAN->BaudRate, c.PCAN->Timeout};
  if (c.Type == "CXCAN" && c.CXCAN)
    return driver::cxcan::Config{c.CXCAN->DeviceType, c.CXCAN->DeviceInd, c.CXCAN->Port, c.CXCAN->BaudRate,
                                 c.CXCAN->Timeout};
  if (c.Type == "PCANFD" && c.PCANFD) {
    const auto& f = *c.PCANFD;
    return driver::pcanfd::Config{f.Channel,  f.ClientID,   f.NominalBaud, f.NominalSample,
                                  f.DataBaud, f.DataSample, f.BitrateFD,   f.Timeout};
  }
  if (c.Type == "bluetooth" && c.Bluetooth) return driver::bluetooth::BluetoothParam{c.Bluetooth->Address};
  // Also reached when the type is known but its section is missing. The empty parameter then makes
  // newClientFromParam fail with ErrInvalidDriverType.
  utilx::logx::DefaultSlog()->Error("unknown driver type", "type", c.Type);
  return std::monostate{};
}

}  // namespace serialx
