// The device scan over simulated drives behind a fake client factory: what
// it finds, what it reports on the way, and where cancellation ends it.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>

#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/testing/scan_fake.h"
#include "utilx/json.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeBus;
using ::testing::HasSubstr;
using testing::NewDrive;
using Json = nlohmann::ordered_json;
using utilx::testing::IsErr;

struct SimSpec {
  int rate;
  int station;
  bool bootLoader = false;
  bool blank = false;  // no name, version or serial number
};

ScanRequest request(const char* type, int rate, std::optional<StationRange> range) {
  ScanRequest r;
  r.ConnType = type;
  r.Protocol = std::string(type) == "RS485" ? "RS232" : type;  // the page offers RS232 framing on RS485
  r.Rate = rate;
  r.Port = "COM4";
  r.Range = range;
  return r;
}

struct Outcome {
  utilx::Status result;
  std::vector<Json> reports;  // the ScanACK of each event
  std::vector<Json> errArgs;  // each event's second argument
  const Json& final() const { return reports.back(); }
  std::vector<double> progress() const {
    std::vector<double> out;
    for (const auto& r : reports) out.push_back(r["progress"].get<double>());
    return out;
  }
};

Outcome runScan(FakeBus& bus, const ScanRequest& req, const utilx::Context& ctx = utilx::Context::Background(),
                DatLookup dat = nullptr) {
  auto sink = std::make_shared<uart::RecordingSink>();
  ScanDeps deps;
  deps.events = sink;
  deps.newClient = bus.Factory();
  deps.datName = dat ? dat : [](const std::string&) { return std::string("demo_dat"); };
  Outcome o{ScanDTXs(deps, ctx, req), {}, {}};
  for (const auto& e : sink->Events()) {
    EXPECT_EQ(e.name, "event:scan_devices");
    EXPECT_EQ(e.args.size(), 2u);
    o.reports.push_back(e.args[0]);
    o.errArgs.push_back(e.args[1]);
  }
  // However it ended: one final report, last, and no client left open.
  EXPECT_FALSE(o.reports.empty());
  if (!o.reports.empty()) {
    EXPECT_EQ(o.final()["done"], true);
    EXPECT_EQ(o.final()["progress"], 100.0);
    for (size_t i = 0; i + 1 < o.reports.size(); ++i) EXPECT_EQ(o.reports[i]["done"], false) << i;
  }
  EXPECT_EQ(bus.Opened(), bus.Closed());
  return o;
}

struct FoundCase {
  const char* name;
  ScanRequest req;
  std::vector<SimSpec> sims;
  std::vector<double> progress;  // of every report, the final one included
  int wantNo;
  int wantMcNo;
  int wantRate;
  const char* wantHiBoot;
};
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

class ScanFindsTest : public ::testing::TestWithParam<FoundCase> {};

