// The device scan over one link.

#include <chrono>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/sdk/dpjsdk/scan_can.h"

namespace tunivo::dpjsdk {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Handed to the clients of the rate search and of the wildcard resolution;
// only CAN drivers take a time-out from the parameters.
constexpr utilx::Duration kRateSearchTimeout = 10ms;

// Covers the three CAN protocols. Run uses it to decide where a drive's station number comes from,
// CheckScanPort to leave out links that hold no serial port.
bool isCAN(const std::string& protocol) { return protocol == "pcanFD" || isClassicCAN(protocol); }

// Log text for the range as the request gave it: "null" for none, "[1 126]" for stations 1 to 126.
std::string rangeText(const std::optional<StationRange>& r) {
  if (!r) return "null";
  return fmt::format("[{} {}]", r->first, r->second);
}

// One scan from start to final report. The steps of run() hand their results on through rate_,
// range_ and extra_: the rate search fills them, the wildcard resolution narrows the range, and
// the identity loop reads the stations left.
class Scan {
 public:
  // deps and Extra are copied, because defaults are filled into the one and found rates into the
  // other. The context and the request are held by reference and must outlive the scan.
  Scan(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req)
      : deps_(deps), ctx_(ctx), req_(req), extra_(req.Extra), log_(utilx::logx::DefaultSlog()) {
    if (!deps_.newClient) deps_.newClient = uart::NewClient;
    if (!deps_.datName) deps_.datName = DefaultDatLookup;
  }

  // Wraps run() so that an error, an exception or a normal end all lead to the same closing steps
  // and one final report.
  utilx::Status Run() {
    utilx::Error err;
    try {
      err = run();
    } catch (const std::exception& e) {
      // The page still gets its final report.
      log_->Error("scan failed", "err", std::string(e.what()));
      err = utilx::Error::New(std::string("scan failed: ") + e.what());
    }
    // Closed before the final report goes out, so the link is no longer held by this client when
    // the page learns that the scan is done.
    if (idClient_) {
      (void)idClient_->Close();
      idClient_.reset();
    }
    ack_.Progress = 100;
    ack_.Done = true;
    ack_.Err = err;
    // The drive list enters the report only here; the reports sent on the way carry "dtxs" as
    // null.
    ack_.DTXs = dtxs_;
    emit(err);
    if (err) return utilx::Fail(err);
    return utilx::Ok();
  }

 private:
  // The event has two arguments, the whole report and the error of the step. Without a sink the
  // scan runs on silently.
  void emit(const utilx::Error& err) {
    if (deps_.events) deps_.events->Emit(kEventScanDevices, Json::array({ToJson(ack_), ErrJson(err)}));
  }

  // Raises the progress and reports it; a lower value changes nothing.
  void raise(double progress, const utilx::Error& err) {
    // An equal value is dropped too, together with the error passed along with it.
    if (progress <= ack_.Progress) return;
    ack_.Progress = progress;
    emit(err);
  }

  // The record that stands in the drive list when nothing was found. It carries endNo_, so that
  // must be up to date before the call.
  uart::UartDTX failure(const char* ng) const {
    uart::UartDTX d;
    d.McId = endNo_;
    d.Ng = ng;
    return d;
  }

  // The identity parameters: no time-out, so each driver keeps its default.
  uart::ConnectParam identityParams() const { return scanConnectParam(req_, extra_, rate_); }

