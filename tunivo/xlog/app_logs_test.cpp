#include "tunivo/xlog/app_logs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "serialx/util/log.h"
#include "tunivo/xlog/test_support.h"
#include "utilx/logx/logger.h"

namespace tunivo::xlog {
namespace {

using namespace testing;

// WithApp changes the whole process (default logger, standard error), so it
// runs in a child.
TEST(WithApp, RoutesEveryLoggerToItsFile) {
  TempDir dir;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
    WithApp();
    serialx::util::LogPack("W int ", utilx::Error(), utilx::logx::Attrs("no", 1, "od", "604000"));
    serialx::util::LogNg("R int ", utilx::Error::New("no acknowledge from device"), utilx::logx::Attrs("no", 1));
    utilx::logx::DefaultSlog()->Debug("debug record");
    utilx::logx::PlainPrint("plain line\n");
    utilx::logx::Error("close db err.", utilx::Error::New("database is locked"));
    utilx::logx::Default()->Debug("dropped");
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
    for (const auto& l : lines) out.push_back(l.substr(l.find(" level=") + 1));
    return out;
  };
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
  EXPECT_EQ(ReadFile(logs / "crash.log"), "runtime said\n");
}

}  // namespace
}  // namespace tunivo::xlog
