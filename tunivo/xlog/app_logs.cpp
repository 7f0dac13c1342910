/*
 * Wires the process's log outputs together at start-up, beginning with the default logger so that
 * later steps can already report through it. Standard error and the crash handlers follow, then
 * the cleaner, and last the drive link's two loggers. The installer that receives those two is
 * shared state under a mutex and is read once, so a replacement has to be set before start-up.
 */
#include "tunivo/xlog/app_logs.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "serialx/util/log.h"
#include "tunivo/xlog/cleaner.h"
#include "tunivo/xlog/crash_log.h"
#include "tunivo/xlog/registry.h"
#include "utilx/logx/logger.h"

namespace tunivo::xlog {

using utilx::logx::SlogPtr;

namespace {

std::mutex installerMu;
DriveLinkLogInstaller& installer() {
  // Allocated once and never freed, so it stays valid during static destruction.
  static auto* fn = new DriveLinkLogInstaller(serialx::util::WithLog);
  return *fn;
}

SlogPtr namedOrExit(std::string_view name) {
  auto l = GetNamedLogger(name);
  // The dereference below relies on Fatal not returning.
  if (!l) utilx::logx::Default()->Fatal("get named logger error", utilx::logx::Args("name", name, "err", l.error()));
  return *l;
}

}  // namespace

void SetDriveLinkLogInstaller(DriveLinkLogInstaller fn) {
  std::lock_guard lk(installerMu);
  installer() = std::move(fn);
}

void UseAppLogger(SlogPtr app) {
  utilx::logx::SetDefaultSlog(app);
  // The sink outlives this call, so it captures app by value.
  utilx::logx::SetPlainSink([app](std::string_view line) { app->Info(line); });
}

void WithApp() {
  SlogPtr app = namedOrExit("app");
  UseAppLogger(app);

  SlogPtr servErr = namedOrExit("serv_err");

  if (auto root = WorkingFolder()) RedirectStderrToCrashLog(*root, *app);
  InstallCrashHandlers();

  StartCleaner();

  SlogPtr servW = namedOrExit("serv_w");
  DriveLinkLogInstaller fn;
  {
    // Copied under the lock but called after its release, so an installer may itself call
    // SetDriveLinkLogInstaller without deadlock.
    std::lock_guard lk(installerMu);
    fn = installer();
  }
  if (fn) fn(servW, servErr);
}

// Writes straight to the descriptor, so no buffered text is lost when abort ends the process. The
// message reaches the crash log only after WithApp has redirected standard error.
void FileLogger::Fatal(std::string_view msg) const {
  std::string line = "fatal error: " + std::string(msg) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

FileLogger NewGui() { return FileLogger(namedOrExit("gui")); }

}  // namespace tunivo::xlog
