/*
 * Tries the start-up steps one at a time against real process state: the current folder, the
 * environment, the signal mask and the lock of a working folder. The whole test process shares
 * that state, so guard objects put back the folder and the variables, and the signal test restores
 * the mask itself. Checks that need a second process, or that end the process, run in a child
 * whose exit status brings back the answer. Log output is gathered in a Lines object and compared
 * as text.
 */
#include "tunivo/startup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/logx/handler.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

using Lines = utilx::testing::LogLines;

using utilx::testing::TempDir;

// Restores the current folder.
class KeepCwd {
 public:
  KeepCwd() : saved_(fs::current_path()) {}
  // Locals end in reverse order, so a KeepCwd declared after a TempDir leaves that folder before
  // the TempDir object ends.
  ~KeepCwd() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Sets environment values for a test and puts the old ones back.
class Env {
 public:
  // A value of nullopt removes the variable, which differs from setting it to empty text.
  void Set(const std::string& k, const std::optional<std::string>& v) {
    // Only the first Set of a key saves the old value: after setting a key to 1 and then to 2, the
    // destructor still restores what was there before the 1.
    if (!saved_.contains(k)) {
      const char* old = std::getenv(k.c_str());
      // The old value is copied into a string before setenv runs, since that call may invalidate
      // the pointer from getenv.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::optional<std::string> Get(const char* k) {
  const char* v = std::getenv(k);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// ---- working folder

TEST(IsDevMode, OnlyTheExactTextDev) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"dev", true},      {"Dev", false},  {"DEV", false},         {"", false},
      {"release", false}, {"dev ", false}, {"development", false},
  };
  for (const auto& [mode, want] : cases) {
    Lines lines;
    EXPECT_EQ(IsDevMode(mode, *lines.Logger()), want) << '"' << mode << '"';
    EXPECT_THAT(lines.Text(), HasSubstr("msg=IsDevMode BuildMode=")) << '"' << mode << '"';
  }
}

TEST(SetWorkDir, MovesToTheProgramFolderUnlessDev) {
  TempDir launch, install;
  const fs::path exe = install.path() / "bin" / "tunivo";
  // Only the folder is made. The file itself does not exist, so the step has to work from the path
  // alone.
  fs::create_directories(exe.parent_path());
  // The current folder is reported with symbolic links resolved, so the expected paths are
  // resolved too; a linked temporary folder would otherwise compare unequal.
  const fs::path launchDir = fs::canonical(launch.path());
  const fs::path exeDir = fs::canonical(exe.parent_path());
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"dev", launchDir},
      {"Dev", exeDir},
      {"", exeDir},
      {"release", exeDir},
  };
  for (const auto& [mode, want] : cases) {
    // Made anew for each case, so every mode starts from the launch folder and not from where the
    // case before it ended.
    KeepCwd keep;
    fs::current_path(launchDir);
    Lines lines;
    setWorkDir(mode, *lines.Logger(), [&]() -> utilx::Result<fs::path> { return exe; });
    EXPECT_EQ(fs::current_path(), want) << '"' << mode << '"';
  }
}

TEST(SetWorkDir, FailuresKeepTheLaunchFolder) {
  TempDir launch;
  const fs::path launchDir = fs::canonical(launch.path());
  KeepCwd keep;
  fs::current_path(launchDir);
  Lines lines;
  setWorkDir("release", *lines.Logger(),
             []() -> utilx::Result<fs::path> { return utilx::Fail(utilx::Error::New("no executable")); });
  EXPECT_EQ(fs::current_path(), launchDir);
  // Here the program's path is found but its folder does not exist, so it is the change of folder
  // that fails, not the lookup as above.
  setWorkDir("release", *lines.Logger(), [&]() -> utilx::Result<fs::path> { return launchDir / "gone" / "tunivo"; });
  EXPECT_EQ(fs::current_path(), launchDir);
}

// ---- one program per working folder

