// Continuous stream reception: the pump that splits the serial input into
// stream frames and object replies, acknowledges frames, and the parts of
// the object exchange that run while a stream is active.
#include <chrono>
#include <cmath>

#include "serialx/handler/adapter.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"
#include "utilx/settings.h"

namespace serialx::handler {

using utilx::Error;
using utilx::Fail;
using utilx::logx::Attr;
using utilx::logx::ToValue;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReportableGap = std::chrono::milliseconds(50);
constexpr auto kSlowRawWrite = std::chrono::milliseconds(20);
// One wake-up takes everything that is waiting, up to this much: several
// frames at a time at the drive's full rate.
constexpr int kStreamReadChunk = 4096;
// At full rate the input gathers this long between reads: a wake-up per
// frame costs more than the frames.
constexpr auto kStreamGather = std::chrono::milliseconds(8);

// Milliseconds with two decimals: whole microseconds, rounded half away
// from zero at the hundredth.
double msOf(std::chrono::nanoseconds d) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return std::round(static_cast<double>(us) / 10.0) / 100.0;
}

utilx::logx::SlogPtr slog() { return utilx::logx::DefaultSlog(); }

}  // namespace

// Diagnostics snapshot: the eight values the statistics line reports.
struct DiagSnapshot {
  uint64_t odWrites = 0, odCompleted = 0, odTimeouts = 0, odFailures = 0, frames = 0;
  uint8_t lastSeq = 0;
  uint64_t odGuardWaits = 0;
  double maxODGuardWaitMS = 0;
};

static DiagSnapshot snapshot(const std::shared_ptr<StreamDiagnostics>& d) {
  if (!d) return {};
  return {d->odWrites.load(),     d->odCompleted.load(),
          d->odTimeouts.load(),   d->odFailures.load(),
          d->frames.load(),       static_cast<uint8_t>(d->lastSeq.load()),
          d->odGuardWaits.load(), msOf(std::chrono::microseconds(d->maxODGuardWaitUS.load()))};
}

// Everything one run of the pump owns.
struct Adapter::PumpState {
  Context ctx;
  int station = 0;
  std::shared_ptr<StreamParser> parser;
  StreamOptions opts;
  utilx::Chan<StreamFrame> frames;
  utilx::Chan<Bytes> replies;
  utilx::Chan<int> wake;
  std::shared_ptr<StreamDiagnostics> diag;

  // Statistics.
  Clock::time_point start = Clock::now(), lastLine = start;
  Clock::time_point lastRx{}, lastFrame{};
  uint64_t rxCalls = 0, rxBytes = 0, rxLe10 = 0, rx11to64 = 0, rx65to145 = 0, rx146plus = 0;
  uint64_t fillRxCalls = 0, fillRxBytes = 0, framesParsed = 0, odResponses = 0;
  int lastFrameSeq = -1;
  uint64_t ackRequests = 0, ackWrites = 0, ackWriteFailures = 0;
  uint64_t earlyAckRequests = 0, earlyAckWrites = 0, earlyAckWriteFailures = 0;
  uint64_t earlyAckCRCFailures = 0, earlyAckSequenceGaps = 0;
  std::chrono::nanoseconds maxAckWriteCost{0};
  uint64_t crcFailures = 0, sequenceGaps = 0, droppedFrames = 0;
  uint64_t receiveGapCount = 0, frameGapCount = 0;
  std::chrono::nanoseconds maxReceiveGap{0}, maxFrameGap{0};

