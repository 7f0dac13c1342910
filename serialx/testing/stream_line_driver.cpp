/*
 * Acts as a serial line in memory: fed bytes queue up until a receive takes them, and an accepted
 * write is recorded before the responder sees it. One mutex guards the queue, the record and the
 * flags, and one condition variable wakes both receivers and WaitWrites. After Close, writes and
 * receives fail even if bytes are still queued.
 */
#include "serialx/testing/stream_line_driver.h"

#include <algorithm>

#include "utilx/settings.h"

namespace serialx::testing {

StreamLineDriver::StreamLineDriver() : StreamLineDriver(nullptr) {}
StreamLineDriver::StreamLineDriver(Responder r)
    : responder_(std::move(r)), readTimeout_(utilx::GetSettings().ReadTimeout) {}

void StreamLineDriver::Feed(std::span<const uint8_t> bytes) {
  {
    std::lock_guard lk(mu_);
    in_.insert(in_.end(), bytes.begin(), bytes.end());
  }
  cv_.notify_all();
}

void StreamLineDriver::SetHold(bool on) {
  {
    std::lock_guard lk(mu_);
    hold_ = on;
  }
  cv_.notify_all();
}

void StreamLineDriver::SetMinWaiting(int n) {
  // No notify is needed here, since neither wait looks at this value.
  std::lock_guard lk(mu_);
  minWaiting_ = n;
}

std::vector<driver::Bytes> StreamLineDriver::Writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

int StreamLineDriver::CountWrites(std::span<const uint8_t> bytes) const {
  std::lock_guard lk(mu_);
  return static_cast<int>(std::count_if(writes_.begin(), writes_.end(), [&](const driver::Bytes& w) {
    // Comparing with both ends given also compares lengths, so a write that merely begins with
    // bytes does not count.
    return std::equal(w.begin(), w.end(), bytes.begin(), bytes.end());
  }));
}

bool StreamLineDriver::WaitWrites(std::span<const uint8_t> bytes, int count, driver::Duration d) const {
  std::unique_lock lk(mu_);
  // The condition is tested before any waiting, so writes made earlier count as well.
  return cv_.wait_for(lk, d, [&] {
    return std::count_if(writes_.begin(), writes_.end(), [&](const driver::Bytes& w) {
             return std::equal(w.begin(), w.end(), bytes.begin(), bytes.end());
           }) >= count;
  });
}

utilx::Status StreamLineDriver::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  return utilx::Ok();
}

utilx::Status StreamLineDriver::SetReadTimeout(driver::Duration d) {
  std::lock_guard lk(mu_);
  readTimeout_ = d;
  return utilx::Ok();
}

utilx::Result<int> StreamLineDriver::Write(int, std::span<const uint8_t> frame) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return utilx::Fail(utilx::Error::New("Port has been closed"));
    writes_.emplace_back(frame.begin(), frame.end());
  }
  cv_.notify_all();
  // The lock is released by now; a responder that calls Feed would otherwise deadlock on mu_.
  if (responder_) responder_(frame);
  return static_cast<int>(frame.size());
}

utilx::Result<int> StreamLineDriver::InputWaiting() {
  std::lock_guard lk(mu_);
  return std::max(static_cast<int>(in_.size()), minWaiting_);
}

utilx::Result<driver::Bytes> StreamLineDriver::ReceiveSize(int, int size) {
  if (size <= 0) size = 10;
  std::unique_lock lk(mu_);
  // The result is not needed: after a time-out with nothing queued, n below is 0 and the reply is
  // empty, not an error.
  cv_.wait_for(lk, readTimeout_, [&] { return (!in_.empty() && !hold_) || closed_; });
  if (closed_) return utilx::Fail(utilx::Error::New("Port has been closed"));
  // Still held after the time-out: the queued bytes stay for a later call.
  if (hold_) return driver::Bytes{};
  const size_t n = std::min(in_.size(), static_cast<size_t>(size));
  driver::Bytes out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

}  // namespace serialx::testing
