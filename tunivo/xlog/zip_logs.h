#pragma once
// Packs the closed log files into "logs/logs.zip" for a feedback mail.

#include <filesystem>

#include "tunivo/xlog/registry.h"
#include "utilx/context.h"

namespace tunivo::xlog {

// The archive's path (empty when the files could not be gathered) and the
// error; a failure after the archive was created keeps the path.
struct [[nodiscard]] ZipOutcome {
  std::filesystem::path path;
  utilx::Error err;
};

// Rotates every writer of reg, waits ZipLogsSettle (or until ctx ends) and
// writes every ".log" file below "<root>/logs" that no writer holds open as a
// stored entry named by its file name. The archive is readable by its owner
// only: it holds every log and is sent out.
ZipOutcome ZipLogs(const utilx::Context& ctx, Registry& reg, const std::filesystem::path& root,
                   const utilx::logx::Slog& log);

// ZipLogs over the process's registry, working folder and default logger.
ZipOutcome ZipAppLogs(const utilx::Context& ctx);

}  // namespace tunivo::xlog
