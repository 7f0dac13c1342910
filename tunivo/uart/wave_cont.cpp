// The continuous capture: the drive streams its samples while the runner
// keeps serving object access; a reader task of the capture's own turns the
// stream frames into waveform messages.

#include <limits>

#include <fmt/format.h>

#include "tunivo/uart/quality.h"
#include "tunivo/uart/session.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/wave_objects.h"
#include "tunivo/uart/session_log.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"

namespace tunivo::uart {

using serialx::handler::StreamFrame;
using utilx::Fail;
using utilx::logx::Args;

const Error ErrStopWaveingTimeout = Error::New("NG_STOP_WAVEING_TIMEOUT");

namespace {
const utilx::Settings& S() { return utilx::GetSettings(); }

// Written to the drive for every frame of sequence 0xFF: header, 0x03 0x81,
// three zero bytes and the CRC-32 of those six, least significant byte first.
const std::vector<uint8_t> kStreamAck{0xFE, 0x03, 0x81, 0x00, 0x00, 0x00, 0x44, 0x72, 0x1F, 0x8C};

Error errorf(const std::string& text) { return Error::New(text); }

// A bounded context for the writes that switch a scope off: they must reach
// the drive even when the capture's own context has ended.
std::pair<Context, utilx::CancelFunc> endingContext() {
  return utilx::WithTimeout(Context::Background(), S().WaveEndBound);
}

}  // namespace

Result<std::optional<WaveMsg>> detail::waveingFrame(int scopeByte, std::vector<uint8_t>& rest, const StreamFrame& f,
                                                    WaveMsg base) {
  if (f.Type != 1) {
    lg().Warn("[Waveing] ignore unsupported stream frame", Args("type", f.Type, "seq", f.Seq));
    return std::optional<WaveMsg>{};
  }
  if (scopeByte <= 0) return Fail(errorf(fmt::format("invalid scope byte: {}", scopeByte)));
  rest.insert(rest.end(), f.Payload.begin(), f.Payload.end());
  const size_t sb = static_cast<size_t>(scopeByte);
  const size_t whole = sb * (rest.size() / sb);
  if (whole == 0) return std::optional<WaveMsg>{};
  base.Data = std::vector<int>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(whole));
  base.Samples = static_cast<int64_t>(whole / sb);
  rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(whole));
  return std::optional<WaveMsg>{std::move(base)};
}

WaveMsg Uart::waveingMsg(const WaveingCmd& wg) const {
  WaveMsg m;
  m.No = wg.McID;
  m.Status = 4;
  m.DataID = wg.Ident;
  m.Mode = "continuous";
  m.ScopeByte = wg.ScopeByte;
  m.SamplePeriod = wg.SamplePeriod;
  m.FaultCode = wg.FaultCode.load();
  return m;
}

void Uart::emitWaveingFinal(WaveingCmd& wg, const std::string& ng) {
  if (!hasAppCtx_) return;
  // Samples the flusher has not sent yet go first, so the front end gets
  // every whole sample before the end.
  if (auto rest = pending_wave::TakeRest(wg.Ident)) emitWave(*rest);
  WaveMsg m = waveingMsg(wg);
  m.Finished = true;
  m.Ng = ng;
  emitWave(m);
}

void Uart::logWaveingEnd(const WaveingCmd& wg, const char* reason, const Error& err) {
  using namespace std::chrono;
  const int64_t ms = wg.StartedAt == steady_clock::time_point{}
                         ? 0
                         : duration_cast<milliseconds>(clock_->Now() - wg.StartedAt).count();
  lg().Info("[Waveing] finished", Args("mcId", wg.McID, "reason", reason, "err", err, "duration", ms, "sample_period",
                                       wg.SamplePeriod, "scope_byte", wg.ScopeByte, "samples", wg.StreamSamples.load(),
                                       "frames", wg.StreamFrames.load(), "last_stream_seq", wg.LastStreamSeq.load(),
                                       "fault_code", wg.FaultCode.load(), "status", wg.Status.load()));
}

