#include "serialx/handler/adapter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "serialx/handler/usdo.h"
#include "serialx/util/log.h"
#include "serialx/util/secret_od.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"
#include "utilx/settings.h"
#include "utilx/text.h"

namespace serialx::handler {

using utilx::Error;
using utilx::Fail;
using utilx::logx::Attr;
using utilx::logx::ToValue;

namespace {
// How long a write hand-off polls before it blocks: a write to a fast driver
// finishes within a few microseconds, far less than a sleep and wake-up.
constexpr auto kWriteSpin = std::chrono::microseconds(20);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <class T>
std::optional<T> spinRecv(utilx::Chan<T>& ch, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (auto v = ch.TryRecv()) return v;
    if (ch.IsClosed()) return std::nullopt;
    for (int i = 0; i < 32; ++i) cpuRelax();
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}
}  // namespace

std::string SerialPacket::String() const { return fmt::format("{{Send:{} Recv:{}}}", Send, Recv); }

std::string PacketsText(const std::vector<SerialPacket>& packets) {
  std::string s = "[";
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i) s += ' ';
    s += packets[i].String();
  }
  return s + "]";
}

bool isStreamReceiveTimeout(const Error& err) {
  if (!err) return false;
  if (utilx::Is(err, utilx::ErrDeadlineExceeded)) return true;
  const std::string t = utilx::ToLower(err.Text());
  return t.find("context deadline exceeded") != std::string::npos;
}

Adapter::Adapter(std::shared_ptr<driver::DriverProto> drv)
    : DataLength(FrameLength(drv->GetRule())),
      KeyframeIndex(KeyframeIndexFor(drv->GetRule())),
      drv_(std::move(drv)),
      rule_(drv_->GetRule()),
      writeNow_(driver::As<driver::WriteNowProto>(drv_.get())) {
  // The worker holds only the job queue: each job carries what it uses.
  tasks_.Go([jobs = writeJobs_]() mutable {
    for (;;) {
      // Exchanges come back to back: look for the next job a little while
      // before going to sleep, so a fast line does not pay two thread
      // wake-ups per exchange.
      auto job = spinRecv(jobs, kWriteSpin);
      if (!job) job = jobs.Recv();
      if (!job) return;
      (*job)();
    }
  });
}

Adapter::~Adapter() {
  (void)StopStream();
  {
    std::lock_guard lk(streamMu_);
    streamClosed_ = true;
  }
  streamTasks_.Wait();
  writeJobs_.Close();
  tasks_.Wait();
}

std::unique_ptr<Adapter> NewAdapter(std::shared_ptr<driver::DriverProto> drv) {
  return std::make_unique<Adapter>(std::move(drv));
}

Status Adapter::Close() {
  // No stream task outlives the client: stop the stream, refuse new ones
  // and join the pump and the watchers before the driver goes.
  {
    std::lock_guard lk(streamMu_);
    streamClosed_ = true;
  }
  (void)StopStream();
  streamTasks_.Wait();
  return drv_->Close();
}

bool Adapter::streamActive() const {
  std::lock_guard lk(streamMu_);
  return static_cast<bool>(streamCancel_);
}

// ---- the exchange ----