  // Finds the rate, then the station, then the drive. A returned error means the scan was cut
  // short; finding nothing is a normal end that leaves a failure record in dtxs_.
  utilx::Error run() {
    range_ = req_.Range.value_or(StationRange{0, 0});
    endNo_ = range_.second;
    rate_ = req_.Rate;
    const bool rs485 = req_.ConnType == "RS485";

    if (rate_ == 0) {
      ack_.ProgressType = kProgressScanBaudRate;
      if (isClassicCAN(req_.Protocol)) {
        if (auto err = searchClassicCANRate()) return err;
      } else if (req_.Protocol == "pcanFD") {
        if (auto err = searchPcanFDRates()) return err;
      } else if (auto err = searchSerialRate(rs485)) {
        return err;
      }
    }
    // The searches answer without an error when they find nothing, so a rate still at 0 is the
    // sign of failure. No client is opened in that case.
    if (rate_ == 0) {
      log_->Error("Scan baud fail", "com", req_.Port, "nos", rangeText(req_.Range));
      dtxs_.push_back(failure(kNgRateFail));
      return {};
    }

    // Tested after the rate search, which may already have narrowed 127 to 127 to a real station.
    // A plain serial line has no resolution step, and the loop below then asks station 127 itself.
    if (range_.first == kAnyStation && range_.second == kAnyStation) {
      if (rs485) {
        if (auto err = resolveWildcardRS485()) return err;
      } else if (isClassicCAN(req_.Protocol)) {
        if (auto err = resolveClassicCAN()) return err;
      } else if (req_.Protocol == "pcanFD") {
        if (auto err = resolveWildcardPcanFD()) return err;
      }
    }

    auto c = deps_.newClient(identityParams());
    if (!c) return c.error();
    // Kept in a member so that Run() closes it on every way out, an exception included. All
    // stations of the loop share this one client.
    idClient_ = std::make_shared<uart::SessionClient>(*c);
    ack_.ProgressType = kProgressScanNo;
    const std::vector<int> nos = deviceNosForScan(range_, req_.Protocol);
    for (size_t i = 0; i < nos.size(); ++i) {
      const int no = nos[i];
      // Cancellation is noticed between stations only, since getDTX does not watch the context;
      // the reads of the current station are finished first.
      if (auto err = ctx_.Err()) {
        log_->Info("scan dtxs done", "no", no);
        return err;
      }
      DTXRead got = getDTX(*idClient_, no, rate_, deps_.datName);
      // The share of stations before this one: index 63 of 126 gives 50. The progress left by
      // earlier steps is not reset, so lower values here send no report. An empty list never
      // reaches the division.
      raise(static_cast<double>(i) / static_cast<double>(nos.size()) * 100, got.Err);
      // A failed station does not end the scan. A record that comes with an error, such as
      // "NG_DTX", is dropped as well.
      if (got.Err || !got.DTX) {
        log_->Error("scan dtx no fail", "err", got.Err, "no", no);
        continue;
      }
      // After a resolution the list has normally one station, whose share of 0 reports nothing;
      // this step shows that the drive was read.
      if (resolved_ && ack_.Progress < 99) {
        ack_.Progress = 99;
        emit({});
      }
      uart::UartDTX d = std::move(*got.DTX);
      // With HiBoot set on RS485 or CAN, the station that was asked becomes the drive's number.
      // Elsewhere McNO stays as the read left it.
      if (!d.HiBoot.empty() && (rs485 || isCAN(req_.Protocol))) d.McNO = no;
      d.McId = no;
      d.UUID = randomID(10);
      dtxs_.push_back(std::move(d));
      // The first drive that answers ends the scan, so dtxs_ never holds more than one record.
      break;
    }

    if (!dtxs_.empty()) {
      // Built anew from the rate and settings in force at the end. The station is set to 0 here;
      // the one that answered stands in the drive's McId.
      uart::ConnectParam conn = identityParams();
      conn.No = 0;
      ack_.ConnectParam = conn;
    } else {
      log_->Error("Scan no fail", "com", req_.Port, "nos", rangeText(req_.Range));
      dtxs_.push_back(failure(kNgNoFail));
    }
    return {};
  }

