#pragma once
// The search before a firmware download: like the device scan, but it takes
// a drive that sits in its boot loader or answers its name only, reads
// replies of any station on RS485, and with a project open it talks through
// the project's drive session instead of a connection of its own.

#include <memory>

#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/uart/session.h"

namespace tunivo::dpjsdk {

// session: the project's drive session, none without a project. Reports
// through "event:scan_devices" (always a final report); answers the error
// that ended it, "NG_RATE" when no rate reached a drive.
[[nodiscard]] utilx::Status ScanBrushDTXs(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req,
                                          const std::shared_ptr<uart::UART>& session);

// The session holds no client: the project is not connected.
extern const utilx::Error ErrBrushScanNoClient;

}  // namespace tunivo::dpjsdk