  void countReceive(size_t n, bool fill) {
    const auto now = Clock::now();
    if (rxCalls > 0) {
      const auto gap = now - lastRx;
      if (gap >= kReportableGap) {
        ++receiveGapCount;
        maxReceiveGap = std::max<std::chrono::nanoseconds>(maxReceiveGap, gap);
      }
    }
    lastRx = now;
    ++rxCalls;
    rxBytes += n;
    if (n <= 10) ++rxLe10;
    else if (n <= 64) ++rx11to64;
    else if (n <= 145) ++rx65to145;
    else ++rx146plus;
    if (fill) {
      ++fillRxCalls;
      fillRxBytes += n;
    }
  }
  // now: when the frame's bytes were received.
  void countFrame(Clock::time_point now) {
    if (lastFrame != Clock::time_point{}) {
      const auto gap = now - lastFrame;
      if (gap >= kReportableGap) {
        ++frameGapCount;
        maxFrameGap = std::max<std::chrono::nanoseconds>(maxFrameGap, gap);
      }
    }
    lastFrame = now;
  }
  void line(bool final) {
    const auto now = Clock::now();
    lastLine = now;
    const double secs = std::chrono::duration<double>(now - start).count();
    const DiagSnapshot d = snapshot(diag);
    std::vector<Attr> a = {
        {"final", ToValue(final)},
        {"rx_calls", ToValue(rxCalls)},
        {"rx_bytes", ToValue(rxBytes)},
        {"rx_bytes_per_sec", ToValue(static_cast<uint64_t>(static_cast<double>(rxBytes) / (secs > 0 ? secs : 1)))},
        {"rx_le_10", ToValue(rxLe10)},
        {"rx_11_64", ToValue(rx11to64)},
        {"rx_65_145", ToValue(rx65to145)},
        {"rx_146_plus", ToValue(rx146plus)},
        {"fill_rx_calls", ToValue(fillRxCalls)},
        {"fill_rx_bytes", ToValue(fillRxBytes)},
        {"frames", ToValue(framesParsed)},
        {"last_frame_seq", ToValue(lastFrameSeq)},
        {"od_responses", ToValue(odResponses)},
        {"ack_requests", ToValue(ackRequests)},
        {"ack_writes", ToValue(ackWrites)},
        {"ack_write_failures", ToValue(ackWriteFailures)},
        {"early_ack_requests", ToValue(earlyAckRequests)},
        {"early_ack_writes", ToValue(earlyAckWrites)},
        {"early_ack_write_failures", ToValue(earlyAckWriteFailures)},
        {"early_ack_crc_failures", ToValue(earlyAckCRCFailures)},
        {"early_ack_sequence_gaps", ToValue(earlyAckSequenceGaps)},
        {"max_ack_write_cost_ms", ToValue(msOf(maxAckWriteCost))},
        {"crc_failures", ToValue(crcFailures)},
        {"sequence_gaps", ToValue(sequenceGaps)},
        {"dropped_frames", ToValue(droppedFrames)},
        {"receive_gap_count", ToValue(receiveGapCount)},
        {"max_receive_gap_ms", ToValue(msOf(maxReceiveGap))},
        {"frame_gap_count", ToValue(frameGapCount)},
        {"max_frame_gap_ms", ToValue(msOf(maxFrameGap))},
        {"od_requests", ToValue(d.odWrites)},
        {"od_completed", ToValue(d.odCompleted)},
        {"od_timeouts", ToValue(d.odTimeouts)},
        {"od_failures", ToValue(d.odFailures)},
        {"od_guard_waits", ToValue(d.odGuardWaits)},
        {"max_od_guard_wait_ms", ToValue(d.maxODGuardWaitMS)},
    };
    slog()->LogAttrs(utilx::logx::Level::Info, "stream pump stats", std::move(a));
  }
  // The clock is looked at only on every 256th receive.
  void maybeLine() {
    if (rxCalls > 0 && rxCalls % 256 == 0 && Clock::now() - lastLine >= utilx::GetSettings().StreamStatsEvery)
      line(false);
  }
};

bool Adapter::streamCapable() {
  auto* s = driver::As<driver::StreamLineProto>(drv_.get());
  return s && s->CanStream();
}

std::shared_ptr<StreamDiagnostics> Adapter::streamODDiagnostics() const {
  std::lock_guard lk(streamMu_);
  return streamDiag_;
}

