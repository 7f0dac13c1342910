// The firmware download called through the bridge as the page calls it,
// against the simulated drive's program on a pseudo-terminal and over the
// stand-in CAN bus: the file's checks, the progress events, the page's
// abandon and the read-back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/brush_testing.h"
#include "serialx/testing/sim_driver.h"
#include "tools/drivesim/inprocess.h"
#include "tools/fakecan/bus.h"
#include "tunivo/app.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/testing/sim_project.h"
#include "tunivo/app_test_rig.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/uart/results.h"
#include "utilx/settings.h"

namespace tunivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;

utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  return s;
}

// Answers and the "event:brush" calls as the page receives them; the page
// leaves at the first write step when asked to.
class BrushPage : public tunivo::testing::AnswerRecorder {
 public:
  void Emit(const std::string& name, const Json& args) override {
    if (name != "event:brush") return;
    bool leave = false;
    {
      std::lock_guard lk(mu_);
      steps_.push_back(args);
      leave = leaveAtWrite && args[1] == "brush_write_eeprom" && !left_;
      if (leave) left_ = true;
    }
    if (leave && bridge) bridge->PageEvent("event:brush:leave", Json::array());
  }
  std::vector<Json> Steps() {
    std::lock_guard lk(mu_);
    return steps_;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    steps_.clear();
    left_ = false;
  }
  std::atomic<bool> leaveAtWrite{false};
  shell::Bridge* bridge = nullptr;

 private:
  std::mutex mu_;
  std::vector<Json> steps_;
  bool left_ = false;
};

class AppFirmware : public pjcfgsdk::testing::DatStore {
 protected:
  void SetUp() override {
    DatStore::SetUp();
    AppDeps deps;
    deps.openDB = [](const utilx::Context&, const std::string&) { return utilx::Ok(); };
    app = std::make_unique<App>(deps);
    bridge = std::make_unique<shell::Bridge>();
    page->bridge = bridge.get();
    bridge->SetTransport(page);
    app->Bind(*bridge);
    bridge->Start([this](const utilx::Context& ctx) { ASSERT_TRUE(app->startup(ctx).has_value()); });
  }
  void TearDown() override {
    bridge->Shutdown();
    page->bridge = nullptr;
    DatStore::TearDown();
  }

  std::string File(const std::string& name, const std::string& text) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Firmware(size_t blocks) {
    std::string s;
    for (size_t i = 0; i < blocks * 4120; ++i) s.push_back("0123456789abcdef"[(i * 5) % 16]);
    return s;
  }
  Json Brush(const std::string& port, int mcNo, const std::string& path, const std::string& type = "RS232") {
    const Json args =
        Json::array({Json{{"conn_type", type}, {"com", port}, {"baud_rate", 115200}, {"baud_download", 0}}, "dev-1",
                     mcNo, "  TNV-S1\t", path, 0x1A2B3C4D});
    bridge->Call("c", "Brush", args);
    auto out = page->Next();
    return out.kind == shell::Outcome::Kind::Value ? out.value : Json(out.error);
  }
  static std::vector<std::string> StepNames(const std::vector<Json>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps)
      if (out.empty() || out.back() != s[1]) out.push_back(s[1]);
    return out;
  }

  utilx::ScopedSettings settings{quick()};
  std::shared_ptr<BrushPage> page = std::make_shared<BrushPage>();
  std::unique_ptr<App> app;
  std::unique_ptr<shell::Bridge> bridge;
};

TEST_F(AppFirmware, FilesThatAreNotFirmwareSendNothing) {
  SimProcess sim(DRIVESIM_EXE, {"--boot-ms", "20"});
  ASSERT_FALSE(sim.Path().empty());
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"one line", "Velor firmware TNV-S1 crc.1 x models:A", "NG_FILE_FORMAT"},
      {"not a whole block", "desc\n" + Firmware(1).substr(1) + "\n", "NG_SIZE_CHUNK"},
      {"a command hidden in the content", "desc\n" + Firmware(1).substr(3) + "\rgo\n", "NG_FILE_FORMAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page->Clear();
    ASSERT_TRUE(sim.Do({{"cmd", "clear_log"}}));
    Json got = Brush(sim.Path(), 1, File("f.velor", c.text));
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["data"], c.want);
    EXPECT_TRUE(page->Steps().empty());
    EXPECT_TRUE(sim.Control({{"cmd", "log"}})["log"].empty()) << "nothing reached the drive";
  }
  Json missing = Brush(sim.Path(), 1, root_ + "/absent.velor");
  EXPECT_EQ(missing["ok"], false);
}

