/*
 * Fakes two kinds of CAN adapter over a scripted peer. Write sends the request and itself waits
 * for the station's answer, which it parks in a one-place queue; Receive only collects it from
 * there, so it belongs after a successful Write. The kind decides the default waits and how a
 * frame with a foreign id is treated.
 */
#include "serialx/driver/testing/can.h"

#include "serialx/handler/errors.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::fake {

using handler::ErrInvalidDataLength;
using handler::ErrInvalidID;
using handler::ErrNoAcknowledge;
using utilx::Fail;

void FuncCanPeer::Send(uint32_t id, std::span<const uint8_t> data) {
  CanFrame f{id, Bytes(data.begin(), data.end())};
  {
    std::lock_guard lk(mu_);
    sent_.push_back(f);
  }
  // The responder runs outside the lock, so it may call Sent.
  for (auto& r : responder_(f)) (void)queue_.TrySend(std::move(r));
}

std::optional<CanFrame> FuncCanPeer::Receive(Duration timeout) {
  if (timeout <= Duration::zero()) return queue_.TryRecv();
  return queue_.RecvFor(timeout);
}

std::vector<CanFrame> FuncCanPeer::Sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

FakeCanDriver::FakeCanDriver(Kind kind, std::shared_ptr<CanPeer> peer, Options opts)
    : kind_(kind), peer_(std::move(peer)), opts_(std::move(opts)) {
  if (opts_.timeout <= Duration::zero()) opts_.timeout = 300ms;
  // Only an unset wait gets the default; an explicit zero is kept, unlike timeout above, where
  // zero becomes 300 ms.
  if (!opts_.receiveWait) opts_.receiveWait = kind_ == Kind::PCAN ? Duration(1s) : Duration(300ms);
  if (!opts_.reallyNoGap) opts_.reallyNoGap = kind_ == Kind::PCAN ? Duration(2s) : Duration(50ms);
}

bool FakeCanDriver::portOK() const { return kind_ == Kind::PCAN || opts_.port == "CAN1" || opts_.port == "CAN2"; }

utilx::Result<int> FakeCanDriver::Write(int station, std::span<const uint8_t> frame) {
  if (!portOK()) return Fail(cxcan::ErrInvalidCanPort);
  if (frame.size() != 8) return Fail(ErrInvalidDataLength);
  peer_->Send(0x600 + station, frame);
  // For station 3 the request goes out as 0x603 and the answer must carry 0x583.
  const uint32_t want = 0x580 + station;
  const auto deadline = std::chrono::steady_clock::now() + opts_.timeout;
  for (;;) {
    // The time left is worked out anew on each pass, so a run of foreign frames cannot stretch the
    // wait past opts_.timeout.
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return Fail(ErrNoAcknowledge);
    auto f = peer_->Receive(left);
    if (!f) return Fail(ErrNoAcknowledge);
    if (f->id != want) {
      if (kind_ == Kind::PCAN) return Fail(ErrInvalidID);
      utilx::logx::DefaultSlog()->Warn("unexpected can frame", "id", f->id);
      continue;
    }
    // One-frame queue: a newer reply replaces one nobody collected.
    (void)reply_.TryRecv();
    // The length is taken before the data is moved away on the next line.
    int n = kind_ == Kind::PCAN ? 8 : static_cast<int>(f->data.size());
    (void)reply_.TrySend(std::move(f->data));
    return n;
  }
}

utilx::Result<Bytes> FakeCanDriver::Receive(int) {
  auto r = reply_.RecvFor(*opts_.receiveWait);
  if (!r) return Fail(ErrNoAcknowledge);
  return std::move(*r);
}

utilx::Result<int> FakeCanDriver::GetReallyNo(const utilx::Context&) {
  if (!portOK()) return Fail(cxcan::ErrInvalidCanPort);
  // The PCAN library reads without waiting; the USB-CAN one waits 50 ms.
  const Duration wait = kind_ == Kind::PCAN ? Duration::zero() : Duration(50ms);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) utilx::Clock::Default().Sleep(*opts_.reallyNoGap);
    if (auto f = peer_->Receive(wait)) {
      // The station number is the id's offset from 0x700: 0x705 gives 5, while 0x6FF gives -1 and
      // is refused at once, without another attempt.
      int no = static_cast<int>(f->id) - 0x700;
      if (no < 0 || no > 126) return Fail(ErrInvalidID);
      return no;
    }
  }
  return Fail(ErrNoAcknowledge);
}

}  // namespace serialx::driver::fake
