/*
 * Tests ExeBin in two layers. The first uses FakeLauncher and FakeProcesses to steer what the
 * launch task does and what the watch task sees, and so checks which result Open returns and that
 * the launch has ended by then. The second runs XdgLauncher and ProcLister against real processes:
 * shell scripts in temporary folders play the opener, and copies of sleep play the opened program.
 * The last test joins both real parts under Open.
 */
#include "tunivo/binx/exe_bin.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/settings.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

// Handed to posix_spawn, so that a Sleeper's child gets the test's own environment.
extern char** environ;

namespace tunivo::binx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using utilx::testing::ErrText;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

using utilx::testing::TempDir;

void WriteFile(const fs::path& p, const std::string& text, bool executable = false) {
  // The temporary stream is flushed and closed at the end of this statement, before the
  // permissions change and before anything runs the file.
  std::ofstream(p) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A process list set by the test. The mutex is needed because the launch task may call Set while
// Open's watch task is reading the names.
class FakeProcesses : public ProcessLister {
 public:
  void Set(std::vector<std::string> names) {
    std::lock_guard lk(mu_);
    names_ = std::move(names);
    fail_ = false;
  }
  void Fail() {
    std::lock_guard lk(mu_);
    fail_ = true;
  }
  utilx::Result<std::vector<std::string>> ImageNames() override {
    std::lock_guard lk(mu_);
    if (fail_) return utilx::Fail(utilx::Error::New("no process list"));
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  bool fail_ = false;
};

// A launcher whose opener does what the test says, and which records whether
// its task had ended by the time Open returned.
class FakeLauncher : public Launcher {
 public:
  std::function<utilx::Status(const utilx::Context&)> behaviour = [](const utilx::Context&) { return utilx::Ok(); };
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};

  utilx::Status Launch(const utilx::Context& ctx, const fs::path&, const std::vector<std::string>&) override {
    ++calls;
    auto st = behaviour(ctx);
    // Set only after behaviour has come back, so a true value once Open returns shows that the
    // launch task ran to its end and was not left behind.
    returned = true;
    return st;
  }
};

// A null launcher or lister makes ExeBin fall back to the platform's own, so tests that call Open
// pass fakes for both.
ExeBin Bin(const std::string& path, std::shared_ptr<Launcher> l, std::shared_ptr<ProcessLister> p) {
  ExeBin b;
  b.Path = path;
  b.Opener = std::move(l);
  b.Processes = std::move(p);
  return b;
}

// Shortens the watch: with a look every 5 ms and a bound of 200 ms, a row that never sees its
// program ends after about 200 ms, with room for some 40 looks.
utilx::Settings Fast() {
  utilx::Settings s = utilx::GetSettings();
  s.OpenWatchEvery = 5ms;
  s.OpenBound = 200ms;
  return s;
}

TEST(NewExeBin, LooksThePathUp) {
  TempDir dir;
  WriteFile(dir.path() / "manual.pdf", "%PDF-1.4");
  auto found = NEW((dir.path() / "manual.pdf").string());
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->Path, (dir.path() / "manual.pdf").string());
  EXPECT_TRUE(found->Params.empty());

  EXPECT_THAT(NEW((dir.path() / "missing.pdf").string()), IsErr(ErrBinPath));
  EXPECT_THAT(NEW(""), IsErr(ErrBinPath));
  // A look-up that fails for another reason is not "not there".
  auto odd = NEW((dir.path() / "manual.pdf" / "inner").string());
  // The path leads through a regular file as if it were a folder, so stat fails with ENOTDIR
  // rather than ENOENT.
  ASSERT_FALSE(odd.has_value());
  EXPECT_NE(odd.error(), ErrBinPath);
}

