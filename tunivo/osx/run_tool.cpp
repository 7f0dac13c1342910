/*
 * Spawns a tool with its standard streams on /dev/null, a filtered environment and clean signal
 * settings, then polls until it ends or the bound passes. Once the child has started, both a
 * normal end and a timeout reap it before returning.
 */
#include "tunivo/osx/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tunivo/envs/embedded.h"

namespace tunivo::osx {

utilx::Status RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
  if (argv.empty()) return utilx::Fail(utilx::Error::New("no tool given"));
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not write through them; they point into argv,
  // which outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The tool sees no secret of ours, and starts with no signal blocked even
  // when the calling thread blocks the stop signals.
  std::vector<std::string> env = envs::ChildEnvironment();
  // These pointers refer to the strings in env, so env must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so these are set back to their default action for
  // the tool.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (rc == ENOENT) return utilx::Fail(utilx::Wrap(ErrToolNotFound, argv[0] + ": tool not found"));
  if (rc != 0) return utilx::Fail(utilx::Errorf("start %s: %s", argv[0], std::strerror(rc)));

  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  // The pause grows 1, 2, 4, 8, 16 and then stays at 20 ms: short tools return quickly and long
  // ones cost few wake-ups. The child is checked before the deadline, so one that has already
  // ended is never reported as a timeout.
  for (auto pause = std::chrono::milliseconds(1);;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return utilx::Fail(utilx::Errorf("wait for %s: %s", argv[0], std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Waits without a bound, as SIGKILL cannot be caught, and collects the child so that no
      // zombie remains.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return utilx::Fail(utilx::Wrap(ErrToolTimeout, argv[0] + ": tool did not finish in time"));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return utilx::Ok();
  if (WIFEXITED(status)) return utilx::Fail(utilx::Errorf("%s: exit status %d", argv[0], WEXITSTATUS(status)));
  return utilx::Fail(utilx::Errorf("%s: ended by signal %d", argv[0], WTERMSIG(status)));
}

}  // namespace tunivo::osx
