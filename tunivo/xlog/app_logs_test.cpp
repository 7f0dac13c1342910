/*
 * Checks process-wide logging start-up by its effects on real files. Each test forks a child that
 * enters a temporary folder, calls WithApp and produces output, while the parent waits, checks how
 * the child ended and then reads the logs folder. Expectations stay in the parent because the
 * child can report only through its exit status or signal and the files it leaves.
 */
#include "tunivo/xlog/app_logs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "serialx/util/log.h"
#include "tunivo/xlog/testing/test_support.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"

namespace tunivo::xlog {
namespace {

using namespace testing;

// WithApp changes the whole process (default logger, standard error), so it
// runs in a child.
TEST(WithApp, RoutesEveryLoggerToItsFile) {
  TempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Exit status 3 marks a failed chdir. _exit skips the exit handlers and stdio buffers
    // inherited from the test runner.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    WithApp();
    serialx::util::LogPack("W int ", utilx::Error(), utilx::logx::Attrs("no", 1, "od", "604000"));
    serialx::util::LogNg("R int ", utilx::Error::New("no acknowledge from device"), utilx::logx::Attrs("no", 1));
    utilx::logx::DefaultSlog()->Debug("debug record");
    utilx::logx::PlainPrint("plain line\n");
    utilx::logx::Error("close db err.", utilx::Error::New("database is locked"));
    // Absent from the app.log expected below: the plain logger drops debug lines, while the
    // structured logger's debug record is kept.
    utilx::logx::Default()->Debug("dropped");
    // stderr is unbuffered, so the line reaches the file although _exit flushes nothing.
    std::fputs("runtime said\n", stderr);
    NewGui().Warning("window moved");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  auto logs = dir.path() / "logs";
  auto tail = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // Cuts off what precedes the level, which varies from run to run. Without a match, npos + 1
    // wraps to 0 and the whole line is kept, so the comparison fails visibly.
    for (const auto& l : lines) out.push_back(l.substr(l.find(" level=") + 1));
    return out;
  };
  // Plain logger lines arrive as INFO whatever their own level, so the error's "ERROR" is part of
  // the message and its quotes are escaped.
  EXPECT_EQ(tail(Lines(ReadFile(logs / "app.log"))),
            (std::vector<std::string>{
                "level=DEBUG msg=\"debug record\"",
                "level=INFO msg=\"plain line\"",
                "level=INFO msg=\"ERROR close db err. err=\\\"database is locked\\\"\"",
            }));
  EXPECT_EQ(tail(Lines(ReadFile(logs / "serv_w.log"))),
            (std::vector<std::string>{"level=INFO msg=\"W int \" err=<nil> no=1 od=604000"}));
  EXPECT_EQ(tail(Lines(ReadFile(logs / "serv_err.log"))),
            (std::vector<std::string>{"level=ERROR msg=\"R int \" err=\"no acknowledge from device\" no=1"}));
  EXPECT_EQ(tail(Lines(ReadFile(logs / "gui.log"))), (std::vector<std::string>{"level=WARN msg=\"window moved\""}));
  // The exact match also proves that no logger wrote to standard error.
  EXPECT_EQ(ReadFile(logs / "crash.log"), "runtime said\n");
}

TEST(WithApp, GuiFatalReportsOnTheCrashLogAndAborts) {
  TempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    WithApp();
    NewGui().Fatal("web view gone");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The crash handler has to let the process die of the original signal; a handler that exited
  // normally would fail here.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::string crash = ReadFile(dir.path() / "logs" / "crash.log");
  // The first newline ends Fatal's own line; the second belongs to the crash report that follows
  // it.
  EXPECT_TRUE(crash.starts_with("fatal error: web view gone\n\n--- fatal signal 6 (SIGABRT)")) << crash;
  EXPECT_EQ(ReadFile(dir.path() / "logs" / "gui.log"), "") << "Fatal logs nothing";
}

// The cleaner runs on its own over the working folder and spares the files
// of registered loggers.
TEST(WithApp, CleanerTaskKeepsFamiliesWithinTheLimit) {
  TempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    utilx::Settings s = utilx::GetSettings();
    s.LogCleanEvery = std::chrono::milliseconds(20);
    // Has to be in place before WithApp starts the cleaner, so that passes come every 20 ms.
    utilx::ScopedSettings quick(s);
    WriteFile(dir.path() / "logs" / "crash.log", "");  // the crash log is a family of its own
    WithApp();
    // 10 MiB of backups: two go, and the 5 MiB left stay as app.log grows.
    for (int i = 0; i < 4; ++i)
      WriteFile(dir.path() / "logs" / ("app-old" + std::to_string(i) + ".log"), std::string(5 << 19, 'x'));
    std::string big(2 << 20, 'y');
    big.back() = '\n';
    for (int i = 0; i < 4; ++i) (void)!::write(STDERR_FILENO, big.data(), big.size());  // 8 MiB of crash log
    // Polls for about five seconds at most, 500 rounds of 10 ms; running out gives exit status 4.
    for (int i = 0; i < 500; ++i) {
      size_t left = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.path() / "logs"))
        left += e.path().filename().string().starts_with("app-old") || e.path().filename() == "crash.log";
      if (left <= 2) ::_exit(0);
      ::usleep(10000);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto names = Names(dir.path() / "logs");
  EXPECT_TRUE(std::find(names.begin(), names.end(), "app.log") != names.end());
  // The child's count alone would also accept crash.log plus one backup, so the parent checks
  // which files remain.
  EXPECT_TRUE(std::find(names.begin(), names.end(), "crash.log") == names.end());
  int oldLeft = 0;
  for (const auto& n : names) oldLeft += n.starts_with("app-old");
  // Exactly two, so a cleaner that deletes too much fails as well as one that deletes too little.
  EXPECT_EQ(oldLeft, 2);
}

}  // namespace
}  // namespace tunivo::xlog
