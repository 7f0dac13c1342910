#pragma once
// Kill points for crash tests (Linux): a body runs in a forked child under
// ptrace; from the moment it arms the points, every system call by which
// its calling thread changes a file (a write to anything but the standard
// streams, a sync, a rename, an unlink, a truncation, an open for writing, a
// folder made) is one point, and the child can be killed with SIGKILL as it
// enters the n-th of them, so that call and everything after it never
// happen. Counting at the kernel's edge sees every library's writes
// (SQLite's, the archive writer's, the C++ streams') without a hook in the
// code under test.

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace utilx::testing {

// What one child run gave: the points it passed (up to the kill), whether
// it was killed, and its exit code when it ended by itself.
struct KillRun {
  int points = 0;
  bool killed = false;
  int exitCode = -1;
  std::string err;  // the tracing itself failed
};

namespace kill_points_detail {

// Whether the system call stopped at entry changes a file.
inline bool changesFile(const __ptrace_syscall_info& si) {
  const auto nr = static_cast<long>(si.entry.nr);
  const auto* a = si.entry.args;
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
#ifdef SYS_pwritev2
    case SYS_pwritev2:
#endif
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_sync_file_range:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_fchmod:
      // The standard streams carry the child's own log lines.
      return static_cast<long>(a[0]) > 2;
    case SYS_rename:
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_rmdir:
    case SYS_truncate:
    case SYS_mkdir:
    case SYS_mkdirat:
    case SYS_link:
    case SYS_linkat:
    case SYS_symlink:
    case SYS_symlinkat:
    case SYS_creat:
    case SYS_fchmodat:
      return true;
    case SYS_open:
      return (a[1] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    case SYS_openat:
      return (a[2] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    default:
      return false;
  }
}

}  // namespace kill_points_detail

// Runs body(arm) in a forked child and traces it; body calls arm() once,
// right before the work whose points count, and returns the child's exit
// code. killAt none: the child runs to its end and the points are counted;
// killAt n: the child is killed as it enters the n-th point. The child ends
// with _exit, so nothing of the parent's (exit handlers, buffers) runs twice.
// Only the thread that armed is followed: the work must run on it.
inline KillRun RunToKillPoint(const std::function<int(const std::function<void()>& arm)>& body,
                              std::optional<int> killAt) {
  KillRun run;
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.err = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(120);
    const int code = body([] { ::raise(SIGSTOP); });
    ::_exit(code);
  }

  int st = 0;
  auto fail = [&](const char* what) {
    run.err = std::string(what) + ": " + std::strerror(errno);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) == pid && !WIFEXITED(st) && !WIFSIGNALED(st)) {
    }
    return run;
  };
  if (::waitpid(pid, &st, 0) != pid) return fail("waitpid");
  if (WIFEXITED(st)) {
    // Ended before it armed.
    run.exitCode = WEXITSTATUS(st);
    return run;
  }
  if (!WIFSTOPPED(st) || WSTOPSIG(st) != SIGSTOP) return fail("first stop");
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return fail("PTRACE_SETOPTIONS");
  int deliver = 0;  // the SIGSTOP that armed is swallowed
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
      return fail("PTRACE_SYSCALL");
    deliver = 0;
    if (::waitpid(pid, &st, 0) != pid) return fail("waitpid");
    if (WIFEXITED(st)) {
      run.exitCode = WEXITSTATUS(st);
      return run;
    }
    if (WIFSIGNALED(st)) {
      run.err = std::string("child died of signal ") + std::to_string(WTERMSIG(st));
      return run;
    }
    if (!WIFSTOPPED(st)) continue;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(st);
      continue;
    }
    __ptrace_syscall_info si{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof si), &si) <= 0)
      return fail("PTRACE_GET_SYSCALL_INFO");
    if (si.op != PTRACE_SYSCALL_INFO_ENTRY || !kill_points_detail::changesFile(si)) continue;
    ++run.points;
    if (killAt && run.points == *killAt) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) == pid && !WIFSIGNALED(st) && !WIFEXITED(st)) {
      }
      run.killed = true;
      return run;
    }
  }
}

}  // namespace utilx::testing
