/*
 * Validates a port name before passing it to LaunchTool, and searches the listed serial ports for
 * the one adapter the tool serves. The search without an enumerator argument uses a shared one,
 * created on first use and guarded by gMu. Callers receive their own shared_ptr to it, so
 * SetEnumerator can swap it while a listing is still running.
 */
#include "tunivo/driver_tool/driver_tool.h"

#include "tunivo/driver_tool/launch.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace tunivo::driver_tool {
namespace {

std::mutex gMu;
std::shared_ptr<serial::Enumerator> gPorts;

std::shared_ptr<serial::Enumerator> Ports() {
  std::lock_guard lk(gMu);
  if (!gPorts) gPorts = serial::NewEnumerator();
  return gPorts;
}

// Four upper-case hexadecimal digits, as the enumerators of both platforms
// report USB ids; the empty text for a port without one.
std::string HexID(const std::optional<std::uint16_t>& id) { return id ? fmt::format("{:04X}", *id) : std::string(); }

}  // namespace

bool IsCOMName(const std::string& com) {
  if (com.size() < 4) return false;
  for (size_t i = 0; i < com.size(); ++i) {
    const char c = com[i];
    // Setting bit 0x20 folds an ASCII letter to lower case: "C" is 0x43 and becomes 0x63, "c".
    // From index 3 on, only digits pass.
    if (i < 3 ? (c | 0x20) != "com"[i] : (c < '0' || c > '9')) return false;
  }
  return true;
}

utilx::Status UpdateDriver(const std::string& com) {
  if (com.empty()) return utilx::Fail(ErrComEmpty);
  if (!IsCOMName(com)) return utilx::Fail(ErrInvalidCom);
  return LaunchTool(com);
}

utilx::Result<std::string> GetRM517K28DriverCOM(const std::string& com, serial::Enumerator& ports,
                                                utilx::logx::Logger& log) {
  serial::PortList list = ports.List();
  if (list.Err) return utilx::Fail(list.Err);
  for (const auto& p : list.Ports) {
    const std::string vid = HexID(p.VendorID), pid = HexID(p.ProductID);
    log.Info("found serial port", utilx::logx::Args("name", p.Name, "product", p.Product, "vid", vid, "pid", pid));
    if (vid == kVendorID && pid == kProductID && p.Name == com && p.Product.find(kChip) != std::string::npos)
      return p.Name;
  }
  return std::string();
}

utilx::Result<std::string> GetRM517K28DriverCOM(const std::string& com) {
  // The shared_ptr returned by Ports() lives until the call ends, which keeps the enumerator alive
  // throughout.
  return GetRM517K28DriverCOM(com, *Ports(), *utilx::logx::Default());
}

void SetEnumerator(std::shared_ptr<serial::Enumerator> e) {
  std::lock_guard lk(gMu);
  gPorts = std::move(e);
}

}  // namespace tunivo::driver_tool
