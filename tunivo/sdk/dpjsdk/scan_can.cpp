// The bit-rate and station searches on classic CAN.

#include "tunivo/sdk/dpjsdk/scan_can.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/sdk/dpjsdk/rates.h"

namespace tunivo::dpjsdk {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One pass over all the rates: the stations asked at each rate and how long each question waits.
struct Phase {
  const char* name;
  std::vector<int> nos;
  utilx::Duration timeout;
};

// Tells the full list, the wildcard followed by the stations from 1 on, by its size and first two
// entries. The size is tested first, so a shorter list is not read past its end.
bool isBroadcastList(const std::vector<int>& nos) { return nos.size() == 127 && nos[0] == kAnyStation && nos[1] == 1; }

std::chrono::nanoseconds since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t);
}

}  // namespace

// Tries each rate in each phase and returns at the first station that answers. The phases are the
// outer loop, so the wildcard is asked at all rates before single stations are asked at any. A
// client that can't be opened skips its rate; a cancel ends the scan between two probes.
utilx::Result<ClassicRateFound> scanClassicCANBaudRate(const utilx::Context& ctx, const std::vector<int>& nos,
                                                       const ClassicRateFactory& factory, const RateProgress& progress,
                                                       const std::string& scanID, const std::string& scanType,
                                                       const std::string& protocol, const std::string& port) {
  const auto log =
      utilx::logx::DefaultSlog()->With("scan_id", scanID, "scan_type", scanType, "protocol", protocol, "com", port);
  const auto table = BaudRates(protocol);
  // A protocol without a rate table gives an empty list: no client is opened and the scan ends
  // with ErrNGRate.
  const std::vector<int> rates = table ? std::vector<int>(table->begin(), table->end()) : std::vector<int>{};
  std::vector<Phase> phases;
  if (isBroadcastList(nos)) {
    // One question per rate finds a drive that answers the wildcard quickly. The second phase asks
    // the stations one by one for drives that don't.
    phases.push_back({"broadcast", {kAnyStation}, kBroadcastTimeout});
    phases.push_back({"legacy_fallback", std::vector<int>(nos.begin() + 1, nos.end()), kStationTimeout});
  } else {
    phases.push_back({"specified", nos, kStationTimeout});
  }
  int total = 0;
  // For the full list and, say, 8 rates this is 8 * 1 + 8 * 126 = 1008 + 8 = 1016 probes.
  for (const auto& p : phases) total += static_cast<int>(rates.size() * p.nos.size());
  log->Info("classic CAN adaptive scan start", "rates", fmt::format("{}", rates), "device_count", nos.size(), "total",
            total);
  int done = 0;
  auto report = [&] {
    if (progress) progress(done, total);
  };
  auto cancelled = [&](const utilx::Error& err) {
    log->Info("classic CAN adaptive scan done", "exit_reason", "context_done", "err", err);
    return utilx::Fail(err);
  };

  for (const auto& phase : phases) {
    for (int rate : rates) {
      if (auto err = ctx.Err()) return cancelled(err);
      log->Info("classic CAN baud attempt start", "phase", phase.name, "rate", rate, "timeout", phase.timeout,
                "device_count", phase.nos.size());
      const auto opened = SteadyClock::now();
      auto set = factory(phase.name, rate, phase.timeout);
      log->Info("classic CAN client open done", "result", set ? "success" : "failed", "err", utilx::ErrOf(set),
                "elapsed", since(opened));
      if (!set) {
        // The stations of a rate that couldn't be opened count as done, so the progress still adds
        // up to the total.
        done += static_cast<int>(phase.nos.size());
        report();
        continue;
      }
      for (int no : phase.nos) {
        if (auto err = ctx.Err()) {
          // Each way out closes the set first, here and below; the next attempt opens a client on
          // the same port.
          set->close();
          return cancelled(err);
        }
        const auto start = SteadyClock::now();
        auto got = set->probe(no);
        log->Info("classic CAN device probe done", "no", no, "actual_no", got.value_or(0), "result",
                  got ? "success" : "failed", "err", utilx::ErrOf(got), "elapsed", since(start));
        ++done;
        report();
        if (got) {
          set->close();
          log->Info("classic CAN client closed", "reason", "device_found");
          log->Info("classic CAN adaptive scan done", "no", no, "actual_no", *got, "result", "success", "exit_reason",
                    "device_found");
          // Returns the station that the drive gave, which differs from the one asked when the
          // wildcard was used: asked 127, it may be 5.
          return ClassicRateFound{rate, *got};
        }
      }
      set->close();
      log->Info("classic CAN client closed", "reason", "rate_exhausted");
    }
  }
  log->Info("classic CAN adaptive scan done", "result", "failed", "exit_reason", "no_device", "err", ErrNGRate);
  return utilx::Fail(ErrNGRate);
}