Result<utilx::Chan<StreamFrame>> Adapter::SubscribeStream(const Context& ctx, int station, const StreamOptions& opts) {
  if (!streamCapable()) return Fail(ErrStreamUnsupported);
  for (;;) {
    utilx::Chan<int> ending;
    {
      std::lock_guard lk(streamMu_);
      if (streamClosed_) return Fail(ErrStreamStopped);
      if (streamCancel_) return streamFrames_;
      if (streamDone_.IsNil()) {
        auto [pumpCtx, cancel] = utilx::WithCancel(Context::Background());
        const uint64_t gen = ++streamGen_;
        streamCancel_ = cancel;
        streamDiag_ = std::make_shared<StreamDiagnostics>();
        streamODResponses_ = utilx::Chan<Bytes>(32);
        streamWake_ = utilx::Chan<int>(1);
        streamFrames_ = utilx::Chan<StreamFrame>(512);
        streamDone_ = utilx::Chan<int>(1);
        streamParser_ = std::make_shared<StreamParser>(
            opts.Header, DataLength, opts.AckSeq, StreamReplyTest(station, DataLength, rule_.WithNO, rule_.WithCHK));
        streamOptions_ = opts;
        streamTasks_.Go([this, pumpCtx, station, gen] { runStreamPump(pumpCtx, station, gen); });
        // The watcher belongs to this stream: it ends with it, and the end of
        // its subscriber's context stops this stream only.
        streamTasks_.Go([this, ctx, done = streamDone_, gen]() mutable {
          std::optional<int> v;
          bool closed = false;
          if (utilx::Select(ctx, utilx::OnRecv(done, v, &closed)) == utilx::kSelectDone) stopStreamGen(gen);
        });
        return streamFrames_;
      }
      ending = streamDone_;  // the last stream's pump is still cleaning up
    }
    (void)ending.Recv();
  }
}

Status Adapter::StopStream() {
  uint64_t gen;
  {
    std::lock_guard lk(streamMu_);
    gen = streamGen_;
  }
  stopStreamGen(gen);
  return utilx::Ok();
}

void Adapter::stopStreamGen(uint64_t gen) {
  utilx::CancelFunc cancel;
  utilx::Chan<int> done;
  {
    std::lock_guard lk(streamMu_);
    if (streamGen_ != gen || !streamCancel_) return;
    cancel = std::move(streamCancel_);
    streamCancel_ = nullptr;
    done = streamDone_;
  }
  cancel();
  (void)done.Recv();  // closed by the pump's clean-up
}

// What one wake-up brings: the bytes waiting on the line, up to max,
// without waiting for more once some are in.
static Result<Bytes> receiveWaiting(driver::DriverProto& drv, int station, int max) {
  if (auto* rs = driver::As<driver::ReceiveSizeProto>(&drv)) return rs->ReceiveSize(station, max);
  return drv.Receive(station);
}

// Frames still to come before the one to acknowledge; none without
// acknowledgements or before the first frame.
static std::optional<int> framesBeforeAck(int lastFrameSeq, const StreamOptions& opts) {
  if (opts.AckFrame.empty() || lastFrameSeq < 0) return std::nullopt;
  return static_cast<uint8_t>(opts.AckSeq - static_cast<uint8_t>(lastFrameSeq) - 1);
}

// Whether the pump may let the input gather before its next wake-up: only
// while frames flow at rate, no object exchange waits for its reply, and no
// acknowledgement is due soon.
static bool mayGather(size_t got, int lastFrameSeq, const StreamOptions& opts, const StreamDiagnostics& d) {
  constexpr int kGatheredFrames = 8;  // more than gather in one pause at full rate
  const auto before = framesBeforeAck(lastFrameSeq, opts);
  if (got < static_cast<size_t>(kStreamFrameLen) || (before && *before < kGatheredFrames)) return false;
  const uint64_t ended = d.odCompleted.load() + d.odTimeouts.load() + d.odFailures.load();
  return d.odWrites.load() <= ended;
}

Result<Bytes> Adapter::receiveStreamBytes(int station, int n) {
  if (n <= 0) return drv_->Receive(station);
  auto* rs = driver::As<driver::ReceiveSizeProto>(drv_.get());
  Bytes got;
  while (static_cast<int>(got.size()) < n) {
    auto r = rs ? rs->ReceiveSize(station, n - static_cast<int>(got.size())) : drv_->Receive(station);
    if (!r) {
      if (!got.empty()) return got;
      return Fail(r.error());
    }
    if (r->empty()) return got;
    got.insert(got.end(), r->begin(), r->end());
  }
  return got;
}

