#pragma once
// The page's shell runtime operations that the program answers itself, the
// same in both transports: the page's log lines, written to the window-shell
// logger at their level, and opening a web address in the system browser.
//
//   LogDebug, LogInfo, LogWarning, LogError   (text)  answer nothing
//   BrowserOpenURL                            (url)   answers nothing, or fails
//                                                     when the address is refused
//                                                     or the opener fails
//   WindowIsMaximised                         ()      answers whether the program's
//                                                     window is maximised (false
//                                                     where there is none)

#include <functional>
#include <memory>
#include <string>

#include "tunivo/shell/bridge.h"
#include "utilx/logx/logger.h"

namespace tunivo::shell {

struct RuntimeDeps {
  std::shared_ptr<utilx::logx::Logger> gui;  // the window-shell logger "gui"; none: the default logger
  // Opens an address already checked; none: binx::OpenURL.
  std::function<utilx::Status(const utilx::Context&, const std::string& url)> openURL;
  // The window's state; none: there is no window (serve mode).
  std::function<bool()> windowMaximised;
};

void RegisterRuntimeOps(Bridge& bridge, RuntimeDeps deps);

}  // namespace tunivo::shell
