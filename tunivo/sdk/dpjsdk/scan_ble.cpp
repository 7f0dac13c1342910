// The Bluetooth LE scan.

#include "tunivo/sdk/dpjsdk/scan_ble.h"

#include <algorithm>
#include <random>
#include <thread>

#include "serialx/driver/bluetooth/bluetooth.h"
#include "serialx/types/objects.h"
#include "utilx/chan.h"
#include "utilx/json.h"
#include "utilx/logx/slog.h"

namespace tunivo::dpjsdk {

namespace {

using serialx::types::kFirmwareIdOD;
using serialx::types::kNameOD;
using serialx::types::kStationOD;
using serialx::types::kVersionOD;
constexpr uint32_t kSerialOD = 0x2FF800;
constexpr uint32_t kMachineOD = 0x641016;
// Station used for all the reads below. The drive's own number is read separately, through
// kStationOD.
constexpr int kBleStation = 127;

// One generator per thread, seeded on first use, so the workers can draw without a lock.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 r{std::random_device{}()};
  return r;
}

std::string randomUUID() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Both bounds are inclusive. The array has 62 characters and a closing zero, so sizeof is 63 and
  // the last valid index is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string s(10, ' ');
  for (auto& ch : s) ch = kAlphabet[pick(rng())];
  return s;
}

}  // namespace

// Adds the radio's fields to the drive's own object, at the same level.
nlohmann::ordered_json ToJson(const BlueDevice& d) {
  auto j = uart::ToJson(d.DTX);
  j["ble_addr"] = d.Ble.BleAddr;
  j["ble_rssi"] = d.Ble.BleRssi;
  return j;
}

// Draws a random id from 1000 to 1999 that was not handed out since the list was last cleared. The
// workers of a run share the pool, hence the lock.
int DeviceIdPool::Draw() {
  std::lock_guard lk(mu_);
  // Also keeps the upper bound below from going negative. Ids handed out before the clearing can
  // come up again.
  if (used_.size() >= 1000) used_.clear();  // a list of a thousand drives starts over
  std::uniform_int_distribution<int> pick(0, 999 - static_cast<int>(used_.size()));
  int n = 1000 + pick(rng());
  // The n-th id not yet used, counted from 1000.
  std::sort(used_.begin(), used_.end());
  // Steps over each used id at or below n, which works only in ascending order. With 1000 and 1002
  // used and a pick of 1, n goes from 1001 to 1002 to 1003, the second free id.
  for (int u : used_)
    if (u <= n) ++n;
  used_.push_back(n);
  return n;
}

