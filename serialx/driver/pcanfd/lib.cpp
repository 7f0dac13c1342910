/*
 * Loads PCAN-Basic at run time and wraps its C functions so that status codes become Status or
 * Result values with readable text. Load binds the entry points into Fns and refuses a library
 * that lacks a needed one, so the other methods call through the pointers unchecked, except for
 * the optional text function. An empty receive queue is a normal answer, not an error.
 * SharedPCanFDLib keeps one binding for the process behind a mutex.
 */
#include "serialx/driver/pcanfd/lib.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "serialx/driver/pcan/lib.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::pcanfd {

using utilx::Fail;
using utilx::Ok;

// Pointers start null, so one that Bind leaves unset is seen by the check in Load.
struct PCanFDLib::Fns : pcan::CommonFns {
  TPCANStatus (*initializeFD)(uint16_t, const char*) = nullptr;
  TPCANStatus (*readFD)(uint16_t, TPCANMsgFD*, TPCANTimestampFD*) = nullptr;
  TPCANStatus (*writeFD)(uint16_t, TPCANMsgFD*) = nullptr;
};

PCanFDLib::PCanFDLib(std::shared_ptr<util::dynlib::Library> lib, std::unique_ptr<Fns> fns)
    : lib_(std::move(lib)), fns_(std::move(fns)) {}
// Defined here, where Fns is complete; unique_ptr cannot destroy the type that the header only
// declares.
PCanFDLib::~PCanFDLib() = default;

utilx::Result<std::shared_ptr<PCanFDLib>> PCanFDLib::Load(const util::dynlib::LoadSpec& spec) {
  auto lib = util::dynlib::Load(spec);
  if (!lib) return Fail(lib.error());
  auto fns = std::make_unique<Fns>();
  fns->BindCommon(**lib);
  (*lib)->Bind(fns->initializeFD, "CAN_InitializeFD");
  (*lib)->Bind(fns->readFD, "CAN_ReadFD");
  (*lib)->Bind(fns->writeFD, "CAN_WriteFD");
  // Every function the driver calls must be there: a missing one would
  // otherwise surface as a failure at some later, unrelated step.
  const char* missing = !fns->initializeFD   ? "CAN_InitializeFD"
                        : !fns->uninitialize ? "CAN_Uninitialize"
                        : !fns->readFD       ? "CAN_ReadFD"
                        : !fns->writeFD      ? "CAN_WriteFD"
                        : !fns->getValue     ? "CAN_GetValue"
                        : !fns->setValue     ? "CAN_SetValue"
                        : !fns->reset        ? "CAN_Reset"
                                             : nullptr;
  // The chain above names just the first absent function. errorText is not in it because ErrorText
  // has a fallback.
  if (missing) {
    (*lib)->Unload();
    return Fail(utilx::Error::New(fmt::format("{} is missing from {}", missing, spec.name)));
  }
  return std::make_shared<PCanFDLib>(*lib, std::move(fns));
}

// Works even when the text function is absent or fails itself: 0x4000000 then reads "Unknown error
// (0x4000000)".
std::string PCanFDLib::ErrorText(TPCANStatus st) {
  char buf[256] = {};
  if (!fns_->errorText || fns_->errorText(st, pcan::kEnglish, buf) != PCAN_ERROR_OK)
    return fmt::format("Unknown error (0x{:X})", st);
  buf[sizeof buf - 1] = 0;
  return std::string(buf);
}

utilx::Error PCanFDLib::named(const char* call, TPCANStatus st) {
  return utilx::Error::New(fmt::format("{} failed: {} (0x{:X})", call, ErrorText(st), st));
}

utilx::Status PCanFDLib::InitializeFD(TPCANHandle ch, const std::string& text) {
  // c_str() would show the library only the part before a NUL, and the rest of the timing would be
  // lost silently.
  if (text.find('\0') != std::string::npos)
    return Fail(utilx::Error::New("CAN_InitializeFD: invalid argument: the bit timing holds a NUL character"));
  const TPCANStatus st = fns_->initializeFD(ch, text.c_str());
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_InitializeFD", st));
  return Ok();
}

utilx::Status PCanFDLib::Uninitialize(TPCANHandle ch) {
  const TPCANStatus st = fns_->uninitialize(ch);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Uninitialize", st));
  return Ok();
}

