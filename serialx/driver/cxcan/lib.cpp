/*
 * Binds the USB-CAN vendor library at run time and turns its numeric answers into Status and
 * Result values. Load fills a table of function pointers; NewCXCanLib keeps one binding for the
 * process and runs Open on it at each call, which initialises channels 0 and 1 and then starts
 * them. Frames then go out through Transmit and come in through Receive, one per call. mu_ guards
 * open_ and config_; the per-channel calls take no lock, which lets Open use InitCAN and StartCAN
 * while it holds mu_.
 */
#include "serialx/driver/cxcan/lib.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "serialx/driver/cxcan/baud.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::cxcan {

using namespace can;
using utilx::Fail;
using utilx::Ok;

// The signatures must match the library's C functions exactly, since binding by name checks no
// types. A null pointer means the library lacks that function.
struct CXCanLib::Fns {
  using Dev3 = uint32_t (*)(uint32_t, uint32_t, uint32_t);
  using Dev2 = uint32_t (*)(uint32_t, uint32_t);
  using Init = uint32_t (*)(uint32_t, uint32_t, uint32_t, VCI_INIT_CONFIG*);
  using Tx = uint32_t (*)(uint32_t, uint32_t, uint32_t, VCI_CAN_OBJ*, uint32_t);
  using Rx = uint32_t (*)(uint32_t, uint32_t, uint32_t, VCI_CAN_OBJ*, uint32_t, int32_t);
  Dev3 open = nullptr;  // the third argument is reserved, always 0
  Dev2 close = nullptr;
  Init init = nullptr;
  Dev3 start = nullptr;
  Dev3 reset = nullptr;
  Tx transmit = nullptr;
  Rx receive = nullptr;
  Dev3 clear = nullptr;
  Dev3 receiveNum = nullptr;
};

CXCanLib::CXCanLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns)
    : lib_(std::move(lib)), fns_(std::move(fns)) {}
// Defined here, where Fns is complete; the header only declares it, and unique_ptr needs the full
// type to delete it.
CXCanLib::~CXCanLib() = default;

utilx::Result<std::shared_ptr<CXCanLib>> CXCanLib::Load(const util::dynlib::LoadSpec& spec) {
  auto lib = util::dynlib::Load(spec);
  if (!lib) return Fail(lib.error());
  auto fns = std::make_unique<Fns>();
  (*lib)->Bind(fns->open, "VCI_OpenDevice");
  (*lib)->Bind(fns->close, "VCI_CloseDevice");
  (*lib)->Bind(fns->init, "VCI_InitCAN");
  (*lib)->Bind(fns->start, "VCI_StartCAN");
  (*lib)->Bind(fns->reset, "VCI_ResetCAN");
  (*lib)->Bind(fns->transmit, "VCI_Transmit");
  (*lib)->Bind(fns->receive, "VCI_Receive");
  (*lib)->Bind(fns->clear, "VCI_ClearBuffer");
  (*lib)->Bind(fns->receiveNum, "VCI_GetReceiveNum");
  // CloseDevice, OpenDevice and Open call these two without a null test, so a library lacking
  // either is refused here. The other pointers are tested at each call.
  if (!fns->open || !fns->close) {
    (*lib)->Unload();
    return Fail(utilx::Errorf("%w: %s lacks VCI_OpenDevice or VCI_CloseDevice", ErrFailedToLoadLibrary, spec.name));
  }
  return std::make_shared<CXCanLib>(*lib, std::move(fns));
}

utilx::Status CXCanLib::ClearBuffer(uint32_t type, uint32_t index, uint32_t channel) {
  // The library answers 1 for success. A missing function gives the same error as a refusal.
  if (!fns_->clear || fns_->clear(type, index, channel) != 1)
    return Fail(utilx::Errorf("%w: channel=%d", ErrFailedToClearBuffer, channel));
  return Ok();
}

