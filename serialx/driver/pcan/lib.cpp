/*
 * Binds the PCAN-Basic library at run time and turns its status codes into named errors with
 * readable text. NewPCanLib loads the library once for the process, then runs Open for each call,
 * which chooses the bus timing, initialises the channel and resets it. Read and Write then carry
 * one message per call, and Read answers a bus error with a reset when the configured time-out
 * leaves room for it. mu_ guards only config_, which Open writes and NeedRetryOnBusError reads;
 * library calls are made without holding it.
 */
#include "serialx/driver/pcan/lib.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "utilx/logx/slog.h"

namespace serialx::driver::pcan {

using namespace std::chrono_literals;
using utilx::Fail;
using utilx::Ok;

void CommonFns::BindCommon(const util::dynlib::Library& lib) {
  lib.Bind(uninitialize, "CAN_Uninitialize");
  lib.Bind(errorText, "CAN_GetErrorText");
  lib.Bind(status, "CAN_GetStatus");
  lib.Bind(getValue, "CAN_GetValue");
  lib.Bind(setValue, "CAN_SetValue");
  lib.Bind(reset, "CAN_Reset");
}

// These three are called without a null test, because Load refuses a library that lacks one of
// them. The inherited pointers may be null and are tested at each use.
struct PCanLib::Fns : CommonFns {
  TPCANStatus (*initialize)(uint16_t, uint16_t, uint8_t, uint32_t, uint16_t) = nullptr;
  TPCANStatus (*read)(uint16_t, TPCANMsg*, TPCANTimestamp*) = nullptr;
  TPCANStatus (*write)(uint16_t, TPCANMsg*) = nullptr;
};

PCanLib::PCanLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns)
    : lib_(std::move(lib)), fns_(std::move(fns)) {}
// Needs the complete Fns to delete it, so it can't be defaulted in the header.
PCanLib::~PCanLib() = default;

utilx::Result<std::shared_ptr<PCanLib>> PCanLib::Load(const util::dynlib::LoadSpec& spec) {
  auto lib = util::dynlib::Load(spec);
  if (!lib) return Fail(lib.error());
  auto fns = std::make_unique<Fns>();
  fns->BindCommon(**lib);
  (*lib)->Bind(fns->initialize, "CAN_Initialize");
  (*lib)->Bind(fns->read, "CAN_Read");
  (*lib)->Bind(fns->write, "CAN_Write");
  if (!fns->initialize || !fns->read || !fns->write) {
    (*lib)->Unload();
    return Fail(utilx::Error::New(fmt::format("init_pcan_dll failed for path {}", spec.name)));
  }
  return std::make_shared<PCanLib>(*lib, std::move(fns));
}

std::string PCanLib::ErrorText(TPCANStatus st) {
  char buf[256] = {};
  // Falls back to the number when the library has no text function or refuses the code, so
  // PCAN_ERROR_INITIALIZE reads "PCAN error 0x4000000".
  if (!fns_->errorText || fns_->errorText(st, kEnglish, buf) != PCAN_ERROR_OK)
    return fmt::format("PCAN error 0x{:X}", st);
  // Guarantees an end to the string even if the library filled the whole buffer.
  buf[sizeof buf - 1] = 0;
  return std::string(buf);
}

// Puts the library's text after the call's name, as in "CAN_Read failed: ...". Driver::Write
// searches this text, so changing its make-up can change how that method reacts.
utilx::Error PCanLib::named(const char* call, TPCANStatus st) {
  return utilx::Error::New(fmt::format("{} failed: {}", call, ErrorText(st)));
}

// A missing function must not look like a healthy channel, so the answer is an error code rather
// than PCAN_ERROR_OK.
TPCANStatus PCanLib::GetStatus(TPCANHandle ch) { return fns_->status ? fns_->status(ch) : PCAN_ERROR_INITIALIZE; }

bool PCanLib::NeedRetryOnBusError() {
  std::lock_guard lk(mu_);
  // A time-out of 0 is the 300 ms default, long enough to ride out a bus
  // error like any other long one.
  const auto t = config_.Timeout > Duration::zero() ? config_.Timeout : Duration(std::chrono::milliseconds(300));
  // A strict comparison: a 20 ms time-out gives false, 21 ms gives true.
  return t > std::chrono::milliseconds(20);
}

utilx::Result<std::optional<ReadResult>> PCanLib::Read(TPCANHandle ch) {
  ReadResult r;
  std::memset(&r, 0, sizeof r);
  const TPCANStatus st = fns_->read(ch, &r.msg, &r.ts);
  // An empty queue is the normal state while polling, so it is tested first and gives no error.
  if (st == PCAN_ERROR_QRCVEMPTY) return std::optional<ReadResult>();
  // The time-out is consulted only after a bus error. With a short one the status falls through
  // and is returned as an error instead of spending the time on recovery.
  if ((st == PCAN_ERROR_BUSHEAVY || st == PCAN_ERROR_BUSOFF) && NeedRetryOnBusError()) {
    const auto log = utilx::logx::DefaultSlog();
    log->Warn("bus error detected, attempting recovery", "error_code", fmt::format("0x{:X}", st), "error_text",
              ErrorText(st));
    // A failed reset is only logged. The caller sees "no message" either way and may poll again;
    // the 10 ms pause follows only a reset that worked.
    if (auto s = Reset(ch); !s) log->Warn("failed to reset channel during bus error recovery", "err", s.error());
    else std::this_thread::sleep_for(10ms);
    return std::optional<ReadResult>();
  }
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Read", st));
  // DATA has 8 bytes, so a larger LEN is cut to 8 to keep readers inside the array.
  if (r.msg.LEN > 8) r.msg.LEN = 8;
  return std::optional<ReadResult>(r);
}

