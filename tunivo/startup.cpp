#include "tunivo/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "tunivo/appx/app_main.h"
#include "tunivo/envs/envfile.h"
#include "tunivo/osx/system.h"
#include "tunivo/shell/resources.h"
#include "tunivo/xlog/crash_log.h"

namespace tunivo {
namespace fs = std::filesystem;
using utilx::logx::Args;

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// ---- folder rights

void CheckFolderRights(utilx::logx::Logger& log) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto has = osx::GrantModifyAclToUser(cwd);
  log.Info("check modify permission",
           Args("path", cwd.string(), "has", has.value_or(false), "err", has ? utilx::Error() : has.error()));
}

// ---- working folder

bool IsDevMode(std::string_view buildMode, utilx::logx::Logger& log) {
  log.Info("IsDevMode", Args("BuildMode", std::string(buildMode)));
  return buildMode == "dev";
}

void setWorkDir(std::string_view buildMode, utilx::logx::Logger& log, std::function<utilx::Result<fs::path>()> exe) {
  if (IsDevMode(buildMode, log)) return;
  utilx::Result<fs::path> self;
  if (exe) {
    self = exe();
  } else if (auto m = appx::GetAppMain()) {
    self = m->path;
  } else {
    self = utilx::Fail(m.error());
  }
  if (!self) return;
  std::error_code ec;
  fs::current_path(self->parent_path(), ec);
}

// ---- one program per working folder

namespace {

// flock(2) on a file in the folder: the kernel drops the lock with the
// descriptor, so a program that crashed never leaves the folder locked.
class FlockLock final : public FolderLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

utilx::Result<std::unique_ptr<FolderLock>> LockWorkDir(const fs::path& folder) {
  const fs::path file = folder / kLockFileName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return utilx::Fail(utilx::Errorf("lock %s: %s", file.string(), std::strerror(errno)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return utilx::Fail(ErrFolderInUse);
    return utilx::Fail(utilx::Errorf("lock %s: %s", file.string(), std::strerror(e)));
  }
  return std::unique_ptr<FolderLock>(new FlockLock(fd));
}

std::string FolderInUseMessage(const fs::path& folder) {
  return fmt::format(
      "Tunivo is already running in {}.\nOnly one Tunivo can use a working folder at a time: switch to the open "
      "window, or close it and start again.\n",
      folder.string());
}

std::string FolderInUseNotice(const fs::path& folder) {
  return fmt::format(
             "Tunivo 已在工作目录 {} 中运行。\n同一工作目录同时只能运行一个 "
             "Tunivo：请切换到已打开的窗口，或将其关闭后重新启动。\n\n",
             folder.string()) +
         FolderInUseMessage(folder);
}

// ---- the command line

std::string LaunchRelativePath(std::string_view arg, const fs::path& launchDir) {
  if (arg.empty() || launchDir.empty()) return std::string(arg);
  fs::path p(arg);
  if (p.is_absolute()) return std::string(arg);
  // "." parts dropped; ".." kept, since through a linked folder it leads
  // where the kernel says, not where the text says.
  fs::path out = launchDir;
  for (const auto& part : p)
    if (part != ".") out /= part;
  return out.string();
}

// ---- carried environment

utilx::Status loadEnv(std::optional<std::string_view> text, utilx::logx::Logger& log) {
  if (!text) {
    log.Error("load env error", Args("err", "the program carries no environment file"));
    return utilx::Fail(ErrLoadEnv);
  }
  if (auto st = envs::Load(*text, log); !st) {
    // Parse errors name lines and keys, never values.
    log.Warn("[ENV] env file not applied", Args("err", st.error()));
  }
  return utilx::Ok();
}

// ---- required settings

std::optional<std::string> FirstUnset(std::span<const char* const> keys) {
  for (const char* k : keys) {
    const char* v = std::getenv(k);
    if (v == nullptr || *v == '\0') return std::string(k);
  }
  return std::nullopt;
}

void RequireSettings(std::span<const char* const> keys) {
  auto missing = FirstUnset(keys);
  if (!missing) return;
  // As the plain logger writes: local date and time, then the message.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  const std::string line = stamp + fmt::sprintf("[ENV] env:%s is unset.\n", *missing);
  std::fflush(nullptr);
  WriteAll(STDERR_FILENO, line);
  if (int original = xlog::OriginalStderr(); original != STDERR_FILENO) WriteAll(original, line);
  std::_Exit(1);
}

// ---- page files

std::shared_ptr<shell::RequestHandler> PageFiles(shell::AssetHandler::Lookup files,
                                                 std::shared_ptr<utilx::logx::Logger> log) {
  auto resources = std::make_shared<shell::ResourceHandler>(files, std::move(log));
  // The carried resources lie beside the page, not in it: they are always
  // the resource handler's, typed from their bytes.
  auto page = [files](std::string_view name) -> std::optional<std::span<const uint8_t>> {
    if (name.starts_with("resources/")) return std::nullopt;
    return files(name);
  };
  return std::make_shared<shell::AssetHandler>(std::move(page), std::move(resources));
}

std::optional<std::span<const uint8_t>> PlaceholderPage(std::string_view name) {
  static constexpr std::string_view kPage =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tunivo</title></head>\n"
      "<body style=\"background:#1b2636;color:#e6e9ef;font-family:sans-serif\">\n"
      "<h1>Tunivo</h1><p>This build carries no front end.</p>\n</body></html>\n";
  if (name != "index.html") return std::nullopt;
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kPage.data()), kPage.size());
}

