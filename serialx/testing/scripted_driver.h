#pragma once
// A driver that replays a script of steps: Write checks the next Tx byte for
// byte, Receive serves Rx pieces. Tests end with Done() (fully consumed).

#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "serialx/driver/driver.h"

namespace serialx::testing {

using driver::Bytes;
using driver::Duration;

struct Tx {
  Bytes bytes;
};
struct Rx {
  Bytes bytes;
};
// One reply served over several Receive calls.
struct RxSplit {
  std::vector<Bytes> pieces;
};
// The next Write or Receive takes this long before it goes on.
struct Delay {
  Duration d;
};
// The next Write or Receive fails with err.
struct Fail {
  utilx::Error err;
};
// One Receive that brings nothing.
struct Silent {};

using Step = std::variant<Tx, Rx, RxSplit, Delay, Fail, Silent>;

// Bytes from hex text with optional blanks: "01 2B 40".
Bytes Hex(std::string_view text);
// The same with the checksum byte appended.
Bytes HexChk(std::string_view text);

class ScriptedDriver : public driver::DriverProto, public driver::IsRS485Proto {
 public:
  struct Options {
    driver::DriverRule rule{true, true};
    Duration gap{0};
    bool rs485 = false;
  };
  explicit ScriptedDriver(std::vector<Step> steps);
  ScriptedDriver(std::vector<Step> steps, Options opts);

  utilx::Status Close() override;
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 0; }
  driver::DriverRule GetRule() override { return opts_.rule; }
  Duration PostFrameGap() override { return opts_.gap; }
  utilx::Result<Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(Duration d) override;
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  bool IsRS485() override { return opts_.rs485; }

  // Adds steps at the end (tests that build the script as they go).
  void Append(std::vector<Step> steps);
  // True when every step was consumed; otherwise describes what is left.
  bool Done() const;
  std::string Left() const;
  // The read time-outs set so far, in order.
  std::vector<Duration> ReadTimeouts() const;
  int Writes() const;
  bool Closed() const;

 private:
  // Takes a leading Delay (sleeping outside the lock) and returns the step
  // now at the front, or nullptr at the end of the script.
  Step* frontAfterDelay(std::unique_lock<std::mutex>& lk);

  Options opts_;
  mutable std::mutex mu_;
  std::deque<Step> steps_;
  size_t splitPos_ = 0;
  std::vector<Duration> timeouts_;
  int writes_ = 0;
  bool closed_ = false;
};

}  // namespace serialx::testing
