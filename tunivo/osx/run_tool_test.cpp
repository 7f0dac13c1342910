/*
 * Runs RunTool on ordinary system commands and checks its answer, or the files the command leaves
 * behind.
 */
#include "tunivo/osx/run_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::osx {
namespace {

namespace fs = std::filesystem;
using utilx::testing::ErrText;
using utilx::testing::IsErr;
using utilx::testing::IsOk;
using namespace std::chrono_literals;

TEST(RunTool, AnswersByHowTheToolEnded) {
  EXPECT_THAT(RunTool({"true"}, 5s), IsOk());
  EXPECT_THAT(RunTool({"false"}, 5s), ErrText("false: exit status 1"));
  EXPECT_THAT(RunTool({"no-such-tool-for-tunivo"}, 5s), IsErr(ErrToolNotFound));
  // The sleep is far longer than the bound, so only the kill path can return this soon.
  EXPECT_THAT(RunTool({"sleep", "10"}, 50ms), IsErr(ErrToolTimeout));
}

TEST(RunTool, ToolsSeeNoSecretAndNoBlockedSignal) {
  ::setenv("SMTP_PASS", "not-for-tools", 1);
  ::setenv("TUNIVO_PLAIN_SETTING", "kept", 1);
  // The shell exits with 0 only if the secret is absent and the plain variable came through.
  EXPECT_THAT(RunTool({"sh", "-c", "test -z \"$SMTP_PASS\" && test \"$TUNIVO_PLAIN_SETTING\" = kept"}, 5s), IsOk());
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // The spawned child would inherit this mask if RunTool did not clear it.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // A tool that blocked SIGTERM would outlive its own kill.
  EXPECT_THAT(RunTool({"sh", "-c", "kill -TERM $$; sleep 5"}, 3s), ErrText("sh: ended by signal 15"));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::unsetenv("SMTP_PASS");
  ::unsetenv("TUNIVO_PLAIN_SETTING");
}

TEST(RunTool, ArgumentsReachTheToolWithoutAShell) {
  utilx::testing::TempDir tmp("runtool");
  const fs::path& dir = tmp.path();
  // A shell would split this name at the semicolon and run both touch commands; passed as one
  // argument, it is just a folder name.
  fs::path odd = dir / "a;b $(touch pwned) `touch pwned2` && c";
  ASSERT_THAT(RunTool({"mkdir", odd.string()}, 5s), IsOk());
  EXPECT_TRUE(fs::is_directory(odd));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  // Relative names, because a shell would have created the files in the current folder.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

}  // namespace
}  // namespace tunivo::osx
