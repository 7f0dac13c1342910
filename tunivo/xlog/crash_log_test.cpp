/*
 * Crashes child processes on purpose and reads what they leave in crash.log. runChild forks, so
 * the redirected standard error, the signal handlers and the crash itself stay out of the test
 * process, which inspects the wait status and the file afterwards. The other tests check that
 * OriginalStderr still reaches the old descriptor and that a failed redirection is logged and
 * changes nothing.
 */
#include "tunivo/xlog/crash_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tunivo/xlog/testing/test_support.h"
#include "utilx/logx/handler.h"

namespace tunivo::xlog {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Runs fn in a child process whose standard error is errPipe's write end
// (when given) and answers its wait status.
int runChild(const std::function<void()>& fn, int errFd = -1) {
  // The child works on a copy of the parent's memory, so changes fn makes to variables are lost;
  // results come back through files, pipes or the wait status.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
    fn();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A logger whose sink drops each line, for calls that need a logger but whose log output is not
// under test.
struct Discard {
  utilx::logx::SlogPtr logger() {
    return std::make_shared<utilx::logx::Slog>(
        std::make_shared<utilx::logx::TextHandler>([](std::string_view) {}, utilx::logx::TextHandler::Options{}));
  }
};

// Escapes a worker thread, where nothing catches it.
void throwUncaught() {
  // An exception leaving a thread's function calls std::terminate, which ends the whole process,
  // so join does not return here.
  std::thread([] { throw std::runtime_error("boom in worker"); }).join();
}

TEST(CrashLog, FatalStopsLeaveAReportAndEndWithTheirSignal) {
  struct Case {
    std::string name;
    std::function<void()> crash;
    int signal;
    std::string report;
  } cases[] = {
      {"segmentation fault",
       [] {
         // Address 8 lies in the unmapped first page, so the store faults; volatile keeps the
         // compiler from dropping it.
         volatile int* volatile p = reinterpret_cast<int*>(uintptr_t{8});
         *p = 1;
       },
       SIGSEGV, "--- fatal signal 11 (SIGSEGV)"},
      {"abort", [] { std::abort(); }, SIGABRT, "--- fatal signal 6 (SIGABRT)"},
      {"bus error", [] { ::raise(SIGBUS); }, SIGBUS, "(SIGBUS)"},
      {"arithmetic", [] { ::raise(SIGFPE); }, SIGFPE, "(SIGFPE)"},
      {"illegal instruction", [] { ::raise(SIGILL); }, SIGILL, "(SIGILL)"},
      {"uncaught exception", [] { throwUncaught(); }, SIGABRT, "--- uncaught exception: boom in worker"},
  };
  // A zone away from UTC shows that the report's time is local.
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Taken before the fork and matched by a second reading after it. The text has fixed-width
    // fields from year to second, so comparing strings compares times.
    std::string before = utilx::logx::LocalTimeText(std::chrono::system_clock::now());
    int status = runChild([&] {
      Discard d;
      // Redirected before anything is printed or crashes, so that both "last words" and the report
      // end up in the file.
      RedirectStderrToCrashLog(dir.path(), *d.logger());
      InstallCrashHandlers();
      std::fputs("last words\n", stderr);
      c.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The handler raises the signal again under the default action, so the parent sees the
    // original signal and not a plain exit code.
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::string log = ReadFile(dir.path() / "logs" / "crash.log");
    EXPECT_TRUE(log.starts_with("last words\n")) << log;
    EXPECT_NE(log.find(c.report), std::string::npos) << log;
    std::string after = utilx::logx::LocalTimeText(std::chrono::system_clock::now());
    std::smatch m;
    // This line is expected for the uncaught exception too: the terminate handler writes its own
    // line and then aborts, and SIGABRT adds the signal report.
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex(R"(--- fatal signal \d+ \(SIG[A-Z]+\) pid \d+ at ([-0-9: ]{19})\n)")))
        << log;
    EXPECT_TRUE(m[1] >= before && m[1] <= after) << m[1] << " not in " << before << " .. " << after;
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(CrashLog, OriginalStderrBypassesTheCrashLogAndAppendsKeepEarlierRuns) {
  TempDir dir;
  fs::path crash = dir.path() / "logs" / "crash.log";
  WriteFile(crash, "earlier run\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int status = runChild(
      [&] {
        Discard d;
        RedirectStderrToCrashLog(dir.path(), *d.logger());
        std::fputs("runtime report\n", stderr);
        const char sql[] = "SELECT 1\n";
        (void)!::write(OriginalStderr(), sql, sizeof sql - 1);
      },
      fds[1]);
  ::close(fds[1]);
  std::string piped;
  char buf[256];
  // read answers 0 only when no write end is left open. The child's went with its exit and the
  // parent's was closed above; without that close this loop would hang.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) piped.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(piped, "SELECT 1\n");
  EXPECT_EQ(ReadFile(crash), "earlier run\nruntime report\n");
}

TEST(CrashLog, UnopenableCrashLogIsLoggedAndStderrStays) {
  TempDir dir;
  // MakeDirs accepts the existing name "logs" because mkdir answers EEXIST, so the failure shows
  // when crash.log is opened below a plain file.
  WriteFile(dir.path() / "logs", "a file where the folder belongs");
  std::vector<std::string> lines;
  utilx::logx::TextHandler::Options o;
  o.withTime = false;
  utilx::logx::Slog log(
      std::make_shared<utilx::logx::TextHandler>([&](std::string_view l) { lines.emplace_back(l); }, o));
  RedirectStderrToCrashLog(dir.path(), log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("level=ERROR msg=\"Failed to open crash log file\" err=")) << lines[0];
  // The redirections of the other tests ran in children, so this process has no saved descriptor
  // and gets the standard error itself.
  EXPECT_EQ(OriginalStderr(), STDERR_FILENO);
}

}  // namespace
}  // namespace tunivo::xlog
