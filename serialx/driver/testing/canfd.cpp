/*
 * A CAN FD driver over a peer that plays the bus. A write pads the payload, empties the peer's
 * queue, arms the reply identifier and then sends; a later receive drops frames until one with
 * that identifier comes or the time runs out. Beside this path a thread reports the bus load at an
 * interval. The two sides have separate locks: mu_ for the armed identifier and read time-out,
 * monMu_ for the thread, its interval and its listener.
 */
#include "serialx/handler/errors.h"
#include "serialx/driver/testing/can.h"
#include "utilx/clock.h"

namespace serialx::driver::fake {

using handler::ErrInvalidID;
using handler::ErrNoAcknowledge;
using utilx::Fail;

size_t CanFdLength(size_t n) {
  static constexpr size_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  if (n <= 8) return n;
  for (size_t l : kLengths)
    if (n <= l) return l;
  return 64;
}

FakeCanFdDriver::FakeCanFdDriver(std::shared_ptr<CanPeer> peer, Options opts)
    : peer_(std::move(peer)), opts_(std::move(opts)) {
  std::lock_guard lk(monMu_);
  startMonitorLocked();
}

FakeCanFdDriver::~FakeCanFdDriver() {
  std::lock_guard lk(monMu_);
  stopMonitorLocked();
}

utilx::Status FakeCanFdDriver::Close() {
  std::lock_guard lk(monMu_);
  stopMonitorLocked();
  return utilx::Ok();
}

utilx::Status FakeCanFdDriver::SetReadTimeout(Duration d) {
  std::lock_guard lk(mu_);
  readTimeout_ = d;
  return utilx::Ok();
}

utilx::Result<int> FakeCanFdDriver::WriteRaw(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) {
  // Bytes past the 64th are dropped: 70 go out as 64. The returned count is that of the padded
  // frame.
  Bytes padded(data.begin(), data.begin() + std::min<size_t>(data.size(), 64));
  padded.resize(CanFdLength(padded.size()), 0);
  // Replies still queued belong to earlier requests.
  while (peer_->Receive(Duration::zero())) {
  }
  {
    // Armed before the send, so the reply is expected however soon it comes.
    std::lock_guard lk(mu_);
    armed_ = rxID;
  }
  peer_->Send(txID, padded);
  return static_cast<int>(padded.size());
}

utilx::Result<int> FakeCanFdDriver::Write(int station, std::span<const uint8_t> data) {
  return WriteRaw(0x600 + static_cast<uint32_t>(opts_.clientID), 0x580 + static_cast<uint32_t>(station), data);
}

utilx::Result<Bytes> FakeCanFdDriver::Receive(int) {
  std::optional<uint32_t> armed;
  Duration timeout;
  {
    std::lock_guard lk(mu_);
    armed = armed_;
    timeout = readTimeout_ > Duration::zero() ? readTimeout_ : Duration(300ms);
  }
  // One deadline covers the whole wait, so frames with other identifiers cannot prolong it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return Fail(ErrNoAcknowledge);
    auto f = peer_->Receive(left);
    if (!f) return Fail(ErrNoAcknowledge);
    if (armed && f->id == *armed) return std::move(f->data);
  }
}

utilx::Result<int> FakeCanFdDriver::GetReallyNo(const utilx::Context&) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) utilx::Clock::Default().Sleep(opts_.reallyNoGap);
    if (auto f = peer_->Receive(Duration::zero())) {
      // Signed, so an identifier below 0x700 turns negative and is refused: 0x581 gives -383.
      int no = static_cast<int>(f->id) - 0x700;
      if (no < 0 || no > 126) return Fail(ErrInvalidID);
      return no;
    }
  }
  return Fail(ErrNoAcknowledge);
}

void FakeCanFdDriver::startMonitorLocked() {
  if (monitor_.joinable()) return;
  // The thread works on copies of interval and listener, so a change takes effect only through a
  // stop and a new start.
  monitor_ = std::jthread([this, interval = interval_, listener = listener_](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    for (;;) {
      std::unique_lock lk(m);
      // The predicate never holds: the wait ends at the interval or at once on a stop request,
      // which keeps the join short.
      if (cv.wait_for(lk, st, interval, [] { return false; }) || st.stop_requested()) return;
      if (listener) listener(opts_.load(), Duration::zero());
    }
  });
}

void FakeCanFdDriver::stopMonitorLocked() {
  if (!monitor_.joinable()) return;
  monitor_.request_stop();
  monitor_.join();
  monitor_ = std::jthread();
}

void FakeCanFdDriver::PauseBusLoad() {
  std::lock_guard lk(monMu_);
  stopMonitorLocked();
}

void FakeCanFdDriver::ResumeBusLoad() {
  std::lock_guard lk(monMu_);
  startMonitorLocked();
}

utilx::Status FakeCanFdDriver::RegisterBusLoadListener(Duration interval, BusLoadListener listener) {
  std::lock_guard lk(monMu_);
  stopMonitorLocked();
  listener_ = std::move(listener);
  // Without a listener the thread still runs, at the default interval.
  interval_ = listener_ ? interval : Duration(500ms);
  startMonitorLocked();
  return utilx::Ok();
}

bool FakeCanFdDriver::BusLoadRunning() const {
  std::lock_guard lk(monMu_);
  return monitor_.joinable();
}

}  // namespace serialx::driver::fake