TEST_F(AppFirmware, DownloadReadsTheNewIdentityBack) {
  SimProcess sim(DRIVESIM_EXE, {"--boot-ms", "20"});
  ASSERT_FALSE(sim.Path().empty());
  ASSERT_TRUE(sim.Do({{"cmd", "boot_loader"}, {"new_version", "1.12.0.9"}}));
  // Line ends of another system, and a final line end: line 2 is the firmware.
  const std::string path = File("main.velor", "Velor firmware TNV-S1 crc.1A2B3C4D\r\n" + Firmware(2) + "\r\n");
  Json got = Brush(sim.Path(), 1, path);
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["data"]["uuid"], "dev-1");
  EXPECT_EQ(got["data"]["version"], "1.12.0.9");
  EXPECT_EQ(got["data"]["name"], "TD3-2R8");
  EXPECT_EQ(got["data"]["mach"], 0x3056);
  const auto steps = page->Steps();
  EXPECT_THAT(StepNames(steps), ::testing::ElementsAre("brush_connect", "brush_handshake", "brush_match_firmware",
                                                       "brush_erase_eeprom", "brush_write_eeprom", "brush_end"));
  for (const auto& s : steps) {
    EXPECT_EQ(s[0], "dev-1");
    EXPECT_EQ(s[3], "");
  }
  EXPECT_EQ(steps[steps.size() - 2][2], Json::array({4120, 8240}));
  EXPECT_TRUE(steps.back()[2].is_number_float());
}

// The page leaves while the firmware is written: the call ends with the
// cancel, and the drive, still in its boot loader, takes the file again.
TEST_F(AppFirmware, LeaveCancelsAndTheSameFileDownloadsAgain) {
  SimProcess sim(DRIVESIM_EXE, {"--boot-ms", "50"});
  ASSERT_FALSE(sim.Path().empty());
  // Blocks that take a while (within the read time-out), so the leave,
  // which the bridge hands on from another thread, lands while blocks remain.
  utilx::Settings st = quick();
  st.ReadTimeout = 300ms;
  utilx::ScopedSettings slower(st);
  ASSERT_TRUE(sim.Do({{"cmd", "boot_loader"}, {"block_ms", 100}}));
  const std::string path = File("main.velor", "desc\n" + Firmware(6));
  page->leaveAtWrite = true;
  Json got = Brush(sim.Path(), 1, path);
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(got["data"], "NG_CANCEL");
  auto steps = page->Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back()[1], "brush_write_eeprom");
  EXPECT_EQ(steps.back()[3], "NG_CANCEL");
  EXPECT_EQ(sim.Control({{"cmd", "boot_loader_status"}})["bootloader"], true);

  page->leaveAtWrite = false;
  page->Clear();
  // A leave the page sends after the call has ended cancels nothing later.
  bridge->PageEvent("event:brush:leave", Json::array());
  got = Brush(sim.Path(), 1, path);
  EXPECT_EQ(got["ok"], true) << got.dump();
  steps = page->Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front()[1], "brush_handshake");
}

// Over classic CAN and CAN FD the same holds: the page's leave cancels, the
// drive waits in its boot loader, a later leave cancels nothing, and the
// same file downloads whole with the new identity read back, the image's
// CRC as its identification.
TEST_F(AppFirmware, OverCanTheLeaveCancelsAndTheNewIdentityIsReadBack) {
  ::setenv("TUNIVO_PCANBASIC_LIBRARY", FAKECAN_DIR "/libpcanbasic.so", 1);
  struct Case {
    const char* name;
    Json conn;
    fakecan::DriveSpec drive;
    size_t blocks;
    uint32_t crc;        // the one the page passes
    std::string cancel;  // what the leave ends the write with
  } cases[] = {
      {"CAN",
       {{"conn_type", "CAN"}, {"conn_protocol", "PCAN"}, {"com", "USB0"}, {"baud_rate", 500000}},
       {.station = 5, .bitrate = 500000},
       2,
       0,
       "NG_CANCEL"},
      // The block transfer ends with the context's error.
      {"CAN FD",
       {{"conn_type", "CAN"},
        {"conn_protocol", "pcanFD"},
        {"com", "USB0"},
        {"baud_rate", 500000},
        {"nominal_baud", 500000},
        {"nominal_sample", 800},
        {"data_baud", 2000000},
        {"data_sample", 750},
        {"client_id", 1}},
       {.station = 5, .bitrate = 500000, .dataBitrate = 2000000, .answerUs = 5000},
       3,
       serialx::handler::testing::CRCOf(Firmware(3)),
       "NG_CTX_DONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Bus {
      Bus() { fakecan::Reset(); }
      ~Bus() { fakecan::Reset(); }
    } bus;
    fakecan::AddDrive(c.drive);
    const std::string firmware = Firmware(c.blocks);
    const std::string path = File("main.velor", "desc\n" + firmware);
    auto brush = [&] {
      bridge->Call("c", "Brush", Json::array({c.conn, "dev-1", 5, "TNV-S1", path, c.crc}));
      auto out = page->Next();
      return out.kind == shell::Outcome::Kind::Value ? out.value : Json(out.error);
    };
    page->Clear();
    page->leaveAtWrite = true;
    Json got = brush();
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["data"], c.cancel);
    auto steps = page->Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back()[1], "brush_write_eeprom");
    EXPECT_EQ(steps.back()[3], c.cancel);
    EXPECT_EQ(fakecan::InBootLoader(5), true);

    page->leaveAtWrite = false;
    page->Clear();
    bridge->PageEvent("event:brush:leave", Json::array());
    got = brush();
    ASSERT_EQ(got["ok"], true) << got.dump();
    EXPECT_EQ(got["data"]["uuid"], "dev-1");
    EXPECT_EQ(got["data"]["version"], "1.12.0.3");
    EXPECT_EQ(got["data"]["name"], "TD3-2R8");
    EXPECT_EQ(got["data"]["sc"], serialx::handler::testing::CRCOf(firmware));
    EXPECT_EQ(fakecan::ProgramReceived(5), firmware.size());
    steps = page->Steps();
    EXPECT_THAT(StepNames(steps), ::testing::ElementsAre("brush_connect", "brush_handshake", "brush_erase_eeprom",
                                                         "brush_write_eeprom", "brush_end"));
    for (const auto& st : steps) EXPECT_EQ(st[3], "");
  }
}