TEST_P(ScanFindsTest, ReportsTheDriveAndTheConnection) {
  const FoundCase& c = GetParam();
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  for (const SimSpec& s : c.sims) {
    auto d = NewDrive(s.station, s.bootLoader);
    if (s.blank) {
      for (uint32_t od : {0x100800u, 0x100A00u, 0x2FF800u}) ASSERT_TRUE(d->SetBytes(od, {}).has_value());
    }
    bus.Add(s.rate, d);
  }
  Outcome o = runScan(bus, c.req);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
  EXPECT_THAT(o.progress(), ElementsAreArray(c.progress));

  const Json& f = o.final();
  EXPECT_EQ(f["err"], nullptr);
  EXPECT_EQ(o.errArgs.back(), nullptr);
  EXPECT_EQ(f["progress_type"], "scan_no");
  EXPECT_EQ(f["simulated_devices"], nullptr);
  ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
  const Json& d = f["dtxs"][0];
  EXPECT_EQ(d["no"], c.wantNo);
  EXPECT_EQ(d["mc_no"], c.wantMcNo);
  EXPECT_EQ(d["baud_rate"], c.wantRate);
  EXPECT_EQ(d["ng"], "");
  EXPECT_EQ(d["hi_boot"], c.wantHiBoot);
  if (!*c.wantHiBoot) {
    EXPECT_EQ(d["name"], "TD3-2R8");
    EXPECT_EQ(d["dat"], "demo_dat");
  }
  const std::string uuid = d["uuid"];
  EXPECT_EQ(uuid.size(), 10u);
  for (char ch : uuid) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << uuid;

  const Json& conn = f["conn"];
  EXPECT_EQ(conn["com"], "COM4");
  EXPECT_EQ(conn["baud_rate"], c.wantRate);
  EXPECT_EQ(conn["conn_type"], c.req.ConnType);
  EXPECT_EQ(conn["conn_protocol"], c.req.Protocol);
  EXPECT_EQ(conn["no"], 0);
  EXPECT_EQ(conn["baud_download"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanFindsTest,
    ::testing::Values(
        // The rate comes from the search; the search's one report, then the final one.
        FoundCase{
            "RateAtTheThirdTry", request("RS232", 0, StationRange{3, 3}), {{500000, 3}}, {0, 100}, 3, 3, 500000, ""},
        FoundCase{"RateSearchOverStations",
                  request("RS232", 0, StationRange{1, 4}),
                  {{19200, 3}},
                  {0, 25, 50, 100},
                  3,
                  3,
                  19200,
                  ""},
        // On RS485 the wildcard's answer names the station the identity step asks.
        FoundCase{"RS485SearchLearnsTheStation",
                  request("RS485", 0, StationRange{127, 127}),
                  {{115200, 5}},
                  {0, 100},
                  5,
                  5,
                  115200,
                  ""},
        // A plain line keeps asking the wildcard.
        FoundCase{"RS232SearchKeepsTheWildcard",
                  request("RS232", 0, StationRange{127, 127}),
                  {{38400, 5}},
                  {0, 100},
                  127,
                  5,
                  38400,
                  ""},
        FoundCase{"RS232KnownRateAsksTheWildcard",
                  request("RS232", 115200, StationRange{127, 127}),
                  {{115200, 5}},
                  {100},
                  127,
                  5,
                  115200,
                  ""},
        // The wildcard resolution ends at 90, the drive it found gives 99.
        FoundCase{"RS485KnownRateResolvesTheWildcard",
                  request("RS485", 115200, StationRange{127, 127}),
                  {{115200, 5}},
                  {90, 99, 100},
                  5,
                  5,
                  115200,
                  ""},
        FoundCase{"BootLoaderOnAPlainLine",
                  request("RS232", 115200, StationRange{3, 3}),
                  {{115200, 3, true}},
                  {100},
                  3,
                  -1,
                  115200,
                  "Bootloader V1.0"},
        FoundCase{"BootLoaderOnRS485",
                  request("RS485", 115200, StationRange{3, 3}),
                  {{115200, 3, true}},
                  {100},
                  3,
                  3,
                  115200,
                  "Bootloader"},
        FoundCase{"BootLoaderBehindTheWildcard",
                  request("RS485", 115200, StationRange{127, 127}),
                  {{115200, 4, true}},
                  {90, 99, 100},
                  4,
                  4,
                  115200,
                  "Bootloader"},
        // Only the first station that answers is reported.
        FoundCase{"FirstOfSeveralDrives",
                  request("RS485", 38400, StationRange{1, 5}),
                  {{38400, 3}, {38400, 2}},
                  {20, 100},
                  2,
                  2,
                  38400,
                  ""},
        FoundCase{"ABlankDriveIsPassedOver",
                  request("RS485", 38400, StationRange{2, 3}),
                  {{38400, 2, false, true}, {38400, 3}},
                  {50, 100},
                  3,
                  3,
                  38400,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissCase {
  const char* name;
  ScanRequest req;
  std::vector<double> progress;
  const char* wantNg;
  int wantNo;
};
void PrintTo(const MissCase& c, std::ostream* os) { *os << c.name; }

class ScanMissesTest : public ::testing::TestWithParam<MissCase> {};

TEST_P(ScanMissesTest, ReportsOneFailureRecord) {
  const MissCase& c = GetParam();
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(115200, NewDrive(1));
  Outcome o = runScan(bus, c.req);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
  EXPECT_THAT(o.progress(), ElementsAreArray(c.progress));
  const Json& f = o.final();
  EXPECT_EQ(f["err"], nullptr);
  EXPECT_EQ(f["conn"], nullptr);
  ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
  EXPECT_EQ(f["dtxs"][0]["ng"], c.wantNg);
  EXPECT_EQ(f["dtxs"][0]["no"], c.wantNo);
  EXPECT_EQ(f["dtxs"][0]["uuid"], "");
}

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanMissesTest,
    ::testing::Values(
        MissCase{"ReversedRangeWithoutRate", request("RS232", 0, StationRange{5, 3}), {100}, "ng_rate_fail", 3},
        MissCase{"ReversedRangeWithRate", request("RS232", 115200, StationRange{5, 3}), {100}, "ng_no_fail", 3},
        // No range: station 0 only, where nobody answers.
        MissCase{"NoRangeIsStationZero", request("RS485", 115200, std::nullopt), {100}, "ng_no_fail", 0},
        MissCase{"NoRateAnywhere", request("RS232", 0, StationRange{2, 3}), {0, 50, 100}, "ng_rate_fail", 3},
        MissCase{"KnownRateNobodyThere",
                 request("RS485", 115200, StationRange{2, 11}),
                 {10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                 "ng_no_fail",
                 11},
        // A serial link without a rate table "finds" rate 0 at the first station.
        MissCase{"NoTableForTheLink", request("bluetooth", 0, StationRange{2, 3}), {0, 100}, "ng_rate_fail", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive's texts are bytes, not necessarily UTF-8: the scan reports the
// drive, and what goes to the page carries replacement characters instead.
TEST(Scan, IdentityTextsThatAreNotUtf8AreReportedReplaced) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  auto d = NewDrive(3);
  ASSERT_TRUE(d->SetBytes(0x100800, {'T', 'S', 0xFF, '4'}).has_value());  // name
  ASSERT_TRUE(d->SetBytes(0x100A00, {'V', 0xC3}).has_value());            // version, cut short
  ASSERT_TRUE(d->SetBytes(0x2FF800, {0xE6, 0x9C, '1'}).has_value());      // serial number
  bus.Add(115200, d);
  Outcome o = runScan(bus, request("RS232", 115200, StationRange{3, 3}));
  ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
  const Json& f = o.final();
  EXPECT_EQ(f["err"], nullptr);
  ASSERT_EQ(f["dtxs"].size(), 1u);
  const std::string page = utilx::DumpJson(f["dtxs"][0]);
  EXPECT_THAT(page, HasSubstr("\"name\":\"TS\xEF\xBF\xBD"
                              "4\""));
  EXPECT_THAT(page, HasSubstr("\"version\":\"V\xEF\xBF\xBD\""));
  EXPECT_THAT(page, HasSubstr("\"sn\":\"\xEF\xBF\xBD"
                              "1\""));
  EXPECT_TRUE(nlohmann::json::accept(page)) << "not valid UTF-8 JSON";
}

// Whatever throws inside a scan, the page still gets its final report and
// the line is closed (runScan checks both).
TEST(Scan, AFailureThatThrowsStillEndsWithTheFinalReport) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(115200, NewDrive(3));
  Outcome o = runScan(bus, request("RS232", 115200, StationRange{3, 3}), utilx::Context::Background(),
                      [](const std::string&) -> std::string { throw std::runtime_error("no catalog"); });
  ASSERT_FALSE(o.result.has_value());
  EXPECT_EQ(o.result.error().Text(), "scan failed: no catalog");
  EXPECT_EQ(o.final()["err"], Json::object());
}

TEST(Scan, SearchReportsCarryEachStationsError) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(9600, NewDrive(2));
  Outcome o = runScan(bus, request("RS232", 0, StationRange{1, 2}));
  ASSERT_TRUE(o.result.has_value());
  // Station 1: no rate ("NG_RATE" travels as {}); station 2: found; final.
  EXPECT_THAT(o.errArgs, ElementsAre(Json::object(), nullptr, nullptr));
  EXPECT_EQ(o.reports[0]["progress_type"], "scan_baud_rate");
}

TEST(Scan, OpeningFailuresEndTheScanWithTheirError) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  static const utilx::Error busy = utilx::Error::New("port busy");
  struct Case {
    const char* name;
    ScanRequest req;
  };
  for (const Case& c : {Case{"identity client", request("RS232", 115200, StationRange{1, 2})},
                        Case{"wildcard client", request("RS485", 115200, StationRange{127, 127})}}) {
    FakeBus bus;
    bus.Add(115200, NewDrive(1));
    bus.OnOpen([](const uart::ConnectParam&) { return busy; });
    Outcome o = runScan(bus, c.req);
    EXPECT_THAT(o.result, IsErr(busy)) << c.name;
    EXPECT_EQ(o.final()["err"], Json::object()) << c.name;
    EXPECT_EQ(o.errArgs.back(), Json::object()) << c.name;
    EXPECT_EQ(o.final()["dtxs"], nullptr) << c.name;
    EXPECT_EQ(o.final()["conn"], nullptr) << c.name;
    EXPECT_EQ(bus.Opened(), 0) << c.name;
  }
}

// Nobody answers the wildcard on RS485: the probe's error ends the scan; it
// is not reported as a station that gave no identity.
TEST(Scan, AFailedWildcardResolutionEndsTheScanWithItsError) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(38400, NewDrive(5));  // on another rate
  Outcome o = runScan(bus, request("RS485", 115200, StationRange{127, 127}));
  ASSERT_FALSE(o.result.has_value());
  EXPECT_FALSE(utilx::Is(o.result.error(), utilx::ErrCanceled));
  EXPECT_THAT(o.progress(), ElementsAre(100));
  EXPECT_EQ(o.final()["progress_type"], "scan_no");
  EXPECT_EQ(o.final()["err"], Json::object());
  EXPECT_EQ(o.errArgs.back(), Json::object());
  EXPECT_EQ(o.final()["dtxs"], nullptr);
  EXPECT_EQ(o.final()["conn"], nullptr);
  EXPECT_EQ(bus.Opened(), 1);  // the wildcard's client only, no identity client
}

TEST(Scan, TheWildcardClientIsShortAndTheIdentityClientHasTheDriversDefault) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(115200, NewDrive(6));
  Outcome o = runScan(bus, request("RS485", 115200, StationRange{127, 127}));
  ASSERT_TRUE(o.result.has_value());
  auto opens = bus.Opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].Timeout, std::chrono::milliseconds(50));
  EXPECT_EQ(opens[1].Timeout, utilx::Duration(0));
  EXPECT_EQ(opens[1].Rate, 115200);
  EXPECT_EQ(opens[1].COM, "COM4");
}

