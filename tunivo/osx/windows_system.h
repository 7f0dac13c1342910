#pragma once
// The System of Windows. The rights check only looks: it grants no rights
// to other users (the program's folder holds files that run elevated) and
// never relaunches; folders are hidden through their attributes; the
// association is written under the current user's classes; tools are
// started from the system folder only, never found through the search path.

#include <chrono>
#include <functional>

#include "tunivo/appx/app_main.h"
#include "tunivo/osx/system.h"
#include "utilx/logx/slog.h"

namespace tunivo::osx {

// Creates a file in folder that the system deletes when it is closed: true
// when that works, false when the system refuses it for lack of rights, an
// error when the folder cannot be looked at.
utilx::Result<bool> ProbeWritableWin32(const std::filesystem::path& folder);

// Starts exe without arguments, without a window and with its output
// discarded, and waits for it within bound. Fails with ErrToolNotFound when
// the file is not there, ErrToolTimeout (after ending it) past bound, and an
// error naming the status when it exits with another status than 0.
utilx::Status RunSystemTool(const std::filesystem::path& exe, std::chrono::milliseconds bound);

class WindowsSystem final : public System {
 public:
  struct Deps {
    std::function<utilx::Result<appx::AppMain>()> appMain = appx::GetAppMain;
    std::filesystem::path systemFolder = {};  // empty: the system's own (System32)
    utilx::logx::SlogPtr log = {};            // empty: the default logger at each call
  };
  WindowsSystem() = default;
  explicit WindowsSystem(Deps d) : deps_(std::move(d)) {}

  utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) override;
  // Whether the system's filter manager tool (fltmc) runs, which it does
  // only for an administrator.
  bool IsAdmin() override;
  utilx::Status RunMeAsAdmin() override;
  utilx::Status HideFolder(const std::filesystem::path& path) override;
  void SetExtAssociation() override;

 private:
  utilx::logx::SlogPtr log() const;
  std::filesystem::path systemFolder() const;
  Deps deps_;
};

}  // namespace tunivo::osx
