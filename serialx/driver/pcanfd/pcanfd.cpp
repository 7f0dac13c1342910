/*
 * Exchanges CAN FD frames over one channel and measures how busy the bus is. send notes the
 * awaited reply id and writes the frame; a receive task reads frames, and onFrame queues the
 * matching reply, for which Receive waits. A second task turns the summed frame times into a load
 * percentage and calls the listener. When another master was heard lately, Receive adds a delay
 * based on that load. The reply queue, load figures and task handles are guarded by mu_, and the
 * tasks must be joined before the channel is released.
 */
#include "serialx/driver/pcanfd/pcanfd.h"

#include <cstring>

#include <fmt/format.h>

#include "serialx/driver/can/can.h"
#include "serialx/driver/pcanfd/timing.h"
#include "utilx/logx/slog.h"

namespace serialx::driver::pcanfd {

using namespace std::chrono_literals;
using utilx::Fail;

namespace {
constexpr size_t kQueueMax = 100;
constexpr Duration kDefaultReadTimeout = 300ms;
constexpr Duration kWaitLimit = 100ms;
constexpr Duration kNotInitializedPause = 100ms;
constexpr Duration kOtherMasterWindow = 2s;
constexpr uint32_t kRequestFirst = 0x600, kRequestLast = 0x67F;
constexpr int kBootUpAttempts = 3;

// Goes by the text: WaitReceiveEvent's error for kNoEvent holds these words, and rewording it
// would move that case to the logged back-off.
bool notInitialized(const utilx::Error& e) { return e.Text().find("not initialized") != std::string::npos; }
}  // namespace

struct Driver::Tasks {
  utilx::Context ctx;
  utilx::CancelFunc cancel;
  std::thread receive;
  std::thread tick;
};

Driver::Driver(std::shared_ptr<Lib> lib, Config cfg, ReceiveEvent ev, Options opts)
    : lib_(std::move(lib)), cfg_(std::move(cfg)), opts_(opts), event_(ev) {
  std::lock_guard lk(mu_);
  // The connection's time-out is the first receive limit, so the short
  // clients of a search give up as soon as they were asked to.
  readTimeout_ = cfg_.Timeout;
  startLocked();
}

// Ends the tasks but does not release the channel; that is Close's work.
Driver::~Driver() {
  stop();
  std::vector<std::thread> rest;
  {
    std::lock_guard lk(mu_);
    rest.swap(finishing_);
  }
  for (auto& t : rest) {
    // The ticker gets here when its listener drops the last owner, and a thread cannot join
    // itself. Once the listener returns, tickLoop checks only its own cancelled ctx and leaves
    // without touching the driver.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

// mu_ must be held. Does nothing while tasks run or after Close, and drops frame time left from an
// earlier run so that the first tick does not count it.
void Driver::startLocked() {
  if (running_ || closed_) return;
  auto t = std::make_shared<Tasks>();
  std::tie(t->ctx, t->cancel) = utilx::WithCancel(utilx::Context());
  totalActiveSecs_ = 0;
  t->receive = std::thread([this, ctx = t->ctx] { receiveLoop(ctx); });
  t->tick = std::thread([this, ctx = t->ctx, interval = interval_] { tickLoop(ctx, interval); });
  running_ = std::move(t);
}

// Takes the handles under mu_ but joins without it, since both tasks lock mu_ themselves and could
// otherwise never finish.
void Driver::stop() {
  std::shared_ptr<Tasks> t;
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    t = std::move(running_);
    running_.reset();
    done.swap(finishing_);
  }
  for (auto& old : done) {
    if (old.get_id() == std::this_thread::get_id()) {
      std::lock_guard lk(mu_);
      finishing_.push_back(std::move(old));
    } else {
      old.join();
    }
  }
  if (!t) return;
  t->cancel();
  if (t->receive.joinable()) t->receive.join();
  if (t->tick.get_id() == std::this_thread::get_id()) {
    // Called from the listener on the ticker itself: it cannot wait for
    // itself, and it ends as soon as the listener returns.
    std::lock_guard lk(mu_);
    finishing_.push_back(std::move(t->tick));
  } else if (t->tick.joinable()) {
    t->tick.join();
  }
}

utilx::Status Driver::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return utilx::Ok();
  }
  stop();
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Wakes a caller blocked in Receive, which then returns ErrNoAcknowledge unless a reply is
    // queued.
    arrived_.notify_all();
  }
  // The channel goes first: the receive descriptor is the library's and
  // only stops being used once the channel is closed. It is forgotten,
  // never closed here.
  auto st = lib_->Uninitialize(cfg_.Channel);
  event_ = kNoEvent;
  return st;
}

utilx::Status Driver::Drain() {
  if (auto s = lib_->Reset(cfg_.Channel); !s)
    utilx::logx::DefaultSlog()->Warn("failed to reset pcanfd channel", "err", s.error());
  return utilx::Ok();
}

utilx::Status Driver::SetReadTimeout(Duration d) {
  std::lock_guard lk(mu_);
  readTimeout_ = d;
  return utilx::Ok();
}