utilx::Result<std::optional<FrameFD>> PCanFDLib::ReadFD(TPCANHandle ch) {
  FrameFD f;
  std::memset(&f, 0, sizeof f);
  const TPCANStatus st = fns_->readFD(ch, &f.msg, &f.ts);
  // Clears warning bits before judging: 0x08 & 0xFDFBFF21 is 0, so the frame is delivered, and
  // 0x28 becomes 0x20, an empty queue.
  const TPCANStatus judged = st & kReadStatusMask;
  if (judged == PCAN_ERROR_OK) return std::optional<FrameFD>(f);
  if (judged == PCAN_ERROR_QRCVEMPTY) return std::optional<FrameFD>();
  return Fail(named("CAN_ReadFD", st));
}

utilx::Status PCanFDLib::WriteFD(TPCANHandle ch, const TPCANMsgFD& msg) {
  // The C function takes a non-const pointer, so it gets a copy and the caller's frame stays
  // unchanged.
  TPCANMsgFD copy = msg;
  const TPCANStatus st = fns_->writeFD(ch, &copy);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_WriteFD", st));
  return Ok();
}

utilx::Status PCanFDLib::Reset(TPCANHandle ch) {
  const TPCANStatus st = fns_->reset(ch);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_Reset", st));
  return Ok();
}

utilx::Status PCanFDLib::SetValue(TPCANHandle ch, TPCANParameter p, uint32_t v) {
  const TPCANStatus st = fns_->setValue(ch, p, &v, sizeof v);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_SetValue", st));
  return Ok();
}

utilx::Result<ReceiveEvent> PCanFDLib::CreateReceiveEvent(TPCANHandle ch) {
  // Starts at -1 so that a successful call which stores nothing is caught by the check for a
  // negative descriptor.
  int fd = kNoEvent;
  const TPCANStatus st = fns_->getValue(ch, PCAN_RECEIVE_EVENT, &fd, sizeof fd);
  if (st != PCAN_ERROR_OK) return Fail(named("CAN_GetValue(PCAN_RECEIVE_EVENT)", st));
  if (fd < 0) return Fail(utilx::Error::New("CAN_GetValue(PCAN_RECEIVE_EVENT) answered no descriptor"));
  return fd;
}

utilx::Status PCanFDLib::WaitReceiveEvent(ReceiveEvent ev, Duration limit) {
  if (ev == kNoEvent) return Fail(utilx::Error::New("receive event is not initialized"));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  pollfd p{ev, POLLIN, 0};
  // poll takes whole milliseconds: 500 µs casts to 0 and is raised to 1, so a short limit still
  // waits instead of spinning. A limit of zero or less waits without end.
  const int n = ::poll(&p, 1, limit <= Duration::zero() ? -1 : static_cast<int>(std::max<int64_t>(ms, 1)));
  if (n == 0) return Fail(ErrReceiveEventTimeout);
  if (n < 0) {
    // A signal counts as a time-out, so receiveLoop comes round and looks at its context again.
    if (errno == EINTR) return Fail(ErrReceiveEventTimeout);
    return Fail(utilx::Error::New(fmt::format("poll failed: {}", std::strerror(errno))));
  }
  // poll also returns a positive count for a broken descriptor; without this test that would pass
  // as a signalled event.
  if (p.revents & (POLLERR | POLLNVAL | POLLHUP))
    return Fail(utilx::Error::New(fmt::format("poll failed: events 0x{:X}", p.revents)));
  return Ok();
}

utilx::Result<std::shared_ptr<PCanFDLib>> SharedPCanFDLib() {
  static std::mutex mu;
  static std::shared_ptr<PCanFDLib> binding;
  // Concurrent first callers wait for one attempt; a failure leaves none,
  // and the next caller tries again.
  std::lock_guard lk(mu);
  if (binding) return binding;
  const auto log = utilx::logx::DefaultSlog();
  auto l = PCanFDLib::Load({pcan::LibraryName(), nullptr, {}});
  if (!l) {
    log->Error("load pcanfd lib failed", "err", l.error());
    return Fail(utilx::Wrap(l.error(), "PCANBasic wrapper not loaded: " + l.error().Text()));
  }
  log->Info("load pcanfd lib success");
  binding = *l;
  return binding;
}

}  // namespace serialx::driver::pcanfd
