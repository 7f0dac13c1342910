/*
 * Exchanges single CAN frames with a drive over the vendor library. Write does the whole exchange:
 * it sends the request, polls the channel until the station's reply identifier shows up, and
 * leaves the reply's bytes in a one-slot queue that Receive then empties, so Write has to come
 * first. GetReallyNo bypasses that queue and takes start-up frames straight from the library. A
 * port name is not checked until one of these calls needs its channel number.
 */
#include "serialx/driver/cxcan/cxcan.h"

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "utilx/clock.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::cxcan {

using namespace can;
using namespace std::chrono_literals;
using utilx::Fail;

namespace {
constexpr uint32_t kPollMs = 10;        // one library wait while a reply is awaited
constexpr uint32_t kBootUpWaitMs = 50;  // one library wait for a start-up frame
// A silent attempt costs up to 50 ms of waiting plus 50 ms of sleep, so GetReallyNo gives up after
// about 300 ms.
constexpr int kBootUpAttempts = 3;
constexpr Duration kDefaultTimeout = 300ms;
constexpr Duration kReceiveWait = 300ms;
}  // namespace

utilx::Result<uint32_t> GetCanId(const CanPort& port) {
  if (port == "CAN1") return 0u;
  if (port == "CAN2") return 1u;
  return Fail(ErrInvalidCanPort);
}

Driver::Driver(std::shared_ptr<Lib> lib, Config cfg) : lib_(std::move(lib)), cfg_(std::move(cfg)) {}

// The library call names the device and no channel, so a driver on the other port loses its
// connection too.
utilx::Status Driver::Close() { return lib_->CloseDevice(cfg_.DeviceType, cfg_.DeviceInd); }

utilx::Result<int> Driver::Write(int station, std::span<const uint8_t> frame) {
  if (frame.size() != kFrameLen) return Fail(ErrInvalidDataLength);
  auto ch = GetCanId(cfg_.Port);
  if (!ch) return Fail(ch.error());
  VCI_CAN_OBJ req;
  std::memset(&req, 0, sizeof req);
  req.ID = RequestID(station);
  req.DataLen = 8;
  std::memcpy(req.Data, frame.data(), 8);
  if (auto s = lib_->Transmit(cfg_.DeviceType, cfg_.DeviceInd, *ch, req); !s) return Fail(s.error());

  const auto deadline =
      std::chrono::steady_clock::now() + (cfg_.Timeout > Duration::zero() ? cfg_.Timeout : kDefaultTimeout);
  // Read once per call, so a driver opened meanwhile cannot change how this write treats errors.
  const bool retry = lib_->NeedRetryOnBusError();
  const uint32_t want = ReplyID(station);
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = lib_->Receive(cfg_.DeviceType, cfg_.DeviceInd, *ch, kPollMs);
    if (!got) {
      // Ends the write even with retries on; other errors are then retried until the deadline and
      // end as no acknowledge.
      if (got.error().Text().find("not initialized") != std::string::npos) return Fail(ErrNotInitialized);
      if (!retry) return Fail(got.error());
      utilx::logx::DefaultSlog()->Warn("read cxcan error", "err", got.error(), "no", station);
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (!*got) continue;
    const VCI_CAN_OBJ& f = **got;
    // For station 5 only 0x585 passes. Anything else is consumed and dropped, start-up frames
    // included.
    if (f.ID != want) {
      utilx::logx::DefaultSlog()->Debug("received message with different ID", "expected", fmt::format("0x{:X}", want),
                                        "got", fmt::format("0x{:X}", f.ID));
      continue;
    }
    // The clamp keeps the copy inside Data's 8 bytes if the library reports a larger length.
    const size_t n = std::min<size_t>(f.DataLen, 8);
    (void)reply_.TryRecv();  // a reply nobody collected gives way to the new one
    (void)reply_.TrySend(Bytes(f.Data, f.Data + n));
    return static_cast<int>(n);
  }
  return Fail(ErrNoAcknowledge);
}

utilx::Result<Bytes> Driver::Receive(int) {
  auto r = reply_.RecvFor(kReceiveWait);
  if (!r) return Fail(ErrNoAcknowledge);
  return std::move(*r);
}

utilx::Result<int> Driver::GetReallyNo(const utilx::Context&) {
  auto ch = GetCanId(cfg_.Port);
  if (!ch) return Fail(ch.error());
  // The first frame heard decides: 0x703 gives station 3, while a stray 0x583 ends the search as
  // an invalid identifier. A receive error counts as silence.
  for (int attempt = 0; attempt < kBootUpAttempts; ++attempt) {
    auto got = lib_->Receive(cfg_.DeviceType, cfg_.DeviceInd, *ch, kBootUpWaitMs);
    if (got && *got) {
      auto no = BootUpStation((**got).ID);
      if (!no) return Fail(ErrInvalidID);
      return *no;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBootUpWaitMs));
  }
  return Fail(ErrNoAcknowledge);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriverWith(std::shared_ptr<CXCanLib> lib, const Config& cfg) {
  utilx::logx::DefaultSlog()->Debug(
      "cxcan new driver", "config",
      fmt::format("{{type={} index={} port={} rate={}}}", cfg.DeviceType, cfg.DeviceInd, cfg.Port, cfg.BaudRate));
  if (auto s = lib->Open(cfg); !s) return Fail(s.error());
  return std::make_shared<Driver>(std::move(lib), cfg);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg) {
  utilx::logx::DefaultSlog()->Debug(
      "cxcan new driver", "config",
      fmt::format("{{type={} index={} port={} rate={}}}", cfg.DeviceType, cfg.DeviceInd, cfg.Port, cfg.BaudRate));
  auto lib = NewCXCanLib(cfg);
  if (!lib) return Fail(lib.error());
  return std::make_shared<Driver>(*lib, cfg);
}

// One adapter is enough for both entries, and a failed search gives the same empty map as no
// adapter.
std::map<std::string, std::string> ListCOMs(util::device::Lister& lister) {
  auto devices = lister.Find(util::device::Kind::UsbCan);
  if (!devices || devices->empty()) {
    utilx::logx::DefaultSlog()->Error("no cxcan device found");
    return {};
  }
  std::string names;
  // On Windows a device carries only the property it matched by.
  for (const auto& d : *devices)
    names += (names.empty() ? "" : ", ") + (!d.Name.empty() ? d.Name : !d.Desc.empty() ? d.Desc : d.Service);
  utilx::logx::DefaultSlog()->Info("found cxcan device", "device", names);
  return {{"CAN1", "CAN1"}, {"CAN2", "CAN2"}};
}

}  // namespace serialx::driver::cxcan
