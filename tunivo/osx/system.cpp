/*
 * Holds the process-wide System and forwards the free functions to it, loading the current one at
 * each call, so a replacement takes effect from the next call on.
 */
#include "tunivo/osx/system.h"

#include <atomic>

#ifdef _WIN32
#include "tunivo/osx/windows_system.h"
#else
#include "tunivo/osx/linux_system.h"
#endif

namespace tunivo::osx {

namespace {
#ifdef _WIN32
using PlatformSystem = WindowsSystem;
#else
using PlatformSystem = LinuxSystem;
#endif
// Never deleted, so calls made during program exit still find it.
std::atomic<std::shared_ptr<System>>& current() {
  static auto* s = new std::atomic<std::shared_ptr<System>>(std::make_shared<PlatformSystem>());
  return *s;
}
}  // namespace

std::shared_ptr<System> Default() { return current().load(); }
// Null installs a new platform System, so Default() does not return null.
void SetDefault(std::shared_ptr<System> s) { current().store(s ? std::move(s) : std::make_shared<PlatformSystem>()); }

utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) {
  return Default()->GrantModifyAclToUser(folder);
}
bool IsAdmin() { return Default()->IsAdmin(); }
utilx::Status RunMeAsAdmin() { return Default()->RunMeAsAdmin(); }
utilx::Status HideFolder(const std::filesystem::path& path) { return Default()->HideFolder(path); }
void SetExtAssociation() { Default()->SetExtAssociation(); }

}  // namespace tunivo::osx
