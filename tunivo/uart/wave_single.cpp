// The one-shot capture: the drive fills its scope buffer after a trigger and
// the runner reads it in segments, one step per turn at the read level.
#include <fmt/format.h>

#include "tunivo/uart/session.h"
#include "tunivo/uart/wave_objects.h"
#include "tunivo/uart/session_log.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"

namespace tunivo::uart {

using utilx::Fail;
using utilx::logx::Args;

namespace {

WaveMsg single(int status) {
  WaveMsg m;
  m.Status = status;
  m.Mode = "single";
  return m;
}

constexpr int kSegment = 7;
constexpr const char* kControlType = "Unsigned8";
}  // namespace

void Uart::StartTakeWave(int mcID, int samplingCount, bool retry) {
  auto w = std::make_shared<WaveCmd>(mcID, kScopeBufferOD, samplingCount);
  w->Status = retry ? 3 : 0;
  w->Ctx = captureContext(w->EndCapture);
  if (auto wg = takeCaptures()) {
    auto hold = GetSession(false);
    endForgotten(wg, hold.client.get());
  }
  {
    std::lock_guard lk(waveMu_);
    Waving_ = w;
  }
  RunCMD(2, w);
}

void Uart::SetTakeWave(int, int count) {
  std::lock_guard lk(waveMu_);
  if (Waving_) Waving_->SamplingCount.store(count);
}

void Uart::StopTakeWave(int mcID) {
  std::shared_ptr<WaveingCmd> wg;
  {
    std::lock_guard lk(waveMu_);
    if (Waveing_ && Waveing_->McID == mcID) wg = Waveing_;
  }
  if (wg) {
    wg->StopRequested.store(true);
    RunCMD(2, wg);
    return;
  }
  // Ended before the scope is switched off, so no step of it runs after.
  if (auto other = takeCaptures()) {
    auto hold = GetSession(false);
    endForgotten(other, hold.client.get());
  }
  RunCMD(2, std::make_shared<WCmd>(mcID, kScopeControlOD, Json(0)));
  WaveMsg m = single(0);
  m.Ng = "Abort";
  accumulateWave(mcID, std::move(m));
}

Status Uart::waveStart(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w) {
  lg().Info("waveStart", Args("cmd", w->GetIdent()));
  // The control object is written with its own type: the buffer's row is a
  // text, which no integer write accepts.
  std::string dt = kControlType;
  if (auto d = GetDat(w->McID); d)
    if (auto ix = getIX(d->DatName, kScopeControlOD); ix && !ix->DataType.empty()) dt = ix->DataType;
  if (auto r = c.WInt(w->Ctx, station, dt, kScopeControlOD, 1); !r) return Fail(r.error());
  w->Status = 1;
  RunCMD(2, w);
  accumulateWave(w->McID, single(1));
  return utilx::Ok();
}

Status Uart::waveWait(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w) {
  auto v = c.RInt(w->Ctx, station, kControlType, kScopeControlOD);
  lg().Info("waveWait", Args("value", v ? *v : 0, "err", v ? Error() : v.error()));
  if (!v) return Fail(v.error());
  switch (*v) {
    case 0:
      w->Status = 3;
      break;
    case 2:
      w->Status = 1;
      break;
    case 3:
      w->Status = 2;
      break;
    default:
      break;
  }
  accumulateWave(w->McID, single(w->Status));
  if (w->Status == 3) {
    RunCMD(2, w);
  } else {
    tasks_.Go([this, w] {
      if (!abortCtx_.WaitFor(utilx::GetSettings().WavePollEvery)) RunCMD(2, w);
    });
  }
  return utilx::Ok();
}

Status Uart::waveTransmitting(SessionClient& c, int station, const std::shared_ptr<WaveCmd>& w) {
  if (w->Size == -1) {
    auto size = c.GetChunkSize(w->Ctx, station, w->OD);
    if (!size) return Fail(size.error());
    w->Size = *size;
    w->MaxCount = static_cast<int>((w->Size + kSegment - 1) / kSegment);
    lg().Info("[Transmit Size] waveTransmitting ", Args("size", w->Size, "maxCount", w->MaxCount));
  }
  auto chunk = c.RBTxtInChunk(w->Ctx, station, w->OD, w->CurrentCount);
  if (!chunk) return Fail(chunk.error());
  lg().Debug("[Transmit Data] chunk",
             Args("index", w->CurrentCount, "bytes", chunk->Data.size(), "next", chunk->Next, "maxCount", w->MaxCount));
  w->Data.insert(w->Data.end(), chunk->Data.begin(), chunk->Data.end());
  if (w->CurrentCount >= w->MaxCount || chunk->Next == -1) {
    WaveMsg m = single(4);
    m.Data = std::vector<int>(w->Data.begin(), w->Data.end());
    m.DataID = NewWaveDataID();
    m.Process = {w->CurrentCount, w->MaxCount};
    // A capture's data go out at once: the next capture's progress would
    // otherwise replace them in the pending slot before the flusher runs.
    if (hasAppCtx_) {
      pending_wave::Clear("");
      m.No = w->McID;
      emitWave(m);
    }
    const int count = w->SamplingCount.load();
    if (count > 1 || count == -1) {
      lg().Info("take wave continue...", Args("count", count));
      w->Reset();
      RunCMD(2, w);
    } else {
      // The capture is over: it leaves the slot and its context ends.
      {
        std::lock_guard lk(waveMu_);
        if (Waving_ == w) Waving_.reset();
      }
      w->EndCapture();
    }
    return utilx::Ok();
  }
  w->CurrentCount = chunk->Next + 1;
  RunCMD(2, w);
  WaveMsg m = single(3);
  m.Process = {w->CurrentCount, w->MaxCount};
  accumulateWave(w->McID, std::move(m));
  return utilx::Ok();
}

}  // namespace tunivo::uart