Status Uart::StartWaveing(int mcID) {
  auto dat = GetDat(mcID);
  if (!dat) return Fail(ErrNoNotFound);
  WaveingDataTypes t;
  for (auto [od, field] : {std::pair{kWaveingModeOD, &t.Mode},
                           {kWaveingControlOD, &t.Control},
                           {kWaveingCycleOD, &t.Cycle},
                           {kWaveingScopeByteOD, &t.ScopeByte},
                           {kWaveingStatusOD, &t.Status},
                           {kWaveingFaultOD, &t.Fault},
                           {kWaveingSafePeriodOD, &t.SafePeriod}}) {
    auto ix = getIX(dat->DatName, od);
    if (!ix) return Fail(ix.error());
    *field = ix->DataType;
  }
  auto wg = std::make_shared<WaveingCmd>();
  wg->McID = mcID;
  wg->OD = kWaveingControlOD;
  wg->Ident = NewWaveDataID();
  wg->Types = std::move(t);
  wg->Ctx = captureContext(wg->EndCapture);
  std::shared_ptr<WaveingCmd> old;
  {
    std::lock_guard lk(waveMu_);
    old = std::move(Waveing_);
    Waveing_ = wg;
  }
  // One capture streams at a time: the one replaced is ended, on the drive too.
  if (old) {
    auto hold = GetSession(false);
    endForgotten(old, hold.client.get());
  }
  RunCMD(2, wg);
  return utilx::Ok();
}

Status Uart::StopWaveing(int mcID) {
  std::shared_ptr<WaveingCmd> wg;
  {
    std::lock_guard lk(waveMu_);
    if (!Waveing_ || Waveing_->McID != mcID) return utilx::Ok();
    wg = Waveing_;
  }
  AckChan ack = wg->EnsureAck();
  wg->StopRequested.store(true);
  RunCMD(2, wg);
  auto got = ack.RecvFor(S().StopWaveingBound);
  if (!got) return Fail(ErrStopWaveingTimeout);
  if (!got->OK) return Fail(errorf(got->DATA.is_string() ? got->DATA.get<std::string>() : got->DATA.dump()));
  return utilx::Ok();
}

bool Uart::IsContinuousWaveingStreamActive(int mcID) {
  std::lock_guard lk(waveMu_);
  return Waveing_ && Waveing_->McID == mcID && Waveing_->Status.load() == 2 && !Waveing_->IsAbort();
}

Status Uart::runWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg) {
  const Context& ctx = wg->Ctx;
  if (wg->StopRequested.load()) {
    int s = wg->Status.load();
    if (s == 0 || s == 1 || s == 2) wg->Status.store(4);
  }
  const auto& t = wg->Types;
  switch (wg->Status.load()) {
    case 0: {
      auto st = runWaveingStart(c, station, *wg);
      if (st) {
        wg->Status.store(1);
        RunCMD(2, wg);
        return st;
      }
      wg->Status.store(5);
      if (auto fin = finishWaveing(c, station, wg, st.error(), "start_error"); !fin)
        lg().Warn("[Waveing] cleanup after start error failed", Args("mcId", wg->McID, "err", fin.error()));
      return st;
    }
    case 1: {
      auto v = c.RInt(ctx, station, t.Status, kWaveingStatusOD);
      if (!v) return Fail(v.error());
      if (*v == 1) {
        auto [sctx, cancel] = utilx::WithCancel(ctx);
        wg->SetStreamCancel(cancel);
        wg->Status.store(2);
        auto frames = wg->Stream();
        if (!frames) return utilx::Ok();
        auto client = held_;
        tasks_.Go([this, client, station, wg, sctx, f = *frames] { runWaveingStream(client, station, wg, sctx, f); });
        return utilx::Ok();
      }
      if (*v == 2) {
        auto fault = c.RInt(ctx, station, t.Fault, kWaveingFaultOD);
        if (!fault) return Fail(fault.error());
        wg->FaultCode.store(static_cast<int>(*fault));
        wg->Status.store(5);
        return finishWaveing(c, station, wg, errorf(fmt::format("continuous wave fault: {}", *fault)), "device_stop");
      }
      (void)clock_->Sleep(abortCtx_, S().WaveingStartPoll);
      RunCMD(2, wg);
      return utilx::Ok();
    }
    case 2:
      return utilx::Ok();
    case 4:
      return forceStopWaveing(c, station, wg);
    case 5:
      return finishWaveing(c, station, wg, {}, "finish");
    default:
      return utilx::Ok();
  }
}

