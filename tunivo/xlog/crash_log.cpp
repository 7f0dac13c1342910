#include "tunivo/xlog/crash_log.h"

#include "tunivo/xlog/rotating_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace tunivo::xlog {

namespace fs = std::filesystem;

namespace {

std::atomic<int> originalStderr{-1};

// Only async-signal-safe calls from here to the end of onFatalSignal.
void writeAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void writeStr(const char* s) { writeAll(s, std::strlen(s)); }
void writeNum(long long v) {
  char buf[24];
  int i = sizeof buf;
  bool neg = v < 0;
  unsigned long long u = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && i > 1);
  if (neg) buf[--i] = '-';
  writeAll(buf + i, sizeof buf - i);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
  }
  return "signal";
}

void writeBacktrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void onFatalSignal(int sig) {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  writeStr("\n--- fatal signal ");
  writeNum(sig);
  writeStr(" (");
  writeStr(signalName(sig));
  writeStr(") pid ");
  writeNum(::getpid());
  writeStr(" unix time ");
  writeNum(static_cast<long long>(ts.tv_sec));
  writeStr("\n");
  writeBacktrace();
  // The handler was reset on entry; the signal is delivered again with the
  // default action once this returns (at once for a faulting instruction).
  ::raise(sig);
}

void onTerminate() {
  std::string what = "terminate called without an active exception";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      what = "uncaught exception of an unknown type";
    }
  }
  writeStr("\n--- ");
  writeAll(what.data(), what.size());
  writeStr("\n");
  std::abort();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

}  // namespace

void RedirectStderrToCrashLog(const fs::path& root, const utilx::logx::Slog& log) {
  fs::path dir = root / "logs";
  (void)MakeDirs(dir);  // a failure shows in the open below
  int fd = ::open((dir / "crash.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    log.Error("Failed to open crash log file", "err", utilx::Error::New(std::strerror(errno)));
    return;
  }
  int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
    log.Error("Failed to redirect stderr to crash log", "err", utilx::Error::New(std::strerror(errno)));
    if (saved >= 0) ::close(saved);
    ::close(fd);
    return;
  }
  ::close(fd);
  int old = originalStderr.exchange(saved);
  if (old >= 0) ::close(old);
}

int OriginalStderr() {
  int fd = originalStderr.load();
  return fd >= 0 ? fd : STDERR_FILENO;
}

void InstallCrashHandlers() {
  // A stack of its own, so a stack overflow can still be reported.
  static char* altStack = [] {
    size_t size = std::max<size_t>(64 * 1024, static_cast<size_t>(SIGSTKSZ));
    auto* mem = new char[size];
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = size;
    ::sigaltstack(&ss, nullptr);
    return mem;
  }();
  (void)altStack;
  // The first backtrace loads the unwinder; doing it here keeps the handler
  // from allocating.
  void* probe[1];
  (void)::backtrace(probe, 1);

  struct sigaction sa{};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  std::set_terminate(onTerminate);
}

}  // namespace tunivo::xlog