Result<int> Adapter::writeBounded(int station, std::span<const uint8_t> frame, utilx::Duration bound) {
  // A line that takes the frame at once is written here: no hand-off and no
  // wake-up of the write worker. Nothing here waits, so the bound holds; a
  // write job still queued or running (one that overran its exchange) keeps
  // its place before this frame.
  size_t taken = 0;
  if (writeNow_ && pendingWrites_->load(std::memory_order_acquire) == 0) {
    std::unique_lock lk(*streamWriteMu_, std::try_to_lock);
    if (lk.owns_lock()) {
      auto n = writeNow_->WriteNow(station, frame);
      if (!n) return Fail(n.error());
      taken = static_cast<size_t>(std::clamp(*n, 0, static_cast<int>(frame.size())));
      if (taken == frame.size()) return *n;
    }
  }
  // The rest goes to the write worker, bounded. This attempt's own slot: a
  // late result lands nowhere else.
  utilx::Chan<std::shared_ptr<const Result<int>>> slot(1);
  auto job = [drv = drv_, wmu = streamWriteMu_, pending = pendingWrites_,
              bytes = Bytes(frame.begin() + taken, frame.end()), slot, station]() mutable {
    auto r = [&] {
      std::lock_guard lk(*wmu);
      return std::make_shared<const Result<int>>(drv->Write(station, bytes));
    }();
    pending->fetch_sub(1, std::memory_order_release);
    (void)slot.TrySend(std::move(r));
  };
  pendingWrites_->fetch_add(1, std::memory_order_acq_rel);
  if (!writeJobs_.TrySend(std::move(job))) {
    pendingWrites_->fetch_sub(1, std::memory_order_release);
    return Fail(ErrOperationTimeout);  // writes are piling up behind a stuck one
  }
  auto r = spinRecv(slot, kWriteSpin);
  if (!r) r = slot.RecvFor(bound);
  if (!r) return Fail(ErrOperationTimeout);
  if (!**r) return Fail((*r)->error());
  return static_cast<int>(taken) + ***r;
}

Result<Bytes> Adapter::collect(int station, int mode, bool stream, uint64_t streamBacklog, bool skipLate) {
  Bytes got;
  size_t passedOver = 0;
  // Late replies to earlier requests go; the wait goes on for this one's.
  auto dropLate = [&] {
    while (skipLate && passedOver < kMaxUnanswered && static_cast<int>(got.size()) >= DataLength &&
           isLateReply(std::span<const uint8_t>(got.data(), static_cast<size_t>(DataLength)))) {
      utilx::logx::DefaultSlog()->Info("late reply passed over", "reply",
                                       HexText(std::span<const uint8_t>(got.data(), static_cast<size_t>(DataLength))));
      got.erase(got.begin(), got.begin() + DataLength);
      ++passedOver;
    }
  };
  auto done = [&] {
    if (mode == kModeLine) {
      if (got.size() >= 2 && got[got.size() - 2] == '\r' && got.back() == '\n') {
        got.resize(got.size() - 2);
        return true;
      }
      return false;
    }
    return static_cast<int>(got.size()) >= DataLength;
  };
  for (;;) {
    Bytes part;
    if (stream) {
      // The exchange's own wait has its bounds; it is given no context.
      auto r = waitStreamODResponse(Context(), streamBacklog);
      if (!r) return Fail(r.error());
      part = std::move(*r);
    } else {
      auto r = drv_->Receive(station);
      // A line answered by an object frame has no line end: the silence
      // after it ends the reply, as on a serial line, also on links whose
      // driver names the silence as an error.
      if (!r && mode == kModeLine && !got.empty() && utilx::Is(r.error(), ErrNoAcknowledge)) return got;
      if (!r) return Fail(r.error());
      part = std::move(*r);
    }
    if (part.empty()) return got;
    got.insert(got.end(), part.begin(), part.end());
    if (!stream && mode != kModeLine) dropLate();
    if (done()) {
      if (stream && mode != kModeLine) got.resize(DataLength);
      return got;
    }
  }
}

Adapter::Unanswered Adapter::unansweredOf(std::span<const uint8_t> frame, bool addressed) const {
  Unanswered u;
  const auto& k = KeyframeIndex;
  if (!addressed || frame.size() < static_cast<size_t>(DataLength)) return u;
  u.addressed = true;
  u.station = rule_.WithNO ? frame[0] : 0;
  u.index0 = frame[k.MainIndex];
  u.index1 = frame[k.MainIndex + 1];
  u.sub = frame[k.SubIndex];
  return u;
}

bool Adapter::sameRequest(const Unanswered& a, const Unanswered& b) const {
  // With the station check off, a reply's station byte tells nothing.
  const bool byStation = rule_.WithNO && !skipRS485IDCheck_.load();
  return a.index0 == b.index0 && a.index1 == b.index1 && a.sub == b.sub && (!byStation || a.station == b.station);
}