Status Uart::runWaveingStart(SessionClient& c, int station, WaveingCmd& wg) {
  const Context& ctx = wg.Ctx;
  const auto& t = wg.Types;
  if (auto r = c.WInt(ctx, station, t.Mode, kWaveingModeOD, 1); !r) return Fail(r.error());
  auto cycle = c.RInt(ctx, station, t.Cycle, kWaveingCycleOD);
  if (!cycle) return Fail(cycle.error());
  auto sb = c.RInt(ctx, station, t.ScopeByte, kWaveingScopeByteOD);
  if (!sb) return Fail(sb.error());
  if (*sb <= 0) return Fail(errorf(fmt::format("continuous wave scope byte must be positive: {}", *sb)));
  // Kept as an int: a larger value would pass here and wrap to a scope byte
  // that every frame is refused with.
  if (*sb > std::numeric_limits<int>::max())
    return Fail(errorf(fmt::format("continuous wave scope byte out of range: {}", *sb)));
  wg.SamplePeriod = static_cast<int>(*cycle);
  wg.ScopeByte = static_cast<int>(*sb);
  wg.FaultCode.store(0);
  wg.StartedAt = clock_->Now();
  wg.StreamFrames.store(0);
  wg.StreamSamples.store(0);
  wg.LastStreamSeq.store(0);
  wg.StopRequested.store(false);
  auto safe = c.RInt(ctx, station, t.SafePeriod, kWaveingSafePeriodOD);
  if (!safe) return Fail(safe.error());
  if (*safe > 0 && *cycle < *safe) {
    lg().Warn("[Waveing] sample period is less than safe period",
              Args("mcId", wg.McID, "sample_period", *cycle, "safe_period", *safe));
    return Fail(errorf(fmt::format("continuous wave sample period {} is less than safe period {}", *cycle, *safe)));
  }
  // Subscribed before the drive is told to stream, so no frame is missed;
  // the link ends the stream itself when the capture's context ends.
  serialx::handler::StreamOptions opts;
  opts.Header = 0xFE;
  opts.AckSeq = 0xFF;
  opts.AckFrame = kStreamAck;
  auto stream = c.SubscribeStream(ctx, station, opts);
  if (!stream) return Fail(stream.error());
  wg.SetStream(*stream);
  if (auto r = c.WInt(ctx, station, t.Control, kWaveingControlOD, 1); !r) {
    (void)wg.TakeStream();
    (void)c.StopStream();
    return Fail(r.error());
  }
  return utilx::Ok();
}

Status Uart::switchScopeOff(SessionClient& c, int station, WaveingCmd& wg) {
  Error first;
  auto note = [&](const Status& st) {
    if (!st && !first) first = st.error();
  };
  auto writeZero = [&](uint32_t od, const std::string& dt) {
    auto [ctx, cancel] = endingContext();
    auto r = c.WInt(ctx, station, dt, od, 0);
    cancel();
    if (!r) note(Fail(r.error()));
  };
  wg.CancelStream();
  // The drive is told to stop while the link still takes its frames apart:
  // once the stream is unsubscribed, frames still coming would be read as
  // the reply to that write. The quiet time lets the last frames arrive.
  writeZero(kWaveingControlOD, wg.Types.Control);
  if (wg.Ctx.WaitFor(S().WaveingQuiet)) note(Fail(wg.Ctx.Err()));
  const bool streamed = wg.TakeStream().has_value();
  if (streamed) note(c.StopStream());
  {
    auto [ctx, cancel] = endingContext();
    note(c.Flush(ctx, station));
    cancel();
  }
  writeZero(kWaveingModeOD, wg.Types.Mode);
  if (first) return Fail(first);
  return utilx::Ok();
}

Status Uart::forceStopWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg) {
  auto st = switchScopeOff(c, station, *wg);
  const Error first = st ? Error() : st.error();
  wg->Status.store(5);
  emitWaveingFinal(*wg, first ? first.Text() : "");
  logWaveingEnd(*wg, "manual_stop", first);
  clearWaveing(wg);
  wg->EndCapture();
  return st;
}

Status Uart::finishWaveing(SessionClient& c, int station, const std::shared_ptr<WaveingCmd>& wg, const Error& err,
                           const char* reason) {
  Error first;
  wg->CancelStream();
  for (auto [od, dt] : {std::pair{kWaveingControlOD, &wg->Types.Control}, std::pair{kWaveingModeOD, &wg->Types.Mode}}) {
    auto [ctx, cancel] = endingContext();
    auto r = c.WInt(ctx, station, *dt, od, 0);
    cancel();
    if (!r && !first) first = r.error();
  }
  if (wg->TakeStream())
    if (auto st = c.StopStream(); !st && !first) first = st.error();
  emitWaveingFinal(*wg, err ? err.Text() : "");
  logWaveingEnd(*wg, reason, err);
  clearWaveing(wg);
  wg->EndCapture();
  if (first) return Fail(first);
  return utilx::Ok();
}