utilx::Status CXCanLib::CloseDevice(uint32_t type, uint32_t index) {
  std::lock_guard lk(mu_);
  // On failure open_ keeps its value, so a later Open still takes the adapter as open.
  if (fns_->close(type, index) != 1)
    return Fail(utilx::Errorf("%w: type=%d, index=%d", ErrFailedToCloseDevice, type, index));
  open_ = false;
  return Ok();
}

uint32_t CXCanLib::GetReceiveNum(uint32_t type, uint32_t index, uint32_t channel) {
  // A count of 0 can mean an empty buffer or a library without this function.
  return fns_->receiveNum ? fns_->receiveNum(type, index, channel) : 0;
}

utilx::Status CXCanLib::InitCAN(uint32_t type, uint32_t index, uint32_t channel, const VCI_INIT_CONFIG& cfg) {
  // The library takes a non-const pointer; the copy keeps anything it writes away from the
  // caller's record.
  VCI_INIT_CONFIG copy = cfg;
  if (!fns_->init || fns_->init(type, index, channel, &copy) != 1)
    return Fail(utilx::Errorf("%w: channel=%d", ErrFailedToInitializeChannel, channel));
  return Ok();
}

bool CXCanLib::NeedRetryOnBusError() {
  std::lock_guard lk(mu_);
  // A time-out of 0 is the 300 ms default, long enough to ride out a bus
  // error like any other long one.
  const auto t = config_.Timeout > Duration::zero() ? config_.Timeout : Duration(std::chrono::milliseconds(300));
  // Exactly 20 ms answers false, 21 ms answers true, and 0 or a negative time-out counts as 300 ms
  // and answers true.
  return t > std::chrono::milliseconds(20);
}

utilx::Status CXCanLib::OpenDevice(uint32_t type, uint32_t index) {
  if (fns_->open(type, index, 0) != 1)
    return Fail(utilx::Errorf("%w: type=%d, index=%d", ErrFailedToOpenDevice, type, index));
  return Ok();
}

utilx::Result<std::optional<VCI_CAN_OBJ>> CXCanLib::Receive(uint32_t type, uint32_t index, uint32_t channel,
                                                            uint32_t waitMs) {
  // A library without VCI_Receive reads as "nothing arrived", not as an error.
  if (!fns_->receive) return std::optional<VCI_CAN_OBJ>();
  // Cleared before each call, so nothing of an earlier frame can pass as a
  // new one.
  VCI_CAN_OBJ buf;
  std::memset(&buf, 0, sizeof buf);
  const uint32_t n = fns_->receive(type, index, channel, &buf, 1, static_cast<int32_t>(waitMs));
  if (n == 0) return std::optional<VCI_CAN_OBJ>();
  // Must come before buf is used: the error value is a large unsigned number and would otherwise
  // pass as a frame count.
  if (n == kReceiveError) return Fail(utilx::Errorf("%w: channel=%d", ErrFailedToReceiveData, channel));
  // Data holds 8 bytes, so a reported length of 12 becomes 8 and a reader looping up to DataLen
  // stays inside the array.
  if (buf.DataLen > 8) buf.DataLen = 8;
  return std::optional<VCI_CAN_OBJ>(buf);
}

utilx::Status CXCanLib::ResetCAN(uint32_t type, uint32_t index, uint32_t channel) {
  if (!fns_->reset || fns_->reset(type, index, channel) != 1)
    return Fail(utilx::Errorf("%w: channel=%d", ErrFailedToResetChannel, channel));
  return Ok();
}

utilx::Status CXCanLib::StartCAN(uint32_t type, uint32_t index, uint32_t channel) {
  if (!fns_->start || fns_->start(type, index, channel) != 1)
    return Fail(utilx::Errorf("%w: channel=%d", ErrFailedToStartChannel, channel));
  return Ok();
}