TEST_F(AppFirmware, AConnectionThatCannotBeMadeIsOneEvent) {
  const std::string path = File("main.velor", "desc\n" + Firmware(1));
  Json got = Brush("/dev/null", 1, path, "NOPE");
  EXPECT_EQ(got["ok"], false);
  const auto steps = page->Steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0][1], "brush_connect");
  EXPECT_EQ(steps[0][2], nullptr);
  EXPECT_EQ(steps[0][3], got["data"]);
}

// With a project connected the download goes through the project's session,
// which it holds: a read the page makes meanwhile answers "NG_TIMEOUT".
class AppFirmwareInProject : public AppFirmware {
 protected:
  void SetUp() override {
    AppFirmware::SetUp();
    drivesim::DriveOptions o;
    o.station = 3;
    o.bootTime = 1ms;
    o.textBootLoader = true;
    drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
    auto line = std::make_shared<drivesim::InProcessLine>(std::vector<std::shared_ptr<drivesim::Drive>>{drive});
    auto deps = dpjsdk::testing::SimProjectDeps(line, dat_);
    dpjsdk::SetProjectDeps(deps);
  }
  void TearDown() override {
    dpjsdk::ClearDevDPJ();
    dpjsdk::StopProjectTasks();
    if (auto u = uart::Instance()) u->Close(true);
    dpjsdk::SetProjectDeps({});
    AppFirmware::TearDown();
  }
  Json Answer(const std::string& name, const Json& args) {
    bridge->Call("c", name, args);
    auto out = page->Next();
    return out.kind == shell::Outcome::Kind::Value ? out.value : Json(out.error);
  }
  static utilx::Settings projectSettings() {
    utilx::Settings s = quick();
    s.ReadTimeout = 300ms;  // longer than the drive takes to program a block
    s.ReadReplyBound = 500ms;
    s.FlushMaxTime = 100ms;
    s.ResultFlushEvery = 5ms;
    s.CloseSettle = 0ms;
    s.NoChangeDelay = 10ms;
    return s;
  }
  utilx::ScopedSettings projectSettings_{projectSettings()};
  std::shared_ptr<drivesim::Drive> drive;
  std::shared_ptr<datx::DatXLS> dat_ = std::make_shared<datx::DatXLS>();
};

TEST_F(AppFirmwareInProject, TheSessionIsHeldWhileTheDriveDownloads) {
  Json cfg = Json::parse(R"({"dtxs":[{"uuid":"u3","no":3,"mc_no":3,"name":"TS400","sn":"SN3","dat":"demo"}],
                             "conn":{"com":"sim","baud_rate":115200,"conn_type":"RS232"}})");
  ASSERT_EQ(Answer("NewDPJ", Json::array({cfg})), Json::parse(R"({"ok":true,"data":null})"));
  auto session = uart::Instance();
  ASSERT_TRUE(session && session->IsCONN());
  // Blocks slow enough that a read meets the download.
  drive->WithTextBootLoader([](drivesim::TextBootLoader& t) {
    t.Knobs().blockMs = 100;
    t.Knobs().newVersion = "1.12.0.9";
  });
  const std::string path = File("main.velor", "desc\n" + Firmware(20));
  // The connection given is not used: the project's session carries it.
  const Json args = Json::array(
      {Json{{"conn_type", "RS232"}, {"com", "/no/such/port"}, {"baud_rate", 115200}}, "u3", 3, "TNV-S1", path, 0});
  bridge->Call("b", "Brush", args);
  for (int i = 0; i < 200 && StepNames(page->Steps()).size() < 5; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(StepNames(page->Steps()).size(), 5u) << "the download reached its blocks";
  bridge->Call("r", "GetOdVal", Json::array({3, 0x604100}));
  auto first = page->Next();
  auto second = page->Next();
  ASSERT_EQ(first.kind, shell::Outcome::Kind::Value);
  ASSERT_EQ(second.kind, shell::Outcome::Kind::Value);
  EXPECT_EQ(first.value["data"], "NG_TIMEOUT") << "the read answers first, while the session is held";
  EXPECT_EQ(second.value["ok"], true) << second.value.dump();
  EXPECT_EQ(second.value["data"]["version"], "1.12.0.9");
  EXPECT_TRUE(session->IsCONN()) << "a download without a failure leaves the session running";
}

}  // namespace
}  // namespace tunivo