// ---- dialogs

namespace {

class HeadlessDialogs final : public shell::Dialogs {
 public:
  utilx::Result<std::string> OpenDirectory(const utilx::Context&, const shell::DialogOptions&) override {
    return utilx::Fail(ErrNoDialogs);
  }
  utilx::Result<std::string> OpenFile(const utilx::Context&, const shell::DialogOptions&) override {
    return utilx::Fail(ErrNoDialogs);
  }
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context&,
                                                            const shell::DialogOptions&) override {
    return utilx::Fail(ErrNoDialogs);
  }
  utilx::Result<std::string> SaveFile(const utilx::Context&, const shell::DialogOptions&) override {
    return utilx::Fail(ErrNoDialogs);
  }
};

}  // namespace

std::shared_ptr<shell::Dialogs> NoDialogs() { return std::make_shared<HeadlessDialogs>(); }

// ---- the end of the program

namespace {

// The write end of the running StopSignal's pipe, for the signal handler.
std::atomic<int> gStopFd{-1};

void OnStopSignal(int sig) {
  const int saved = errno;
  if (int fd = gStopFd.load(); fd >= 0) {
    char c = static_cast<char>(sig);
    (void)!::write(fd, &c, 1);
  }
  errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
  gStopFd.store(writeFd_);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Every thread the program starts inherits the block, so their system
  // calls are never interrupted; the signals land on the catcher, the one
  // thread that takes them (or on a thread a library started before main,
  // which the handler serves as well).
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  catcher_ = std::jthread([set](std::stop_token stop) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    while (!stop.stop_requested()) ::poll(nullptr, 0, 200);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  });
}

StopSignal::~StopSignal() {
  catcher_.request_stop();
  catcher_.join();
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  gStopFd.store(-1);
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void StopSignal::Quit() {
  char c = 0;
  (void)!::write(writeFd_, &c, 1);
}

int StopSignal::Wait() {
  for (;;) {
    pollfd p{readFd_, POLLIN, 0};
    // Bounded, so a lost wake-up can only delay the end, never prevent it.
    int n = ::poll(&p, 1, 1000);
    if (n < 0 && errno != EINTR) return 0;
    if (n <= 0) continue;
    char c = 0;
    if (::read(readFd_, &c, 1) == 1) return static_cast<unsigned char>(c);
  }
}

}  // namespace tunivo
