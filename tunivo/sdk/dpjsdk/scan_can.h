#pragma once
// The bit-rate and station searches on classic CAN and CAN FD. The routines know no
// links: each takes a probe factory, which opens a client for one attempt
// and hands back a probe of one station and its closer.

#include <functional>
#include <string>
#include <vector>

#include "tunivo/sdk/dpjsdk/scan.h"

namespace tunivo::dpjsdk {

// A probe of one station through one open client, and the closer of that
// client; a routine calls the closer once for every probe it was given.
struct StationProbeSet {
  StationProbe probe;
  std::function<void()> close;
};

using ClassicRateFactory =
    std::function<utilx::Result<StationProbeSet>(const std::string& phase, int rate, utilx::Duration timeout)>;
using RateProgress = std::function<void(int done, int total)>;
using NoProbeFactory = std::function<utilx::Result<StationProbeSet>(utilx::Duration timeout)>;
using NoProgress = std::function<void(int done, int total, bool found)>;

struct ClassicRateFound {
  int rate = 0;
  int no = 0;
};

// Client time-outs of the classic searches: clients that only ask station
// 127, and clients that ask stations one by one.
inline constexpr utilx::Duration kBroadcastTimeout = std::chrono::milliseconds(50);
inline constexpr utilx::Duration kStationTimeout = std::chrono::milliseconds(20);

// Every rate of the protocol's table over the stations, in phases: with the
// list of the range 127..127, station 127 at every rate first ("broadcast"),
// then 1..126 rate by rate ("legacy_fallback"); any other list as one
// "specified" phase. The first station that answers ends it; "NG_RATE" when
// none did.
[[nodiscard]] utilx::Result<ClassicRateFound> scanClassicCANBaudRate(
    const utilx::Context& ctx, const std::vector<int>& nos, const ClassicRateFactory& factory,
    const RateProgress& progress, const std::string& scanID, const std::string& scanType, const std::string& protocol,
    const std::string& port);

// The station on a link whose rate is known: 127 through a 50 ms client,
// then 1..126 through a 20 ms one.
[[nodiscard]] utilx::Result<int> resolveFixedClassicCANNo(const utilx::Context& ctx, const NoProbeFactory& factory,
                                                          const NoProgress& progress);

// The station through a client that is already open (a project's session):
// 127, then 1..126, until one answers.
[[nodiscard]] utilx::Result<int> resolveClassicCANNoWithClient(const utilx::Context& ctx, uart::SessionClient& client,
                                                               const NoProgress& progress);

// The factory of the station resolution: clients made from the identity
// parameters with the time-out asked for.
NoProbeFactory newClassicCANNoProbeFactory(const uart::ConnectParam& identity, const ClientFactory& newClient);

// The factory of the rate search: fresh parameters for each attempt.
ClassicRateFactory newClassicCANRateFactory(const ScanRequest& req, const std::string& scanID,
                                            const std::string& scanType, const ClientFactory& newClient);

// CAN FD: the nominal and data rate pair and the station that answered.
struct FDRatesFound {
  int nominal = 0;
  int data = 0;
  int no = 0;
};
using FDRateFactory = std::function<utilx::Result<StationProbeSet>(int nominal, int data)>;
inline constexpr int kFDNominalRates[] = {1000000, 500000, 250000};
inline constexpr int kFDDataRates[] = {5000000, 2000000, 4000000};

// Every pair (nominal rates first) over the stations first..last; the first
// station that answers ends it; "NG_RATE" when none did.
[[nodiscard]] utilx::Result<FDRatesFound> scanPcanFDBaudRates(const utilx::Context& ctx, int first, int last,
                                                              const FDRateFactory& factory,
                                                              const RateProgress& progress);
// Station 127 asked for its number through a client the caller holds.
[[nodiscard]] utilx::Result<int> resolvePcanFDNo(const utilx::Context& ctx, const StationProbe& probe);
// The factory of the CAN FD search: one set of parameters whose rates each
// attempt sets.
FDRateFactory newPcanFDRateFactory(const ScanRequest& req, const ClientFactory& newClient);

// A scan's report while one of its searches runs: the progress it raises
// and the event it sends with an error.
struct ScanReport {
  double& progress;
  std::function<void(const utilx::Error&)> emit;
};

// A scan's classic CAN rate search, labelled "<scanType>-<nanoseconds>":
// the report follows it and ends at 90 with the search's error. nullopt
// when no station answered; the context's error when it was cancelled.
[[nodiscard]] utilx::Result<std::optional<ClassicRateFound>> searchScanClassicCANRate(
    const utilx::Context& ctx, const ScanRequest& req, const StationRange& range, const std::string& scanType,
    const ClientFactory& newClient, const ScanReport& report);

// A scan's CAN FD rate-pair search over the range, reported the same way;
// with `record` the result is logged as "scan pcanfd baud rate".
[[nodiscard]] utilx::Result<std::optional<FDRatesFound>> searchScanPcanFDRates(const utilx::Context& ctx,
                                                                               const ScanRequest& req,
                                                                               const StationRange& range,
                                                                               const ClientFactory& newClient,
                                                                               const ScanReport& report, bool record);

// Station 127 asked for its number over a client of its own, opened from
// p with the 50 ms limit of the wildcard probes and closed again.
using WildcardResolver = utilx::Result<int> (*)(const utilx::Context&, const StationProbe&);
[[nodiscard]] utilx::Result<int> resolveWildcardOwnClient(const utilx::Context& ctx, uart::ConnectParam p,
                                                          const ClientFactory& newClient, WildcardResolver resolve);

// The scan report's progress for a rate search (whole percentages up to
// 90) and for a station resolution (90 once found); none when it would not
// rise.
std::optional<double> rateProgress(double current, int done, int total);
std::optional<double> noProgress(double current, int done, int total, bool found);

// Shared by the device scan and the firmware page's scan.

bool isClassicCAN(const std::string& protocol);
// A value of the extra map as a number: integers as they are, floats without
// their fraction, anything else (and what no int can hold) 0.
int extraInt(const nlohmann::ordered_json& extra, const char* key);
// The CAN FD settings of the extra map into p.
void setFDSettings(uart::ConnectParam& p, const nlohmann::ordered_json& extra);
// The parameters of the scan's link at `rate`, with the extra map's CAN FD
// settings on a "pcanFD" link; no time-out, so each driver keeps its
// default.
uart::ConnectParam scanConnectParam(const ScanRequest& req, const nlohmann::ordered_json& extra, int rate);
// A found drive's identifier: n letters and digits.
std::string randomID(size_t n);

}  // namespace tunivo::dpjsdk
