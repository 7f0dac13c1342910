/*
 * Checks a characteristic's property bits before calling the platform hooks, and runs each scan
 * around one shared ScanRun. Scan starts the workers, then the watch, and sleeps until End is
 * called by the platform's sink or by StopScan. It then closes the queue, waits for the workers to
 * drain it and releases the watch.
 */
#include "bluetooth/central.h"

#include <condition_variable>
#include <thread>

#include "bluetooth/errors.h"
#include "utilx/chan.h"

namespace bluetooth {

using utilx::Fail;
using utilx::Ok;

bool ScanResult::HasServiceUUID(const bluetooth::UUID& u) const {
  for (const auto& s : Fields.ServiceUUIDs)
    if (s == u) return true;
  return false;
}

utilx::Result<int> DeviceCharacteristic::Write(std::span<const uint8_t> data) {
  if (!(props_ & PropWrite)) return Fail(ErrWriteNotSupported);
  if (auto st = writeValue(data, true); !st) return Fail(st.error());
  return static_cast<int>(data.size());
}

utilx::Result<int> DeviceCharacteristic::WriteWithoutResponse(std::span<const uint8_t> data) {
  if (!(props_ & PropWriteWithoutResponse)) return Fail(ErrWriteWithoutResponseNotSupported);
  if (auto st = writeValue(data, false); !st) return Fail(st.error());
  return static_cast<int>(data.size());
}

utilx::Result<int> DeviceCharacteristic::Read(std::span<uint8_t> buf) {
  if (!(props_ & PropRead)) return Fail(ErrReadNotSupported);
  auto v = readValue();
  if (!v) return Fail(v.error());
  std::copy_n(v->begin(), std::min(v->size(), buf.size()), buf.begin());
  // The result can exceed buf.size(): a 20-byte value read into 4 bytes copies 4 and answers 20,
  // so callers must not use it as the count of bytes copied.
  return static_cast<int>(v->size());
}

utilx::Status DeviceCharacteristic::EnableNotifications(NotificationCallback cb) {
  if (props_ & PropNotify) return EnableNotificationsWithMode(NotifyMode, std::move(cb));
  if (props_ & PropIndicate) return EnableNotificationsWithMode(IndicateMode, std::move(cb));
  return Fail(ErrNotifyOrIndicateNotSupported);
}

utilx::Status DeviceCharacteristic::EnableNotificationsWithMode(int mode, NotificationCallback cb) {
  if (mode == IndicateMode) {
    if (!(props_ & PropIndicate)) return Fail(ErrIndicateNotSupported);
  } else if (mode == NotifyMode) {
    if (!(props_ & PropNotify)) return Fail(ErrNotifyNotSupported);
  } else {
    return Fail(ErrInvalidNotificationMode);
  }
  return subscribe(mode, std::move(cb));
}

Device::Device(bluetooth::Address a) : address_(std::move(a)) {
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

struct Adapter::ScanRun {
  utilx::Chan<ScanResult> q{ScanBacklog};
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  utilx::Status result = Ok();
  // The first call decides the result. StopScan and the platform may both end the same run, and
  // the later status is dropped.
  void End(utilx::Status s) {
    {
      std::lock_guard lk(mu);
      if (ended) return;
      ended = true;
      result = std::move(s);
    }
    cv.notify_all();
  }
};

utilx::Status Adapter::Scan(ScanCallback cb) {
  auto run = std::make_shared<ScanRun>();
  {
    std::lock_guard lk(scanMu_);
    if (scan_) return Fail(ErrScanInProgress);
    scan_ = run;
  }
  utilx::Status outcome = Ok();
  {
    // Leaving this block joins the workers, so the queue must be closed first or their Recv loops
    // would not finish. The join also keeps the captured reference to cb valid.
    std::vector<std::jthread> pool;
    for (int i = 0; i < ScanWorkers; ++i)
      pool.emplace_back([this, run, &cb] {
        while (auto r = run->q.Recv()) cb(*this, *r);
      });
    // The sink holds its own reference to run, so a late event still finds a live queue after Scan
    // has returned.
    WatchSink sink{[run](ScanResult r) { (void)run->q.TrySend(std::move(r)); },
                   [run](utilx::Status s) { run->End(std::move(s)); }};
    outcome = startWatch(std::move(sink));
    if (outcome) {
      std::unique_lock lk(run->mu);
      run->cv.wait(lk, [&] { return run->ended; });
      outcome = run->result;
    }
    // What is already queued still reaches the callback; later
    // advertisements are refused by the closed queue.
    run->q.Close();
  }
  // Runs after a failed start too. scan_ is cleared last, so a new Scan is refused until the old
  // subscriptions are gone.
  releaseWatch();
  std::lock_guard lk(scanMu_);
  scan_.reset();
  return outcome;
}

utilx::Status Adapter::StopScan() {
  std::shared_ptr<ScanRun> run;
  {
    std::lock_guard lk(scanMu_);
    run = scan_;
  }
  if (!run) return Fail(ErrNoScanInProgress);
  auto st = stopWatch();
  // A failed stop leaves the run going, and Scan keeps waiting.
  if (st) run->End(Ok());
  return st;
}

}  // namespace bluetooth
