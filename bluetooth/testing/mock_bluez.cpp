/*
 * Runs a Python helper as a child process and exchanges one JSON value per line with it over two
 * pipes. The constructor waits for a first line that names a bus and puts it in
 * DBUS_SYSTEM_BUS_ADDRESS, so it must run before the code under test opens the system bus. Later
 * commands go through Control, which waits for the reply, and the destructor shuts the child down.
 */
#include "bluetooth/testing/mock_bluez.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace bluetooth::testing {

MockBluez::MockBluez(const std::string& drivesim) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the parent's write end, or its standard input would not end when the
  // destructor closes toChild_.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {"/usr/bin/python3", BLUEZ_MOCK_RUNNER};
  if (!drivesim.empty()) args.insert(args.end(), {"--drivesim", drivesim});
  std::vector<char*> argv;
  // The pointers refer into args, so args must be complete by now; a later insertion could move
  // the strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // While the parent held this write end, a read from fromChild_ would not report the child's
  // exit.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    // Keeps the destructor from waiting for a child that was not started; the pipe ends are
    // already stored and still get closed.
    pid_ = -1;
    return;
  }
  // Exceptions are off, so a timeout's empty line parses to a discarded value, is_object is false
  // and bus_ stays empty.
  auto first = nlohmann::json::parse(readLine(std::chrono::seconds(20)), nullptr, false);
  if (first.is_object() && first.contains("bus")) {
    bus_ = first["bus"].get<std::string>();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
  }
}

MockBluez::~MockBluez() {
  if (!bus_.empty()) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (toChild_ >= 0) close(toChild_);  // the runner ends what it started
  if (pid_ > 0) {
    // 100 tries 50 ms apart give the child about five seconds to exit by itself before SIGTERM and
    // a blocking wait.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (fromChild_ >= 0) close(fromChild_);
}

std::string MockBluez::readLine(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Buffered text is served first, since one read may bring several lines or part of one: "a\nb"
    // yields "a" and keeps "b" for the next call.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    // Measured again on each round, so a line arriving in pieces cannot stretch the bound.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char tmp[4096];
    ssize_t n = read(fromChild_, tmp, sizeof tmp);
    if (n <= 0) return {};
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

nlohmann::json MockBluez::Control(const nlohmann::json& cmd) {
  if (toChild_ < 0) return nullptr;
  // dump() escapes line breaks inside strings, so the added one is the only one and ends the
  // command.
  std::string line = cmd.dump() + "\n";
  if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
  return nlohmann::json::parse(readLine(std::chrono::seconds(10)), nullptr, false);
}

namespace {
// The type check must come first: value() throws on the null or discarded result of a failed
// Control.
bool ok(const nlohmann::json& j) { return j.is_object() && j.value("ok", false); }
}  // namespace

bool MockBluez::AddSimDrive(const std::string& address, const std::string& name, int rssi, int mtu,
                            std::vector<std::string> args) {
  return ok(Control({{"cmd", "add_drive"},
                     {"address", address},
                     {"name", name},
                     {"rssi", rssi},
                     {"mtu", mtu},
                     {"line", "sim"},
                     {"args", args}}));
}

bool MockBluez::AddDrive(const std::string& address, const std::string& name, const std::string& line, int rssi,
                         int mtu) {
  return ok(Control(
      {{"cmd", "add_drive"}, {"address", address}, {"name", name}, {"rssi", rssi}, {"mtu", mtu}, {"line", line}}));
}

bool MockBluez::RemoveDrive(const std::string& address) {
  return ok(Control({{"cmd", "remove_drive"}, {"address", address}}));
}

}  // namespace bluetooth::testing
