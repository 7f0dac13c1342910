#pragma once
// A serial-framed driver whose peer is a function: each written frame is
// answered at once with the responder's bytes. It never sleeps, so it also
// measures the engine's own cost. It keeps a trace of the calls on the wire.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "serialx/driver/driver.h"

namespace serialx::testing {

class LoopbackDriver : public driver::DriverProto {
 public:
  using Responder = std::function<driver::Bytes(std::span<const uint8_t> request)>;
  explicit LoopbackDriver(Responder r, bool trace = false) : responder_(std::move(r)), trace_(trace) {}

  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 0; }
  driver::DriverRule GetRule() override { return {true, true}; }
  driver::Duration PostFrameGap() override { return {}; }
  utilx::Result<driver::Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(driver::Duration) override { return utilx::Ok(); }
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;

  // "W <hex>" and "R <hex>" in the order the calls happened.
  std::vector<std::string> Trace() const;

 private:
  Responder responder_;
  bool trace_;
  mutable std::mutex mu_;
  driver::Bytes pending_;
  std::vector<std::string> trace_lines_;
};

// A responder answering every read with 0x4B and the two bytes of the
// request's station and subindex, and every write with 0x60.
driver::Bytes EchoDrive(std::span<const uint8_t> request);

}  // namespace serialx::testing