utilx::Result<int> Driver::send(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) {
  TPCANMsgFD m;
  // Bytes past the copied data go out as zero when the length code covers more; CAN FD lengths
  // above 8 come in steps such as 12 and 16.
  std::memset(&m, 0, sizeof m);
  m.ID = txID;
  m.MSGTYPE = kMsgFD | kMsgBRS;
  const size_t n = std::min<size_t>(data.size(), sizeof m.DATA);
  m.DLC = DLCOf(n);
  std::memcpy(m.DATA, data.data(), n);
  {
    std::lock_guard lk(mu_);
    // Set before the write, because the receive task may see the reply before WriteFD returns.
    // Clearing replies_ keeps an answer queued for an earlier request from being taken for this
    // one.
    expectedRID_ = rxID;
    replies_.clear();
  }
  if (auto s = lib_->WriteFD(cfg_.Channel, m); !s) {
    std::lock_guard lk(mu_);
    expectedRID_ = 0;
    return Fail(s.error());
  }
  return static_cast<int>(data.size());
}

utilx::Result<int> Driver::Write(int station, std::span<const uint8_t> frame) {
  return send(can::kRequestBase + static_cast<uint32_t>(cfg_.ClientID), can::ReplyID(station), frame);
}

utilx::Result<int> Driver::WriteRaw(uint32_t txID, uint32_t rxID, std::span<const uint8_t> data) {
  return send(txID, rxID, data);
}

utilx::Result<Bytes> Driver::Receive(int) {
  utilx::Result<Bytes> out = Fail(can::ErrNoAcknowledge);
  Duration delay{0};
  {
    std::unique_lock lk(mu_);
    // Zero or a negative value means the 300 ms default, not an endless wait.
    const Duration limit = readTimeout_ > Duration::zero() ? readTimeout_ : kDefaultReadTimeout;
    arrived_.wait_for(lk, limit, [&] { return !replies_.empty() || closed_; });
    if (!replies_.empty()) {
      out = std::move(replies_.front());
      replies_.pop_front();
    }
    expectedRID_ = 0;  // a reply after this is not queued
    delay = nextDelayLocked();
  }
  if (delay > Duration::zero()) clock().Sleep(delay);
  return out;
}

// mu_ must be held. NextDelay works on from the previous delay; 2.5 s after the last foreign
// request the 2 s window has passed and the delay restarts from zero.
Duration Driver::nextDelayLocked() {
  const auto now = clock().Now();
  if (!lastOtherMasterAt_ || now - *lastOtherMasterAt_ > kOtherMasterWindow) {
    lastDelay_ = Duration::zero();
    return lastDelay_;
  }
  lastDelay_ = NextDelay(lastDelay_, currentBusLoad_);
  return lastDelay_;
}

void Driver::onFrame(const TPCANMsgFD& msg) {
  const size_t n = LengthOfDLC(msg.DLC);
  const double secs = FrameSeconds(msg.ID, msg.MSGTYPE, n, cfg_.NominalBaud, cfg_.DataBaud);
  std::lock_guard lk(mu_);
  // Added before any filter, because echoes of our own frames and other stations' traffic load the
  // bus as well.
  totalActiveSecs_ += secs;
  if (msg.ID >= kRequestFirst && msg.ID <= kRequestLast &&
      msg.ID != can::kRequestBase + static_cast<uint32_t>(cfg_.ClientID))
    lastOtherMasterAt_ = clock().Now();
  if (msg.MSGTYPE & (kMsgEcho | kMsgErrFrame | kMsgStatus)) return;
  if (expectedRID_ == 0 || msg.ID != expectedRID_) return;
  // One request takes one reply; further frames with the same id are dropped until send sets it
  // again.
  expectedRID_ = 0;
  if (replies_.size() >= kQueueMax) replies_.pop_front();
  replies_.emplace_back(msg.DATA, msg.DATA + n);
  arrived_.notify_all();
}

void Driver::receiveLoop(const utilx::Context& ctx) {
  const auto log = utilx::logx::DefaultSlog();
  Duration backoff{0};
  std::optional<utilx::SteadyTime> lastLog;
  int64_t unlogged = 0;
  while (!ctx.Done()) {
    auto w = lib_->WaitReceiveEvent(event_, kWaitLimit);
    if (!w) {
      if (w.error() == ErrReceiveEventTimeout) {
        backoff = Duration::zero();
        continue;
      }
      if (notInitialized(w.error())) {
        ctx.WaitFor(kNotInitializedPause);
        continue;
      }
      // A failure that persists is logged at a bounded rate, and the task
      // backs off instead of retrying every 100 µs.
      const auto now = clock().Now();
      if (!lastLog || now - *lastLog >= opts_.waitLogEvery) {
        log->Warn("pcanfd receive event wait failed", "err", w.error(), "repeated", unlogged);
        lastLog = now;
        unlogged = 0;
      } else {
        ++unlogged;
      }
      // With a minimum of 10 ms and a maximum of 50 ms the pauses would run 10, 20, 40, 50, 50.
      backoff = backoff == Duration::zero() ? opts_.waitBackoffMin : std::min(backoff * 2, opts_.waitBackoffMax);
      ctx.WaitFor(backoff);
      continue;
    }
    backoff = Duration::zero();
    // One signal can stand for several frames, so the queue is read until empty. ctx is checked
    // here too, or steady traffic could keep stop waiting.
    while (!ctx.Done()) {
      auto f = lib_->ReadFD(cfg_.Channel);
      if (!f) {
        if (notInitialized(f.error())) ctx.WaitFor(kNotInitializedPause);
        break;
      }
      if (!*f) break;
      onFrame((*f)->msg);
    }
  }
}

