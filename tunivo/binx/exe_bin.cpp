/*
 * Opens a file through a Launcher while polling a ProcessLister for an image name equal to the
 * file's base name. ExeBin::Open runs the launch and the watch as two tasks that share one result
 * slot, waits on that slot for a bounded time, then cancels both through their context.
 * XdgLauncher and ProcLister do the work when the ExeBin brings no Launcher or ProcessLister of
 * its own. Programs are started through the process's Runner.
 */
#include "tunivo/binx/exe_bin.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "tunivo/binx/runner.h"
#include "utilx/settings.h"
#include "utilx/task_group.h"

namespace tunivo::binx {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A text as a reader sees it in a log line: quoted, with quotes and
// backslashes escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

XdgLauncher::XdgLauncher(std::string opener, std::shared_ptr<utilx::logx::Logger> log)
    : opener_(std::move(opener)), log_(std::move(log)) {}

utilx::Status XdgLauncher::Launch(const utilx::Context& ctx, const fs::path& file,
                                  const std::vector<std::string>& params) {
  if (!params.empty()) return utilx::Fail(utilx::Errorf("%s opens a file without arguments", opener_));
  std::error_code ec;
  // Absolute, so that no file name can read as one of the opener's options.
  fs::path abs = fs::absolute(file, ec);
  if (ec) return utilx::Fail(utilx::Errorf("open %s: %s", file.string(), ec.message()));
  abs = abs.lexically_normal();
  const std::string path = abs.string();
  const std::string folder = abs.parent_path().string();
  auto log = log_ ? log_ : utilx::logx::Default();
  log->Debug("[BINX] open bin cmd", utilx::logx::Args("cmd", opener_ + " " + Quote(path), "dir", folder));

  // The path is one element of the argument vector, so spaces and quotes in it need no escaping;
  // Quote serves the log line only.
  return DefaultRunner()->Run(ctx, {opener_, path}, abs.parent_path());
}

utilx::Result<std::vector<std::string>> ProcLister::ImageNames() {
  std::error_code ec;
  fs::directory_iterator it(root_, ec), end;
  if (ec) return utilx::Fail(utilx::Errorf("list processes: %s", ec.message()));
  std::vector<std::string> names;
  for (; it != end; it.increment(ec)) {
    if (ec) return utilx::Fail(utilx::Errorf("list processes: %s", ec.message()));
    const std::string pid = it->path().filename().string();
    // A proc file system also holds entries that are no processes, such as self and meminfo; those
    // of processes are named by their number.
    if (!AllDigits(pid)) continue;
    // A process may end while it is looked at; it is then simply not there.
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) names.push_back(name);
    // The link cannot be read for kernel threads or, without the rights, for other users'
    // processes; the name from comm then stands alone.
    fs::path exe = fs::read_symlink(it->path() / "exe", ec);
    if (!ec) {
      std::string base = exe.filename().string();
      // The kernel adds this 10-character suffix once the executable's file is gone: "viewer
      // (deleted)" is cut back to "viewer".
      if (base.ends_with(" (deleted)")) base.resize(base.size() - 10);
      if (!base.empty() && base != name) names.push_back(base);
    }
    ec.clear();
  }
  return names;
}

std::shared_ptr<Launcher> DefaultLauncher() {
  static const std::shared_ptr<Launcher> l = std::make_shared<XdgLauncher>();
  return l;
}

std::shared_ptr<ProcessLister> DefaultProcessLister() {
  static const std::shared_ptr<ProcessLister> p = std::make_shared<ProcLister>();
  return p;
}

bool ExeBin::IsRunning() const {
  auto lister = Processes ? Processes : DefaultProcessLister();
  auto names = lister->ImageNames();
  if (!names) return false;
  const std::string base = fs::path(Path).filename().string();
  for (const auto& n : *names)
    if (n == base) return true;
  return false;
}

utilx::Status ExeBin::Open(bool force) const {
  if (!force && IsRunning()) return utilx::Fail(ErrRunning);
  auto opener = Opener ? Opener : DefaultLauncher();
  const auto every = utilx::GetSettings().OpenWatchEvery;
  const auto bound = utilx::GetSettings().OpenBound;

  // The first result wins; a later one is dropped without blocking its task.
  struct First {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    utilx::Error err;
    // An empty Error stands for success, which is how the watch reports a sighting.
    void Post(utilx::Error e) {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      err = std::move(e);
      cv.notify_all();
    }
  } first;

  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  utilx::Error result;
  {
    utilx::TaskGroup tasks;
    tasks.Go([&, ctx = ctx] {
      // Success is not posted, since an opener that has finished does not show that the program
      // runs. A failure after the cancel may only reflect the cancel, so it is dropped.
      if (auto st = opener->Launch(ctx, fs::path(Path), Params); !st && !ctx.Done()) first.Post(st.error());
    });
    tasks.Go([&, ctx = ctx] {
      // The wait comes first, so the first look is one interval after the start; a true result
      // means the context has ended.
      while (!ctx.WaitFor(every)) {
        if (IsRunning()) {
          first.Post(utilx::Error());
          return;
        }
      }
    });
    {
      std::unique_lock lk(first.mu);
      first.cv.wait_for(lk, bound, [&] { return first.done; });
      result = first.err;
      // Closes the slot when the bound has passed without a result, so a later Post changes
      // nothing.
      first.done = true;
    }
    // Must come before the block ends and the tasks are waited for: without a sighting, the watch
    // loop ends only with its context.
    cancel();
  }
  if (result) return utilx::Fail(result);
  return utilx::Ok();
}

utilx::Result<ExeBin> NEW(std::string path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // An empty path lands here too, as does a symbolic link whose target is missing, because stat
    // follows links.
    if (errno == ENOENT) return utilx::Fail(ErrBinPath);
    return utilx::Fail(utilx::Errorf("stat %s: %s", path, std::strerror(errno)));
  }
  ExeBin b;
  b.Path = std::move(path);
  return b;
}

}  // namespace tunivo::binx
