/*
 * Restarts a drive and finds the station number it answers under afterwards, since that may have
 * changed. Restart writes the command, waits for the drive to settle and then searches by link:
 * CAN drivers report the number themselves, RS485 is probed with reads, and other links keep the
 * requested number unconfirmed. A bus-load monitor stays paused from the write until the return.
 */
#include <typeinfo>

#include "serialx/handler/adapter.h"
#include "serialx/types/drive_commands.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"
#include "utilx/settings.h"
#include "serialx/types/objects.h"

namespace serialx::handler {

namespace {

using types::kAnyStation;
using types::kStationOD;
constexpr int kFindAttempts = 4;

// Resumes a paused bus-load monitor on every way out.
struct BusLoadPause {
  // A null fd is allowed and makes both ends do nothing, so Restart needs no branch for other
  // drivers.
  explicit BusLoadPause(driver::FdDriverProto* fd) : fd_(fd) {
    if (fd_) fd_->PauseBusLoad();
  }
  ~BusLoadPause() {
    if (fd_) fd_->ResumeBusLoad();
  }
  // A copy would resume the monitor a second time, and too early.
  BusLoadPause(const BusLoadPause&) = delete;
  BusLoadPause& operator=(const BusLoadPause&) = delete;
  driver::FdDriverProto* fd_;
};

}  // namespace

RestartResult Adapter::Restart(const Context& ctx, int station, const DataType& dt) {
  auto w = wInt(ctx, station, dt, types::kCommandObject, types::kRestartValue);
  if (!w) return {0, 0, w.error()};
  const int64_t written = *w;

  driver::DriverProto* d = drv_.get();
  BusLoadPause pause(driver::As<driver::FdDriverProto>(d));
  const auto log = utilx::logx::DefaultSlog();
  const auto& st = utilx::GetSettings();
  log->Info("Reboot the MC, wait for 2 seconds, and then get the device number.");
  if (auto s = utilx::Clock::Default().Sleep(ctx, st.RestartSettle); !s) return {written, station, s.error()};

  if (auto* can = driver::As<driver::GetReallyNoProto>(d)) {
    auto no = can->GetReallyNo(ctx);
    if (!no) return {written, 0, no.error()};
    return {written, *no, utilx::Error()};
  }

  if (driver::As<driver::IsRS485Proto>(d)) {
    utilx::Error last;
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
      // The first round skips this check because the settling wait has just ended without an
      // error.
      if (attempt > 0 && ctx.Err()) return {written, station, ctx.Err()};
      auto same = RInt(ctx, station, "Unsigned8", kStationOD);
      if (same) return {written, station, utilx::Error()};
      last = same.error();
      auto any = RInt(ctx, kAnyStation, "Unsigned8", kStationOD);
      if (!any) {
        last = any.error();
        continue;
      }
      const int v = static_cast<int>(*any);
      // The number found is read back under its own address before it is reported: if station 1 is
      // silent and 5 answers the open request, 5 must answer again.
      auto again = RInt(ctx, v, "Unsigned8", kStationOD);
      if (again) return {written, v, utilx::Error()};
      last = again.error();
      if (auto s = utilx::Clock::Default().Sleep(ctx, st.RestartRetryGap); !s) return {written, station, s.error()};
    }
    log->Error("get really no fail", "no", station, "err", last);
    // The caller gets ErrNoAcknowledge whatever went wrong; the last real error is only in the
    // log.
    return {written, station, ErrNoAcknowledge};
  }

  log->Warn("not supported driver", "driver", typeid(*d).name());
  return {written, station, utilx::Error()};
}

}  // namespace serialx::handler
