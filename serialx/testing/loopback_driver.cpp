/*
 * Answers frames in memory: Write runs the responder and queues its bytes, and Receive hands over
 * the whole queue and empties it, so replies to several writes come back joined.
 */
#include "serialx/testing/loopback_driver.h"

#include "serialx/handler/cmd.h"

namespace serialx::testing {

utilx::Result<int> LoopbackDriver::Write(int, std::span<const uint8_t> frame) {
  // Called before the lock is taken, so a slow responder does not block Trace.
  driver::Bytes reply = responder_(frame);
  std::lock_guard lk(mu_);
  if (trace_) trace_lines_.push_back("W " + handler::HexText(frame));
  pending_.insert(pending_.end(), reply.begin(), reply.end());
  return static_cast<int>(frame.size());
}

utilx::Result<driver::Bytes> LoopbackDriver::Receive(int) {
  std::lock_guard lk(mu_);
  driver::Bytes out;
  out.swap(pending_);
  if (trace_ && !out.empty()) trace_lines_.push_back("R " + handler::HexText(out));
  return out;
}

std::vector<std::string> LoopbackDriver::Trace() const {
  std::lock_guard lk(mu_);
  return trace_lines_;
}

// Other lengths than ten get no reply. Byte 9 is recomputed over the first nine.
driver::Bytes EchoDrive(std::span<const uint8_t> req) {
  if (req.size() != 10) return {};
  driver::Bytes r(req.begin(), req.end());
  if (req[1] == 0x40) {
    r[1] = 0x4B;
    r[5] = req[0];
    r[6] = req[4];
    r[7] = r[8] = 0;
  } else {
    r[1] = 0x60;
  }
  r[9] = handler::Checksum(std::span<const uint8_t>(r.data(), 9));
  return r;
}

}  // namespace serialx::testing