// Finds the station when the rate is known: the wildcard first with its own timeout, then 1 to 126
// with the station timeout. The two steps use separate clients, because the timeout is fixed when
// a client is opened.
utilx::Result<int> resolveFixedClassicCANNo(const utilx::Context& ctx, const NoProbeFactory& factory,
                                            const NoProgress& progress) {
  constexpr int kTotal = 127;
  auto report = [&](int done, bool found) {
    if (progress) progress(done, kTotal, found);
  };
  // A client that can't be opened is passed over here and the single stations are still tried;
  // only a failure to open the second one ends the search with its error.
  if (auto wide = factory(kBroadcastTimeout)) {
    auto got = wide->probe(kAnyStation);
    wide->close();
    report(1, got.has_value());
    if (got) return *got;
  }
  auto set = factory(kStationTimeout);
  if (!set) return utilx::Fail(set.error());
  utilx::Error last;
  for (int no = 1; no < kAnyStation; ++no) {
    if (auto err = ctx.Err()) {
      set->close();
      return utilx::Fail(err);
    }
    auto got = set->probe(no);
    // The wildcard was step 1, so station 1 is step 2 and station 126 is step 127, the total.
    report(no + 1, got.has_value());
    if (got) {
      set->close();
      return *got;
    }
    last = got.error();
  }
  set->close();
  // With no station found, the error of the last probe is returned, that of station 126.
  return utilx::Fail(last ? last : ErrNGRate);
}

// The same search over a client that is already open. It keeps that client's timeout and doesn't
// close it, since it belongs to the caller.
utilx::Result<int> resolveClassicCANNoWithClient(const utilx::Context& ctx, uart::SessionClient& client,
                                                 const NoProgress& progress) {
  constexpr int kTotal = 127;
  const auto log = utilx::logx::DefaultSlog()->With("scan_type", "fixed_baud_station");
  utilx::Error last = ErrNGRate;
  for (int k = 1; k <= kTotal; ++k) {
    if (auto err = ctx.Err()) return utilx::Fail(err);
    // Step 1 asks the wildcard, step 2 station 1 and step 127 station 126.
    const int no = k == 1 ? kAnyStation : k - 1;
    auto got = testDeviceNoWithClientLogged(utilx::Context::Background(), client, no, log->With("no", no));
    if (progress) progress(k, kTotal, got.has_value());
    if (got) return *got;
    last = got.error();
  }
  return utilx::Fail(last);
}

NoProbeFactory newClassicCANNoProbeFactory(const uart::ConnectParam& identity, const ClientFactory& newClient) {
  // The settings and the client factory are captured by value, so the returned function can
  // outlive the caller's arguments; BrushScan passes temporary settings.
  return [identity, newClient](utilx::Duration timeout) -> utilx::Result<StationProbeSet> {
    uart::ConnectParam p = identity;
    p.Timeout = timeout;
    auto c = newClient ? newClient(p) : uart::NewClient(p);
    if (!c) return utilx::Fail(c.error());
    // Shared by the probe and the close function, so the client lives as long as either of them
    // does.
    auto client = std::make_shared<uart::SessionClient>(*c);
    const auto log = utilx::logx::DefaultSlog()->With("scan_type", "fixed_baud_station", "timeout", timeout);
    return StationProbeSet{[client, log](int no) {
                             return testDeviceNoWithClientLogged(utilx::Context::Background(), *client, no,
                                                                 log->With("no", no));
                           },
                           [client] { (void)client->Close(); }};
  };
}

