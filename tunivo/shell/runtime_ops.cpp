#include "tunivo/shell/runtime_ops.h"

#include "tunivo/binx/browser.h"
#include "utilx/settings.h"

namespace tunivo::shell {

using utilx::logx::Args;

namespace {

// An address as the log shows it: without its query and fragment, which may
// carry what is nobody else's business.
std::string ForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

void RegisterRuntimeOps(Bridge& bridge, RuntimeDeps deps) {
  auto log = deps.gui ? deps.gui : utilx::logx::Default();
  bridge.Register("LogDebug", [log](std::string text) { log->Debug(text); });
  bridge.Register("LogInfo", [log](std::string text) { log->Info(text); });
  bridge.Register("LogWarning", [log](std::string text) { log->Warn(text); });
  bridge.Register("LogError", [log](std::string text) { log->Error(text); });

  bridge.Register("WindowIsMaximised",
                  [maximised = std::move(deps.windowMaximised)] { return maximised ? maximised() : false; });

  auto open = deps.openURL ? std::move(deps.openURL)
                           : [](const utilx::Context& ctx, const std::string& url) { return binx::OpenURL(ctx, url); };
  bridge.Register("BrowserOpenURL", [log, open, &bridge](std::string url) -> utilx::Status {
    // The address comes from the page: nothing but a web address reaches
    // the desktop's opener, which would start a program for other schemes.
    if (auto st = binx::CheckBrowserURL(url); !st) {
      log->Error("[SHELL] open url refused", Args("url", ForLog(url), "err", st.error()));
      return st;
    }
    // The opener may wait for the browser it starts; past the bound it is
    // let go and the browser stays.
    auto [ctx, cancel] = utilx::WithTimeout(bridge.Ctx(), utilx::GetSettings().OpenBound);
    auto st = open(ctx, url);
    cancel();
    if (!st) {
      if (utilx::Is(st.error(), utilx::ErrDeadlineExceeded)) return utilx::Ok();
      log->Error("[SHELL] open url error", Args("url", ForLog(url), "err", st.error()));
      return st;
    }
    log->Info("[SHELL] open url", Args("url", ForLog(url)));
    return utilx::Ok();
  });
}

}  // namespace tunivo::shell
