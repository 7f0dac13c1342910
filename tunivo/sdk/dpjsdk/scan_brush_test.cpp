// The search before a firmware download end to end: the program's own
// clients on a real pseudo-terminal, served by the simulated drive's program.
#include <gtest/gtest.h>

#include "serialx/driver/rs232/sim_process.h"
#include "tunivo/sdk/dpjsdk/scan_brush.h"
#include "utilx/settings.h"

namespace tunivo::dpjsdk {
namespace {

using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;
using Json = nlohmann::ordered_json;

// Short waits, because a rate search has to sit through a timeout for each question that gets no
// reply.
utilx::Settings lineSettings() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  s.FlushMaxTime = 100ms;
  return s;
}

// Each case starts its own simulated drive, runs the whole search without a project session and
// looks at the last report. Only the fields listed in want are compared, so a case can leave out
// values that don't matter to it.
TEST(ScanBeforeFirmwareDownload, DrivesInBothModes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* type;
    StationRange range;
    std::string err;  // of the scan
    Json want;        // fields of the one drive found; null: none
  } cases[] = {
      {"application on RS232",
       {"--station", "3"},
       "RS232",
       {127, 127},
       "",
       Json{{"mc_no", 3}, {"name", "TD3-2R8"}, {"version", "1.12.0.2"}, {"hi_boot", ""}, {"baud_rate", 115200}}},
      // A boot loader that answered at the wildcard keeps -1: the download
      // goes to the wildcard then.
      {"boot loader on RS232",
       {"--bootloader"},
       "RS232",
       {127, 127},
       "",
       Json{{"mc_no", -1}, {"name", ""}, {"version", "Bootloader V1.0"}, {"hi_boot", "Bootloader V1.0"}}},
      {"boot loader at a station",
       {"--bootloader"},
       "RS232",
       {1, 1},
       "",
       Json{{"mc_no", 1}, {"hi_boot", "Bootloader V1.0"}}},
      {"boot loader on RS485",
       {"--rs485", "--stations", "4", "--bootloader"},
       "RS485",
       {4, 4},
       "",
       Json{{"mc_no", 4}, {"hi_boot", "Bootloader"}}},
  };
  utilx::ScopedSettings settings(lineSettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(DRIVESIM_EXE, c.args);
    ASSERT_FALSE(sim.Path().empty());
    ScanRequest req;
    req.ConnType = c.type;
    // The RS485 case keeps this protocol too: the search tells RS485 by the connection type, and
    // the protocol only picks out the CAN variants.
    req.Protocol = "RS232";
    req.Port = sim.Path();
    req.Range = c.range;
    auto sink = std::make_shared<uart::RecordingSink>();
    ScanDeps deps;
    deps.events = sink;
    // A fixed empty answer keeps the default lookup out of the test.
    deps.datName = [](const std::string&) { return std::string(); };
    // With no session the search opens its own connections on the pseudo-terminal.
    auto st = ScanBrushDTXs(deps, utilx::Context::Background(), req, nullptr);
    EXPECT_EQ(st ? std::string() : st.error().Text(), c.err);
    auto reports = sink->Named(kEventScanDevices);
    ASSERT_FALSE(reports.empty());
    const Json& last = reports.back().args[0];
    EXPECT_EQ(last["done"], true);
    ASSERT_TRUE(last["dtxs"].is_array()) << last.dump();
    // The search stops at the first drive, so one record is expected, whatever the range.
    ASSERT_EQ(last["dtxs"].size(), 1u);
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(last["dtxs"][0][k], v) << k;
    // The connection settings are filled in once a drive was identified, so this also shows that
    // the report comes from a successful identification.
    EXPECT_EQ(last["conn"]["com"], sim.Path());
  }
}

// The drive runs but gives no reply, so the rate stays 0 and the search ends before
// identification. The protocol is left empty on purpose of the check and falls back to the
// connection type.
TEST(ScanBeforeFirmwareDownload, NoRateEndsWithNgRate) {
  utilx::ScopedSettings settings(lineSettings());
  SimProcess sim(DRIVESIM_EXE, {});
  ASSERT_FALSE(sim.Path().empty());
  ASSERT_TRUE(sim.Do({{"cmd", "silent"}, {"on", true}}));
  ScanRequest req;
  req.ConnType = "RS232";
  req.Port = sim.Path();
  req.Range = StationRange{1, 1};
  auto sink = std::make_shared<uart::RecordingSink>();
  ScanDeps deps;
  deps.events = sink;
  auto st = ScanBrushDTXs(deps, utilx::Context::Background(), req, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "NG_RATE");
  const auto reports = sink->Named(kEventScanDevices);
  ASSERT_FALSE(reports.empty());
  const Json& last = reports.back().args[0];
  EXPECT_EQ(last["done"], true);
  // The failure record is added during identification, which this run doesn't reach, so the list
  // is empty and is sent as null.
  EXPECT_TRUE(last["dtxs"].is_null()) << "no failure record, unlike the device scan";
}

}  // namespace
}  // namespace tunivo::dpjsdk
