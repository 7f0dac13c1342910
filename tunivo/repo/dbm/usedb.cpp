#include "tunivo/repo/dbm/usedb.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "dbx/ctxdb.h"
#include "tunivo/osx/system.h"
#include "tunivo/repo/dbm/models.h"
#include "utilx/logx/logger.h"

namespace tunivo::repo::dbm {

namespace {

using utilx::logx::Args;

std::atomic<std::shared_ptr<dbx::DB>>& openDB() {
  static std::atomic<std::shared_ptr<dbx::DB>> db;
  return db;
}

// Reads whatever the process clock is at each call, so keys follow a clock
// a test installs later and never hold on to one it has since removed.
class ProcessClock final : public utilx::Clock {
 public:
  utilx::SteadyTime Now() const override { return Clock::Default().Now(); }
  utilx::WallTime Wall() const override { return Clock::Default().Wall(); }
  void Sleep(utilx::Duration d) override { Clock::Default().Sleep(d); }
  utilx::Status Sleep(const utilx::Context& ctx, utilx::Duration d) override { return Clock::Default().Sleep(ctx, d); }
};

// Creates dir and its missing parents owner-only; an existing folder that
// is world-writable loses that right, since the database holds the
// installation's settings.
bool makePrivateDir(const std::filesystem::path& dir) {
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & S_IWOTH) ::chmod(dir.c_str(), st.st_mode & 07777 & ~S_IWOTH);
  return true;
}

}  // namespace

std::shared_ptr<dbx::DB> DB() { return openDB().load(); }

std::shared_ptr<utilx::KeyGenerator> RecordKeys() {
  // One generator per process: two generators of the same worker id could
  // make the same key in one millisecond.
  static ProcessClock clock;
  static const auto g = utilx::NewKeyGenerator(utilx::NewGenerator(0, utilx::LargeSfidProfile, clock), 60);
  return g;
}

Closer UseDB(const std::string& root) {
  const std::string dir = root + "/data";
  const std::string path = dir + "/data.db";
  auto log = utilx::logx::Structured();
  if (!makePrivateDir(dir)) {
    openDB().store(nullptr);
    return [] {};
  }

  if (auto s = osx::HideFolder(dir); !s) log->Warn("hide folder error", Args("err", s.error()));

  log->Debug("sqlite data", Args("path", path));
  const utilx::Context bg;
  auto db = dbx::OpenSqlite(bg, path, true);
  log->Info("db is ready:", Args("log", true));

  auto h = dbx::ToCtxDB(bg, db);
  if (auto s = h.CreateTable<DPJRecord, PJCfg, DatPJGrpIXs>(); !s) {
    log->Error("init db tables error", Args("err", s.error(), "path", path));
    (void)db->Close();
    openDB().store(nullptr);
    return [] {};
  }

  (void)RecordKeys();

  auto purged = h.Delete(static_cast<DPJRecord*>(nullptr))
                    .Where("file_path NOT LIKE ? OR file_path LIKE ? OR file_path LIKE ?", "%.tnprj", "%sample.tnprj",
                           "%/demo_app.tnprj")
                    .Exec(bg);
  if (!purged) log->Error("delete not tnprj file error", Args("err", purged.error()));

  openDB().store(db);
  return [db] {
    // Through the plain default Logger, as the application's own lines go.
    if (auto s = db->Close(); !s) utilx::logx::Error("close db err.", s.error());
  };
}

}  // namespace tunivo::repo::dbm
