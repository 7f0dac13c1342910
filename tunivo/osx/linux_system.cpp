#include "tunivo/osx/linux_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tunivo/osx/desktop_entry.h"
#include "tunivo/osx/run_tool.h"
#include "utilx/settings.h"

namespace tunivo::osx {

namespace fs = std::filesystem;

namespace {

utilx::Status makeDirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    std::error_code ec;
    if (cur.empty() || fs::is_directory(cur, ec)) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      return utilx::Fail(utilx::Errorf("mkdir %s: %s", cur.string(), std::strerror(errno)));
  }
  return utilx::Ok();
}

// Written beside the target and renamed over it, so readers never see half.
utilx::Status writeFileAtomic(const fs::path& target, const std::string& text) {
  std::string tmpl = target.string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return utilx::Fail(utilx::Errorf("create %s: %s", target.string(), std::strerror(errno)));
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (size_t done = 0; err == 0 && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err == 0) return utilx::Ok();
  ::unlink(tmpl.c_str());
  return utilx::Fail(utilx::Errorf("write %s: %s", target.string(), std::strerror(err)));
}

}  // namespace

utilx::Result<bool> ProbeWritable(const fs::path& folder) {
  std::string tmpl = (folder / ".write-probe-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return true;
  }
  if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
  return utilx::Fail(utilx::Errorf("check folder %s: %s", folder.string(), std::strerror(errno)));
}

utilx::logx::SlogPtr LinuxSystem::log() const { return deps_.log ? deps_.log : utilx::logx::DefaultSlog(); }

bool LinuxSystem::IsAdmin() { return deps_.isAdmin ? deps_.isAdmin() : ::geteuid() == 0; }

utilx::Result<bool> LinuxSystem::GrantModifyAclToUser(const fs::path& folder) {
  auto has = deps_.folderWritable(folder);
  if (!has) return has;
  bool admin = IsAdmin();
  log()->Info("check modify permission", "has", *has, "isAdmin", admin);
  // Nothing is changed and nothing relaunched: a folder the user cannot
  // write is the user's to fix, and start-up goes on.
  if (!*has) log()->Warn("working folder is not writable", "path", folder.string());
  return has;
}

utilx::Status LinuxSystem::RunMeAsAdmin() { return utilx::Fail(ErrElevationUnsupported); }

utilx::Status LinuxSystem::HideFolder(const fs::path& path) {
  // Hiding by renaming to a dot name would move the folder out of the
  // layout; it stays as it is.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return utilx::Fail(utilx::Errorf("hide %s: %s", path.string(), std::strerror(errno)));
  return utilx::Ok();
}

void LinuxSystem::SetExtAssociation() {
  auto l = log();
  l->Info("[EXT]set ext association", "ext", kProjectExt);

  auto home = deps_.dataHome ? deps_.dataHome() : XdgDataHome();
  utilx::Status made = home ? makeDirs(*home / "mime" / "packages") : utilx::Status(utilx::Fail(home.error()));
  if (!made) {
    l->Error("[EXT]create key error", "err", made.error());
    return;
  }
  auto app = deps_.appMain();
  if (!app) {
    l->Error("[EXT]get exe path error", "err", app.error());
    return;
  }
  std::string appName = fs::path(app->name).stem().string();
  l->Info("[EXT]app exe name", "appExeName", app->name, "appName", appName);

  std::string id = DesktopId(appName);
  if (auto st = writeFileAtomic(*home / "mime" / "packages" / (id + ".xml"), MimePackageText(appName)); !st) {
    l->Error("[EXT]set exe name error", "err", st.error());
    return;
  }
  if (auto st = makeDirs(*home / "applications"); !st) {
    l->Error("[EXT]create key error", "err", st.error());
    return;
  }
  auto entry = DesktopEntryText(appName, app->path);
  utilx::Status wrote = entry ? writeFileAtomic(*home / "applications" / (id + ".desktop"), *entry)
                              : utilx::Status(utilx::Fail(entry.error()));
  if (!wrote) {
    l->Error("[EXT]set command error", "err", wrote.error());
    return;
  }

  // The caches are rebuilt when the tools are installed; without them the
  // files still take effect at the desktop's next scan.
  auto run = deps_.runTool ? deps_.runTool : [](const std::vector<std::string>& argv) {
    return RunTool(argv, utilx::GetSettings().SystemToolBound);
  };
  for (const auto& argv : {std::vector<std::string>{"update-mime-database", (*home / "mime").string()},
                           std::vector<std::string>{"update-desktop-database", (*home / "applications").string()}}) {
    if (auto st = run(argv); !st && !utilx::Is(st.error(), ErrToolNotFound))
      l->Warn("[EXT]update database error", "tool", argv[0], "err", st.error());
  }
  l->Info("[EXT]file association success");
}

}  // namespace tunivo::osx
