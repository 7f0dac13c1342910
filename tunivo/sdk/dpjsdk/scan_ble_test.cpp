// The Bluetooth LE scan: over the BlueZ stand-in with simulated drives, and
// with a scripted watch for the queue, the stop and the device ids.

#include "tunivo/sdk/dpjsdk/scan_ble.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "bluetooth/bluez/bluez.h"
#include "bluetooth/errors.h"
#include "bluetooth/testing/mock_bluez.h"
#include "utilx/settings.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The last list the page was sent, once it holds n drives.
Json waitForList(const uart::RecordingSink& sink, size_t n) {
  // The search runs from the oldest event, so the first list with n or more drives is the one
  // kept. If none came within the wait, the result stays null, whose size is 0, and a size check
  // in the caller fails cleanly.
  Json last;
  sink.WaitUntil(
      [&](const std::vector<uart::Event>& evs) {
        for (const auto& e : evs)
          if (e.name == kEventScanBlueDevices && e.args[0].size() >= n) {
            last = e.args[0];
            return true;
          }
        return false;
      },
      30s);
  return last;
}

// Four simulated drives each end in a different result, and a fifth device that is no drive must
// not show up. The expected "ng" texts below follow the modes given here: refuse gives
// CANT_CONNECT, silent gives CANT_DTX_INFO, and blanked texts give NG_DTX.
TEST(BleScan, OverTheBluetoothServiceWithSimulatedDrives) {
  utilx::Settings s;
  s.BleReceiveWait = 300ms;
  utilx::ScopedSettings scoped(s);
  ::bluetooth::testing::MockBluez mock(DRIVESIM_EXE);
  ASSERT_TRUE(mock.Started());
  ::bluetooth::SetDefaultAdapter(::bluetooth::bluez::NewAdapter());
  ASSERT_TRUE(mock.AddDrive("D0:00:00:00:00:01", "refusing", "refuse"));
  ASSERT_TRUE(mock.AddDrive("D0:00:00:00:00:02", "mute", "silent"));
  ASSERT_TRUE(mock.AddSimDrive("D0:00:00:00:00:03", "blank"));
  // The third drive answers, but these three objects are set to empty text, so its identity can be
  // read and still counts as NG_DTX.
  for (const char* od : {"1008:00", "100A:00", "2FF8:00"})
    ASSERT_TRUE(mock.Control({{"cmd", "sim"},
                              {"address", "D0:00:00:00:00:03"},
                              {"control", {{"cmd", "set"}, {"od", od}, {"text", ""}}}})
                    .value("ok", false));
  ASSERT_TRUE(mock.AddSimDrive("D0:00:00:00:00:04", "TD3-BLE", -51));
  ASSERT_TRUE(
      mock.Control({{"cmd", "add_device"}, {"address", "D0:00:00:00:00:05"}, {"name", "headset"}}).value("ok", false));

  auto sink = std::make_shared<uart::RecordingSink>();
  BleScan scan({.events = sink, .datName = [](const std::string& n) { return "dat-of-" + n; }});
  // The second round shows that a stopped scan can be started again. Clearing the sink first
  // matters: otherwise the list of the first round would satisfy the wait at once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sink->Clear();
    scan.Start(utilx::Context::Background());
    scan.Start(utilx::Context::Background());  // already running: nothing changes
    Json list = waitForList(*sink, 4);
    ASSERT_EQ(list.size(), 4u) << list.dump();
    // The drive with a name first; the others in any order.
    EXPECT_EQ(list[0]["name"], list[0]["name"].get<std::string>());
    EXPECT_EQ(list[0]["ble_addr"], "D0:00:00:00:00:04");
    EXPECT_EQ(list[0]["ble_rssi"], -51);
    EXPECT_EQ(list[0]["ble_name"], "TD3-BLE");
    EXPECT_FALSE(list[0]["name"].get<std::string>().empty());
    EXPECT_EQ(list[0]["dat"], "dat-of-" + list[0]["name"].get<std::string>());
    EXPECT_EQ(list[0]["ng"], "");
    EXPECT_TRUE(list[0]["mc_no"].is_number());
    std::map<std::string, std::string> ng;
    std::set<int> ids;
    for (const auto& d : list) {
      ng[d["ble_addr"]] = d["ng"];
      ids.insert(d["no"].get<int>());
      EXPECT_EQ(d["baud_rate"], 0);
      EXPECT_EQ(d["uuid"].get<std::string>().size(), 10u);
    }
    EXPECT_EQ(ng["D0:00:00:00:00:01"], "CANT_CONNECT");
    EXPECT_EQ(ng["D0:00:00:00:00:02"], "CANT_DTX_INFO");
    EXPECT_EQ(ng["D0:00:00:00:00:03"], "NG_DTX");
    EXPECT_EQ(ng.count("D0:00:00:00:00:05"), 0u);
    // The ids went into a set, so four entries for four drives means that no two share one.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_TRUE(scan.Stop());
    EXPECT_FALSE(scan.Running());
  }
  // Each round ended with its own Stop, so nothing is running here and a further Stop answers the
  // error of an idle scanner.
  EXPECT_EQ(scan.Stop().error(), ::bluetooth::ErrNoScanInProgress);
  ::bluetooth::SetDefaultAdapter(nullptr);
}