void Adapter::runStreamPump(const Context& ctx, int station, uint64_t gen) {
  PumpState ps;
  ps.ctx = ctx;
  ps.station = station;
  utilx::Chan<int> done;
  {
    std::lock_guard lk(streamMu_);
    ps.parser = streamParser_;
    ps.opts = streamOptions_;
    ps.frames = streamFrames_;
    ps.replies = streamODResponses_;
    ps.wake = streamWake_;
    ps.diag = streamDiag_;
    done = streamDone_;
  }
  while (!ctx.Done()) {
    // A read never takes in the frame to acknowledge whole: its first bytes
    // come alone, so the acknowledgement goes out before the rest arrives.
    const auto before = framesBeforeAck(ps.lastFrameSeq, ps.opts);
    auto r = before && *before == 0
                 ? receiveStreamBytes(station, DataLength)
                 : receiveWaiting(*drv_, station,
                                  before ? std::min(kStreamReadChunk, *before * kStreamFrameLen) : kStreamReadChunk);
    if (!r) {
      if (isStreamReceiveTimeout(r.error())) continue;
      slog()->Warn("stream receive stopped", "err", r.error());
      break;
    }
    if (r->empty()) continue;
    ps.countReceive(r->size(), false);
    if (!handleStreamChunk(ps, *r)) break;
    if (!fillPendingStreamFrame(ps)) break;
    ps.maybeLine();
    if (mayGather(r->size(), ps.lastFrameSeq, ps.opts, *ps.diag)) {
      std::optional<int> woken;
      if (utilx::SelectFor(ctx, kStreamGather, utilx::OnRecv(ps.wake, woken)) == utilx::kSelectDone) break;
    }
  }
  if (ps.rxCalls > 0) ps.line(true);
  {
    std::lock_guard lk(streamMu_);
    if (streamGen_ == gen) {
      streamCancel_ = nullptr;
      streamFrames_ = {};
      streamODResponses_ = {};
      streamWake_ = {};
      streamDone_ = {};
      streamOptions_ = {};
      streamDiag_ = nullptr;
      streamParser_ = nullptr;
    }
  }
  ps.frames.Close();
  ps.replies.Close();
  done.Close();
}

bool Adapter::writeAck(PumpState& ps, bool early) {
  const auto t0 = Clock::now();
  auto w = WriteRaw(ps.ctx, ps.station, ps.opts.AckFrame);
  ps.maxAckWriteCost = std::max<std::chrono::nanoseconds>(ps.maxAckWriteCost, Clock::now() - t0);
  if (!w) {
    ++ps.ackWriteFailures;
    if (early) ++ps.earlyAckWriteFailures;
    slog()->Warn(early ? "stream early ack write failed" : "stream ack write failed", "err", w.error());
    return false;
  }
  ++ps.ackWrites;
  if (early) ++ps.earlyAckWrites;
  return true;
}

bool Adapter::handleStreamChunk(PumpState& ps, std::span<const uint8_t> chunk) {
  StreamParseResult res = ps.parser->Push(chunk);
  ps.framesParsed += res.frames.size();
  ps.odResponses += res.replies.size();
  ps.ackRequests += res.acks.size();
  ps.crcFailures += static_cast<uint64_t>(res.crcFailures);
  ps.sequenceGaps += static_cast<uint64_t>(res.sequenceGaps);
  ps.earlyAckCRCFailures += static_cast<uint64_t>(res.earlyAckCRCFailures);
  ps.earlyAckSequenceGaps += static_cast<uint64_t>(res.earlyAckSequenceGaps);
  if (!res.frames.empty()) ps.lastFrameSeq = res.frames.back().Seq;
  streamEarlyAckCRCFailures_.fetch_add(static_cast<uint64_t>(res.earlyAckCRCFailures));
  for (const auto& n : res.notes) {
    if (n.kind == StreamParseNote::CRCMismatch)
      slog()->Warn("stream frame crc mismatch", "want", static_cast<uint64_t>(n.a), "got", static_cast<uint64_t>(n.b));
    else
      slog()->Warn("stream frame sequence gap", "previous", static_cast<uint64_t>(n.a), "current",
                   static_cast<uint64_t>(n.b));
  }
  if (!ps.opts.AckFrame.empty())
    for (uint8_t seq : res.acks)
      if (seq == ps.opts.AckSeq && !writeAck(ps, false)) return false;
  if (res.invalidated) {
    slog()->Warn("stream stopped after early ack validation failure", "early_ack_crc_failures", res.earlyAckCRCFailures,
                 "early_ack_sequence_gaps", res.earlyAckSequenceGaps);
    return false;
  }
  for (auto& reply : res.replies)
    if (!offerStreamODResponse(ps, std::move(reply))) return false;
  const auto now = res.frames.empty() ? Clock::time_point{} : Clock::now();
  for (auto& f : res.frames) {
    ps.diag->frames.fetch_add(1);
    ps.diag->lastSeq.store(f.Seq);
    ps.countFrame(now);
    const uint8_t type = f.Type, seq = f.Seq;
    if (!ps.frames.TrySend(std::move(f))) {
      ++ps.droppedFrames;
      const uint64_t dropped = streamDroppedFrames_.fetch_add(1) + 1;
      slog()->Warn("stream frame dropped because channel is full", "type", type, "seq", seq, "dropped", dropped);
    }
    if (ps.ctx.Done()) return false;
  }
  return true;
}