Result<WaveMsg> Uart::checkWaveingTerminalState(SessionClient& c, int station, WaveingCmd& wg) {
  auto [ctx, cancel] = utilx::WithTimeout(Context::Background(), S().WaveingFinalCheck);
  struct Guard {
    utilx::CancelFunc f;
    ~Guard() { f(); }
  } guard{cancel};
  const auto& t = wg.Types;
  auto fault = c.RInt(ctx, station, t.Fault, kWaveingFaultOD);
  if (!fault) return Fail(fault.error());
  WaveMsg m = waveingMsg(wg);
  m.Finished = true;
  if (*fault != 0) {
    wg.FaultCode.store(static_cast<int>(*fault));
    m.FaultCode = static_cast<int>(*fault);
    m.Ng = fmt::format("continuous wave fault: {}", *fault);
    return m;
  }
  auto status = c.RInt(ctx, station, t.Status, kWaveingStatusOD);
  if (!status) return Fail(status.error());
  if (*status == 1) {
    m.Ng.clear();
    m.Status = -1;  // still running: no message
    return m;
  }
  wg.FaultCode.store(0);
  m.FaultCode = 0;
  m.Ng =
      *status == 2 ? "continuous wave fault: 0" : fmt::format("continuous wave stopped: status {} fault: 0", *status);
  return m;
}

void Uart::runWaveingStream(std::shared_ptr<SessionClient> c, int station, std::shared_ptr<WaveingCmd> wg,
                            Context streamCtx, utilx::Chan<StreamFrame> frames) {
  std::vector<uint8_t> rest;
  auto cleanUp = [&] {
    wg->CancelStream();
    if (wg->TakeStream())
      if (auto st = c->StopStream(); !st)
        lg().Warn("[Waveing] stop stream after terminal state failed", Args("mcId", wg->McID, "err", st.error()));
  };
  // The stream ended by itself: a last look at the drive says why.
  auto ended = [&](const char* checkLog, const char* ng) {
    cleanUp();
    auto m = checkWaveingTerminalState(*c, station, *wg);
    const char* reason = "device_stop";
    if (!m) {
      lg().Warn(checkLog, Args("mcId", wg->McID, "err", m.error()));
      wg->FaultCode.store(5);
      emitWaveingFinal(*wg, ng);
      reason = "stream_stopped";
    } else if (m->Status != -1) {
      // The drive stopped streaming by itself (a fault, or another status):
      // its scope stays in continuous mode until told, and a later one-shot
      // capture's start would make it stream again instead of filling its
      // buffer. No frames come any more, so the writes' replies are clean.
      for (auto [od, dt] :
           {std::pair{kWaveingControlOD, &wg->Types.Control}, std::pair{kWaveingModeOD, &wg->Types.Mode}}) {
        auto [ctx, cancel] = endingContext();
        if (auto w = c->WInt(ctx, station, *dt, od, 0); !w)
          lg().Warn("[Waveing] switching the scope off after the drive stopped failed",
                    Args("mcId", wg->McID, "od", od, "err", w.error()));
        cancel();
      }
      emitWaveingFinal(*wg, m->Ng);
    }
    logWaveingEnd(*wg, reason, m ? Error() : m.error());
    clearWaveing(wg);
    wg->EndCapture();
  };
  for (;;) {
    std::optional<StreamFrame> f;
    bool closed = false;
    const int r = utilx::SelectFor(streamCtx, S().WaveingIdle, utilx::OnRecv(frames, f, &closed));
    if (r == utilx::kSelectDone) return;  // a stop or the session's end: whoever ended it reports
    if (r == utilx::kSelectTimeout) {
      ended("[Waveing] idle final status check error", "continuous wave stream idle");
      return;
    }
    if (closed) {
      if (streamCtx.Done()) return;
      ended("[Waveing] final status check error", "continuous wave stream stopped");
      return;
    }
    wg->LastStreamSeq.store(f->Seq);
    auto out = detail::waveingFrame(wg->ScopeByte, rest, *f, waveingMsg(*wg));
    if (!out) {
      lg().Error("[Waveing] stream frame handle error", Args("mcId", wg->McID, "err", out.error()));
      // The drive is still streaming: it is stopped as a manual stop does,
      // or its scope would stay in continuous mode and keep the line busy.
      if (auto off = switchScopeOff(*c, station, *wg); !off)
        lg().Warn("[Waveing] switching the scope off after a frame error failed",
                  Args("mcId", wg->McID, "err", off.error()));
      wg->FaultCode.store(5);
      emitWaveingFinal(*wg, out.error().Text());
      logWaveingEnd(*wg, "frame_error", out.error());
      clearWaveing(wg);
      wg->EndCapture();
      return;
    }
    if (*out) {
      recordStreamQualityBytes(clock_->Now(), static_cast<int64_t>((*out)->Data->size()));
      wg->StreamSamples.fetch_add(static_cast<uint64_t>((*out)->Samples));
      accumulateWave(wg->McID, std::move(**out));
    }
    wg->StreamFrames.fetch_add(1);
  }
}

}  // namespace tunivo::uart
