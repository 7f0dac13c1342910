#include "tunivo/osx/system.h"

#include <atomic>

#include "tunivo/osx/linux_system.h"

namespace tunivo::osx {

namespace {
std::atomic<std::shared_ptr<System>>& current() {
  static auto* s = new std::atomic<std::shared_ptr<System>>(std::make_shared<LinuxSystem>());
  return *s;
}
}  // namespace

std::shared_ptr<System> Default() { return current().load(); }
void SetDefault(std::shared_ptr<System> s) { current().store(s ? std::move(s) : std::make_shared<LinuxSystem>()); }

utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) {
  return Default()->GrantModifyAclToUser(folder);
}
bool IsAdmin() { return Default()->IsAdmin(); }
utilx::Status RunMeAsAdmin() { return Default()->RunMeAsAdmin(); }
utilx::Status HideFolder(const std::filesystem::path& path) { return Default()->HideFolder(path); }
void SetExtAssociation() { Default()->SetExtAssociation(); }

}  // namespace tunivo::osx