TEST(ExeBinIsRunning, ComparesTheImageNameExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> running;
    const char* path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"base name", {"init", "viewer"}, "/opt/tools/viewer", true},
      {"case differs", {"Viewer"}, "/opt/tools/viewer", false},
      {"longer image name", {"viewer.bin"}, "/opt/tools/viewer", false},
      {"folder name is no image", {"tools"}, "/opt/tools/viewer", false},
      {"relative path", {"viewer"}, "viewer", true},
  };
  for (const auto& c : cases) {
    auto procs = std::make_shared<FakeProcesses>();
    procs->Set(c.running);
    EXPECT_EQ(Bin(c.path, nullptr, procs).IsRunning(), c.want) << c.name;
  }
  // A list that cannot be read counts as "not running", so the failure does not surface as an
  // error.
  auto broken = std::make_shared<FakeProcesses>();
  broken->Fail();
  EXPECT_FALSE(Bin("/opt/tools/viewer", nullptr, broken).IsRunning());
}

TEST(ExeBinOpen, RunningProgramWithoutForceStartsNothing) {
  auto procs = std::make_shared<FakeProcesses>();
  procs->Set({"viewer"});
  auto launcher = std::make_shared<FakeLauncher>();
  EXPECT_THAT(Bin("/opt/viewer", launcher, procs).Open(false), IsErr(ErrRunning));
  // The running check comes before the tasks are started, so the launcher must not have been
  // called at all.
  EXPECT_EQ(launcher->calls, 0);
}

// With the real 100 ms watch: forcing a program that already runs launches
// it again and is answered by the first sighting, while the opener still
// runs; the opener's task has ended when Open returns.
TEST(ExeBinOpen, ForceOnRunningProgramSucceedsAtFirstSighting) {
  auto procs = std::make_shared<FakeProcesses>();
  procs->Set({"viewer"});
  auto launcher = std::make_shared<FakeLauncher>();
  launcher->behaviour = [](const utilx::Context& ctx) {
    // Ends early when Open cancels the context after the sighting; without that cancel, Open would
    // be held up for the full 30 s.
    ctx.WaitFor(30s);
    return utilx::Ok();
  };
  EXPECT_THAT(Bin("/opt/viewer", launcher, procs).Open(true), IsOk());
  EXPECT_EQ(launcher->calls, 1);
  EXPECT_TRUE(launcher->returned);
}

TEST(ExeBinOpen, FirstResultDecides) {
  utilx::ScopedSettings fast(Fast());
  struct Case {
    const char* name;
    std::function<utilx::Status(const utilx::Context&, FakeProcesses&)> opener;
    const char* wantErr;  // nullptr: success
  };
  const std::vector<Case> cases = {
      {"launch failure",
       [](const utilx::Context&, FakeProcesses&) { return utilx::Status(utilx::Fail(utilx::Error::New("no opener"))); },
       "no opener"},
      {"program shows up",
       [](const utilx::Context& ctx, FakeProcesses& p) {
         // The name appears only once the launch has begun. Open(false) therefore passes its first
         // running check, and it is the watch that finds the program.
         p.Set({"viewer"});
         ctx.WaitFor(30s);
         return utilx::Ok();
       },
       nullptr},
      // A document whose program runs under another name is never seen:
      // success once the bound has passed.
      {"never seen, opener done", [](const utilx::Context&, FakeProcesses&) { return utilx::Ok(); }, nullptr},
      {"never seen, opener still busy",
       [](const utilx::Context& ctx, FakeProcesses&) {
         ctx.WaitFor(30s);
         return utilx::Ok();
       },
       nullptr},
      // The opener's failure after the program was seen comes too late.
      {"failure after the sighting",
       [](const utilx::Context& ctx, FakeProcesses& p) {
         p.Set({"viewer"});
         // This wait ends when Open cancels after the sighting. The context is done by then, so
         // the "late" error is not posted.
         ctx.WaitFor(30s);
         return utilx::Status(utilx::Fail(utilx::Error::New("late")));
       },
       nullptr},
  };
  for (const auto& c : cases) {
    auto procs = std::make_shared<FakeProcesses>();
    auto launcher = std::make_shared<FakeLauncher>();
    // The lambda holds c by reference, which is sound because the launch task has ended before
    // Open returns and the loop moves on.
    launcher->behaviour = [&, procs](const utilx::Context& ctx) { return c.opener(ctx, *procs); };
    auto st = Bin("/opt/viewer", launcher, procs).Open(false);
    if (c.wantErr) EXPECT_THAT(st, ErrText(c.wantErr)) << c.name;
    else EXPECT_THAT(st, IsOk()) << c.name;
    // Holds for each row, whether the answer came from a failure, a sighting or the bound.
    EXPECT_TRUE(launcher->returned) << c.name;
  }
}

