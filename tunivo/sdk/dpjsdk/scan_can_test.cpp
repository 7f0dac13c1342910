// The device scan on classic CAN with the real drivers over the stand-in
// adapter libraries: bit-rate and station searches against simulated drives
// at different rates and stations, and the pure parts of the searches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/fakecan/bus.h"
#include "tunivo/uart/session.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/scan_brush.h"
#include "tunivo/sdk/dpjsdk/scan_can.h"
#include "utilx/testing/matchers.h"

namespace tunivo::dpjsdk {
namespace {

using Json = nlohmann::ordered_json;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// The drivers bind the process's libraries, named by these settings.
const bool kLibraries = [] {
  ::setenv("TUNIVO_CONTROLCAN_LIBRARY", FAKECAN_DIR "/libcontrolcan.so", 1);
  ::setenv("TUNIVO_PCANBASIC_LIBRARY", FAKECAN_DIR "/libpcanbasic.so", 1);
  // The settings are made while the process initializes its globals, so they are in place before a
  // test runs a scan. The flag itself only gives the lambda something to initialize.
  return true;
}();

// The simulated bus is shared by the whole process, so it is emptied on both sides of a case. The
// destructor also runs when an ASSERT leaves the test early, so a drive of one case can't answer
// in the next.
struct FreshBus {
  FreshBus() { fakecan::Reset(); }
  ~FreshBus() { fakecan::Reset(); }
};

// What a scan returned, next to the first argument of each event it sent, in sending order. Both
// are kept because a search that finds nothing still returns success and tells its failure in the
// reports only.
struct Outcome {
  utilx::Status result;
  std::vector<Json> reports;
  // Needs at least one report: back() on an empty vector is undefined.
  const Json& final() const { return reports.back(); }
};

// Runs a whole device scan against whatever drives the caller has put on the bus. Events go to a
// recording sink, and the data-file name is a fixed string, so no test depends on real data files.
Outcome runScan(const ScanRequest& req, const utilx::Context& ctx = utilx::Context::Background()) {
  auto sink = std::make_shared<uart::RecordingSink>();
  ScanDeps deps;
  deps.events = sink;
  deps.datName = [](const std::string&) { return std::string("demo_dat"); };
  // The scan runs to its end inside this initializer, so the sink already holds the events when
  // the loop below copies them.
  Outcome o{ScanDTXs(deps, ctx, req), {}};
  for (const auto& e : sink->Events()) o.reports.push_back(e.args[0]);
  return o;
}

// A rate of 0 makes the scan search for it; any other value is taken as known. Only the exact
// protocol "PCAN" gets port "USB0", so the CAN FD tests, whose protocol is "pcanFD", have to set
// the port themselves.
ScanRequest request(const char* protocol, int rate, StationRange range) {
  ScanRequest r;
  r.ConnType = "CAN";
  r.Protocol = protocol;
  r.Rate = rate;
  r.Port = std::string(protocol) == "PCAN" ? "USB0" : "CAN1";
  r.Range = range;
  return r;
}

struct Drive {
  int station, rate;
};

// One scan with the drives on the bus and the station and rate it must report. The wanted number
// is the drive's own, also where the request asks for station 127.
struct FoundCase {
  const char* name;
  ScanRequest req;
  std::vector<Drive> drives;
  int wantNo, wantRate;
};

// Runs each case through the complete scan and checks the last report, then the progress over all
// of them.
TEST(ClassicCanScan, FindsTheDriveAndItsRate) {
  // In the third case 50000 comes before 125000 in the table, so stations 3, 4 and 5 stay silent
  // at 50000 and 6 answers, although the drive at 4 has the lower number. In the last case the
  // drive at 3 shares the rate but lies outside the range 2..2 and must not appear.
  const FoundCase cases[] = {
      {"PCAN rate search at one station", request("PCAN", 0, {5, 5}), {{5, 250000}}, 5, 250000},
      {"USB-CAN rate search at one station", request("CXCAN", 0, {5, 5}), {{5, 1000000}}, 5, 1000000},
      // Rates are tried in the table's order, each over the whole range.
      {"first rate that reaches a station", request("PCAN", 0, {3, 6}), {{6, 50000}, {4, 125000}}, 6, 50000},
      {"the wildcard at every rate first", request("CXCAN", 0, {127, 127}), {{7, 500000}}, 7, 500000},
      {"rate known, station 127", request("PCAN", 500000, {127, 127}), {{9, 500000}}, 9, 500000},
      {"rate and station known", request("CXCAN", 125000, {2, 2}), {{2, 125000}, {3, 125000}}, 2, 125000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with an empty bus.
    FreshBus bus;
    for (const auto& d : c.drives) fakecan::AddDrive({.station = d.station, .bitrate = d.rate});
    Outcome o = runScan(c.req);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
    const Json& f = o.final();
    // ASSERT rather than EXPECT, because the checks below index the first entry.
    ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
    EXPECT_EQ(f["dtxs"][0]["no"], c.wantNo);
    EXPECT_EQ(f["dtxs"][0]["mc_no"], c.wantNo);
    EXPECT_EQ(f["dtxs"][0]["baud_rate"], c.wantRate);
    EXPECT_EQ(f["dtxs"][0]["name"], "TD3-2R8");
    // The connection must carry the rate that was found, also where the request came with 0.
    EXPECT_EQ(f["conn"]["baud_rate"], c.wantRate);
    EXPECT_EQ(f["conn"]["conn_protocol"], c.req.Protocol);
    EXPECT_EQ(f["conn"]["com"], c.req.Port);
    // Progress never falls; a search reports whole percentages up to 90.
    double last = 0;
    for (const auto& r : o.reports) {
      const double p = r["progress"].get<double>();
      EXPECT_GE(p, last);
      last = p;
      // Only the reports of the rate search are held to whole numbers up to 90; later ones, such
      // as the closing 100, go past it.
      if (r["progress_type"] == kProgressScanBaudRate) {
        EXPECT_LE(p, 90);
        EXPECT_EQ(p, static_cast<int>(p));
      }
    }
  }
}

// Here a drive is reached only when both its nominal and its data rate match, so the cases vary
// the pair as well as the station.
TEST(CanFdScan, FindsTheDriveAndItsRates) {
  struct Case {
    const char* name;
    ScanRequest req;
    int station, nominal, data;
    int wantNominal, wantData;  // 0: nothing found
  };
  // Builds a CAN FD request. Without an extra map the rates are unknown and the pair must be
  // searched; the cases with known rates pass both in the map and the nominal one as the rate too.
  auto fd = [](int rate, StationRange r, Json extra = nullptr) {
    ScanRequest q = request("pcanFD", rate, r);
    q.Port = "USB0";
    q.Extra = std::move(extra);
    return q;
  };
  // The last drive uses a nominal rate from the search table but a data rate of 1000000, which is
  // not among 5000000, 2000000 and 4000000. All nine pairs therefore fail, and the scan still
  // succeeds with one entry marked as failed.
  const Case cases[] = {
      {"pair search at one station", fd(0, {5, 5}), 5, 500000, 2000000, 500000, 2000000},
      {"the first pair over the range", fd(0, {2, 3}), 3, 250000, 5000000, 250000, 5000000},
      // The wildcard answers with the drive's number, which the identity
      // read then uses.
      {"rates unknown, station 127", fd(0, {127, 127}), 9, 250000, 4000000, 250000, 4000000},
      {"rates known, station 127", fd(1000000, {127, 127}, Json{{"nominal_baud", 1000000}, {"data_baud", 5000000}}), 9,
       1000000, 5000000, 1000000, 5000000},
      {"rates known, station given", fd(500000, {4, 4}, Json{{"nominal_baud", 500000}, {"data_baud", 2000000}}), 4,
       500000, 2000000, 500000, 2000000},
      {"a data rate no search tries", fd(0, {5, 5}), 5, 500000, 1000000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus bus;
    fakecan::AddDrive({.station = c.station, .bitrate = c.nominal, .dataBitrate = c.data});
    Outcome o = runScan(c.req);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Text();
    const Json& f = o.final();
    ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
    // Nothing was found, so there is no station, name or rate pair to compare; only the failure
    // mark counts.
    if (c.wantNominal == 0) {
      EXPECT_EQ(f["dtxs"][0]["ng"], kNgRateFail);
      continue;
    }
    // For the requests to station 127 this is the drive's number, 9, and not the wildcard.
    EXPECT_EQ(f["dtxs"][0]["no"], c.station);
    EXPECT_EQ(f["dtxs"][0]["name"], "TD3-2R8");
    EXPECT_EQ(f["conn"]["conn_protocol"], "pcanFD");
    // On CAN FD the general rate field repeats the nominal rate.
    EXPECT_EQ(f["conn"]["baud_rate"], c.wantNominal);
    EXPECT_EQ(f["conn"]["nominal_baud"], c.wantNominal);
    EXPECT_EQ(f["conn"]["data_baud"], c.wantData);
    double last = 0;
    for (const auto& r : o.reports) {
      const double p = r["progress"].get<double>();
      EXPECT_GE(p, last);
      last = p;
    }
  }
}

// Drives the pair search with a scripted factory, so the order of pairs, the progress counts and
// the pairing of opens and closes can be checked without drivers.
TEST(CanFdSearch, PairOrderProgressAndCloses) {
  std::vector<std::string> tried;
  int opened = 0, closed = 0;
  std::vector<int> done;
  FDRateFactory factory = [&](int nominal, int data) -> utilx::Result<StationProbeSet> {
    tried.push_back(std::to_string(nominal / 1000) + "/" + std::to_string(data / 1000));
    // A client that can't be opened must not end the search. It fails before the count of opened
    // clients goes up, since no closer is handed back for it.
    if (nominal == 1000000 && data == 2000000) return utilx::Fail(utilx::Error::New("busy"));
    ++opened;
    // Only station 2 at 500000/4000000 answers, the sixth of the nine pairs; the other probes end
    // without an acknowledge.
    return StationProbeSet{[nominal, data](int no) -> utilx::Result<int> {
                             if (nominal == 500000 && data == 4000000 && no == 2) return 2;
                             return utilx::Fail(serialx::handler::ErrNoAcknowledge);
                           },
                           [&] { ++closed; }};
  };
  auto got = scanPcanFDBaudRates(utilx::Context::Background(), 1, 2, factory, [&](int d, int t) {
    // Nine pairs times the two stations 1 and 2.
    EXPECT_EQ(t, 18);
    done.push_back(d);
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->nominal, 500000);
  EXPECT_EQ(got->data, 4000000);
  EXPECT_EQ(got->no, 2);
  // The data rates change fastest, and no pair at 250000 is opened once station 2 has answered.
  EXPECT_THAT(tried, ::testing::ElementsAre("1000/5000", "1000/2000", "1000/4000", "500/5000", "500/2000", "500/4000"));
  EXPECT_EQ(opened, closed);
  // The count jumps from 2 to 4 because the pair that failed to open is credited with both its
  // stations at once. The search stops at 12, the second station of the sixth pair.
  EXPECT_THAT(done, ::testing::ElementsAre(1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  // Station 3 never answers, so all the pairs are gone through; this also shows that the progress
  // callback may be null.
  auto none = scanPcanFDBaudRates(utilx::Context::Background(), 3, 3, factory, nullptr);
  EXPECT_THAT(none, IsErr(ErrNGRate));
  EXPECT_EQ(opened, closed);
}

// A scan without a result is not an error: the status is good and the entry says which search
// failed, the one for the rate or the one for the station at a known rate.
TEST(ClassicCanScan, NothingFound) {
  FreshBus bus;
  fakecan::AddDrive({.station = 4, .bitrate = 800000});  // a rate no search tries
  Outcome rate = runScan(request("PCAN", 0, {3, 4}));
  ASSERT_TRUE(rate.result.has_value());
  EXPECT_EQ(rate.final()["dtxs"][0]["ng"], kNgRateFail);
  EXPECT_EQ(rate.final()["dtxs"][0]["no"], 4);
  // The same drive is still on the bus, but silent at 500000.
  Outcome no = runScan(request("CXCAN", 500000, {3, 4}));
  ASSERT_TRUE(no.result.has_value());
  EXPECT_EQ(no.final()["dtxs"][0]["ng"], kNgNoFail);
}

// Station 127 is asked first and answers at once, so no report comes before the 90. The exact list
// also rules out repeated or extra reports.
TEST(ClassicCanScan, ResolvedStationReportsNinetyThenNinetyNine) {
  FreshBus bus;
  fakecan::AddDrive({.station = 12, .bitrate = 250000});
  Outcome o = runScan(request("CXCAN", 250000, {127, 127}));
  ASSERT_TRUE(o.result.has_value());
  std::vector<double> progress;
  for (const auto& r : o.reports) progress.push_back(r["progress"].get<double>());
  EXPECT_THAT(progress, ::testing::ElementsAre(90, 99, 100));
  EXPECT_EQ(o.final()["dtxs"][0]["no"], 12);
}

TEST(ClassicCanScan, CancelledSearchEndsWithTheContext) {
  FreshBus bus;
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  // Cancelled before the scan starts, so the outcome does not depend on timing.
  cancel();
  Outcome o = runScan(request("PCAN", 0, {1, 126}), ctx);
  EXPECT_THAT(o.result, IsErr(utilx::ErrCanceled));
  // Even a cancelled scan sends a last report, and its device list is null rather than an array.
  EXPECT_EQ(o.final()["dtxs"], nullptr);
}

// The searches over scripted probes: phases, order and the closers.
struct ProbeLog {
  // One entry for each client asked for, as phase, rate and time-out in milliseconds; the probes
  // of single stations are not logged.
  std::vector<std::string> calls;
  // Clients opened and not yet closed; it has to be back at 0 when a search returns, whether it
  // found a station or not.
  int open = 0;
};

// A factory whose clients all open, and whose probes succeed only for the given rate and station
// together. It keeps a reference to the log, which must outlive it; the probe holds copies of the
// numbers.
ClassicRateFactory scripted(ProbeLog& log, int rate, int station) {
  return [&log, rate, station](const std::string& phase, int r, utilx::Duration t) -> utilx::Result<StationProbeSet> {
    log.calls.push_back(
        fmt::format("{} {} {}", phase, r, std::chrono::duration_cast<std::chrono::milliseconds>(t).count()));
    ++log.open;
    return StationProbeSet{[=](int no) -> utilx::Result<int> {
                             if (r == rate && no == station) return no;
                             return utilx::Fail(ErrNGRate);
                           },
                           [&log] { --log.open; }};
  };
}

// The drive answers as station 5 but not as 127, so the broadcast phase fails at all five rates
// and the fallback has to find it.
TEST(ClassicCanSearch, BroadcastListRunsTwoPhases) {
  ProbeLog log;
  std::vector<std::pair<int, int>> progress;
  auto got = scanClassicCANBaudRate(
      utilx::Context::Background(), deviceNosForScan(StationRange{127, 127}, "PCAN"), scripted(log, 250000, 5),
      [&](int d, int t) { progress.emplace_back(d, t); }, "device-1", "device", "PCAN", "USB0");
  ASSERT_THAT(got, HasValue(::testing::Field(&ClassicRateFound::rate, 250000)));
  EXPECT_EQ(got->no, 5);
  EXPECT_THAT(log.calls,
              ::testing::ElementsAre("broadcast 50000 50", "broadcast 125000 50", "broadcast 250000 50",
                                     "broadcast 500000 50", "broadcast 1000000 50", "legacy_fallback 50000 20",
                                     "legacy_fallback 125000 20", "legacy_fallback 250000 20"));
  EXPECT_EQ(log.open, 0);
  // The total is five rates times 127 stations, 635. Done are 5 broadcast probes, 126 stations
  // each at 50000 and 125000, and 5 at 250000, which makes 262.
  EXPECT_EQ(progress.back(), std::make_pair(5 + 126 * 2 + 5, 5 * 127));
}

// An empty station list still opens and closes one client for each of the five rates, but progress
// counts stations, so none is reported.
TEST(ClassicCanSearch, OtherListsRunOnePhase) {
  ProbeLog log;
  int reports = 0;
  EXPECT_THAT(scanClassicCANBaudRate(
                  utilx::Context::Background(), {}, scripted(log, 0, 0), [&](int, int) { ++reports; }, "d", "device",
                  "CXCAN", "CAN1"),
              IsErr(ErrNGRate));
  EXPECT_EQ(log.calls.size(), 5u);
  EXPECT_EQ(log.calls[0], "specified 50000 20");
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(log.open, 0);
}

TEST(ClassicCanSearch, ProgressMapping) {
  EXPECT_EQ(rateProgress(0, 1, 3), 30.0);
  // 90 / 7 is 12.86, cut to 12; with 12 already shown, the next line gets no new value.
  EXPECT_EQ(rateProgress(0, 1, 7), 12.0);  // whole percentages, the remainder dropped
  EXPECT_EQ(rateProgress(12, 1, 7), std::nullopt);
  // A total of 0 gives no progress instead of a division by zero.
  EXPECT_EQ(rateProgress(0, 5, 0), std::nullopt);
  EXPECT_EQ(rateProgress(0, 635, 635), 90.0);
  // Once found, the count no longer matters and the value goes straight to 90.
  EXPECT_EQ(noProgress(0, 1, 127, true), 90.0);
  EXPECT_DOUBLE_EQ(*noProgress(0, 2, 127, false), 90.0 * 2 / 127);
  // 3 of 127 would be about 2.1, below the 90 already reached, so nothing is reported.
  EXPECT_EQ(noProgress(90, 3, 127, false), std::nullopt);
}

// The number of probes shows the order: one for station 127, then 1, 2 and so on. Station 40 takes
// 1 + 40 = 41, or 40 when the first client doesn't open, and a search without an answer takes 1 +
// 126 = 127.
TEST(ClassicCanSearch, FixedRateResolution) {
  struct Case {
    const char* name;
    bool wideOpens;
    std::optional<int> answersAt;  // station that answers
    // The station expected, or the text of the error expected.
    std::variant<int, const char*> want;
    int probes;
  };
  const Case cases[] = {
      {"the wildcard answers", true, 127, 127, 1},
      {"station 40", true, 40, 40, 41},
      {"a failed wide client is passed over", false, 40, 40, 40},
      {"none", true, std::nullopt, "NG_RATE", 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int probes = 0, open = 0;
    NoProbeFactory f = [&](utilx::Duration t) -> utilx::Result<StationProbeSet> {
      // The time-out is the only thing that tells the factory which of the two clients is being
      // asked for.
      if (t == kBroadcastTimeout && !c.wideOpens) return utilx::Fail(utilx::Error::New("busy"));
      ++open;
      return StationProbeSet{[&](int no) -> utilx::Result<int> {
                               ++probes;
                               if (c.answersAt && no == *c.answersAt) return no;
                               return utilx::Fail(ErrNGRate);
                             },
                             [&] { --open; }};
    };
    auto got = resolveFixedClassicCANNo(utilx::Context::Background(), f, nullptr);
    if (auto* n = std::get_if<int>(&c.want)) EXPECT_THAT(got, HasValue(*n));
    else EXPECT_THAT(got, utilx::testing::ErrText(std::get<const char*>(c.want)));
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(open, 0);
  }
}

}  // namespace
}  // namespace tunivo::dpjsdk

namespace tunivo::dpjsdk {
namespace {

// The search before a firmware download on classic CAN, without a project:
// the rate searched, station 127 resolved, and a drive that sits in its
// boot loader taken as it is.
TEST(ScanBeforeFirmwareDownloadOnCan, FindsTheDriveInEitherMode) {
  // The wanted JSON lists only the keys that matter to a case, so fields left out are not checked.
  struct Case {
    const char* name;
    ScanRequest req;
    bool bootLoader;
    Json want;
  } cases[] = {
      {"rate searched", request("PCAN", 0, {5, 5}), false,
       Json{{"no", 5}, {"mc_no", 5}, {"baud_rate", 250000}, {"name", "TD3-2R8"}, {"hi_boot", ""}}},
      {"station 127 resolved", request("CXCAN", 250000, {127, 127}), false,
       Json{{"no", 5}, {"mc_no", 5}, {"baud_rate", 250000}, {"name", "TD3-2R8"}}},
      {"boot loader, station 127 resolved", request("PCAN", 250000, {127, 127}), true,
       Json{{"no", 5}, {"mc_no", 5}, {"hi_boot", "Bootloader"}, {"version", "Bootloader"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus bus;
    fakecan::AddDrive({.station = 5, .bitrate = 250000, .bootLoader = c.bootLoader});
    auto sink = std::make_shared<uart::RecordingSink>();
    ScanDeps deps;
    deps.events = sink;
    deps.datName = [](const std::string&) { return std::string("demo_dat"); };
    // The null session stands for no connected project, so the scan has to open its own clients.
    auto st = ScanBrushDTXs(deps, utilx::Context::Background(), c.req, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const auto reports = sink->Named(kEventScanDevices);
    // Guards the back() below, which needs at least one report.
    ASSERT_FALSE(reports.empty());
    const Json& f = reports.back().args[0];
    EXPECT_EQ(f["done"], true);
    ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(f["dtxs"][0][k], v) << k;
    // All three cases end on the drive's rate, whether it was searched or given.
    EXPECT_EQ(f["conn"]["baud_rate"], 250000);
    EXPECT_EQ(f["conn"]["conn_protocol"], c.req.Protocol);
    double last = 0;
    for (const auto& r : reports) {
      EXPECT_GE(r.args[0]["progress"].get<double>(), last);
      last = r.args[0]["progress"].get<double>();
    }
  }
}

// The same search on CAN FD, without a project: the rate pair searched,
// station 127 resolved, a drive in its boot loader; the pair found is the
// connection's.
TEST(ScanBeforeFirmwareDownloadOnCan, CanFdFindsTheDriveAndItsRates) {
  auto fd = [](int rate, StationRange r, Json extra = nullptr) {
    ScanRequest q = request("pcanFD", rate, r);
    q.Port = "USB0";
    q.Extra = std::move(extra);
    return q;
  };
  // The drive's true pair, given only to the case that skips the search. The other two start
  // without it and must arrive at the same pair, the fifth of the nine tried.
  const Json known{{"nominal_baud", 500000}, {"data_baud", 2000000}};
  struct Case {
    const char* name;
    ScanRequest req;
    bool bootLoader;
    Json want;
  } cases[] = {
      {"pair searched", fd(0, {5, 5}), false, Json{{"no", 5}, {"mc_no", 5}, {"baud_rate", 500000}, {"hi_boot", ""}}},
      {"station 127 resolved", fd(500000, {127, 127}, known), false,
       Json{{"no", 5}, {"mc_no", 5}, {"name", "TD3-2R8"}}},
      {"boot loader, pair searched", fd(0, {5, 5}), true, Json{{"no", 5}, {"mc_no", 5}, {"hi_boot", "Bootloader"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus bus;
    fakecan::AddDrive({.station = 5, .bitrate = 500000, .dataBitrate = 2000000, .bootLoader = c.bootLoader});
    auto sink = std::make_shared<uart::RecordingSink>();
    ScanDeps deps;
    deps.events = sink;
    deps.datName = [](const std::string&) { return std::string("demo_dat"); };
    auto st = ScanBrushDTXs(deps, utilx::Context::Background(), c.req, nullptr);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const auto reports = sink->Named(kEventScanDevices);
    const Json& f = reports.back().args[0];
    ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(f["dtxs"][0][k], v) << k;
    EXPECT_EQ(f["conn"]["conn_protocol"], "pcanFD");
    EXPECT_EQ(f["conn"]["nominal_baud"], 500000);
    EXPECT_EQ(f["conn"]["data_baud"], 2000000);
  }
}

// With a project connected over CAN, the search asks station 127 through
// the project's session: no rate is searched, and the station found is the
// drive's.
TEST(ScanBeforeFirmwareDownloadOnCan, ThroughTheProjectsSession) {
  // Parameters for the project's connection. A data rate other than 0 makes them CAN FD ones, with
  // the nominal rate filled in from the general rate.
  auto conn = [](const char* com, int rate, const char* protocol, int data = 0) {
    uart::ConnectParam p;
    p.COM = com;
    p.Rate = rate;
    p.Type = "CAN";
    p.Protocol = protocol;
    if (data) {
      p.NominalBaud = rate;
      p.DataBaud = data;
      p.ClientID = 1;
    }
    return p;
  };
  struct Case {
    const char* name;
    uart::ConnectParam conn;
    fakecan::DriveSpec drive;
    bool scanNo;  // the classic CAN resolution reports as "scan_no"
  } cases[] = {
      {"PCAN", conn("USB0", 250000, "PCAN"), {.station = 6, .bitrate = 250000}, true},
      {"USB-CAN in its boot loader",
       conn("CAN1", 250000, "CXCAN"),
       {.station = 6, .bitrate = 250000, .bootLoader = true},
       true},
      {"CAN FD",
       conn("USB0", 500000, "pcanFD", 2000000),
       {.station = 6, .bitrate = 500000, .dataBitrate = 2000000},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBus bus;
    fakecan::AddDrive(c.drive);
    auto session = std::make_shared<uart::Uart>(uart::DatMap{}, uart::SessionDeps{});
    // The session must be open before the scan starts, since the scan asks through it.
    ASSERT_TRUE(session->Open(utilx::Context::Background(), c.conn).has_value());
    // The request names the same link as the session and asks for the wildcard station.
    ScanRequest req;
    req.ConnType = c.conn.Type;
    req.Protocol = c.conn.Protocol;
    req.Port = c.conn.COM;
    req.Rate = c.conn.Rate;
    req.Range = StationRange{127, 127};
    auto sink = std::make_shared<uart::RecordingSink>();
    ScanDeps deps;
    deps.events = sink;
    deps.datName = [](const std::string&) { return std::string("demo_dat"); };
    auto st = ScanBrushDTXs(deps, utilx::Context::Background(), req, session);
    // Closed before the result is asserted, so a failed scan does not leave the session open when
    // the test returns.
    session->Close(true);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    const auto reports = sink->Named(kEventScanDevices);
    const Json& f = reports.back().args[0];
    ASSERT_EQ(f["dtxs"].size(), 1u) << f.dump();
    // The wildcard has been replaced by the drive's own number.
    EXPECT_EQ(f["dtxs"][0]["no"], 6);
    EXPECT_EQ(f["dtxs"][0]["mc_no"], 6);
    EXPECT_EQ(f["dtxs"][0]["baud_rate"], c.conn.Rate);
    EXPECT_EQ(f["dtxs"][0]["hi_boot"], c.drive.bootLoader ? "Bootloader" : "");
    EXPECT_EQ(f["progress_type"], c.scanNo ? kProgressScanNo : "");
    // A classic resolution reports up to 90, then 99 once the drive is read.
    std::vector<double> progress;
    for (const auto& r : reports) progress.push_back(r.args[0]["progress"].get<double>());
    // Equal neighbours are allowed; only a fall in progress fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    if (c.scanNo) {
      EXPECT_NE(std::find(progress.begin(), progress.end(), 90.0), progress.end());
      EXPECT_NE(std::find(progress.begin(), progress.end(), 99.0), progress.end());
    }
  }
}

}  // namespace
}  // namespace tunivo::dpjsdk
