#include "tunivo/binx/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tunivo/envs/embedded.h"

namespace tunivo::binx {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits for pid within ctx; once ctx ends the program is let go: asked to
// stop, then made to, and reaped either way so no zombie stays behind. Only
// the program itself is signalled, never what it started.
utilx::Result<int> WaitChild(const utilx::Context& ctx, pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return utilx::Fail(utilx::Errorf("wait: %s", std::strerror(errno)));
    if (ctx.WaitFor(10ms)) break;
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return utilx::Fail(ctx.Err());
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return utilx::Fail(ctx.Err());
}

std::atomic<std::shared_ptr<Runner>>& current() {
  static auto* r = new std::atomic<std::shared_ptr<Runner>>(std::make_shared<SpawnRunner>());
  return *r;
}

}  // namespace

utilx::Status SpawnRunner::Run(const utilx::Context& ctx, const std::vector<std::string>& argv,
                               const fs::path& folder) {
  if (argv.empty()) return utilx::Fail(utilx::Error::New("no program given"));
  const std::string& name = argv[0];
  std::vector<std::string> env = envs::ChildEnvironment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const std::string dir = folder.string();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program keeps its stop signals blocked for its own signal watcher;
  // what it starts gets the ordinary ones, and its own session so that an
  // opened program outlives a terminal that closes.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argp[0], &fa, &attr, argp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return utilx::Fail(utilx::Errorf("%s: %s", name, std::strerror(rc)));

  auto status = WaitChild(ctx, pid);
  if (!status) return utilx::Fail(status.error());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
    return utilx::Fail(utilx::Errorf("%s: exit status %d", name, WEXITSTATUS(*status)));
  if (WIFSIGNALED(*status)) return utilx::Fail(utilx::Errorf("%s: signal %d", name, WTERMSIG(*status)));
  return utilx::Ok();
}

std::shared_ptr<Runner> DefaultRunner() { return current().load(); }

void SetDefaultRunner(std::shared_ptr<Runner> r) {
  current().store(r ? std::move(r) : std::make_shared<SpawnRunner>());
}

}  // namespace tunivo::binx