bool Adapter::lateReplyMayAnswer(const Unanswered& next) const {
  if (unanswered_.empty()) return false;
  if (!next.addressed || unanswered_.size() >= kMaxUnanswered) return true;
  return std::ranges::any_of(unanswered_, [&](const Unanswered& u) { return !u.addressed || sameRequest(u, next); });
}

bool Adapter::isLateReply(std::span<const uint8_t> reply) const {
  if (reply.size() != static_cast<size_t>(DataLength)) return false;
  if (rule_.WithCHK && Checksum(reply.first(reply.size() - 1)) != reply.back()) return false;
  const Unanswered r = unansweredOf(reply, true);
  return std::ranges::any_of(unanswered_, [&](const Unanswered& u) { return u.addressed && sameRequest(u, r); });
}

Exchanged Adapter::exchangeLocked(int station, std::span<const uint8_t> frame, int mode, bool stream,
                                  const std::shared_ptr<StreamDiagnostics>& diag, bool addressed) {
  const auto& st = utilx::GetSettings();
  Exchanged ex;
  if (stream) {
    waitStreamODGuardWindow(stream, diag);
    // A reply that came after its request gave up must not answer this one.
    discardStaleStreamReplies();
  }
  ex.Send = HexText(frame);
  const utilx::Duration gap = drv_->PostFrameGap();
  const int attempts = (gap > utilx::Duration::zero() && !stream) ? 2 : 1;
  const utilx::Duration bound =
      mode == kModeLine ? utilx::Duration(st.TextCommandWriteBound) : utilx::Duration(st.WriteBound);
  // A reply that came after its request gave up would be taken for this
  // one's, and every later reply would be one behind: flush first, unless
  // every such reply names another request. Then collection passes over
  // them, and an unanswered station costs its read time-out only.
  const Unanswered self = unansweredOf(frame, addressed && mode != kModeLine && !stream);
  if (!stream && lateReplyMayAnswer(self)) flush(station, ErrNoAcknowledge);
  const bool skipLate = !stream && self.addressed && !unanswered_.empty();
  for (int a = 0; a < attempts; ++a) {
    if (auto w = writeBounded(station, frame, bound); !w) {
      ex.Err = w.error();
      return ex;
    }
    if (!stream) {
      if (auto d = drv_->Drain(); !d) {
        ex.Err = d.error();
        return ex;
      }
    }
    auto r = collect(station, mode, stream, stream ? streamBacklogFrames() : 0, skipLate);
    if (!r) {
      ex.Err = r.error();
      return ex;
    }
    ex.Reply = std::move(*r);
    ex.Recv = HexText(ex.Reply);
    if (!ex.Reply.empty()) {
      // The drive may answer both sends of a request sent twice: the other
      // answer is a late reply.
      if (a > 0) noteUnanswered(self);
      if (gap > utilx::Duration::zero()) utilx::Clock::Default().Sleep(gap);
      return ex;
    }
    if (a + 1 < attempts) {
      if (!stream) flush(station, ErrNoAcknowledge);
      if (gap > utilx::Duration::zero()) utilx::Clock::Default().Sleep(2 * gap);
    }
  }
  ex.Err = ErrNoAcknowledge;
  if (!stream) noteUnanswered(self);
  return ex;
}

void Adapter::noteUnanswered(const Unanswered& u) {
  if (std::ranges::none_of(unanswered_, [&](const Unanswered& e) {
        return e.addressed == u.addressed && (!u.addressed || sameRequest(e, u));
      }))
    unanswered_.push_back(u);
}

namespace {
// Counts an object exchange made during a stream and its outcome.
struct StreamExchangeRecord {
  std::shared_ptr<StreamDiagnostics> diag;
  explicit StreamExchangeRecord(std::shared_ptr<StreamDiagnostics> d) : diag(std::move(d)) {
    if (diag) diag->odWrites.fetch_add(1);
  }
  void End(const Error& err) {
    if (!diag) return;
    if (!err) diag->odCompleted.fetch_add(1);
    else if (isStreamReceiveTimeout(err)) diag->odTimeouts.fetch_add(1);
    else diag->odFailures.fetch_add(1);
  }
};
}  // namespace

