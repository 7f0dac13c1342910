#pragma once
// Keeps each log family (app.log and its backups app-*.log, crash.log, ...)
// under a total size by deleting its oldest files; the files of registered
// loggers are never deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "utilx/logx/slog.h"

namespace tunivo::xlog {

inline constexpr uint64_t kFamilyLimit = 6 * 1024 * 1024;

struct LogFile {
  std::filesystem::path path;
  uint64_t size = 0;
  std::filesystem::file_time_type modTime;
  std::string baseName;  // the family
  bool isActive = false;
};

// "app-2024-01-02T03-04-05.000.log" and "app.log" are of the family "app".
std::string LogFamily(const std::string& fileName);

// Every file below logsDir whose name is longer than three characters and
// ends in ".log". A walk error ends the walk; what was found is kept.
std::vector<LogFile> CollectLogFiles(const std::filesystem::path& logsDir, const std::set<std::string>& active);

// One pass over "<root>/logs"; each deletion is logged to log.
void CleanPass(const std::filesystem::path& root, const std::set<std::string>& active, const utilx::logx::Slog& log,
               uint64_t limit = kFamilyLimit);

// Runs a pass over the working folder every LogCleanEvery, the first one
// LogCleanEvery after the call, until the process ends. Started once.
void StartCleaner();

}  // namespace tunivo::xlog