// Makes the function that opens one client per rate attempt. The scan id, the scan type and the
// phase go into the log only; the connection itself depends on the request, the rate and the
// timeout.
ClassicRateFactory newClassicCANRateFactory(const ScanRequest& req, const std::string& scanID,
                                            const std::string& scanType, const ClientFactory& newClient) {
  return [req, scanID, scanType, newClient](const std::string& phase, int rate,
                                            utilx::Duration timeout) -> utilx::Result<StationProbeSet> {
    uart::ConnectParam p;
    p.COM = req.Port;
    p.Type = req.ConnType;
    p.Protocol = req.Protocol;
    p.Rate = rate;
    p.Timeout = timeout;
    auto c = newClient ? newClient(p) : uart::NewClient(p);
    if (!c) return utilx::Fail(c.error());
    auto client = std::make_shared<uart::SessionClient>(*c);
    const auto log =
        utilx::logx::DefaultSlog()->With("scan_id", scanID, "scan_type", scanType, "protocol", req.Protocol, "com",
                                         req.Port, "phase", phase, "rate", rate, "timeout", timeout);
    return StationProbeSet{[client, log](int no) {
                             return testDeviceNoWithClientLogged(utilx::Context::Background(), *client, no,
                                                                 log->With("no", no));
                           },
                           [client, log] {
                             // Closing is timed and logged apart from the probes, and a failed
                             // close doesn't change the result of the scan.
                             const auto start = SteadyClock::now();
                             auto st = client->Close();
                             log->Info("classic CAN client close done", "result", st ? "success" : "failed", "err",
                                       utilx::ErrOf(st), "elapsed", since(start));
                           }};
  };
}

// Tries each pair of nominal and data rate over the stations first to last and stops at the first
// answer. Cancellation is checked before each client is opened and before each probe.
utilx::Result<FDRatesFound> scanPcanFDBaudRates(const utilx::Context& ctx, int first, int last,
                                                const FDRateFactory& factory, const RateProgress& progress) {
  // Stations 1 to 4 give 4 per pair; a range whose end lies before its start gives 0 instead of a
  // negative total.
  const int per = std::max(last - first + 1, 0);
  const int total = per * static_cast<int>(std::size(kFDNominalRates) * std::size(kFDDataRates));
  int done = 0;
  auto report = [&] {
    if (progress) progress(done, total);
  };
  for (int nominal : kFDNominalRates) {
    for (int data : kFDDataRates) {
      if (auto err = ctx.Err()) return utilx::Fail(err);
      auto set = factory(nominal, data);
      if (!set) {
        done += per;
        report();
        continue;
      }
      for (int no = first; no <= last; ++no) {
        if (auto err = ctx.Err()) {
          set->close();
          return utilx::Fail(err);
        }
        auto got = set->probe(no);
        ++done;
        report();
        if (got) {
          set->close();
          return FDRatesFound{nominal, data, *got};
        }
      }
      set->close();
    }
  }
  return utilx::Fail(ErrNGRate);
}

// Asks the wildcard once and has no fallback to single stations, unlike the classic CAN search.
utilx::Result<int> resolvePcanFDNo(const utilx::Context& ctx, const StationProbe& probe) {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  return probe(kAnyStation);
}

