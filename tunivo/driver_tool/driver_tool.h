#pragma once
// The serial driver repair tool's launcher and the finder of the USB-serial
// port it serves. The tool rebinds a Windows COM port's adapter to the
// system's serial driver; on Linux the kernel's own driver already serves
// that adapter, so there is nothing to repair and the launcher says so.

#include <memory>
#include <string>

#include "serial/enumerator.h"
#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo::driver_tool {

inline const utilx::Error ErrComEmpty = utilx::Error::New("com is empty");
inline const utilx::Error ErrInvalidCom = utilx::Error::New("invalid COM port");
inline const utilx::Error ErrNotSupported =
    utilx::Error::New("not supported: the serial driver repair tool exists only for Windows");

// Starts the repair tool for one port and does not wait for it: "com is
// empty" for an empty name, "invalid COM port" unless the name is "COM" and
// digits (the name goes on the tool's command line), else (on Linux)
// ErrNotSupported. On Windows the tool installed beside the program is
// started elevated once its digest matches the one this build carries.
utilx::Status UpdateDriver(const std::string& com);

// "COM" in any letter case followed by digits only.
bool IsCOMName(const std::string& com);

// The USB ids and chip text of the adapter the repair tool serves.
inline constexpr const char* kVendorID = "1A86";
inline constexpr const char* kProductID = "55D4";
inline constexpr const char* kChip = "CH9102";

// com when the enumerator reports that port (name compared exactly, case
// included) with the ids above and a product text holding the chip's name,
// else the empty text. Every port listed is logged as "found serial port".
// A failed listing examines nothing: the empty text with the listing's error.
utilx::Result<std::string> GetRM517K28DriverCOM(const std::string& com, serial::Enumerator& ports,
                                                utilx::logx::Logger& log);
// Over the process's enumerator and the default logger.
utilx::Result<std::string> GetRM517K28DriverCOM(const std::string& com);

// The process's enumerator (the platform's unless replaced); nullptr restores
// the platform's.
void SetEnumerator(std::shared_ptr<serial::Enumerator> e);

}  // namespace tunivo::driver_tool