Exchanged Adapter::wBytes(int station, std::span<const uint8_t> frame, int mode) {
  std::shared_ptr<StreamDiagnostics> diag;
  bool stream;
  {
    std::lock_guard lk(streamMu_);
    diag = streamDiag_;
    stream = static_cast<bool>(streamCancel_);
  }
  StreamExchangeRecord rec(diag);
  Exchanged ex;
  {
    std::lock_guard lk(mu_);
    ex = exchangeLocked(station, frame, mode, stream, diag, false);
  }
  rec.End(ex.Err);
  return ex;
}

Exchanged Adapter::wBytesAndCheck(int station, std::span<const uint8_t> frame, ReplyCheck check, int mode) {
  // The standard check compares station, index and sub-index, so the
  // replies it accepts name their request.
  return checkedExchange(station, frame, check, mode, !check && mode != kModeLine);
}

Exchanged Adapter::checkedExchange(int station, std::span<const uint8_t> frame, const ReplyCheck& check, int mode,
                                   bool addressed) {
  std::shared_ptr<StreamDiagnostics> diag;
  bool stream;
  {
    std::lock_guard lk(streamMu_);
    diag = streamDiag_;
    stream = static_cast<bool>(streamCancel_);
  }
  StreamExchangeRecord rec(diag);
  // The checks and their flushes stay under the exchange lock, so no other
  // exchange's reply is flushed away.
  std::lock_guard lk(mu_);
  Exchanged ex = exchangeLocked(station, frame, mode, stream, diag, addressed);
  // The diagnostics count the exchange itself; the checks below do not.
  rec.End(ex.Err);
  if (ex.Err) return ex;
  if (static_cast<int>(ex.Reply.size()) != DataLength) {
    if (!stream) flush(station, ErrInvalidDataLength);
    utilx::logx::DefaultSlog()->Error("wBytesAndCheck", "ack", ex.Recv, "dataLength", DataLength);
    ex.Err = ErrInvalidDataLength;
    return ex;
  }
  if (rule_.WithCHK) {
    std::span<const uint8_t> body(ex.Reply.data(), ex.Reply.size() - 1);
    if (Checksum(body) != ex.Reply.back()) {
      ex.Err = utilx::Join({ErrInvalidChecksum, Error::New(fmt::format("{:X}", ex.Reply.back()))});
      return ex;
    }
  }
  Error err = check ? check(ex.Reply) : isOK(frame, ex.Reply);
  // A reply to another request (another station, object or sub-index) is a
  // stale one: whatever else is queued goes with it, so the line is in step
  // again for the next exchange.
  if (err && !stream &&
      (utilx::Is(err, ErrInvalidID) || utilx::Is(err, ErrInvalidAddress) || utilx::Is(err, ErrInvalidSubIndex)))
    flush(station, err);
  ex.Err = err;
  return ex;
}

Error Adapter::isOK(std::span<const uint8_t> request, std::span<const uint8_t> reply) const {
  const auto& k = KeyframeIndex;
  if (reply.size() < static_cast<size_t>(DataLength) || request.size() < static_cast<size_t>(DataLength))
    return ErrInvalidDataLength;
  if (rule_.WithNO && !skipRS485IDCheck_.load() && reply[0] != request[0]) return ErrInvalidID;
  if (reply[k.MainIndex] != request[k.MainIndex] || reply[k.MainIndex + 1] != request[k.MainIndex + 1])
    return ErrInvalidAddress;
  if (reply[k.SubIndex] != request[k.SubIndex]) return ErrInvalidSubIndex;
  uint8_t fn = reply[k.FnIndex];
  if (fn == kFnWriteOK) return Error();
  if (fn != kFnAbort) return ErrInvalidStatus;
  return AbortError(LE32(reply, k.DataIndex));
}

// ---- flush ----

