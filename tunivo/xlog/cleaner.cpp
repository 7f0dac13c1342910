/*
 * Walks a logs folder, groups the log files by family and deletes the oldest inactive ones until a
 * family fits its limit. CollectLogFiles gathers the candidates, LogFamily gives the grouping key,
 * and CleanPass sorts and deletes. StartCleaner repeats that pass on a background thread, asking
 * the registry before each pass which file names are in use.
 */
#include "tunivo/xlog/cleaner.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "tunivo/xlog/registry.h"
#include "utilx/settings.h"

namespace tunivo::xlog {

namespace fs = std::filesystem;

std::string LogFamily(const std::string& fileName) {
  // The cut is at the first dash, so a logger name with a dash of its own, such as "serv-w.log",
  // lands in family "serv".
  if (auto dash = fileName.find('-'); dash != std::string::npos) return fileName.substr(0, dash);
  if (fileName.size() >= 4 && fileName.ends_with(".log")) return fileName.substr(0, fileName.size() - 4);
  return fileName;
}

std::vector<LogFile> CollectLogFiles(const fs::path& logsDir, const std::set<std::string>& active) {
  std::vector<LogFile> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(logsDir, ec), end;
  // A missing folder sets ec in the constructor, so the loop is skipped and the result is empty.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 3 || !name.ends_with(".log")) continue;
    if (it->is_directory(ec)) {
      if (ec) break;
      continue;  // a folder named *.log holds files of its own, it is not one
    }
    LogFile f;
    f.path = it->path();
    f.size = it->file_size(ec);
    if (ec) break;
    f.modTime = it->last_write_time(ec);
    if (ec) break;
    f.baseName = LogFamily(name);
    // Compared by file name alone, so a file of that name in a sub-folder counts as active too.
    f.isActive = active.contains(name);
    out.push_back(std::move(f));
  }
  return out;
}

void CleanPass(const fs::path& root, const std::set<std::string>& active, const utilx::logx::Slog& log,
               uint64_t limit) {
  std::map<std::string, std::vector<LogFile>> families;
  for (auto& f : CollectLogFiles(root / "logs", active)) families[f.baseName].push_back(std::move(f));
  for (auto& [family, files] : families) {
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFile& a, const LogFile& b) { return a.modTime > b.modTime; });
    uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    // The list is newest first, so walking it backwards meets the oldest file first. Active files
    // are skipped but still count in total, which can therefore stay above the limit.
    for (auto it = files.rbegin(); it != files.rend() && total > limit; ++it) {
      if (it->isActive) continue;
      std::error_code ec;
      fs::remove(it->path, ec);
      utilx::Error err = ec ? utilx::Error::New(ec.message()) : utilx::Error();
      log.Info("auto clear logs", "filePath", it->path.string(), "baseName", family, "totalSize", total, "fileSize",
               it->size, "err", err);
      // Counted as gone even when the deletion failed, so the pass ends.
      total -= it->size;
    }
  }
}

namespace {
// Members are destroyed in reverse order: thread goes first, and its destructor requests stop and
// joins while mu and cv still exist.
struct CleanerTask {
  std::mutex mu;
  std::condition_variable_any cv;
  std::jthread thread;
};
}  // namespace

void StartCleaner() {
  // Joined when the process exits normally.
  static CleanerTask task;
  std::lock_guard lk(task.mu);
  if (task.thread.joinable()) return;
  task.thread = std::jthread([](std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock lk(task.mu);
        // The predicate is constantly false, so the wait ends on the timeout or a stop request,
        // not on a stray wake-up.
        task.cv.wait_for(lk, stop, utilx::GetSettings().LogCleanEvery, [] { return false; });
        if (stop.stop_requested()) return;
      }
      auto root = WorkingFolder();
      if (!root) continue;
      CleanPass(*root, Logs().ActiveBaseNames(), *utilx::logx::DefaultSlog());
    }
  });
}

}  // namespace tunivo::xlog