  // Tries the stations of the range one after another until one reaches a
  // rate; the range then narrows to that station.
  utilx::Error searchSerialRate(bool rs485) {
    const int first = range_.first, last = range_.second;
    // Counted wide: a range that ends at the largest int must still end.
    for (int64_t n = first; n <= last; ++n) {
      const int no = static_cast<int>(n);
      uart::ConnectParam p;
      p.COM = req_.Port;
      p.Type = req_.ConnType;
      p.Protocol = req_.Protocol;
      p.No = no;
      p.Timeout = kRateSearchTimeout;
      // Takes p by reference: on success p.No holds the number the probe answered, which the RS485
      // case below relies on.
      auto rate = getDeviceRate(ctx_, p, deps_.newClient);
      const utilx::Error err = utilx::ErrOf(rate);
      // Only a cancellation stops the search. Any other error, ErrNGRate among them, moves on to
      // the next station.
      if (err && utilx::Is(err, utilx::ErrCanceled)) return err;
      // Stations 1 to 4 give 0, 25, 50 and 75, so the search never reaches 100. The subtraction is
      // done in double because last - first could overflow an int.
      ack_.Progress = 100.0 * static_cast<double>(n - first) / (static_cast<double>(last) - first + 1);
      log_->Info("scan baud rate", "err", err, "no", no, "startNo", first, "endNo", last, "progress", ack_.Progress,
                 "rate", rate.value_or(0));
      emit(err);
      if (err) continue;
      // A link without a rate table gives 0 and no error. The search ends here then too, and run()
      // records the rate failure.
      rate_ = *rate;
      // On RS485 the drive said which station it is; a plain line has one drive.
      const int found = rs485 ? p.No : no;
      range_ = {found, found};
      endNo_ = found;
      return {};
    }
    return {};
  }

  // The callback holds this, so the report must not be used after the scan object is gone.
  ScanReport report() {
    return {ack_.Progress, [this](const utilx::Error& e) { emit(e); }};
  }

  // The classic CAN rate search over the stations of the range; the range
  // narrows to the station found, the end station stays as given.
  utilx::Error searchClassicCANRate() {
    auto found = searchScanClassicCANRate(ctx_, req_, range_, "device", deps_.newClient, report());
    // Two levels of result: a failed one ends the scan with its error, an empty one means no
    // station answered and leaves rate_ at 0 for run() to handle.
    if (!found) return found.error();
    if (!*found) return {};
    rate_ = (*found)->rate;
    range_ = {(*found)->no, (*found)->no};
    return {};
  }

  // Looks for the station behind 127 on a classic CAN link, at the rate already known. noProgress
  // decides whether a probe is worth a report; without a value nothing is sent.
  utilx::Error resolveClassicCAN() {
    ack_.ProgressType = kProgressScanNo;
    auto no = resolveFixedClassicCANNo(ctx_, newClassicCANNoProbeFactory(identityParams(), deps_.newClient),
                                       [this](int done, int total, bool found) {
                                         if (auto p = noProgress(ack_.Progress, done, total, found)) {
                                           ack_.Progress = *p;
                                           emit({});
                                         }
                                       });
    if (!no) return no.error();
    range_ = {*no, *no};
    endNo_ = *no;
    resolved_ = true;
    return {};
  }

  // The CAN FD rate-pair search over the stations of the range; the pair
  // found goes into the extra map, the range and the end station become the
  // station that answered.
  utilx::Error searchPcanFDRates() {
    auto found = searchScanPcanFDRates(ctx_, req_, range_, deps_.newClient, report(), true);
    if (!found) return found.error();
    if (!*found) return {};
    // Extra may be null in the request, and the keys below need an object.
    if (!extra_.is_object()) extra_ = Json::object();
    extra_["nominal_baud"] = (*found)->nominal;
    extra_["data_baud"] = (*found)->data;
    // The nominal rate stands for the pair from here on; being set, it takes run() past its check
    // for 0.
    rate_ = (*found)->nominal;
    range_ = {(*found)->no, (*found)->no};
    endNo_ = (*found)->no;
    return {};
  }

  // The station behind the wildcard, probed over a client of its own; the
  // range narrows to it.
  utilx::Error resolveWildcard(WildcardResolver resolve) {
    ack_.ProgressType = kProgressScanNo;
    auto no = resolveWildcardOwnClient(ctx_, identityParams(), deps_.newClient, resolve);
    if (!no) return no.error();
    range_ = {*no, *no};
    endNo_ = *no;
    // The identity loop starts at 0 and so cannot pull this back. On RS485 a 99 follows once the
    // drive is read; on CAN FD, where resolved_ stays false, the final report is next.
    ack_.Progress = 90;
    emit({});
    return {};
  }