void Adapter::flush(int station, const Error& cause) {
  const auto& st = utilx::GetSettings();
  // What the flush does not find came too late to be told from a reply.
  unanswered_.clear();
  (void)drv_->SetReadTimeout(st.FlushShortTimeout);
  utilx::logx::DefaultSlog()->Info("flush buffer....", "by", cause);
  // Bounded: a bus that never falls quiet must not hold the exchange lock.
  const auto deadline = std::chrono::steady_clock::now() + st.FlushMaxTime;
  int total = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline || total >= st.FlushMaxBytes) {
      utilx::logx::DefaultSlog()->Warn("flush bound reached", "bytes", total);
      break;
    }
    auto r = drv_->Receive(station);
    if (!r) {
      if (!isStreamReceiveTimeout(r.error()) && !utilx::Is(r.error(), ErrEOF))
        utilx::logx::DefaultSlog()->Error("flush error", "error", r.error());
      break;
    }
    if (r->empty()) break;
    total += static_cast<int>(r->size());
  }
  (void)drv_->SetReadTimeout(st.ReadTimeout);
}

Status Adapter::Flush(const Context& ctx, int station) {
  utilx::Chan<int> done(1);
  tasks_.Go([this, station, done]() mutable {
    std::lock_guard lk(mu_);
    flush(station, Error());
    done.TrySend(1);
  });
  auto r = done.Recv(ctx);
  if (!r) return Fail(ctx.Err() ? ctx.Err() : r.error());
  return utilx::Ok();
}

// ---- integer access ----

void Adapter::logStreamRW(const char* op, bool stream, utilx::SteadyTime start, int station, uint32_t od,
                          const DataType& dt, const Error& err) {
  if (!stream) return;
  auto cost = utilx::Clock::Default().Now() - start;
  if (cost < std::chrono::milliseconds(60) && !err) return;
  uint32_t lastSeq = 0;
  {
    std::lock_guard lk(streamMu_);
    if (streamDiag_) lastSeq = streamDiag_->lastSeq.load();
  }
  utilx::logx::DefaultSlog()->Info("stream concurrent od", "op", op, "no", station, "od", fmt::format("0x{:X}", od),
                                   "type", dt.String(), "cost", cost, "err", err, "last_stream_seq", lastSeq);
}

Result<int64_t> Adapter::WInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value) {
  const bool stream = streamActive();
  const auto start = utilx::Clock::Default().Now();
  auto r = wInt(ctx, station, dt, od, value);
  logStreamRW("wint", stream, start, station, od, dt, utilx::ErrOf(r));
  return r;
}

Result<int64_t> Adapter::wInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value) {
  if (ctx.Done()) return Fail(ErrCtxDone);
  if (driver::IsFDDriver(drv_.get())) {
    if (!dt.IsValid()) return Fail(ErrInvalidDataType);
    const Bytes data = usdo::EncodeInt(dt, value);
    auto st = writeUSDO(ctx, station, static_cast<uint16_t>(od >> 8), static_cast<uint8_t>(od & 0xFF),
                        static_cast<uint8_t>(dt.USDOType()), data);
    if (!st) return Fail(st.error());
    return value;
  }
  // An unknown type would go out as function code 0; refuse it before sending.
  Exchanged ex;
  const int fn = dt.GetFn();
  if (!dt.IsValid()) {
    ex.Err = ErrInvalidDataType;
  } else {
    CMD c = CMD::ForObject(static_cast<uint8_t>(station), static_cast<uint8_t>(fn), od);
    c.DATA = BE32(static_cast<uint32_t>(value));
    ex = wBytesAndCheck(station, frameOf(c));
  }
  if (util::PacketLogOn()) {
    const bool secret = util::IsSecretOD(od);
    util::LogPack("W int ", ex.Err,
                  {{"no", ToValue(station)},
                   {"od", ToValue(fmt::format("{:X}", od))},
                   {"fn", ToValue(fn)},
                   {"data", secret ? ToValue(std::string(util::kRedacted)) : ToValue(value)},
                   {"packets", ToValue(secret ? std::string(util::kRedacted) : ex.Packet().String())}});
  }
  if (ex.Err) return Fail(ex.Err);
  return value;
}

