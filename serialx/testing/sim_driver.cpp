/*
 * Passes frames to and from the in-process line of the simulated drive, and turns frames of its
 * CAN bus into the type the CAN fakes use. The driver's mutex guards the read time-out.
 */
#include "serialx/testing/sim_driver.h"

#include "utilx/settings.h"

namespace serialx::testing {

SimDriver::SimDriver(std::shared_ptr<drivesim::InProcessLine> line, Options opts)
    : line_(std::move(line)), opts_(opts), readTimeout_(utilx::GetSettings().ReadTimeout) {}

utilx::Result<int> SimDriver::Write(int, std::span<const uint8_t> frame) {
  line_->Write(frame);
  return static_cast<int>(frame.size());
}

utilx::Result<driver::Bytes> SimDriver::Receive(int) {
  driver::Duration t;
  {
    // The time-out is copied out so that the lock is not held during the read; a SetReadTimeout
    // made meanwhile counts from the next Receive.
    std::lock_guard lk(mu_);
    t = readTimeout_;
  }
  return line_->Read(256, t);
}

utilx::Status SimDriver::SetReadTimeout(driver::Duration d) {
  std::lock_guard lk(mu_);
  readTimeout_ = d;
  return utilx::Ok();
}

std::optional<driver::fake::CanFrame> SimCanPeer::Receive(driver::Duration timeout) {
  auto f = bus_->Receive(timeout);
  if (!f) return std::nullopt;
  return driver::fake::CanFrame{f->id, std::move(f->data)};
}

}  // namespace serialx::testing