  utilx::Error resolveWildcardPcanFD() { return resolveWildcard(resolvePcanFDNo); }

  utilx::Error resolveWildcardRS485() {
    if (auto err = resolveWildcard(resolveRS485No)) return err;
    resolved_ = true;
    return {};
  }

  ScanDeps deps_;
  const utilx::Context& ctx_;
  const ScanRequest& req_;
  Json extra_;  // the request's CAN FD settings, and the rates a search found
  utilx::logx::SlogPtr log_;

  // One record changed in place and sent again at each step, so a field once set stays in the
  // later reports.
  ScanACK ack_;
  std::vector<uart::UartDTX> dtxs_;
  uart::SessionClientPtr idClient_;
  int rate_ = 0;
  StationRange range_{0, 0};
  // The station named in a failure record: the end of the range until a search or resolution
  // replaces it.
  int endNo_ = 0;
  bool resolved_ = false;
};

}  // namespace

nlohmann::ordered_json ErrJson(const utilx::Error& e) { return e ? Json::object() : Json(nullptr); }

nlohmann::ordered_json ToJson(const ScanACK& a) {
  Json dtxs = nullptr;
  // An empty drive list becomes null, whereas a simulated device list that is present but empty
  // goes out as [].
  if (!a.DTXs.empty()) {
    dtxs = Json::array();
    for (const auto& d : a.DTXs) dtxs.push_back(uart::ToJson(d));
  }
  Json sims = nullptr;
  if (a.SimulatedDevices) {
    sims = Json::array();
    for (const auto& s : *a.SimulatedDevices) sims.push_back(uart::ToJson(s));
  }
  return {{"progress", a.Progress},
          {"progress_type", a.ProgressType},
          {"done", a.Done},
          {"err", ErrJson(a.Err)},
          {"conn", a.ConnectParam ? uart::ToJson(*a.ConnectParam) : Json(nullptr)},
          {"dtxs", std::move(dtxs)},
          {"simulated_devices", std::move(sims)}};
}

// The range {3, 5} gives 3, 4, 5 and {5, 3} gives nothing, which a scan then reports as no drive
// found.
std::vector<int> deviceNosForScan(const std::optional<StationRange>& range, const std::string& protocol) {
  const StationRange r = range.value_or(StationRange{0, 0});
  std::vector<int> nos;
  if (r.first == kAnyStation && r.second == kAnyStation && isClassicCAN(protocol)) {
    // The wildcard goes first, so a drive that answers it is found before the 126 single stations
    // are tried.
    nos.push_back(kAnyStation);
    for (int i = 1; i < kAnyStation; ++i) nos.push_back(i);
    return nos;
  }
  // Counted in 64 bits, since an int could not step past a range that ends at the largest int.
  for (int64_t i = r.first; i <= r.second; ++i) nos.push_back(static_cast<int>(i));
  return nos;
}

// The context is checked before the line is used; the number the probe answers is passed on as it
// is.
utilx::Result<int> resolveRS485No(const utilx::Context& ctx, const StationProbe& probe) {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  return probe(kAnyStation);
}

const utilx::Error ErrPortInUse = utilx::Error::New("port in use by the open project");

utilx::Status CheckScanPort(const ScanRequest& req, const uart::Uart* session) {
  // CAN links are let through without a look at the session's port.
  if (!session || isCAN(req.Protocol)) return utilx::Ok();
  uart::ConnectParam p;
  p.COM = req.Port;
  p.Type = req.ConnType;
  p.Protocol = req.Protocol;
  const auto port = uart::SerialPortOf(p);
  // A request for which no serial port can be derived passes as well.
  if (port && session->HoldsSerialPort(*port)) return utilx::Fail(ErrPortInUse);
  return utilx::Ok();
}

// Blocks until the final report is sent. The Scan lives only for this call, which keeps its
// references valid.
utilx::Status ScanDTXs(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req) {
  return Scan(deps, ctx, req).Run();
}

}  // namespace tunivo::dpjsdk
