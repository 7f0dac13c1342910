#pragma once
// In-process transports to simulated drives, for unit tests of the drive
// link: a serial line (one drive, or several stations on RS485) and a classic
// CAN bus. Both are thread-safe; a reader waits on a condition variable and
// wakes as soon as a reply is due, so an exchange costs microseconds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "tools/drivesim/cable.h"
#include "tools/drivesim/drive.h"

namespace drivesim {

struct CanFrame {
  uint32_t id;
  std::vector<uint8_t> data;
};

class InProcessLine {
 public:
  explicit InProcessLine(std::shared_ptr<Drive> drive);
  // RS485: several stations on one line.
  InProcessLine(std::vector<std::shared_ptr<Drive>> drives);

  // Bytes from the client onto the line.
  void Write(std::span<const uint8_t> bytes);
  // Bytes the drives sent that are due: waits up to timeout for the first
  // byte, then returns what is waiting (at most max); empty on time-out.
  std::vector<uint8_t> Read(size_t max, std::chrono::steady_clock::duration timeout);
  // Bytes due and not yet read.
  size_t Waiting() const;
  // Drops the bytes waiting for the client (replies not yet due still come).
  void Purge();
  // Pulls the cable out: until Plug, bytes either way are lost.
  void Pull();
  void Plug();
  // The line's cable, for a control channel to pull.
  std::shared_ptr<Cable> LineCable() const { return cable_; }

 private:
  void MoveDueLocked(Time now) const;

  std::vector<std::shared_ptr<Drive>> drives_;
  std::shared_ptr<Cable> cable_ = std::make_shared<Cable>();
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::multimap<Time, std::vector<uint8_t>> pending_;
  mutable std::deque<uint8_t> ready_;
};

class InProcessCan {
 public:
  explicit InProcessCan(std::shared_ptr<Drive> drive);

  void Send(uint32_t id, std::span<const uint8_t> data);
  // The next frame that is due, waiting up to timeout; nullopt on time-out.
  std::optional<CanFrame> Receive(std::chrono::steady_clock::duration timeout);

 private:
  std::shared_ptr<Drive> drive_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Time, CanFrame> pending_;
};

}  // namespace drivesim