bool Adapter::offerStreamODResponse(PumpState& ps, Bytes reply) {
  if (!ps.replies.TrySend(reply)) {
    if (ps.replies.TryRecv()) slog()->Warn("old stream od response dropped because channel is full");
    if (!ps.replies.TrySend(std::move(reply))) slog()->Warn("stream od response dropped because channel is full");
  }
  return !ps.ctx.Done();
}

bool Adapter::fillPendingStreamFrame(PumpState& ps) {
  for (;;) {
    const int missing = ps.parser->PendingFrameMissing();
    if (missing <= 0) return true;
    if (!ps.opts.AckFrame.empty()) {
      if (auto seq = ps.parser->PendingEarlyAckSeq(); seq && *seq == ps.opts.AckSeq) {
        ++ps.ackRequests;
        ++ps.earlyAckRequests;
        if (!writeAck(ps, true)) return false;
      }
    }
    if (ps.ctx.Done()) return false;
    auto r = receiveStreamBytes(ps.station, missing);
    if (!r) {
      if (isStreamReceiveTimeout(r.error())) continue;
      slog()->Warn("stream receive stopped", "err", r.error());
      return false;
    }
    if (r->empty()) continue;
    ps.countReceive(r->size(), true);
    if (!handleStreamChunk(ps, *r)) return false;
  }
}

Status Adapter::WriteRaw(const Context& ctx, int station, std::span<const uint8_t> bytes) {
  const auto t0 = Clock::now();
  Status st = writeRawJob(ctx, station, bytes);
  const auto cost = Clock::now() - t0;
  if (cost >= kSlowRawWrite || !st)
    slog()->Info("stream raw write", "no", station, "bytes", static_cast<int64_t>(bytes.size()), "cost",
                 std::chrono::duration_cast<std::chrono::nanoseconds>(cost), "stream_active", streamActive(), "err",
                 utilx::ErrOf(st));
  return st;
}

Status Adapter::writeRawJob(const Context& ctx, int station, std::span<const uint8_t> bytes) {
  if (ctx.Done()) return Fail(ctx.Err());
  utilx::Chan<std::shared_ptr<const Result<int>>> slot(1);
  auto job = [drv = drv_, wmu = streamWriteMu_, pending = pendingWrites_, b = Bytes(bytes.begin(), bytes.end()), slot,
              station]() mutable {
    auto r = [&] {
      std::lock_guard lk(*wmu);
      return std::make_shared<const Result<int>>(drv->Write(station, b));
    }();
    pending->fetch_sub(1, std::memory_order_release);
    (void)slot.TrySend(std::move(r));
  };
  // Counted while queued, so an exchange's own write does not pass it.
  pendingWrites_->fetch_add(1, std::memory_order_acq_rel);
  if (auto s = writeJobs_.Send(ctx, std::move(job)); !s) {
    pendingWrites_->fetch_sub(1, std::memory_order_release);
    return Fail(ctx.Err() ? ctx.Err() : s.error());
  }
  auto r = slot.Recv(ctx);
  if (!r) return Fail(ctx.Err() ? ctx.Err() : r.error());
  if (!**r) return Fail((*r)->error());
  return utilx::Ok();
}

// ---- object access during a stream ----

namespace {
// The last frame's sequence lies near the wrap from 255 to 0.
bool inGuardZone(uint8_t s) { return static_cast<uint8_t>(s - 6) >= 244; }
}  // namespace