// With a rate and a station given, a CAN FD link goes straight to the
// identity step with the settings of the extra map.
TEST(Scan, CANFDSettingsComeFromTheExtraMap) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  bus.Add(500000, NewDrive(3));
  ScanRequest req = request("CAN", 500000, StationRange{3, 3});
  req.Protocol = "pcanFD";
  req.Extra = Json::parse(R"({"nominal_baud":1000000,"data_baud":2000000.7,"client_id":"7",)"
                          R"("nominal_sample":1e30,"data_sample":-750})");
  Outcome o = runScan(bus, req);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
  const Json& conn = o.final()["conn"];
  EXPECT_EQ(conn["baud_rate"], 500000);
  EXPECT_EQ(conn["nominal_baud"], 1000000);
  EXPECT_EQ(conn["data_baud"], 2000000);  // the fraction is dropped
  EXPECT_EQ(conn["client_id"], 0);        // a text is no number
  EXPECT_EQ(conn["nominal_sample"], 0);   // no int holds it
  EXPECT_EQ(conn["data_sample"], -750);
  ASSERT_EQ(bus.Opens().size(), 1u);
  EXPECT_EQ(bus.Opens()[0].NominalBaud, 1000000);
  EXPECT_EQ(bus.Opens()[0].Protocol, "pcanFD");
}