utilx::Status CXCanLib::Transmit(uint32_t type, uint32_t index, uint32_t channel, const VCI_CAN_OBJ& frame) {
  VCI_CAN_OBJ copy = frame;
  const uint32_t sent = fns_->transmit ? fns_->transmit(type, index, channel, &copy, 1) : 0;
  // One frame was offered, so only an answer of 1 is success; a missing function counts as 0 sent.
  // The cast makes an answer of 0xFFFFFFFF print as sent=-1.
  if (sent != 1) return Fail(utilx::Errorf("%w: sent=%d", ErrFailedToTransmitData, static_cast<int>(sent)));
  return Ok();
}

utilx::Status CXCanLib::Open(const Config& cfg) {
  std::lock_guard lk(mu_);
  // Stored even when the adapter is already open, so a new Timeout counts for NeedRetryOnBusError
  // at once. The device and rate in cfg are used only when the adapter is really opened below.
  config_ = cfg;
  if (open_) return Ok();
  // Looked up before the adapter is touched: an unknown rate leaves nothing open.
  auto rate = LookupBaud(cfg.BaudRate);
  if (!rate) {
    utilx::logx::DefaultSlog()->Error("unknown baudrate used for cxcan", "baudrate", cfg.BaudRate);
    return Fail(ErrUnknownBaudRate);
  }
  if (fns_->open(cfg.DeviceType, cfg.DeviceInd, 0) != 1)
    return Fail(utilx::Errorf("%w: type=%d, index=%d", ErrFailedToOpenDevice, cfg.DeviceType, cfg.DeviceInd));
  // One record serves both channels, so they run with the same timing and the same filter.
  const VCI_INIT_CONFIG init{0x80000008u, 0xFFFFFFFFu, 0, 1, rate->Timing0, rate->Timing1, 0};
  // Both channels are initialised before either is started, and the first failure ends the
  // sequence with that call's error.
  auto started = [&]() -> utilx::Status {
    for (uint32_t ch : {0u, 1u})
      if (auto s = InitCAN(cfg.DeviceType, cfg.DeviceInd, ch, init); !s) return s;
    for (uint32_t ch : {0u, 1u})
      if (auto s = StartCAN(cfg.DeviceType, cfg.DeviceInd, ch); !s) return s;
    return Ok();
  }();
  // Calls the library's close directly: CloseDevice would lock mu_ again, which this thread
  // already holds. The close result is dropped so the caller gets the error that stopped the
  // start.
  if (!started) {
    // Closed again, so the next attempt does not meet an adapter left open.
    (void)fns_->close(cfg.DeviceType, cfg.DeviceInd);
    return started;
  }
  // Set last, so DeviceOpen answers true only after both channels have started.
  open_ = true;
  return Ok();
}

bool CXCanLib::DeviceOpen() const {
  std::lock_guard lk(mu_);
  return open_;
}

std::string LibraryName() {
  const char* v = std::getenv("TUNIVO_CONTROLCAN_LIBRARY");
  // A variable that is set but empty counts as unset.
  return v && *v ? std::string(v) : std::string(kDefaultLibraryName);
}

utilx::Result<std::shared_ptr<CXCanLib>> NewCXCanLib(const Config& cfg) {
  static util::dynlib::Once<CXCanLib> once(ErrFailedToLoadLibrary);
  // The environment is read inside the loader, so changing the variable after the first load has
  // no effect.
  auto lib = once.Get([] {
    auto l = CXCanLib::Load({LibraryName(), nullptr, {}});
    if (!l)
      return utilx::Result<std::shared_ptr<CXCanLib>>(Fail(utilx::Errorf("%w: %s", ErrFailedToLoadLibrary, l.error())));
    return l;
  });
  if (!lib) return Fail(lib.error());
  // Runs on every call, not just the first. With the adapter already open it only replaces the
  // stored config.
  if (auto s = (*lib)->Open(cfg); !s) return Fail(s.error());
  return *lib;
}

}  // namespace serialx::driver::cxcan