Result<int64_t> Adapter::RInt(const Context& ctx, int station, const DataType& dt, uint32_t od) {
  const bool stream = streamActive();
  const auto start = utilx::Clock::Default().Now();
  auto r = [&]() -> Result<int64_t> {
    if (ctx.Done()) return Fail(ErrCtxDone);
    if (dt.Empty()) return Fail(ErrInvalidDataType);
    if (driver::IsFDDriver(drv_.get())) {
      auto r = readUSDO(ctx, station, static_cast<uint16_t>(od >> 8), static_cast<uint8_t>(od & 0xFF));
      if (!r) return Fail(r.error());
      return usdo::DecodeRead(dt, r->Data);
    }
    CMD c = CMD::ForObject(static_cast<uint8_t>(station), kFnRead, od);
    Exchanged ex = wBytesAndCheck(station, frameOf(c));
    Error err = ex.Err == ErrInvalidStatus ? Error() : ex.Err;  // the read answer codes
    Result<int64_t> v = Fail(err);
    if (!err) {
      const auto& k = KeyframeIndex;
      std::span<const uint8_t> data(ex.Reply.data() + k.DataIndex, 4);
      switch (ex.Reply[k.FnIndex]) {
        case kFnRead4:
          v = dt.ToInt(data);
          break;
        case kFnRead2:
          v = dt.ToInt(data.first(2));
          break;
        case kFnRead1: {
          const uint8_t one[2] = {data[0], 0};
          v = dt.ToInt(one);
          break;
        }
        default:
          v = Fail(ErrInvalidFunctionCode);
      }
      err = utilx::ErrOf(v);
    }
    if (err)
      util::LogNg("R int ", err,
                  {{"no", ToValue(station)},
                   {"od", ToValue(fmt::format("{:X}", od))},
                   {"type", ToValue(dt.String())},
                   {"packets", ToValue(util::IsSecretOD(od) ? std::string(util::kRedacted) : ex.Packet().String())}});
    return v;
  }();
  logStreamRW("rint", stream, start, station, od, dt, utilx::ErrOf(r));
  return r;
}

std::vector<BulkReadResult> Adapter::RInts(const Context& ctx, int station, const std::vector<BulkReadItem>& items) {
  if (driver::IsFDDriver(drv_.get())) return readUSDOs(ctx, station, items);
  // Bulk reads travel only as universal object access.
  std::vector<BulkReadResult> out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back({it.Address, 0, ErrNotSupported});
  return out;
}

Result<std::vector<int64_t>> Adapter::WInts(const Context&, int, const std::vector<uint32_t>&,
                                            const std::vector<int64_t>&, const std::vector<DataType>&) {
  return Fail(ErrNotSupported);
}

// ---- switches and small queries ----

Status Adapter::SkipRS485IDCheck() {
  auto* r = driver::As<driver::IsRS485Proto>(drv_.get());
  if (!r || !r->IsRS485()) return Fail(ErrNotSupported);
  skipRS485IDCheck_.store(true);
  return utilx::Ok();
}

Status Adapter::RestoreRS485IDCheck() {
  auto* r = driver::As<driver::IsRS485Proto>(drv_.get());
  if (!r || !r->IsRS485()) return Fail(ErrNotSupported);
  skipRS485IDCheck_.store(false);
  return utilx::Ok();
}

bool Adapter::IsFD() { return driver::IsFDDriver(drv_.get()); }

int Adapter::GetClientID() {
  auto* fd = driver::As<driver::FdDriverProto>(drv_.get());
  return fd ? fd->GetClientID() : 0;
}

Status Adapter::RegisterBusLoadListener(driver::Duration interval, driver::BusLoadListener listener) {
  auto* b = driver::As<driver::RegisterBusLoadListenerProto>(drv_.get());
  if (!b) return Fail(ErrNotSupported);
  return b->RegisterBusLoadListener(interval, std::move(listener));
}

}  // namespace serialx::handler