// Cancellation is checked before each rate of the search, at the wildcard
// resolution and before each station of the identity step; each way ends
// with "context canceled", no drive and no connection.
TEST(Scan, CancellationAtEachCheckPoint) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  struct Case {
    const char* name;
    ScanRequest req;
    int cancelAtOpen;  // 0: cancelled before the scan starts
    int wantOpens;
    std::vector<double> progress;
  };
  const Case cases[] = {
      {"before the first rate", request("RS232", 0, StationRange{1, 3}), 0, 0, {100}},
      {"before the third rate", request("RS232", 0, StationRange{1, 3}), 2, 2, {100}},
      {"at the wildcard resolution", request("RS485", 115200, StationRange{127, 127}), 0, 1, {100}},
      {"before the first station", request("RS485", 115200, StationRange{1, 3}), 1, 1, {100}},
  };
  for (const Case& c : cases) {
    FakeBus bus;  // nobody answers
    auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
    int opens = 0;
    bus.OnOpen([&, cancel = cancel](const uart::ConnectParam&) {
      if (++opens == c.cancelAtOpen) cancel();
      return utilx::Error();
    });
    if (c.cancelAtOpen == 0) cancel();
    Outcome o = runScan(bus, c.req, ctx);
    EXPECT_THAT(o.result, IsErr(utilx::ErrCanceled)) << c.name;
    EXPECT_EQ(bus.Opened(), c.wantOpens) << c.name;
    EXPECT_THAT(o.progress(), ElementsAreArray(c.progress)) << c.name;
    EXPECT_EQ(o.final()["err"], Json::object()) << c.name;
    EXPECT_EQ(o.final()["dtxs"], nullptr) << c.name;
    EXPECT_EQ(o.final()["conn"], nullptr) << c.name;
  }
}