// ---- the Linux opener and process list, with real processes

// A stand-in for xdg-open that records how it was called.
struct RecordingOpener {
  // Declared first because script and out are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir;
  fs::path script = dir.path() / "opener";
  fs::path out = dir.path() / "calls.txt";
  explicit RecordingOpener(int status = 0) {
    // The script writes the argument count, each argument on its own line, its folder and the
    // number of SMTP_PASS entries in its environment. grep -c prints 0 when nothing matches, so
    // the secrets line is there either way. The output path stands in single quotes and must not
    // contain one itself.
    WriteFile(script,
              "#!/bin/sh\n"
              "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"pwd=$(pwd)\";\n"
              "  env | grep -c '^SMTP_PASS=' | sed 's/^/secrets=/'; } > '" +
                  out.string() + "'\nexit " + std::to_string(status) + "\n",
              true);
  }
};

TEST(XdgLauncher, PassesThePathAsOneLiteralArgumentFromItsFolder) {
  RecordingOpener opener;
  TempDir docs;
  fs::path folder = docs.path() / "user manual";
  fs::create_directories(folder);
  // If a shell ever read this name, it would split it at the spaces and run the touch commands,
  // leaving pwned or pwned2 in the opener's folder.
  const std::string name = "a b; $(touch pwned) `touch pwned2` 'q\".pdf";
  WriteFile(folder / name, "%PDF");
  ::setenv("SMTP_PASS", "not for children", 1);
  XdgLauncher l(opener.script.string());
  auto st = l.Launch(utilx::Context::Background(), folder / name, {});
  ::unsetenv("SMTP_PASS");
  ASSERT_THAT(st, IsOk());
  std::string calls = ReadFile(opener.out);
  // argc=1 shows that the path was not split, pwd that the opener ran in the file's folder, and
  // secrets=0 that SMTP_PASS, set in this process just before the launch, did not reach the child.
  EXPECT_EQ(calls, "argc=1\narg=" + (folder / name).string() + "\npwd=" + folder.string() + "\nsecrets=0\n");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(folder / "pwned2"));
}

TEST(XdgLauncher, RelativePathBecomesAbsolute) {
  RecordingOpener opener;
  TempDir docs;
  // Passed on as it stands, this name would look like an option to the opener; as an absolute path
  // it starts with a slash.
  WriteFile(docs.path() / "-h", "x");
  auto cwd = fs::current_path();
  fs::current_path(docs.path());
  auto st = XdgLauncher(opener.script.string()).Launch(utilx::Context::Background(), "-h", {});
  // The current folder belongs to the whole process. It is put back before the ASSERT, which
  // leaves the test at once when it fails.
  fs::current_path(cwd);
  ASSERT_THAT(st, IsOk());
  EXPECT_THAT(ReadFile(opener.out), HasSubstr("arg=" + (docs.path() / "-h").string() + "\n"));
}

TEST(XdgLauncher, Failures) {
  TempDir docs;
  WriteFile(docs.path() / "f.pdf", "x");
  const fs::path file = docs.path() / "f.pdf";

  // The script exits with 3, and the Runner turns that into an error made of the program's name
  // and "exit status 3".
  RecordingOpener refusing(3);
  EXPECT_THAT(XdgLauncher(refusing.script.string()).Launch(utilx::Context::Background(), file, {}),
              ErrText(refusing.script.string() + ": exit status 3"));

  auto missing = XdgLauncher((docs.path() / "no-such-opener").string()).Launch(utilx::Context::Background(), file, {});
  EXPECT_FALSE(missing.has_value());

  RecordingOpener fine;
  EXPECT_FALSE(XdgLauncher(fine.script.string()).Launch(utilx::Context::Background(), file, {"--flag"}).has_value());
  // Arguments are refused before anything is started, so the script never wrote its record.
  EXPECT_FALSE(fs::exists(fine.out));
}