void Driver::tickLoop(const utilx::Context& ctx, Duration interval) {
  auto prev = clock().Now();
  while (!ctx.WaitFor(interval)) {
    const auto now = clock().Now();
    const Duration elapsed = now - prev;
    prev = now;
    BusLoadListener listener;
    Duration delay;
    double load;
    {
      std::lock_guard lk(mu_);
      load = BusLoadPercent(totalActiveSecs_, elapsed, interval);
      // Read and cleared under one lock, so no frame's time is counted in two ticks or lost
      // between them.
      totalActiveSecs_ = 0;
      currentBusLoad_ = load;
      listener = listener_;
      delay = lastDelay_;
    }
    // Called on the ticker without mu_, so the listener may use driver methods that lock it.
    if (listener) listener(load, delay);
  }
}

// Stops the receive task too: no reply is queued until ResumeBusLoad or RegisterBusLoadListener
// starts both tasks again.
void Driver::PauseBusLoad() { stop(); }

void Driver::ResumeBusLoad() {
  std::lock_guard lk(mu_);
  startLocked();
}

utilx::Status Driver::RegisterBusLoadListener(Duration interval, BusLoadListener listener) {
  stop();
  std::lock_guard lk(mu_);
  // tickLoop runs with its own copy of the interval, hence the stop before and the new start
  // after. Without a listener the load is still measured, every 500 ms.
  interval_ = listener && interval > Duration::zero() ? interval : Duration(500ms);
  listener_ = std::move(listener);
  startLocked();
  return utilx::Ok();
}

bool Driver::BusLoadRunning() const {
  std::lock_guard lk(mu_);
  return running_ != nullptr;
}
double Driver::CurrentBusLoad() const {
  std::lock_guard lk(mu_);
  return currentBusLoad_;
}
Duration Driver::LastDelay() const {
  std::lock_guard lk(mu_);
  return lastDelay_;
}

// Makes up to three attempts with a pause before the second and third. Each reads until the queue
// is empty or a read fails; the first ordinary frame decides, so one that is no boot-up frame ends
// the search with ErrInvalidID.
utilx::Result<int> Driver::GetReallyNo(const utilx::Context&) {
  for (int attempt = 0; attempt < kBootUpAttempts; ++attempt) {
    if (attempt > 0) clock().Sleep(opts_.reallyNoGap);
    // Echo, error and status frames announce no drive.
    for (;;) {
      auto f = lib_->ReadFD(cfg_.Channel);
      if (!f || !*f) break;
      if ((*f)->msg.MSGTYPE & (kMsgEcho | kMsgErrFrame | kMsgStatus)) continue;
      auto no = can::BootUpStation((*f)->msg.ID);
      if (!no) return Fail(can::ErrInvalidID);
      return *no;
    }
  }
  return Fail(can::ErrNoAcknowledge);
}

utilx::Result<std::shared_ptr<Driver>> NewDriverWith(std::shared_ptr<Lib> lib, const Config& cfg,
                                                     Driver::Options opts) {
  const auto log = utilx::logx::DefaultSlog();
  auto text = GetBitrateFDString(cfg);
  if (!text) return Fail(text.error());
  log->Info("initializing PCAN-FD", "channel", cfg.Channel, "bitrateFD", *text);
  if (auto s = lib->InitializeFD(cfg.Channel, *text); !s) return Fail(s.error());
  auto ev = lib->CreateReceiveEvent(cfg.Channel);
  // The channel is already open here and no Driver exists to close it, so it is released by hand.
  if (!ev) {
    (void)lib->Uninitialize(cfg.Channel);
    return Fail(ev.error());
  }
  if (auto s = lib->SetValue(cfg.Channel, PCAN_ALLOW_ECHO_FRAMES, 1); !s)
    log->Warn("failed to enable echo frames, bus load calculation may be less accurate", "err", s.error());
  return std::make_shared<Driver>(std::move(lib), cfg, *ev, opts);
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Config& cfg) {
  auto lib = SharedPCanFDLib();
  if (!lib) return Fail(lib.error());
  auto d = NewDriverWith(*lib, cfg);
  if (!d) return Fail(d.error());
  return std::shared_ptr<DriverProto>(*d);
}

}  // namespace serialx::driver::pcanfd