// Runs fn in a forked process and answers its exit status.
int InChild(const std::function<int()>& fn) {
  // The child has a copy of the parent's memory, so fn may use captured references. It ends with
  // _exit, which runs no destructors or exit handlers; the child's copy of a TempDir therefore
  // cannot remove the folder the parent still uses.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, for example 137 for SIGKILL (9), which
  // cannot be mistaken for the small statuses below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit statuses of a child. kOther keeps a failure for some different reason from passing as a
// refusal.
constexpr int kLocked = 0, kRefused = 3, kOther = 4;

// The lock object ends on return, so a caller that gets the lock gives it back at once and learns
// only whether it could be had.
int TryLock(const fs::path& dir) {
  auto l = LockWorkDir(dir);
  if (l) return kLocked;
  return utilx::Is(l.error(), ErrFolderInUse) ? kRefused : kOther;
}

TEST(LockWorkDir, SecondProcessIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  {
    // Held until the inner block closes; the last check, after the block, then finds the folder
    // free.
    auto first = LockWorkDir(dir.path());
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(InChild([&] { return TryLock(dir.path()); }), kRefused);
    // Another folder is another program's.
    TempDir other;
    EXPECT_EQ(InChild([&] { return TryLock(other.path()); }), kLocked);
  }
  EXPECT_EQ(InChild([&] { return TryLock(dir.path()); }), kLocked);
}

TEST(LockWorkDir, AProgramThatDiedLeavesNoLock) {
  TempDir dir;
  // Through this pipe the child reports that it has tried for the lock. Without it the parent
  // could look before the child had taken anything.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto l = LockWorkDir(dir.path());
    char c = l ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has written its byte, y for a lock held, and the child then stays in
  // pause, still holding it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(InChild([&] { return TryLock(dir.path()); }), kRefused);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The lock file outlives the killed process, yet the folder can be locked again: what counts is
  // a living holder, not the presence of the file.
  EXPECT_TRUE(fs::exists(dir.path() / kLockFileName));
  EXPECT_THAT(LockWorkDir(dir.path()), IsOk());
}

TEST(LockWorkDir, FolderThatCannotHoldTheLockIsAnotherFailure) {
  auto l = LockWorkDir("/nonexistent-tunivo-folder");
  ASSERT_FALSE(l.has_value());
  // A folder that cannot be opened must not be reported as one in use by another program.
  EXPECT_NE(l.error(), ErrFolderInUse);
}

// ---- carried environment

TEST(LaunchRelativePath, RelativePathsLeadFromTheLaunchFolder) {
  struct Case {
    std::string arg, launch, want;
  } cases[] = {
      {"p.tnprj", "/home/eng/work", "/home/eng/work/p.tnprj"},
      {"./sub/p.tnprj", "/home/eng/work", "/home/eng/work/sub/p.tnprj"},
      // ".." stays: through a linked folder it leads where the system says.
      {"../p.tnprj", "/home/eng/work", "/home/eng/work/../p.tnprj"},
      {"/data/p.tnprj", "/home/eng/work", "/data/p.tnprj"},
      {"", "/home/eng/work", ""},
      {"p.tnprj", "", "p.tnprj"},  // launch folder unknown
  };
  // The result is compared as text, so the table also fixes the spelling: a leading "./" is
  // dropped, while ".." is kept.
  for (const auto& c : cases) EXPECT_EQ(LaunchRelativePath(c.arg, c.launch), c.want) << c.arg;
}

TEST(LoadEnv, CarriedValuesReplaceAndOthersStay) {
  Env env;
  // One key is in both places, one only in the environment and one only in the file, so replacing,
  // keeping and adding are each seen.
  env.Set("TUNIVO_T_BOTH", "from environment");
  env.Set("TUNIVO_T_ENV_ONLY", "kept");
  env.Set("TUNIVO_T_FILE_ONLY", std::nullopt);
  env.Set("SMTP_PASS", "installation secret");
  Lines lines;
  ASSERT_THAT(loadEnv("TUNIVO_T_BOTH=carried\nTUNIVO_T_FILE_ONLY=new\nSMTP_PASS=carried secret\n", *lines.Logger()),
              IsOk());
  EXPECT_EQ(Get("TUNIVO_T_BOTH"), "carried");
  EXPECT_EQ(Get("TUNIVO_T_ENV_ONLY"), "kept");
  EXPECT_EQ(Get("TUNIVO_T_FILE_ONLY"), "new");
  // A secret never comes from the carried file, and its value is not logged.
  EXPECT_EQ(Get("SMTP_PASS"), "installation secret");
  EXPECT_THAT(lines.Text(), Not(HasSubstr("carried secret")));
}

TEST(LoadEnv, MalformedFileChangesNothing) {
  Env env;
  env.Set("TUNIVO_T_A", "old");
  env.Set("TUNIVO_T_B", std::nullopt);
  Lines lines;
  // The first line is good, the third is not: nothing of the file applies.
  EXPECT_THAT(loadEnv("TUNIVO_T_A=new\nTUNIVO_T_B=1\nno equals sign\n", *lines.Logger()), IsOk());
  EXPECT_EQ(Get("TUNIVO_T_A"), "old");
  EXPECT_EQ(Get("TUNIVO_T_B"), std::nullopt);
  // The call reports success for a malformed file, so the log is what tells of the failure. It
  // names the line counted from 1: the text without an equals sign is the third.
  EXPECT_THAT(lines.Text(), HasSubstr("line 3"));
}

TEST(LoadEnv, MissingFileEndsStartUp) {
  Lines lines;
  // No text at all stands for a missing file and fails, unlike a file that is present but
  // malformed.
  EXPECT_THAT(loadEnv(std::nullopt, *lines.Logger()), IsErr(ErrLoadEnv));
  EXPECT_THAT(lines.Text(), HasSubstr("level=ERROR msg=\"load env error\""));
}

// ---- required settings

TEST(RequireSettingsDeathTest, EndsNamingTheFirstUnsetKey) {
  struct Case {
    const char* name;
    std::optional<std::string> host, user, pass;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"pass missing", "smtp.example", "box@example", std::nullopt, "SMTP_PASS"},
      {"pass empty", "smtp.example", "box@example", "", "SMTP_PASS"},
      {"host and pass missing", std::nullopt, "box@example", std::nullopt, "SMTP_HOST"},
      {"user empty", "smtp.example", "", "pw", "SMTP_USER"},
  };
  for (const auto& c : cases) {
    Env env;
    env.Set("SMTP_HOST", c.host);
    env.Set("SMTP_USER", c.user);
    env.Set("SMTP_PASS", c.pass);
    // The order of kMailSettings decides: with host and pass both missing, SMTP_HOST is named
    // because it comes first.
    EXPECT_EQ(FirstUnset(kMailSettings), c.want) << c.name;
    // The call runs in a child process that sees the variables set above, so its exit does not end
    // the test run. The pattern allows a date and time before the message and nothing after its
    // newline.
    EXPECT_EXIT(RequireSettings(kMailSettings), ::testing::ExitedWithCode(1),
                std::string("^[0-9/]+ [0-9:]+ \\[ENV\\] env:") + c.want + " is unset\\.\n$")
        << c.name;
  }
}

