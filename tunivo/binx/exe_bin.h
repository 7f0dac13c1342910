#pragma once
// Opening a file or program the way the desktop does (a program runs, a
// document opens in its program) and waiting a bounded time to see it run.
// The platform part is a Launcher and a ProcessLister; tests give fakes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "utilx/context.h"
#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo::binx {

inline const utilx::Error ErrBinPath = utilx::Error::New("NG_BIN_PATH");
inline const utilx::Error ErrRunning = utilx::Error::New("NG_RUNNING");

// Starts a file through the desktop's opener.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Returns once the opener has finished, or soon after ctx ends (the opener
  // is then let go). A failure is the opener's: it could not be run, or it
  // reported that the file could not be opened.
  virtual utilx::Status Launch(const utilx::Context& ctx, const std::filesystem::path& file,
                               const std::vector<std::string>& params) = 0;
};

// The image names of the running processes.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;
  virtual utilx::Result<std::vector<std::string>> ImageNames() = 0;
};

// The Linux desktop's opener: runs `opener <absolute path>` from an argument
// vector (no shell) through the process's Runner (runner.h), in the file's
// folder. xdg-open opens one file and takes no
// arguments for it, so Params must be empty.
class XdgLauncher final : public Launcher {
 public:
  explicit XdgLauncher(std::string opener = "xdg-open", std::shared_ptr<utilx::logx::Logger> log = nullptr);
  utilx::Status Launch(const utilx::Context& ctx, const std::filesystem::path& file,
                       const std::vector<std::string>& params) override;

 private:
  std::string opener_;
  std::shared_ptr<utilx::logx::Logger> log_;
};

// Processes from a proc file system: each process's image name is its
// command name ("comm") and the base name of its executable, so a name
// longer than the kernel keeps in "comm" is still found.
class ProcLister final : public ProcessLister {
 public:
  explicit ProcLister(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
  utilx::Result<std::vector<std::string>> ImageNames() override;

 private:
  std::filesystem::path root_;
};

std::shared_ptr<Launcher> DefaultLauncher();
std::shared_ptr<ProcessLister> DefaultProcessLister();

struct ExeBin {
  std::string Path;
  std::vector<std::string> Params;
  // None: the platform's own.
  std::shared_ptr<Launcher> Opener;
  std::shared_ptr<ProcessLister> Processes;

  // True when a running process has an image name exactly equal to Path's
  // base name; false when the process list cannot be read.
  bool IsRunning() const;

  // Without force, a program already running fails with ErrRunning and
  // nothing starts. Otherwise the file is launched while a watch looks for it
  // every OpenWatchEvery; the first of a launch failure or a sighting is the
  // answer, and after OpenBound without either it is success. Both tasks have
  // ended when Open returns.
  utilx::Status Open(bool force) const;
};

// An ExeBin for path: ErrBinPath when nothing is there; another look-up
// failure is returned as it is.
utilx::Result<ExeBin> NEW(std::string path);

}  // namespace tunivo::binx
