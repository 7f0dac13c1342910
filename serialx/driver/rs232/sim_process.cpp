/*
 * Runs a program with its standard input and output on pipes and talks to it in text lines. The
 * constructor spawns it and waits up to 5 s for the port path; Control then writes one command and
 * takes the next line as its answer, so commands must not overlap. Bytes read past a line's end
 * stay in buf_ for the next call.
 */
#include "serialx/driver/rs232/sim_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace serialx::driver::rs232::testing {

using namespace std::chrono_literals;

SimProcess::SimProcess(const std::string& exe, std::vector<std::string> args) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  // The child must not keep the parent's ends: holding the write end of its own input, it would
  // never see end of file there.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // With out[1] still open here, a read after the child's exit would wait instead of reporting end
  // of file.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  signal(SIGPIPE, SIG_IGN);  // a program that died must fail the test, not end it
  if (pid_ > 0) path_ = readLine(5s);
}

SimProcess::~SimProcess() {
  (void)Stop();
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

bool SimProcess::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  int st = 0;
  waitpid(pid_, &st, 0);
  // Forgetting the pid makes a second Stop, such as the destructor's, return true without
  // signalling a process number that may have been reused.
  pid_ = -1;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string SimProcess::readLine(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char c[512];
    const ssize_t r = read(fromChild_, c, sizeof c);
    if (r <= 0) return "";
    buf_.append(c, static_cast<size_t>(r));
  }
}

nlohmann::json SimProcess::Control(const nlohmann::json& cmd) {
  const std::string l = cmd.dump() + "\n";
  if (toChild_ < 0 || write(toChild_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return nullptr;
  const std::string answer = readLine(5s);
  // Parsing runs without exceptions: a malformed answer becomes a discarded value, which Do turns
  // into false because it is not an object.
  return answer.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(answer, nullptr, false);
}

bool SimProcess::Do(const nlohmann::json& cmd) {
  const auto a = Control(cmd);
  return a.is_object() && a.value("ok", false);
}

}  // namespace serialx::driver::rs232::testing