FDRateFactory newPcanFDRateFactory(const ScanRequest& req, const ClientFactory& newClient) {
  // A setting that is missing, not a number or below 1 takes the fallback. The fraction is cut off
  // first, so 0.5 becomes 0 and takes it too.
  auto sample = [&](const char* key, int fallback) {
    const int v = req.Extra.is_object() && req.Extra.contains(key) && req.Extra[key].is_number()
                      ? static_cast<int>(req.Extra[key].get<double>())
                      : 0;
    return v >= 1 ? v : fallback;
  };
  uart::ConnectParam p;
  p.COM = req.Port;
  p.Type = req.ConnType;
  p.Protocol = "pcanFD";
  // The plain rate stays 0 because the returned function sets the nominal and data rates for each
  // attempt.
  p.Rate = 0;
  p.NominalSample = sample("nominal_sample", 800);
  p.DataSample = sample("data_sample", 750);
  p.ClientID = sample("client_id", 0);
  p.Timeout = std::chrono::milliseconds(10);
  // Needs mutable because it writes the two rates into its own copy of p. Both are overwritten at
  // each call, so nothing is left over from the pair before.
  return [p, newClient](int nominal, int data) mutable -> utilx::Result<StationProbeSet> {
    p.NominalBaud = nominal;
    p.DataBaud = data;
    auto c = newClient ? newClient(p) : uart::NewClient(p);
    if (!c) return utilx::Fail(c.error());
    auto client = std::make_shared<uart::SessionClient>(*c);
    return StationProbeSet{[client](int no) {
                             return testDeviceNoWithClientLogged(utilx::Context::Background(), *client, no,
                                                                 utilx::logx::DefaultSlog());
                           },
                           [client] { (void)client->Close(); }};
  };
}

// Maps the probes done to 0 to 90 in whole steps and answers nothing when the value doesn't rise,
// which keeps the reports few. Of 1016 probes, the first 11 give 0 and the 12th gives 90 * 12 /
// 1016 = 1. The multiplication is done in 64 bits, so a large count can't overflow it.
std::optional<double> rateProgress(double current, int done, int total) {
  if (total <= 0) return std::nullopt;
  const double p = static_cast<double>(90LL * done / total);
  if (p <= current) return std::nullopt;
  return p;
}

// Keeps the fraction, unlike the rate progress: step 1 of 127 gives about 0.71. A station found
// early jumps straight to 90.
std::optional<double> noProgress(double current, int done, int total, bool found) {
  const double p = found ? 90.0 : (total > 0 ? 90.0 * done / total : 0.0);
  if (p <= current) return std::nullopt;
  return p;
}

