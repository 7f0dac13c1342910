/*
 * Runs request and reply exchanges with a station over one PCAN channel. Write sends a frame,
 * polls the library until the reply arrives or time runs out, and puts the reply in reply_, from
 * which Receive hands it out. Drain can therefore reset the channel between the two without losing
 * the reply. NewDriver and NewDriverWith open the channel before they build the driver.
 */
#include "serialx/driver/pcan/pcan.h"

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "utilx/logx/slog.h"

namespace serialx::driver::pcan {

using namespace can;
using namespace std::chrono_literals;
using utilx::Fail;

namespace {
// Stands in when the config's time-out is 0 or negative.
constexpr Duration kDefaultTimeout = 300ms;
constexpr Duration kReceiveWait = 1s;
constexpr int kBootUpAttempts = 3;
}  // namespace

Driver::Driver(std::shared_ptr<Lib> lib, Config cfg, Options opts)
    : lib_(std::move(lib)), cfg_(std::move(cfg)), opts_(opts) {}

utilx::Status Driver::Close() { return lib_->Uninitialize(cfg_.Channel); }

utilx::Status Driver::Drain() {
  // A failed reset is logged and not returned, so it can't spoil an exchange whose reply is
  // already queued.
  if (auto s = lib_->Reset(cfg_.Channel); !s)
    utilx::logx::DefaultSlog()->Warn("failed to reset channel", "err", s.error());
  return utilx::Ok();
}

utilx::Result<int> Driver::Write(int station, std::span<const uint8_t> frame) {
  if (frame.size() != kFrameLen) return Fail(ErrInvalidDataLength);
  TPCANMsg req;
  std::memset(&req, 0, sizeof req);
  req.ID = RequestID(station);
  req.MSGTYPE = PCAN_MESSAGE_STANDARD;
  req.LEN = 8;
  std::memcpy(req.DATA, frame.data(), 8);
  if (auto s = lib_->Write(cfg_.Channel, req); !s) return Fail(s.error());

  // Counted from after the send, on a clock that changes of the system time don't move.
  const auto deadline =
      std::chrono::steady_clock::now() + (cfg_.Timeout > Duration::zero() ? cfg_.Timeout : kDefaultTimeout);
  const bool retry = lib_->NeedRetryOnBusError();
  const uint32_t want = ReplyID(station);
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = lib_->Read(cfg_.Channel);
    if (!got) {
      // Matches the library's English text, which PCanLib puts into its error. More polling can't
      // help an uninitialised channel, so this ends the wait even when retry is set.
      if (got.error().Text().find("A PCAN Channel has not been initialized") != std::string::npos)
        return Fail(ErrNotInitialized);
      // With a short time-out the first read error ends the exchange; otherwise errors are logged
      // and polling goes on until the deadline.
      if (!retry) return Fail(got.error());
      utilx::logx::DefaultSlog()->Warn("read pcan error", "err", got.error(), "no", station);
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (!*got) {
      // The library has no wait of its own; yield instead of spinning hot.
      std::this_thread::yield();
      continue;
    }
    // A matching reply replaces an unread one: TryRecv takes the old one out before TrySend adds
    // the new.
    const TPCANMsg& m = (*got)->msg;
    if (m.ID != want) {
      utilx::logx::DefaultSlog()->Debug("received message with different ID", "expected", want, "got", m.ID);
      return Fail(ErrInvalidID);
    }
    (void)reply_.TryRecv();
    (void)reply_.TrySend(Bytes(m.DATA, m.DATA + 8));
    return 8;
  }
  return Fail(ErrNoAcknowledge);
}

utilx::Result<Bytes> Driver::Receive(int) {
  // The station is not checked here, since Write queues only replies with the expected ID.
  auto r = reply_.RecvFor(kReceiveWait);
  if (!r) return Fail(ErrNoAcknowledge);
  return std::move(*r);
}

utilx::Result<int> Driver::GetReallyNo(const utilx::Context&) {
  // Makes at most three reads with two gaps between them. An error and an empty queue both use up
  // an attempt.
  for (int attempt = 0; attempt < kBootUpAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(opts_.reallyNoGap);
    auto got = lib_->Read(cfg_.Channel);
    if (got && *got) {
      // The first message decides: an ID that gives no station fails at once, without using the
      // attempts left.
      auto no = BootUpStation((*got)->msg.ID);
      if (!no) return Fail(ErrInvalidID);
      return *no;
    }
  }
  return Fail(ErrNoAcknowledge);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriverWith(std::shared_ptr<PCanLib> lib, const Config& cfg,
                                                          Driver::Options opts) {
  if (auto s = lib->Open(cfg); !s) return Fail(s.error());
  return std::make_shared<Driver>(std::move(lib), cfg, opts);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg) {
  auto lib = NewPCanLib(cfg);
  if (!lib) return Fail(lib.error());
  // NewPCanLib has already opened the channel, so Open is not called again.
  return std::make_shared<Driver>(*lib, cfg);
}

std::map<std::string, std::string> ListCOMs(util::device::Lister& lister) {
  std::map<std::string, std::string> out;
  auto devices = lister.Find(util::device::Kind::Pcan);
  if (!devices) return out;
  for (size_t i = 0; i < devices->size(); ++i) {
    // Named by position in the list, so two adapters give USB0 and USB1. A failed search gives an
    // empty map.
    const std::string name = fmt::format("USB{}", i);
    out[name] = name;
  }
  return out;
}

}  // namespace serialx::driver::pcan
