#pragma once
// Where the program works on the operating system itself: the rights on its
// working folder, hidden folders, elevation and the project file association.
// Callers use the process's System, which tests replace with a fake.

#include <filesystem>
#include <memory>

#include "utilx/error.h"

namespace tunivo::osx {

inline const utilx::Error ErrElevationUnsupported = utilx::Error::New("elevation is not supported on this system");

class System {
 public:
  virtual ~System() = default;
  // Whether ordinary users may modify folder. Never ends the process here:
  // a folder without the right is reported and start-up goes on.
  virtual utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) = 0;
  virtual bool IsAdmin() = 0;
  // Starts the program's own file elevated.
  virtual utilx::Status RunMeAsAdmin() = 0;
  // Hides path from the file manager without renaming it.
  virtual utilx::Status HideFolder(const std::filesystem::path& path) = 0;
  // Registers the program as the opener of ".tnprj" files for the current
  // user; failures are only logged.
  virtual void SetExtAssociation() = 0;
};

// The process's System (the platform's own unless replaced).
std::shared_ptr<System> Default();
// Replaces it; nullptr restores the platform's own.
void SetDefault(std::shared_ptr<System> s);

// The operations of Default().
utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder);
bool IsAdmin();
utilx::Status RunMeAsAdmin();
utilx::Status HideFolder(const std::filesystem::path& path);
void SetExtAssociation();

}  // namespace tunivo::osx