// Runs the rate scan and sorts its outcome three ways: a cancel is returned as an error, a failed
// search as an empty optional, a hit as its rate and station. The caller can so go on after a
// failed search and decide itself what it means.
utilx::Result<std::optional<ClassicRateFound>> searchScanClassicCANRate(
    const utilx::Context& ctx, const ScanRequest& req, const StationRange& range, const std::string& scanType,
    const ClientFactory& newClient, const ScanReport& report) {
  // The clock value in nanoseconds tells the log lines of one scan from those of another of the
  // same type.
  const std::string scanID = fmt::format(
      "{}-{}", scanType,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto found = scanClassicCANBaudRate(
      ctx, deviceNosForScan(range, req.Protocol), newClassicCANRateFactory(req, scanID, scanType, newClient),
      [&](int done, int total) {
        if (auto p = rateProgress(report.progress, done, total)) {
          report.progress = *p;
          report.emit({});
        }
      },
      scanID, scanType, req.Protocol, req.Port);
  const utilx::Error err = utilx::ErrOf(found);
  // Leaves before the report at 90, so after a cancel the closing report is up to the caller.
  if (err && utilx::Is(err, utilx::ErrCanceled)) return utilx::Fail(err);
  report.progress = 90;
  report.emit(err);
  if (err) return std::optional<ClassicRateFound>();
  return std::optional<ClassicRateFound>(*found);
}

// The CAN FD counterpart, with the same three outcomes. The flag record decides only whether the
// result is logged.
utilx::Result<std::optional<FDRatesFound>> searchScanPcanFDRates(const utilx::Context& ctx, const ScanRequest& req,
                                                                 const StationRange& range,
                                                                 const ClientFactory& newClient,
                                                                 const ScanReport& report, bool record) {
  auto found = scanPcanFDBaudRates(ctx, range.first, range.second, newPcanFDRateFactory(req, newClient),
                                   [&](int done, int total) {
                                     if (auto p = rateProgress(report.progress, done, total)) {
                                       report.progress = *p;
                                       report.emit({});
                                     }
                                   });
  const utilx::Error err = utilx::ErrOf(found);
  if (err && utilx::Is(err, utilx::ErrCanceled)) return utilx::Fail(err);
  if (record)
    utilx::logx::DefaultSlog()->Info("scan pcanfd baud rate", "err", err, "no", found ? found->no : 0, "startNo",
                                     range.first, "endNo", range.second, "progress", report.progress, "nominal",
                                     found ? found->nominal : 0, "data", found ? found->data : 0);
  report.progress = 90;
  report.emit(err);
  if (err) return std::optional<FDRatesFound>();
  return std::optional<FDRatesFound>(*found);
}

// Opens a client with the broadcast timeout, lets the resolver ask through it and closes it before
// returning. The settings are a copy, so the caller's timeout is unchanged. The client factory
// must be set: there is no fallback to the default one here.
utilx::Result<int> resolveWildcardOwnClient(const utilx::Context& ctx, uart::ConnectParam p,
                                            const ClientFactory& newClient, WildcardResolver resolve) {
  p.Timeout = kBroadcastTimeout;
  auto c = newClient(p);
  if (!c) return utilx::Fail(c.error());
  uart::SessionClient client(*c);
  // A probe under way is not cut short: cancellation is seen between steps.
  auto no = resolve(
      ctx, [&](int station) { return testDeviceNoWithClientLogged(utilx::Context::Background(), client, station); });
  (void)client.Close();
  return no;
}

bool isClassicCAN(const std::string& protocol) { return protocol == "PCAN" || protocol == "CXCAN"; }

// Reads a whole number from the settings and gives 0 for anything else, so a caller can't tell a
// missing key from a real 0.
int extraInt(const nlohmann::ordered_json& extra, const char* key) {
  if (!extra.is_object()) return 0;
  auto it = extra.find(key);
  if (it == extra.end()) return 0;
  // Values no int can hold count as missing rather than wrap.
  constexpr double kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  // A double holds each int value exactly, so one range check serves all three number kinds. A
  // fraction is cut towards zero: 12.9 gives 12.
  double v = 0;
  if (it->is_number_unsigned()) v = static_cast<double>(it->get<uint64_t>());
  else if (it->is_number_integer()) v = static_cast<double>(it->get<int64_t>());
  else if (it->is_number_float()) v = std::trunc(it->get<double>());
  else return 0;
  // The cast happens only inside the int range, where it is defined. A value such as 3000000000
  // gives 0, and so does a NaN, which fails both comparisons.
  return v >= kMin && v <= kMax ? static_cast<int>(v) : 0;
}

// Overwrites all five fields; a key that is missing from extra resets its field to 0.
void setFDSettings(uart::ConnectParam& p, const nlohmann::ordered_json& extra) {
  p.NominalBaud = extraInt(extra, "nominal_baud");
  p.NominalSample = extraInt(extra, "nominal_sample");
  p.DataBaud = extraInt(extra, "data_baud");
  p.DataSample = extraInt(extra, "data_sample");
  p.ClientID = extraInt(extra, "client_id");
}

uart::ConnectParam scanConnectParam(const ScanRequest& req, const nlohmann::ordered_json& extra, int rate) {
  uart::ConnectParam p;
  p.COM = req.Port;
  p.Type = req.ConnType;
  p.Protocol = req.Protocol;
  p.Rate = rate;
  // For other protocols the CAN FD fields keep their defaults, even if the request carries such
  // settings.
  if (req.Protocol == "pcanFD") setFDSettings(p, extra);
  return p;
}

std::string randomID(size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded at its first use, so calls from several threads need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both bounds are inclusive and the array ends with a NUL: 62 characters make a size of 63, so
  // the last index is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string s(n, ' ');
  for (auto& ch : s) ch = kAlphabet[pick(rng)];
  return s;
}

}  // namespace tunivo::dpjsdk
