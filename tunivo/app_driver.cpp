// The serial driver repair tool and the finder of the port it serves.
#include "tunivo/app.h"
#include "tunivo/driver_tool/driver_tool.h"

namespace tunivo {

using utilx::logx::Args;

void App::bindDriver(shell::Bridge& b) {
  b.Register("UpdateDriver", [this](std::string com) { return UpdateDriver(com); });
  b.Register("GetRM517K28DriverCOM", [this](std::string com) { return GetRM517K28DriverCOM(com); });
}

ACK App::UpdateDriver(const std::string& com) {
  Log().Info("[APP] update serial driver", Args("com", com));
  if (auto st = driver_tool::UpdateDriver(com); !st) return ACK::Fail(st.error().Text());
  return ACK::Ok(nullptr);
}

ACK App::GetRM517K28DriverCOM(const std::string& com) {
  Log().Info("[APP] is RM517K28", Args("com", com));
  auto found = driver_tool::GetRM517K28DriverCOM(com);
  // A failed listing still carries the (empty) name beside its error.
  if (!found) return ACK{false, found.error().Text(), "", nullptr};
  return ACK::Ok(*found);
}

}  // namespace tunivo
