/*
 * Fakes a Bluetooth link in memory. The driver cuts a frame into pieces of at most opts_.mtu
 * bytes; the peer joins them again, passes each complete frame to its responder and queues any
 * non-empty reply, which the driver's Receive then waits for.
 */
#include "serialx/driver/testing/can.h"
#include "serialx/handler/errors.h"

namespace serialx::driver::fake {

using handler::ErrNoAcknowledge;
using utilx::Fail;

utilx::Status FuncBlePeer::WriteWithoutResponse(std::span<const uint8_t> piece) {
  // Complete frames are gathered under the lock but answered after its release, so a responder can
  // call Pieces without blocking on mu_.
  std::vector<Bytes> frames;
  {
    std::lock_guard lk(mu_);
    pieces_.emplace_back(piece.begin(), piece.end());
    buf_.insert(buf_.end(), piece.begin(), piece.end());
    // One piece may complete several frames: with frameLen_ 10, a piece of 25 bytes yields two and
    // leaves 5 for the next call.
    while (buf_.size() >= frameLen_) {
      frames.emplace_back(buf_.begin(), buf_.begin() + static_cast<long>(frameLen_));
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(frameLen_));
    }
  }
  for (auto& f : frames)
    if (Bytes r = responder_(f); !r.empty()) (void)notes_.TrySend(std::move(r));
  return utilx::Ok();
}

std::optional<Bytes> FuncBlePeer::Notification(Duration timeout) { return notes_.RecvFor(timeout); }

std::vector<Bytes> FuncBlePeer::Pieces() const {
  std::lock_guard lk(mu_);
  return pieces_;
}

FakeBluetoothDriver::FakeBluetoothDriver(std::shared_ptr<BlePeer> peer, Options opts)
    : peer_(std::move(peer)), opts_(opts) {}

utilx::Result<int> FakeBluetoothDriver::GetBaud() { return Fail(handler::ErrNotSupported); }

utilx::Result<int> FakeBluetoothDriver::Write(int, std::span<const uint8_t> frame) {
  // With an mtu of 20, a 45-byte frame goes out as 20, 20 and 5. The mtu must be above zero for
  // the loop to advance.
  for (size_t i = 0; i < frame.size(); i += opts_.mtu) {
    auto piece = frame.subspan(i, std::min(opts_.mtu, frame.size() - i));
    if (auto st = peer_->WriteWithoutResponse(piece); !st) return Fail(st.error());
  }
  return static_cast<int>(frame.size());
}

utilx::Result<Bytes> FakeBluetoothDriver::Receive(int) {
  auto n = peer_->Notification(opts_.notifyWait);
  if (!n) return Fail(ErrNoAcknowledge);
  return std::move(*n);
}

}  // namespace serialx::driver::fake
