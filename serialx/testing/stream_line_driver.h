#pragma once
// A serial-line driver for stream tests: the test feeds the bytes the drive
// sends; Receive serves them as a serial port does (what is waiting, up to
// the size asked, or nothing after the read time-out). Writes are recorded
// and may be answered by a responder.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "serialx/driver/driver.h"

namespace serialx::testing {

class StreamLineDriver : public driver::DriverProto,
                         public driver::InputWaitingProto,
                         public driver::ReceiveSizeProto,
                         public driver::StreamLineProto {
 public:
  // Called for each write, outside the driver's lock; may Feed.
  using Responder = std::function<void(std::span<const uint8_t> written)>;
  StreamLineDriver();
  explicit StreamLineDriver(Responder r);

  void Feed(std::span<const uint8_t> bytes);
  // While held, Receive brings nothing: the bytes wait on the line.
  void SetHold(bool on);
  // InputWaiting answers at least this (a line that always seems busy).
  void SetMinWaiting(int n);
  std::vector<driver::Bytes> Writes() const;
  // Waits up to d until a write equal to bytes has been made count times.
  bool WaitWrites(std::span<const uint8_t> bytes, int count, driver::Duration d) const;
  int CountWrites(std::span<const uint8_t> bytes) const;

  utilx::Status Close() override;
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 115200; }
  driver::DriverRule GetRule() override { return {true, true}; }
  driver::Duration PostFrameGap() override { return {}; }
  utilx::Result<driver::Bytes> Receive(int station) override { return ReceiveSize(station, 10); }
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(driver::Duration d) override;
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  utilx::Result<int> InputWaiting() override;
  utilx::Result<driver::Bytes> ReceiveSize(int station, int size) override;
  bool CanStream() override { return true; }

 private:
  Responder responder_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<uint8_t> in_;
  std::vector<driver::Bytes> writes_;
  driver::Duration readTimeout_;
  int minWaiting_ = 0;
  bool hold_ = false;
  bool closed_ = false;
};

}  // namespace serialx::testing
