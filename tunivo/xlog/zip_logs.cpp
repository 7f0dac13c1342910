/*
 * Gathers the log files that no writer has open and packs them into one archive. The writers are
 * rotated first, so that their current text moves into backups; after a pause the files are
 * listed, read whole into memory and only then written out. The archive is opened after every read
 * has succeeded, so a failure while gathering leaves an earlier archive as it was.
 */
#include "tunivo/xlog/zip_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tunivo/xlog/cleaner.h"
#include "tunivo/xlog/zip_writer.h"
#include "utilx/settings.h"

namespace tunivo::xlog {

namespace fs = std::filesystem;

namespace {

// Filled in two steps: path and name when the file is listed, data and mtime by readAll.
struct Taken {
  fs::path path;
  std::string name;
  std::string data;
  std::chrono::system_clock::time_point mtime;
};

utilx::Status readAll(Taken& t) {
  std::ifstream in(t.path, std::ios::binary);
  if (!in) return utilx::Fail(utilx::Errorf("open %s: %s", t.path.string(), std::strerror(errno)));
  std::ostringstream ss;
  // Inserting nothing sets failbit on ss, which is not looked at, so an empty file counts as read.
  ss << in.rdbuf();
  if (in.bad()) return utilx::Fail(utilx::Errorf("read %s", t.path.string()));
  t.data = std::move(ss).str();
  std::error_code ec;
  auto ft = fs::last_write_time(t.path, ec);
  // A file whose time cannot be read is still packed, stamped with the present time.
  t.mtime = ec ? std::chrono::system_clock::now()
               : std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(ft));
  return utilx::Ok();
}

}  // namespace

ZipOutcome ZipLogs(const utilx::Context& ctx, Registry& reg, const fs::path& root, const utilx::logx::Slog& log) {
  std::set<std::string> active;
  for (const auto& w : reg.Writers()) {
    (void)w->Rotate();
    active.insert(w->Filename().filename().string());
  }
  if (auto st = utilx::SleepCtx(ctx, utilx::GetSettings().ZipLogsSettle); !st) return {{}, st.error()};

  std::vector<Taken> taken;
  for (auto& f : CollectLogFiles(root / "logs", active))
    if (!f.isActive) taken.push_back(Taken{f.path, f.path.filename().string(), {}, {}});
  // Keeps the logged list and the order of entries the same for the same set of files.
  std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.path < b.path; });

  std::string listed = "map[";
  // Two files give text such as "map[/r/logs/a.log:a.log /r/logs/b.log:b.log]".
  for (size_t i = 0; i < taken.size(); ++i) listed += (i ? " " : "") + taken[i].path.string() + ":" + taken[i].name;
  listed += "]";
  log.Info("zip app logs", "logs", listed);

  for (auto& t : taken) {
    if (auto st = readAll(t); !st) {
      log.Error("zip app logs", "err", st.error());
      return {{}, st.error()};
    }
  }

  fs::path out = root / "logs" / "logs.zip";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode passed to open counts only for a new file; fchmod also sets it on an archive left
  // from before, ahead of any log text.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    // Built before close, which could change errno.
    auto err = utilx::Errorf("open %s: %s", out.string(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    log.Error("OpenFile error", "err", err);
    return {out, err};
  }
  ZipWriter zw(fd);
  utilx::Error err;
  for (const auto& t : taken) {
    if (auto st = zw.AddStored(t.name, t.data, t.mtime); !st) {
      err = st.error();
      break;
    }
  }
  if (!err)
    if (auto st = zw.Finish(); !st) err = st.error();
  // close comes first in the condition so that it runs even when err is already set; the earlier
  // error is then kept.
  if (::close(fd) != 0 && !err) err = utilx::Errorf("close %s: %s", out.string(), std::strerror(errno));
  return {out, err};
}

ZipOutcome ZipAppLogs(const utilx::Context& ctx) {
  auto root = WorkingFolder();
  if (!root) return {{}, root.error()};
  return ZipLogs(ctx, Logs(), *root, *utilx::logx::DefaultSlog());
}

}  // namespace tunivo::xlog
