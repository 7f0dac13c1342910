#include "tunivo/driver_tool/driver_tool.h"
#include "tunivo/driver_tool/launch.h"

namespace tunivo::driver_tool {

// The kernel's own driver already serves the adapter.
utilx::Status LaunchTool(const std::string&) { return utilx::Fail(ErrNotSupported); }

}  // namespace tunivo::driver_tool