TEST(RequireSettings, ReturnsWhenAllAreSet) {
  Env env;
  env.Set("SMTP_HOST", "smtp.example");
  env.Set("SMTP_USER", "box@example");
  env.Set("SMTP_PASS", "pw");
  EXPECT_EQ(FirstUnset(kMailSettings), std::nullopt);
  // Returning is the whole check, since an unset key would end the test process here.
  RequireSettings(kMailSettings);
}

// ---- page files

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(PageFiles, PageFirstThenResources) {
  static const std::string kIndex = "<!doctype html><title>t</title>";
  // The eight signature bytes are followed by 24 zero bytes, 32 in all. Both lengths are given
  // because a plain C string would stop at the first zero.
  static const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
  static const std::string kScript = "console.log(1)";
  std::vector<std::string> looked;
  std::mutex mu;
  auto lookup = [&](std::string_view name) -> std::optional<std::span<const uint8_t>> {
    {
      std::lock_guard lk(mu);
      looked.emplace_back(name);
    }
    // The spans handed out do not own their bytes, which is why the three texts are static.
    if (name == "index.html") return Bytes(kIndex);
    if (name == "assets/app.js") return Bytes(kScript);
    if (name == "resources/pics/logo") return Bytes(kPng);
    return std::nullopt;
  };
  Lines lines;
  auto files = PageFiles(lookup, lines.Logger());

  struct Case {
    const char* path;
    int status;
    const char* type;  // nullptr: not checked
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8", kIndex},
      {"/assets/app.js", 200, nullptr, kScript},
      // Typed from the bytes, not from a name that has no extension.
      {"/resources/pics/logo", 200, "image/png", kPng},
      {"/resources/missing.png", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/resources/", 404, nullptr, "404 page not found\n"},
      {"/resource", 404, nullptr, "404 page not found\n"},
      {"/elsewhere/x.png", 404, nullptr, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = files->Handle(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    if (c.type) {
      std::string type;
      for (const auto& [k, v] : r.headers)
        if (k == "Content-Type") type = v;
      EXPECT_EQ(type, c.type) << c.path;
    }
  }
  const std::string log = lines.Text();
  EXPECT_THAT(log, HasSubstr("level=ERROR msg=\"read embedded resource error\" path=/resources/missing.png"));
  // The space after the path ends the value, so the line logged for /resources/missing.png cannot
  // satisfy this check. The same space below keeps /resource apart from /resources/.
  EXPECT_THAT(log, HasSubstr("path=/resources/ "));
  EXPECT_THAT(log, Not(HasSubstr("path=/resource ")));
  EXPECT_THAT(log, Not(HasSubstr("path=/elsewhere")));
}

TEST(PlaceholderPage, ServesOnlyItsPage) {
  EXPECT_TRUE(PlaceholderPage("index.html").has_value());
  EXPECT_FALSE(PlaceholderPage("resources/x.png").has_value());
}

// ---- dialogs

TEST(Dialogs, HeadlessOnesFail) {
  auto d = NoDialogs();
  shell::DialogOptions o;
  EXPECT_THAT(d->OpenFile(utilx::Context::Background(), o), IsErr(ErrNoDialogs));
  EXPECT_THAT(d->OpenMultipleFiles(utilx::Context::Background(), o), IsErr(ErrNoDialogs));
  EXPECT_THAT(d->SaveFile(utilx::Context::Background(), o), IsErr(ErrNoDialogs));
  EXPECT_THAT(d->OpenDirectory(utilx::Context::Background(), o), IsErr(ErrNoDialogs));
}

TEST(Dialogs, ScriptAnswersInOrder) {
  utilx::Error err;
  // Answers are used up in call order, one for each dialog, so their kinds must match the calls
  // below: a text, a list, a cancel, a failure.
  auto d = ScriptedDialogsFrom(R"(["/tmp/a.tnprj", ["/x/1.png", "/x/2.png"], "", {"error": "disk gone"}])", &err);
  ASSERT_TRUE(d) << err.Text();
  shell::DialogOptions o;
  auto bg = utilx::Context::Background();
  EXPECT_THAT(d->OpenFile(bg, o), HasValue(std::string("/tmp/a.tnprj")));
  EXPECT_THAT(d->OpenMultipleFiles(bg, o), HasValue(std::vector<std::string>{"/x/1.png", "/x/2.png"}));
  // A cancelled dialog is a success with an empty path, not an error.
  EXPECT_THAT(d->SaveFile(bg, o), HasValue(std::string()));
  auto failed = d->OpenDirectory(bg, o);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "disk gone");
}

TEST(Dialogs, BadScriptIsRefused) {
  // In turn: no JSON, no array, an entry of the wrong kind, an error that is not text, a list
  // holding a number, and an array left open.
  for (const char* bad : {"", "{}", "[1]", R"([{"error": 1}])", R"([["a", 2]])", "[\"a\""}) {
    utilx::Error err;
    EXPECT_FALSE(ScriptedDialogsFrom(bad, &err)) << bad;
    EXPECT_TRUE(err.Text().starts_with("dialog script: ")) << bad;
  }
}

// ---- the end of the program

TEST(StopSignal, EndsOnQuitOrOnAStopSignal) {
  sigset_t before;
  // With a null set this only reads the mask. StopSignal blocks both signals in the calling
  // thread, which later tests would inherit if the mask were not put back at the end.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  {
    StopSignal stop;
    // Declared after stop, so it is joined before stop ends even if the test leaves early.
    std::jthread quitter([&] {
      std::this_thread::sleep_for(20ms);
      stop.Quit();
    });
    EXPECT_EQ(stop.Wait(), 0);
    quitter.join();
    // Every thread of the program blocks the signals; they still arrive.
    for (int sig : {SIGTERM, SIGINT}) {
      // The signal is sent before Wait is called and must still be reported. The same object
      // serves all three waits: 0 for Quit, then SIGTERM, then SIGINT.
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      EXPECT_EQ(stop.Wait(), sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace tunivo