TEST(XdgLauncher, LetsABusyOpenerGoWhenTheContextEnds) {
  TempDir dir;
  // exec replaces the shell with sleep, so the signal sent to the child's process id reaches sleep
  // itself. Without it, only the shell would be stopped and sleep could live on.
  WriteFile(dir.path() / "slow", "#!/bin/sh\nexec sleep 30\n", true);
  WriteFile(dir.path() / "f.pdf", "x");
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto st = XdgLauncher((dir.path() / "slow").string()).Launch(ctx, dir.path() / "f.pdf", {});
  EXPECT_THAT(st, IsErr(utilx::ErrCanceled));
  // Reaped: no child of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Starts a copy of sleep under the given name; killed and reaped on exit.
class Sleeper {
 public:
  Sleeper(const fs::path& dir, const std::string& name) : exe_(dir / name) {
    // A copy is needed because both names ProcLister reads, comm and the exe link, come from the
    // file that is executed and not from argv[0].
    fs::copy_file("/bin/sleep", exe_);
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add);
    std::string a0 = exe_.string(), a1 = "30";
    // The argument vector takes pointers to writable characters, so a0 and a1 are strings that
    // live until the spawn call is over.
    char* argv[] = {a0.data(), a1.data(), nullptr};
    if (::posix_spawn(&pid_, a0.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() { Stop(); }
  void Stop() {
    // Guards the kill: -1 as a process id would address every process this user may signal, and 0
    // the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second Stop do nothing, as when the destructor runs after a test has already called
    // it.
    pid_ = -1;
  }
  const fs::path& exe() const { return exe_; }

 private:
  fs::path exe_;
  pid_t pid_ = -1;
};

// Polls up to 200 times, 10 ms apart, so it gives up after about 2 s; this leaves the process list
// time to catch up with a start or an end.
bool SeenWithin(const ExeBin& b, bool want) {
  for (int i = 0; i < 200; ++i) {
    if (b.IsRunning() == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcLister, FindsARealProcessByShortAndLongNames) {
  TempDir dir;
  // The kernel keeps 15 characters in comm. "tnv-sleeper" has 11 and fits; the other name has 31
  // and is cut to "tunivo-sleeper-", so it is found only through the exe link.
  for (const std::string name : {"tnv-sleeper", "tunivo-sleeper-with-a-long-name"}) {
    Sleeper s(dir.path(), name);
    ExeBin b;
    b.Path = s.exe().string();
    EXPECT_TRUE(SeenWithin(b, true)) << name;
    // Opener is unset here, but the running check fails first, so the desktop's real opener is not
    // started.
    EXPECT_THAT(b.Open(false), IsErr(ErrRunning)) << name;
    // Stop also reaps the child. A killed process that nobody has waited for stays in the process
    // list with its comm, and the next check would still find it.
    s.Stop();
    EXPECT_TRUE(SeenWithin(b, false)) << name;
  }
}

// The whole road: an opener that starts the program in the background, and
// the watch that sees it running.
TEST(ExeBinOpen, RealOpenerStartsAProgramThatIsSeen) {
  utilx::Settings s = utilx::GetSettings();
  s.OpenWatchEvery = 20ms;
  utilx::ScopedSettings scoped(s);
  TempDir dir;
  fs::path prog = dir.path() / "tnv-opened";
  fs::copy_file("/bin/sleep", prog);
  fs::permissions(prog, fs::perms::owner_all, fs::perm_options::add);
  // The script starts its argument, the copy of sleep, in the background for 2 s and exits at
  // once, so the launch is over while the program still runs.
  WriteFile(dir.path() / "opener", "#!/bin/sh\n\"$1\" 2 &\n", true);

  auto b = NEW(prog.string());
  ASSERT_THAT(b, IsOk());
  b->Opener = std::make_shared<XdgLauncher>((dir.path() / "opener").string());
  EXPECT_THAT(b->Open(false), IsOk());
  // Open also succeeds when the bound passes without a sighting, so this separate look is what
  // shows that the program really runs.
  EXPECT_TRUE(b->IsRunning());
}

}  // namespace
}  // namespace tunivo::binx