// A watch the test drives: it hands advertisements to the scan's callback
// and returns when stopped.
struct ScriptedWatch {
  // Guards the three fields below it; cb holds the scan's callback from the moment running turns
  // true.
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false, running = false;
  BleAdvertCallback cb;
  void Run(BleAdvertCallback c) {
    std::unique_lock lk(mu);
    cb = std::move(c);
    running = true;
    cv.notify_all();
    // Waiting releases the mutex, which lets WaitCallback and Stop in while the watch is running.
    // Since stop is not reset, one object serves one scan.
    cv.wait(lk, [&] { return stop; });
    running = false;
  }
  utilx::Status Stop() {
    std::lock_guard lk(mu);
    stop = true;
    cv.notify_all();
    return utilx::Ok();
  }
  BleAdvertCallback WaitCallback() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return running; });
    // Hands out a copy, so the test calls it without holding mu; a callback that blocks on the
    // full queue then can't keep Stop from taking the mutex.
    return cb;
  }
};

// Fills the queue behind three held workers and checks that Stop frees the blocked caller. The
// watch, the gate and the counter are declared before the scan, so they outlive it when the test
// ends.
TEST(BleScan, ACallbackBlockedOnAFullQueueWakesAtTheStopAndLaterOnesAreDropped) {
  ScriptedWatch w;
  std::mutex gate;
  gate.lock();  // identifications wait here until the end of the test
  std::atomic<int> identified{0};
  BleScan scan({.watch = [&](BleAdvertCallback cb) { w.Run(std::move(cb)); },
                .stopWatch = [&] { return w.Stop(); },
                .newClient = [&](const std::string&) -> utilx::Result<std::shared_ptr<serialx::Client>> {
                  identified.fetch_add(1);
                  std::lock_guard lk(gate);
                  return utilx::Fail(::bluetooth::ErrDeviceNotFound);
                }});
  scan.Start(utilx::Context::Background());
  auto cb = w.WaitCallback();
  std::atomic<int> handed{0};
  std::jthread feeder([&] {
    for (int i = 0; i < 200; ++i) {
      cb("", "AA:00:00:00:00:" + std::to_string(i), -50);
      handed.fetch_add(1);
    }
  });
  // Three workers hold one advertiser each; the queue holds 100 more.
  while (handed.load() < 103) std::this_thread::sleep_for(1ms);
  // Gives a 104th call time to return if the queue took more than it should; the count must still
  // be 103.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(handed.load(), 103);
  EXPECT_TRUE(scan.Stop());
  feeder.join();  // the blocked callback woke, and the rest were dropped
  // Of the 200 calls 103 were taken before the stop. The remaining 97 are the one that was blocked
  // and 96 that came later, and each has to return.
  EXPECT_EQ(handed.load(), 200);
  gate.unlock();
  // Still the three held from the start: the 100 queued advertisers were not identified after the
  // stop.
  EXPECT_EQ(identified.load(), 3);
}

// The pool has exactly 1000 ids, 1000 to 1999, so 1000 draws without a repeat must use up the
// whole range.
TEST(BleScan, DeviceIdsOfOneListNeverRepeat) {
  DeviceIdPool pool;
  std::set<int> ids;
  for (int i = 0; i < 1000; ++i) {
    int id = pool.Draw();
    EXPECT_GE(id, 1000);
    EXPECT_LE(id, 1999);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace tunivo::dpjsdk
