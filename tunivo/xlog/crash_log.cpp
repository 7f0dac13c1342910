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
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
  }
  return "signal";
}

void writeBacktrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

// The local time zone's offset, taken when the handlers are installed:
// localtime is not safe in a signal handler.
std::atomic<long> utcOffsetSeconds{0};

void write2(int v) {
  char b[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  writeAll(b, 2);
}

// "YYYY-MM-DD hh:mm:ss" of a local time in seconds since 1970.
void writeLocalTime(long long t) {
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long sod = t - days * 86400;
  // Civil date of a day count (proleptic Gregorian).
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  writeNum(y);
  writeStr("-");
  write2(static_cast<int>(m));
  writeStr("-");
  write2(static_cast<int>(d));
  writeStr(" ");
  write2(static_cast<int>(sod / 3600));
  writeStr(":");
  write2(static_cast<int>(sod / 60 % 60));
  writeStr(":");
  write2(static_cast<int>(sod % 60));
}

void onFatalSignal(int sig) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  writeStr("\n--- fatal signal ");
  writeNum(sig);
  writeStr(" (");
  writeStr(signalName(sig));
  writeStr(") pid ");
  writeNum(::getpid());
  writeStr(" at ");
  writeLocalTime(static_cast<long long>(ts.tv_sec) + utcOffsetSeconds.load());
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
  // Static storage rather than the heap: it lives as long as the process and
  // leak checkers see no lost block.
  alignas(64) static char altStack[256 * 1024];
  static const bool altStackSet = [] {
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = std::min<size_t>(sizeof(altStack), std::max<size_t>(64 * 1024, static_cast<size_t>(SIGSTKSZ)));
    return ::sigaltstack(&ss, nullptr) == 0;
  }();
  (void)altStackSet;
  // The first backtrace loads the unwinder; doing it here keeps the handler
  // from allocating.
  void* probe[1];
  (void)::backtrace(probe, 1);

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  utcOffsetSeconds.store(tm.tm_gmtoff);

  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  std::set_terminate(onTerminate);
}

}  // namespace tunivo::xlog
