// What both waveform captures share in the session: the capture slots, the
// pending message and its flusher, the runner's routing and the rule for a
// capture that is forgotten while the drive streams.
#include "tunivo/uart/session.h"
#include "tunivo/uart/wave_objects.h"
#include "tunivo/uart/session_log.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"

namespace tunivo::uart {

using utilx::logx::Args;

Context Uart::captureContext(utilx::CancelFunc& end) {
  auto [ctx, cancel] = utilx::WithCancel(abortCtx_);
  end = cancel;
  return ctx;
}

void Uart::accumulateWave(int mcID, WaveMsg m) {
  if (!hasAppCtx_) return;
  m.No = mcID;
  pending_wave::Accumulate(std::move(m));
}

void Uart::emitWave(const WaveMsg& m) { emit(kEventWave, Json::array({m.No, ToJson(m)})); }

void Uart::batchFlushingWave() {
  for (;;) {
    if (abortCtx_.WaitFor(utilx::GetSettings().WaveFlushEvery)) break;
    if (auto m = pending_wave::TakeDue()) emitWave(*m);
  }
  lg().Info("batchFlushingWave aborted");
  pending_wave::Drop();
}

bool Uart::clearWaveing(const std::shared_ptr<WaveingCmd>& wg) {
  std::lock_guard lk(waveMu_);
  if (Waveing_ != wg) return false;
  Waveing_.reset();
  return true;
}

std::shared_ptr<WaveingCmd> Uart::takeCaptures() {
  std::shared_ptr<WaveCmd> w;
  std::shared_ptr<WaveingCmd> wg;
  {
    std::lock_guard lk(waveMu_);
    w = std::move(Waving_);
    wg = std::move(Waveing_);
    Waving_.reset();
    Waveing_.reset();
  }
  if (w) {
    w->Abort();
    w->EndCapture();
  }
  if (wg) wg->Abort();
  return wg;
}

void Uart::AbortWave() {
  auto wg = takeCaptures();
  if (!wg) return;
  if (wg->StreamOpen()) {
    // Ended on the drive just before the client closes, under the session lock.
    std::lock_guard lk(waveMu_);
    forgotten_.push_back(wg);
  } else {
    wg->EndCapture();
  }
}

void Uart::endForgotten(const std::shared_ptr<WaveingCmd>& wg, SessionClient* c) {
  wg->Abort();
  wg->CancelStream();
  auto stream = wg->TakeStream();
  wg->EndCapture();
  if (!stream) return;
  lg().Warn("[Waveing] forgotten while streaming, switching the scope off", Args("mcId", wg->McID));
  if (!c || c->Closed()) return;
  auto no = GetNo(wg->McID);
  if (!no) return;
  const auto bound = utilx::GetSettings().WaveEndBound;
  auto writeZero = [&](uint32_t od, const std::string& dt) {
    auto [ctx, cancel] = utilx::WithTimeout(Context::Background(), bound);
    if (auto r = c->WInt(ctx, *no, dt, od, 0); !r)
      lg().Warn("[Waveing] scope off failed", Args("od", od, "err", r.error()));
    cancel();
  };
  // The stream is told to stop while the link still takes its frames apart,
  // so they are not read as the reply; what is still arriving after the
  // unsubscription is flushed before the mode goes off.
  writeZero(kWaveingControlOD, wg->Types.Control);
  if (auto st = c->StopStream(); !st) lg().Warn("[Waveing] stop stream failed", Args("err", st.error()));
  {
    auto [ctx, cancel] = utilx::WithTimeout(Context::Background(), bound);
    (void)c->Flush(ctx, *no);
    cancel();
  }
  writeZero(kWaveingModeOD, wg->Types.Mode);
}

void Uart::broadcastWaveAbort(const CMDPtr& cmd) {
  if (cmd->Kind() == CmdKind::Waveing) {
    const auto& wg = static_cast<const WaveingCmd&>(*cmd);
    lg().Error("Waveing cmd abort", Args("cmd", cmd->GetIdent()));
    WaveMsg m = waveingMsg(wg);
    m.Finished = true;
    m.Ng = "Abort";
    accumulateWave(wg.McID, std::move(m));
  } else if (cmd->Kind() == CmdKind::Wave) {
    const auto& w = static_cast<const WaveCmd&>(*cmd);
    lg().Error("Wave cmd abort", Args("cmd", cmd->GetIdent()));
    WaveMsg m;
    m.Status = w.Status;
    m.Mode = "single";
    m.Ng = "Abort";
    accumulateWave(w.McID, std::move(m));
  }
}

Uart::Outcome Uart::runWaveStep(SessionClient& client, int station, const CMDPtr& cmd) {
  Status st = utilx::Ok();
  if (cmd->Kind() == CmdKind::Waveing) {
    st = runWaveing(client, station, std::static_pointer_cast<WaveingCmd>(cmd));
  } else if (cmd->Kind() == CmdKind::Wave) {
    auto w = std::static_pointer_cast<WaveCmd>(cmd);
    switch (w->Status) {
      case 0:
        st = waveStart(client, station, w);
        break;
      case 1:
      case 2:
        st = waveWait(client, station, w);
        break;
      case 3:
        st = waveTransmitting(client, station, w);
        break;
      default:
        break;
    }
  }
  if (!st) return {nullptr, st.error()};
  return {nullptr, {}};
}

}  // namespace tunivo::uart
