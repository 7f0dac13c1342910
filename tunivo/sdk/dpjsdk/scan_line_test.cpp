// The device scan end to end: the program's own clients on a real
// pseudo-terminal, served by the simulated drive's program.
#include <gtest/gtest.h>

#include "serialx/driver/rs232/sim_process.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/scanner.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;
using Json = nlohmann::ordered_json;
using utilx::testing::IsErr;

utilx::Settings lineSettings() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  s.FlushMaxTime = 100ms;
  return s;
}

struct LineScan {
  utilx::Status result;
  std::vector<Json> reports;
  const Json& final() const { return reports.back(); }
};

LineScan scanLine(const ScanRequest& req) {
  auto sink = std::make_shared<uart::RecordingSink>();
  ScanDeps deps;
  deps.events = sink;
  deps.datName = [](const std::string& name) { return name == "TD3-2R8" ? std::string("td3_demo") : std::string(); };
  LineScan s{ScanDTXs(deps, utilx::Context::Background(), req), {}};
  for (const auto& e : sink->Named(kEventScanDevices)) s.reports.push_back(e.args[0]);
  return s;
}

ScanRequest request(const std::string& port, const char* type, int rate, StationRange range) {
  ScanRequest r;
  r.ConnType = type;
  r.Protocol = std::string(type) == "RS485" ? "RS232" : type;  // the page offers RS232 framing on RS485
  r.Rate = rate;
  r.Port = port;
  r.Range = range;
  return r;
}

TEST(ScanOverSerialLine, FindsTheRateAndReadsTheIdentity) {
  utilx::ScopedSettings settings(lineSettings());
  SimProcess sim(DRIVESIM_EXE, {"--station", "3", "--baud", "500000"});
  ASSERT_FALSE(sim.Path().empty());
  LineScan s = scanLine(request(sim.Path(), "RS232", 0, {3, 3}));
  ASSERT_TRUE(s.result.has_value()) << s.result.error().Text();
  const Json& d = s.final()["dtxs"][0];
  EXPECT_EQ(d["no"], 3);
  EXPECT_EQ(d["mc_no"], 3);
  EXPECT_EQ(d["baud_rate"], 500000);
  EXPECT_EQ(d["name"], "TD3-2R8");
  EXPECT_EQ(d["version"], "1.12.0.2");
  EXPECT_EQ(d["sn"], "TD3A2R8240615001");
  EXPECT_EQ(d["mach"], 0x3056);
  EXPECT_EQ(d["dat"], "td3_demo");
  EXPECT_EQ(s.final()["conn"]["baud_rate"], 500000);
  EXPECT_EQ(s.final()["conn"]["com"], sim.Path());
}

TEST(ScanOverSerialLine, RS485WildcardFindsTheStation) {
  utilx::ScopedSettings settings(lineSettings());
  SimProcess sim(DRIVESIM_EXE, {"--rs485", "--stations", "7", "--baud", "38400"});
  ASSERT_FALSE(sim.Path().empty());
  for (int rate : {0, 38400}) {
    LineScan s = scanLine(request(sim.Path(), "RS485", rate, {127, 127}));
    ASSERT_TRUE(s.result.has_value()) << s.result.error().Text();
    const Json& d = s.final()["dtxs"][0];
    EXPECT_EQ(d["no"], 7) << rate;
    EXPECT_EQ(d["mc_no"], 7) << rate;
    EXPECT_EQ(d["baud_rate"], 38400) << rate;
  }
}

TEST(ScanOverSerialLine, RS485LineWithSeveralDrivesReportsTheFirst) {
  // The identity reads follow one another on one line: a reply that comes
  // after a time-out shrunk this far would be read as the next request's, so
  // this scan, which waits out only the wrong rates, keeps a looser one.
  utilx::Settings loose = lineSettings();
  loose.ReadTimeout = 250ms;
  utilx::ScopedSettings settings(loose);
  SimProcess sim(DRIVESIM_EXE, {"--rs485", "--stations", "5,2", "--baud", "115200"});
  ASSERT_FALSE(sim.Path().empty());
  LineScan s = scanLine(request(sim.Path(), "RS485", 0, {2, 6}));
  ASSERT_TRUE(s.result.has_value()) << s.result.error().Text();
  ASSERT_EQ(s.final()["dtxs"].size(), 1u);
  EXPECT_EQ(s.final()["dtxs"][0]["no"], 2);
  EXPECT_EQ(s.final()["dtxs"][0]["baud_rate"], 115200);
}