TEST(Scan, CancellationDuringAnIdentityReadEndsAfterIt) {
  utilx::ScopedSettings fast(testing::FastLineSettings());
  FakeBus bus;
  auto first = NewDrive(1);
  drivesim::Fault noNumber;
  noNumber.kind = drivesim::FaultKind::Abort;
  noNumber.count = drivesim::Fault::kAlways;
  noNumber.od = 0x100B00;
  noNumber.abortCode = 0x08000020;
  first->InjectFault(noNumber);  // station 1 fails late in its read
  auto second = NewDrive(2);
  bus.Add(38400, first);
  bus.Add(38400, second);
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  // The DAT lookup runs in the middle of station 1's read.
  Outcome o = runScan(bus, request("RS485", 38400, StationRange{1, 2}), ctx, [&, cancel = cancel](const std::string&) {
    cancel();
    return std::string();
  });
  EXPECT_THAT(o.result, IsErr(utilx::ErrCanceled));
  // The read in progress went on to the station number; station 2 was never asked.
  bool askedNumber = false;
  for (const auto& e : first->WriteLog()) askedNumber |= e.od == 0x100B00;
  EXPECT_TRUE(askedNumber);
  EXPECT_TRUE(second->WriteLog().empty());
  EXPECT_EQ(o.final()["dtxs"], nullptr);
}

}  // namespace
}  // namespace tunivo::dpjsdk
