#pragma once
// The crash log: the process's standard error goes to "logs/crash.log", and
// fatal signals and uncaught exceptions leave a short report there.

#include <filesystem>

#include "utilx/logx/slog.h"

namespace tunivo::xlog {

// Opens "<root>/logs/crash.log" for appending (made with its folder when
// missing) and makes it the standard error. Failures are logged to log and
// leave the standard error as it was.
void RedirectStderrToCrashLog(const std::filesystem::path& root, const utilx::logx::Slog& log);

// A descriptor of the standard error as it was before the redirection (the
// standard error itself while there was none), for output that must not fill
// the crash log.
int OriginalStderr();

// Reports SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, and std::terminate, on
// the standard error, then lets the default action end the process.
void InstallCrashHandlers();

}  // namespace tunivo::xlog
