#pragma once
// The simulated drive program on a pseudo-terminal, started by a test: its
// first line of output is the port path, then it answers one JSON control
// line per command line.

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace serialx::driver::rs232::testing {

class SimProcess {
 public:
  // exe is the program; args its options (--station 3 ...).
  SimProcess(const std::string& exe, std::vector<std::string> args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The pty path, empty when the program did not start.
  const std::string& Path() const { return path_; }
  // One control command and its answer (null when none came within 5 s).
  nlohmann::json Control(const nlohmann::json& cmd);
  // Control, expecting "ok": true.
  bool Do(const nlohmann::json& cmd);
  // Ends the program; true when it stopped cleanly.
  bool Stop();

 private:
  std::string readLine(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buf_;
  std::string path_;
};

}  // namespace serialx::driver::rs232::testing
