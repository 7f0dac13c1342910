/*
 * Finds out whether a drive is running its boot loader, by a route that depends on the link. RS485
 * and CAN links read the firmware identity object from the first station through hiBootLoaderSDO,
 * where zero means boot loader and another value comes back as ErrHaveBootloader. Other links send
 * a short text greeting and return the reply as it came.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "serialx/handler/adapter.h"
#include "utilx/logx/slog.h"
#include "serialx/types/objects.h"

namespace serialx::handler {

using utilx::Fail;

namespace {

using types::kAnyStation;
using types::kFirmwareIdOD;
constexpr const char* kBootloaderText = "Bootloader";

bool isRS485(driver::DriverProto* d) {
  auto* r = driver::As<driver::IsRS485Proto>(d);
  return r && r->IsRS485();
}

// The CAN drivers, classic and FD, are the ones that learn stations from frames.
bool isCAN(driver::DriverProto* d) { return driver::As<driver::GetReallyNoProto>(d) != nullptr; }

}  // namespace

Result<std::string> Adapter::hiBootLoaderSDO(const Context& ctx, const std::vector<int>& stations) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("hi bootloader by SDO", "testNo", fmt::format("[{}]", fmt::join(stations, " ")));
  if (stations.empty()) return Fail(ErrNoTestNo);
  const int no = stations.front();
  auto r = RInt(ctx, no, "Unsigned32", kFirmwareIdOD);
  // A failed read logs res as 0 too, the boot loader's value, so only err tells the two apart.
  log->Info("hi bootloader by SDO ret", "no", no, "res", r ? *r : 0, "err", r ? utilx::Error() : r.error());
  if (!r) return Fail(r.error());
  if (*r == 0) return std::string(kBootloaderText);
  return Fail(ErrHaveBootloader);
}

Result<std::string> Adapter::HiBootLoader(const Context& ctx, const std::vector<int>& stations) {
  driver::DriverProto* d = drv_.get();
  if (isRS485(d)) {
    auto r = hiBootLoaderSDO(ctx, stations);
    // A boot loader answers under its own station byte, whatever was asked.
    if (!r && utilx::Is(r.error(), ErrInvalidID)) return std::string(kBootloaderText);
    return r;
  }
  if (isCAN(d)) return hiBootLoaderSDO(ctx, stations);

  // An empty list is accepted here, unlike on the object route, which fails with ErrNoTestNo.
  const int no = stations.empty() ? kAnyStation : stations.front();
  static constexpr uint8_t kHello[] = {0x0D, 'h', 'i', 0x0D};
  Exchanged ex = wBytes(no, kHello, kModeLine);
  if (ex.Err) return Fail(ex.Err);
  return std::string(ex.Reply.begin(), ex.Reply.end());
}

}  // namespace serialx::handler