void Adapter::waitStreamODGuardWindow(bool active, const std::shared_ptr<StreamDiagnostics>& diag) {
  if (!active || !diag) return;
  const auto& st = utilx::GetSettings();
  const auto t0 = Clock::now();
  bool slept = false;
  for (;;) {
    if (diag->frames.load() == 0 || !inGuardZone(static_cast<uint8_t>(diag->lastSeq.load()))) break;
    if (Clock::now() - t0 >= st.StreamGuardMax) break;
    std::this_thread::sleep_for(st.StreamGuardPoll);
    slept = true;
  }
  if (!slept) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  if (us <= 0) us = 1000;
  diag->odGuardWaits.fetch_add(1);
  uint64_t cur = diag->maxODGuardWaitUS.load();
  while (static_cast<uint64_t>(us) > cur &&
         !diag->maxODGuardWaitUS.compare_exchange_weak(cur, static_cast<uint64_t>(us))) {
  }
}

Result<int> Adapter::streamInputWaiting() {
  auto* w = driver::As<driver::InputWaitingProto>(drv_.get());
  if (!w) return Fail(Error::New("stream input waiting unsupported"));
  return w->InputWaiting();
}

void Adapter::discardStaleStreamReplies() {
  utilx::Chan<Bytes> q;
  {
    std::lock_guard lk(streamMu_);
    q = streamODResponses_;
  }
  int n = 0;
  while (q.TryRecv()) ++n;
  if (n > 0) slog()->Info("stale stream od response discarded", "count", n);
}

uint64_t Adapter::streamBacklogFrames() {
  // Frames still unread when the request has gone out were sent before the
  // drive saw it; so may be a few more: the one it was sending, and those it
  // sends while it turns to the request or catches up after a stall of its
  // own (a loaded host, a busy drive). Still far below the 1 s timer.
  constexpr uint64_t kInFlight = 6;
  auto w = streamInputWaiting();
  const uint64_t waiting = w && *w > 0 ? static_cast<uint64_t>(*w) : 0;
  return (waiting + kStreamFrameLen - 1) / kStreamFrameLen + kInFlight;
}

Result<Bytes> Adapter::waitStreamODResponse(const Context& ctx, uint64_t backlog) {
  const auto& st = utilx::GetSettings();
  utilx::Chan<Bytes> q;
  utilx::Chan<int> wake;
  std::shared_ptr<StreamDiagnostics> diag;
  {
    std::lock_guard lk(streamMu_);
    q = streamODResponses_;
    wake = streamWake_;
    diag = streamDiag_;
  }
  if (q.IsNil()) return Fail(ErrStreamStopped);
  (void)wake.TrySend(1);  // the reply is not kept waiting while the input gathers
  const uint64_t baseline = (diag ? diag->frames.load() : 0) + backlog;
  const auto t0 = Clock::now();
  bool timerOn = true;
  auto nextTick = t0 + st.StreamReplyTick;
  for (;;) {
    std::optional<Bytes> v;
    bool closed = false;
    // The 1 s timer while it runs; afterwards the overall bound, so a drive
    // that streams on and leaves input unread cannot hold the exchange lock.
    const auto until =
        std::min(nextTick, t0 + (timerOn ? utilx::Duration(st.StreamReplyWait) : utilx::Duration(st.StreamReplyBound)));
    const int r = utilx::SelectFor(ctx, until - Clock::now(), utilx::OnRecv(q, v, &closed));
    if (r == 0) {
      if (closed) return Fail(ErrStreamStopped);
      return std::move(*v);
    }
    if (r == utilx::kSelectDone) return Fail(ctx.Err());
    const auto now = Clock::now();
    if (timerOn && now - t0 >= st.StreamReplyWait) return Fail(utilx::ErrDeadlineExceeded);
    if (!timerOn && now - t0 >= st.StreamReplyBound) return Fail(utilx::ErrDeadlineExceeded);
    if (now >= nextTick) {
      nextTick = now + st.StreamReplyTick;
      if (diag && diag->frames.load() > baseline) {
        timerOn = false;
        auto w = streamInputWaiting();
        if (w && *w == 0) {
          // The pump may have just read the reply: one last look.
          if (auto late = q.TryRecv()) return std::move(*late);
          return Fail(utilx::ErrDeadlineExceeded);
        }
      }
    }
  }
}

}  // namespace serialx::handler
