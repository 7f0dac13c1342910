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
#include "tunivo/osx/xdg_dirs.h"
#include "utilx/settings.h"
#include "utilx/file.h"

namespace tunivo::osx {

namespace fs = std::filesystem;

namespace {

utilx::Status makeDirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    std::error_code ec;
    if (cur.empty() || fs::is_directory(cur, ec)) continue;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    int e = errno;
    // What stands there already must be a folder (or a link to one).
    if (e == EEXIST && fs::is_directory(cur, ec)) continue;
    if (e == EEXIST) e = ENOTDIR;
    return utilx::Fail(utilx::Errorf("mkdir %s: %s", cur.string(), std::strerror(e)));
  }
  return utilx::Ok();
}

// Written beside the target and renamed over it, so readers never see half.
utilx::Status writeFileAtomic(const fs::path& target, const std::string& text) {
  return utilx::ReplaceFile(target, 0644, text);
}

// The file's text; a missing file is empty, one that cannot be read fails, so
// that it is never replaced by a text that lost its lines.
utilx::Result<std::string> readIfThere(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return utilx::Fail(utilx::Errorf("read %s: %s", file.string(), std::strerror(errno)));
  }
  auto text = utilx::ReadAll(fd, file);
  ::close(fd);
  return text;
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
  // The type's default opener, as the desktop's "open with" choice records
  // it: without it a file manager may keep opening packages elsewhere.
  auto config = deps_.configHome ? deps_.configHome() : XdgConfigHome();
  made = config ? makeDirs(*config) : utilx::Status(utilx::Fail(config.error()));
  if (!made) {
    l->Error("[EXT]create key error", "err", made.error());
    return;
  }
  fs::path mimeApps = *config / "mimeapps.list";
  // A list kept as a link (a dotfiles checkout) is written where it points,
  // so the link stays.
  if (std::error_code ec; fs::is_symlink(mimeApps, ec)) {
    if (auto target = fs::canonical(mimeApps, ec); !ec) mimeApps = target;
  }
  auto apps = readIfThere(mimeApps);
  utilx::Status set = apps ? writeFileAtomic(mimeApps, MimeAppsWithDefault(*apps, kProjectMimeType, id + ".desktop"))
                           : utilx::Status(utilx::Fail(apps.error()));
  if (!set) {
    l->Error("[EXT]set exe name error", "err", set.error());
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
