#pragma once
// The System of a Linux desktop. The rights check only looks: it changes no
// mode and never elevates; the association is a desktop entry and a mime
// package under the user's data folder, made the default opener of the type
// in the user's mimeapps.list; hiding keeps the folder's name.

#include <functional>

#include "tunivo/appx/app_main.h"
#include "tunivo/osx/system.h"
#include "utilx/logx/slog.h"

namespace tunivo::osx {

// Creates and removes a file in folder: true when that works, false when the
// system refuses it, an error when the folder cannot be looked at.
utilx::Result<bool> ProbeWritable(const std::filesystem::path& folder);

class LinuxSystem final : public System {
 public:
  struct Deps {
    std::function<utilx::Result<bool>(const std::filesystem::path&)> folderWritable = ProbeWritable;
    std::function<bool()> isAdmin = {};  // empty: the effective user is root
    std::function<utilx::Result<appx::AppMain>()> appMain = appx::GetAppMain;
    std::function<utilx::Result<std::filesystem::path>()> dataHome = {};         // empty: XdgDataHome
    std::function<utilx::Result<std::filesystem::path>()> configHome = {};       // empty: XdgConfigHome
    std::function<utilx::Status(const std::vector<std::string>&)> runTool = {};  // empty: RunTool
    utilx::logx::SlogPtr log = {};  // empty: the default logger at each call
  };
  LinuxSystem() = default;
  explicit LinuxSystem(Deps d) : deps_(std::move(d)) {}

  utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) override;
  bool IsAdmin() override;
  utilx::Status RunMeAsAdmin() override;
  utilx::Status HideFolder(const std::filesystem::path& path) override;
  void SetExtAssociation() override;

 private:
  utilx::logx::SlogPtr log() const;
  Deps deps_;
};

}  // namespace tunivo::osx
