#pragma once
// Drivers over the simulated drive's in-process transports: a serial line
// (as the RS232/RS485 driver behaves toward the adapter) and a CAN bus peer
// for the CAN driver fakes.

#include <memory>
#include <mutex>

#include "serialx/driver/driver.h"
#include "serialx/driver/testing/can.h"
#include "tools/drivesim/inprocess.h"

namespace serialx::testing {

class SimDriver : public driver::DriverProto, public driver::IsRS485Proto, public driver::WriteNowProto {
 public:
  struct Options {
    driver::Duration gap{0};  // the pause after each frame
    bool rs485 = false;
  };
  explicit SimDriver(std::shared_ptr<drivesim::InProcessLine> line) : SimDriver(std::move(line), Options{}) {}
  SimDriver(std::shared_ptr<drivesim::InProcessLine> line, Options opts);

  utilx::Status Close() override { return utilx::Ok(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 115200; }
  driver::DriverRule GetRule() override { return {true, true}; }
  driver::Duration PostFrameGap() override { return opts_.gap; }
  utilx::Result<driver::Bytes> Receive(int station) override;
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(driver::Duration d) override;
  utilx::Result<int> Write(int station, std::span<const uint8_t> frame) override;
  // The in-process line never makes a writer wait.
  utilx::Result<int> WriteNow(int station, std::span<const uint8_t> frame) override { return Write(station, frame); }
  bool IsRS485() override { return opts_.rs485; }

 private:
  std::shared_ptr<drivesim::InProcessLine> line_;
  Options opts_;
  std::mutex mu_;
  driver::Duration readTimeout_;
};

// The simulated CAN bus as the CAN driver fakes see it.
class SimCanPeer : public driver::fake::CanPeer {
 public:
  explicit SimCanPeer(std::shared_ptr<drivesim::InProcessCan> bus) : bus_(std::move(bus)) {}
  void Send(uint32_t id, std::span<const uint8_t> data) override { bus_->Send(id, data); }
  std::optional<driver::fake::CanFrame> Receive(driver::Duration timeout) override;

 private:
  std::shared_ptr<drivesim::InProcessCan> bus_;
};

}  // namespace serialx::testing