// Connects to one advertised device and reads who it is. It always returns a record: a failure is
// written into Ng, and the address, name and ids set first are there in every case.
BlueDevice bleDeviceToBlueDevice(const utilx::Context& ctx, const BleDevice& dev, const BleScanDeps& deps,
                                 DeviceIdPool& ids) {
  const auto log = utilx::logx::DefaultSlog();
  BlueDevice b;
  b.Ble = dev;
  b.DTX.BleName = dev.BleName;
  b.DTX.UUID = randomUUID();
  b.DTX.McId = ids.Draw();

  auto c = deps.newClient ? deps.newClient(dev.BleAddr) : serialx::NewBluetoothClient(dev.BleAddr);
  if (!c) {
    log->Error("get ble device info fail", "err", c.error(), "addr", dev.BleAddr);
    b.DTX.Ng = kNgCantConnect;
    return b;
  }
  std::shared_ptr<serialx::Client> client = *c;
  // Closes the client on every return below. It is declared after the shared pointer and so runs
  // while the client still exists.
  struct Closer {
    serialx::Client& c;
    ~Closer() { (void)c.Close(); }
  } closer{*client};

  // A device that answers the boot-loader greeting is not asked for more. XN stays empty, which
  // puts it among the unnamed ones in the list.
  if (auto hb = client->HiBootLoader(ctx, {})) {
    b.DTX.Version = *hb;
    b.DTX.HiBoot = *hb;
    return b;
  }
  auto name = client->RTxt(ctx, kBleStation, kNameOD);
  // Without the name the identification is given up, while a failed version or serial number read
  // is only logged and leaves an empty text.
  if (!name) {
    log->Error("scan dtx name fail", "err", name.error(), "id", kBleStation);
    b.DTX.Ng = kNgCantDTXInfo;
    return b;
  }
  b.DTX.XN = *name;
  b.DTX.Dat = deps.datName ? deps.datName(*name) : DefaultDatLookup(*name);
  auto text = [&](uint32_t od, const char* failMsg) {
    auto r = client->RTxt(ctx, kBleStation, od);
    if (r) return *r;
    log->Error(failMsg, "err", r.error(), "id", kBleStation);
    return std::string();
  };
  b.DTX.Version = text(kVersionOD, "scan dtx version fail");
  const std::string sn = text(kSerialOD, "scan dtx sn name fail");
  // Reached when the name read succeeded but gave an empty text and the other two are empty as
  // well.
  if (b.DTX.XN.empty() && b.DTX.Version.empty() && sn.empty()) {
    b.DTX.Ng = ErrNGDTX.Text();
    return b;
  }
  b.DTX.SN = sn;
  // A failed read gives 0, so a 0 in these fields can also mean that the value was not read.
  auto integer = [&](uint32_t od, const char* type, const char* failMsg) {
    auto r = client->RInt(ctx, kBleStation, type, od);
    if (r) return static_cast<int>(*r);
    log->Error(failMsg, "err", r.error(), "id", kBleStation);
    return 0;
  };
  b.DTX.Sc = integer(kFirmwareIdOD, "Unsigned32", "scan dtx sc name fail");
  b.DTX.Mach = integer(kMachineOD, "Unsigned16", "scan dtx mach name fail");
  b.DTX.McNO = integer(kStationOD, "Unsigned8", "scan dtx no name fail");
  return b;
}

// All that one start-to-stop period needs, so a new run can begin while the workers of an old one
// are still finishing.
struct BleScan::Run {
  utilx::Chan<BleDevice> queue{QueueSize};
  std::atomic<bool> stopped{false};
  std::atomic<int> workersLeft{Workers};
  std::atomic<bool> scannerDone{false};
  utilx::Context ctx;
  utilx::CancelFunc cancel;
  DeviceIdPool ids;
  std::mutex listMu;
  std::vector<BlueDevice> list;
  // The threads are declared last and are therefore destroyed, and joined, first, while the queue,
  // mutex and list they use still exist.
  std::jthread scanner;
  std::vector<std::jthread> workers;
};

BleScan::BleScan(BleScanDeps deps) : deps_(std::move(deps)) {}

BleScan::~BleScan() {
  // Running() and Stop() lock mu_ themselves, so the lock is taken after them.
  if (Running()) (void)Stop();
  std::lock_guard lk(mu_);
  // The workers read deps_ through this, so they must have ended before the members go.
  stopped_.clear();  // joins
}

bool BleScan::Running() const {
  std::lock_guard lk(mu_);
  return run_ != nullptr;
}

// The caller holds mu_. Only runs whose workers have all counted themselves out are dropped, so
// the join in their destructor is short.
void BleScan::reapLocked() {
  std::erase_if(stopped_, [](const std::shared_ptr<Run>& r) { return r->workersLeft.load() == 0; });
}