utilx::Status PCanLib::Reset(TPCANHandle ch) {
  // Used by Read's recovery, by Open and by the driver's Drain. It takes no lock, so it can be
  // called from any of them.
  const TPCANStatus st = fns_->reset ? fns_->reset(ch) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Reset", st));
  return Ok();
}

utilx::Status PCanLib::Uninitialize(TPCANHandle ch) {
  const TPCANStatus st = fns_->uninitialize ? fns_->uninitialize(ch) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Uninitialize", st));
  return Ok();
}

utilx::Status PCanLib::Write(TPCANHandle ch, const TPCANMsg& msg) {
  // CAN_Write takes a non-const pointer; the copy protects the caller's message.
  TPCANMsg copy = msg;
  const TPCANStatus st = fns_->write(ch, &copy);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Write", st));
  return Ok();
}

utilx::Result<uint32_t> PCanLib::GetChannelCondition(TPCANHandle ch) {
  // The library writes through a plain pointer and learns the room from sizeof v, so the
  // variable's width must suit the parameter: 4 bytes here, 2 in GetBitrateBTR.
  uint32_t v = 0;
  const TPCANStatus st =
      fns_->getValue ? fns_->getValue(ch, PCAN_CHANNEL_CONDITION, &v, sizeof v) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_GetValue(PCAN_CHANNEL_CONDITION)", st));
  return v;
}

utilx::Result<uint16_t> PCanLib::GetBitrateBTR(TPCANHandle ch) {
  uint16_t v = 0;
  const TPCANStatus st =
      fns_->getValue ? fns_->getValue(ch, PCAN_BITRATE_INFO_BTR, &v, sizeof v) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_GetValue(PCAN_BITRATE_INFO_BTR)", st));
  return v;
}

utilx::Status PCanLib::SetBusoffAutoReset(TPCANHandle ch, bool on) {
  // The switch travels as a 32-bit 1 or 0, not as a C++ bool, whose size would differ.
  uint32_t v = on ? 1 : 0;
  const TPCANStatus st =
      fns_->setValue ? fns_->setValue(ch, PCAN_BUSOFF_AUTORESET, &v, sizeof v) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_SetValue(PCAN_BUSOFF_AUTORESET)", st));
  return Ok();
}

utilx::Status PCanLib::SetBitrateAdapting(TPCANHandle ch, bool on) {
  uint32_t v = on ? 1 : 0;
  const TPCANStatus st =
      fns_->setValue ? fns_->setValue(ch, PCAN_BITRATE_ADAPTING, &v, sizeof v) : PCAN_ERROR_INITIALIZE;
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_SetValue(PCAN_BITRATE_ADAPTING)", st));
  return Ok();
}

utilx::Status PCanLib::Open(const Config& cfg) {
  {
    // Released before the library is called. The config is kept even if a later step fails.
    std::lock_guard lk(mu_);
    config_ = cfg;
  }
  const auto log = utilx::logx::DefaultSlog();
  // Small values pass through as timing codes, so 28 is 0x001C. An unusable rate ends here, before
  // the channel is touched.
  auto code = normalizeBaudrate(cfg.BaudRate);
  if (!code) return Fail(code.error());
  TPCANBaudrate btr = *code;
  // A condition that can't be read is not an error; the requested rate is then used.
  if (auto cond = GetChannelCondition(cfg.Channel); cond && *cond == PCAN_CHANNEL_PCANVIEW) {
    log->Info("PCAN-View is already connected, will use same bitrate");
    auto held = GetBitrateBTR(cfg.Channel);
    // A code of 0 counts as no answer, the same as a failed query, and leaves btr at the requested
    // timing.
    if (!held || *held == 0) {
      log->Warn("failed to get existing bitrate, using provided bitrate", "err", utilx::ErrOf(held),
                "provided_baudrate_input", cfg.BaudRate, "btr", btr);
    } else {
      log->Info("got existing bitrate from PCAN-View", "baudrate_btr", *held);
      btr = *held;
    }
  }
  const TPCANStatus st = fns_->initialize(cfg.Channel, btr, 0, 0, 0);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Initialize", st));
  // The channel already works at this point, so neither this setting nor the reset below can fail
  // the opening; both only log.
  if (auto s = SetBusoffAutoReset(cfg.Channel, true); !s) log->Warn("failed to set busoff autoreset", "err", s.error());
  if (auto s = Reset(cfg.Channel); !s) log->Warn("failed to reset channel", "err", s.error());
  return Ok();
}

std::string LibraryName() {
  const char* v = std::getenv("TUNIVO_PCANBASIC_LIBRARY");
  return v && *v ? std::string(v) : std::string(kDefaultLibraryName);
}

utilx::Result<std::shared_ptr<PCanLib>> NewPCanLib(const Config& cfg) {
  static util::dynlib::Once<PCanLib> once(utilx::Error::New("pcan lib not initialized"));
  // The path is read inside the loader, so a later change of the variable does not reach a library
  // already loaded.
  auto lib = once.Get([] { return PCanLib::Load({LibraryName(), nullptr, {}}); });
  if (!lib) return Fail(lib.error());
  // Opens cfg's channel on every call. All callers share one binding, so its config is that of the
  // latest Open.
  if (auto s = (*lib)->Open(cfg); !s) return Fail(s.error());
  return *lib;
}

}  // namespace serialx::driver::pcan