// A scan's clients keep no pause after a frame, so a request the drive
// leaves unanswered is sent once: a silent drive never hears one twice.
TEST(ScanOverSerialLine, ASilentDriveHearsEachProbeOnce) {
  utilx::ScopedSettings settings(lineSettings());
  for (const char* type : {"RS232", "RS485"}) {
    SCOPED_TRACE(type);
    SimProcess sim(DRIVESIM_EXE, {"--station", "3"});
    ASSERT_FALSE(sim.Path().empty());
    ASSERT_TRUE(sim.Do({{"cmd", "silent"}, {"on", true}}));
    (void)scanLine(request(sim.Path(), type, 115200, {3, 3}));
    const auto log = sim.Control({{"cmd", "log"}}).at("log");
    ASSERT_FALSE(log.empty());
    int repeated = 0;
    for (size_t i = 1; i < log.size(); ++i) repeated += log[i]["request"] == log[i - 1]["request"];
    EXPECT_EQ(repeated, 0) << log.dump();
  }
}

// With the program's own time-outs: a boot loader answers at once.
TEST(ScanOverSerialLine, BootLoaderOnAPlainLine) {
  SimProcess sim(DRIVESIM_EXE, {"--station", "4"});
  ASSERT_FALSE(sim.Path().empty());
  ASSERT_TRUE(sim.Do({{"cmd", "bootloader"}, {"on", true}}));
  LineScan s = scanLine(request(sim.Path(), "RS232", 115200, {127, 127}));
  ASSERT_TRUE(s.result.has_value()) << s.result.error().Text();
  const Json& d = s.final()["dtxs"][0];
  EXPECT_EQ(d["no"], 127);
  EXPECT_EQ(d["mc_no"], -1);
  EXPECT_EQ(d["hi_boot"], "Bootloader V1.0");
  EXPECT_EQ(d["version"], "Bootloader V1.0");
}

TEST(ScanOverSerialLine, AMissingPortEndsTheScanWithItsError) {
  utilx::ScopedSettings settings(lineSettings());
  LineScan s = scanLine(request("/dev/does-not-exist-tunivo", "RS232", 115200, {1, 1}));
  EXPECT_FALSE(s.result.has_value());
  EXPECT_EQ(s.final()["err"], Json::object());
  EXPECT_EQ(s.final()["dtxs"], nullptr);
}

// The port is held exclusively: the newer scan gets it because it waits for
// the older one to let go.
TEST(ScanOverSerialLine, ANewScanGetsThePortTheOldOneHeld) {
  utilx::ScopedSettings settings(lineSettings());
  SimProcess sim(DRIVESIM_EXE, {"--station", "3", "--baud", "19200"});
  ASSERT_FALSE(sim.Path().empty());
  auto sink = std::make_shared<uart::RecordingSink>();
  std::mutex mu;
  std::vector<utilx::Error> results;
  auto record = [&](const utilx::Error& e) {
    std::lock_guard lk(mu);
    results.push_back(e);
  };
  Scanner scanner(sink);
  ScanDeps deps;
  deps.datName = [](const std::string&) { return std::string(); };
  // Stations 10 to 40 are silent: the first scan is well inside its search.
  scanner.Start(utilx::Context::Background(), deps, request(sim.Path(), "RS232", 0, {10, 40}), record);
  ASSERT_TRUE(sink->WaitUntil([](const auto& ev) { return !ev.empty(); }, 20s));
  scanner.Start(utilx::Context::Background(), deps, request(sim.Path(), "RS232", 19200, {3, 3}), record);
  ASSERT_TRUE(scanner.WaitIdle(20s));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_THAT(results[0], IsErr(utilx::ErrCanceled));
  EXPECT_FALSE(results[1]) << results[1].Text();
  const auto events = sink->Events();
  EXPECT_EQ(events.back().args[0]["dtxs"][0]["no"], 3);
  EXPECT_EQ(events.back().args[0]["dtxs"][0]["name"], "TD3-2R8");
}

}  // namespace
}  // namespace tunivo::dpjsdk