void BleScan::Start(const utilx::Context& appCtx) {
  std::lock_guard lk(mu_);
  reapLocked();
  // A start during a run is ignored; the run in progress goes on unchanged.
  if (run_) return;
  const auto log = utilx::logx::DefaultSlog();
  log->Info("[APP] scan blue devices");
  const auto start = std::chrono::steady_clock::now();
  auto run = std::make_shared<Run>();
  std::tie(run->ctx, run->cancel) = utilx::WithCancel(appCtx);
  run_ = run;

  // A raw pointer, because a thread that held the last shared pointer would end up joining itself.
  Run* r = run.get();  // the run outlives its threads: it joins them
  run->scanner = std::jthread([this, r, start, log] {
    auto onAdvert = [r, start, log](const std::string& name, const std::string& addr, int rssi) {
      if (r->stopped.load()) return;
      const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      log->Info("[BLE] Scanned ble device:", "name", name, "cost", cost, "addr", addr, "rssi", rssi);
      // Waits while the queue is full; closing it at the stop wakes it.
      (void)r->queue.Send(BleDevice{addr, rssi, name});
    };
    // The watch blocks this thread until it is stopped; only then is scannerDone set, which Stop()
    // waits for.
    if (deps_.watch) deps_.watch(onAdvert);
    else serialx::driver::bluetooth::ScanBleDevice(onAdvert);
    r->scannerDone = true;
  });
  for (int no = 1; no <= Workers; ++no)
    run->workers.emplace_back([this, r, no, log] {
      // Counts the worker out on both ways of leaving, the return on a closed queue and the end of
      // the loop.
      struct Done {
        Run* r;
        ~Done() { r->workersLeft.fetch_sub(1); }
      } done{r};
      while (!r->ctx.Done()) {
        auto dev = r->queue.Recv();
        if (!dev) {
          log->Info("[APP] scan blue devices done");
          return;
        }
        // Runs outside listMu, as connecting and reading take long; this is what lets several
        // workers identify devices at once.
        BlueDevice b = bleDeviceToBlueDevice(r->ctx, *dev, deps_, r->ids);
        log->Info("mc bluetooth device", "device", utilx::DumpJson(ToJson(b)));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        {
          std::lock_guard lk(r->listMu);
          r->list.push_back(std::move(b));
          // Named drives first, each group in the order it was found: a named A, an unnamed B and
          // then a named C become A, C, B.
          std::stable_partition(r->list.begin(), r->list.end(), [](const BlueDevice& d) { return !d.DTX.XN.empty(); });
          for (const auto& d : r->list) list.push_back(ToJson(d));
        }
        // Checked again because the run may have been cancelled during the identification; the
        // result is then not sent.
        if (r->ctx.Done()) break;
        // Each event carries the whole list so far, not just the new device. Several workers may
        // call the sink at the same time, since listMu is released by now.
        if (deps_.events) deps_.events->Emit(kEventScanBlueDevices, nlohmann::ordered_json::array({list}));
      }
      log->Info("[APP] scan blue devices done", "no", no);
    });
}

// Ends the watch and waits for its thread, but not for the workers. The status is that of the
// first stop call.
utilx::Status BleScan::Stop() {
  utilx::Status st = deps_.stopWatch ? deps_.stopWatch() : serialx::driver::bluetooth::StopScanBleDevice();
  std::shared_ptr<Run> run;
  {
    std::lock_guard lk(mu_);
    // Taken out under the lock, so of two calls only one handles the run, and the waiting below
    // does not hold up Running() or a new Start().
    run = std::move(run_);
    run_.reset();
  }
  if (run) {
    // Set before the queue is closed, so later adverts are dropped at once. The cancel ends the
    // workers' loops, and the close wakes those waiting for a device.
    run->stopped = true;
    run->cancel();
    run->queue.Close();
    // The watch has been told to stop: its task ends soon (a watch that was
    // only starting is told again). The workers may be inside an
    // identification, which ends on its own bounds.
    for (int i = 1; !run->scannerDone.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Every tenth round, about each 100 ms, the stop is repeated.
      if (i % 10 == 0) (void)(deps_.stopWatch ? deps_.stopWatch() : serialx::driver::bluetooth::StopScanBleDevice());
    }
    run->scanner.join();
    std::lock_guard lk(mu_);
    // Parked here because its workers may still be busy. The run is released by a later Start() or
    // Stop(), or at the latest by the destructor.
    stopped_.push_back(std::move(run));
    reapLocked();
  }
  return st;
}

}  // namespace tunivo::dpjsdk
