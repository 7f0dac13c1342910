/*
 * Runs the search that comes before a firmware download: it settles the bit rate, then the
 * station, then reads the identity of the first drive that answers and reports progress to the
 * page. A run goes either through the project's session or through connections of its own, and
 * both ways end in the same identification step. The steps share the current rate, station range,
 * CAN FD settings and report, so their order matters: a connection opened later is built from what
 * the earlier steps found. Whatever ends the run, a closing report with progress 100 is sent.
 */
#include "tunivo/sdk/dpjsdk/scan_brush.h"

#include <chrono>

#include <fmt/format.h>

#include "tunivo/sdk/dpjsdk/scan_can.h"

namespace tunivo::dpjsdk {

const utilx::Error ErrBrushScanNoClient = utilx::Error::New("project not connected");

namespace {

using Json = nlohmann::ordered_json;
using utilx::Error;

using serialx::types::kFirmwareIdOD;
using serialx::types::kNameOD;
using serialx::types::kRS485StationOD;
using serialx::types::kSerialOD;
using serialx::types::kStationOD;
using serialx::types::kVersionOD;

// Holds the state of one run. The report and the list of drives are not reset, so a new search
// needs a new object, and the context is kept by reference, so it must outlive the run.
class BrushScan {
 public:
  BrushScan(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req)
      : deps_(deps), ctx_(ctx), req_(req), log_(utilx::logx::DefaultSlog()) {
    if (!deps_.newClient) deps_.newClient = uart::NewClient;
    if (!deps_.datName) deps_.datName = DefaultDatLookup;
    // The branches below compare the protocol, so an empty one takes the connection type: a
    // request of type "RS232" without a protocol runs as protocol "RS232".
    if (req_.Protocol.empty()) req_.Protocol = req_.ConnType;
    extra_ = req_.Extra;
  }

  utilx::Status Run(const std::shared_ptr<uart::UART>& session) {
    Error err = session ? withProject(*session) : withoutProject();
    ack_.Progress = 100;
    ack_.Done = true;
    ack_.Err = err;
    // The drives enter the report here and nowhere else, so the progress reports before it carry
    // none. On an early error the list is still empty.
    ack_.DTXs = dtxs_;
    emit(err);
    if (err) return utilx::Fail(err);
    return utilx::Ok();
  }

 private:
  void emit(const Error& err) {
    if (deps_.events) deps_.events->Emit(kEventScanDevices, Json::array({ToJson(ack_), ErrJson(err)}));
  }

  // Built anew at each call from the current rate and settings, so a connection made after a rate
  // search uses the rates it found.
  uart::ConnectParam params() const { return scanConnectParam(req_, extra_, rate_); }

  ScanReport report() {
    // The search writes its progress straight into ack_, so the report that emit sends already
    // shows the new value.
    return {ack_.Progress, [this](const Error& e) { emit(e); }};
  }

  Error withProject(uart::UART& session) {
    log_->Info("scan brush dtx use project client");
    // The hold has to live until identify returns, since c below refers to the client inside it.
    uart::SessionHold hold = session.GetSession(false);
    if (!hold.client || hold.client->Closed()) return ErrBrushScanNoClient;
    rate_ = req_.Rate;
    range_ = req_.Range.value_or(StationRange{0, 0});
    uart::SessionClient& c = *hold.client;
    // Only the range 127 to 127 needs a station search. A numbered range goes to identify as it
    // is, and so does the wildcard on other connections such as RS232, where identify puts its
    // questions to 127 itself.
    if (range_ == StationRange{kAnyStation, kAnyStation}) {
      if (isClassicCAN(req_.Protocol)) {
        ack_.ProgressType = kProgressScanNo;
        auto no = resolveClassicCANNoWithClient(ctx_, c, noProgressTo());
        if (!no) return no.error();
        range_ = {*no, *no};
        canResolved_ = true;
      } else if (req_.ConnType == "RS485" || req_.Protocol == "pcanFD") {
        auto no = (req_.ConnType == "RS485" ? resolveRS485No : resolvePcanFDNo)(
            ctx_, [&](int st) { return testDeviceNoWithClientLogged(utilx::Context::Background(), c, st); });
        if (!no) return no.error();
        range_ = {*no, *no};
        resolved_ = req_.ConnType == "RS485";
      }
    }
    return identify(c);
  }

  // Finds the rate first, since the station search and the final connection both need it. A rate
  // in the request skips the search, and a search that finds none leaves rate_ at 0, which ends
  // the run with ErrNGRate.
  Error withoutProject() {
    log_->Info("scan brush dtx by create new client");
    range_ = req_.Range.value_or(StationRange{0, 0});
    rate_ = req_.Rate;
    const bool rs485 = req_.ConnType == "RS485";
    if (rate_ == 0 && isClassicCAN(req_.Protocol)) {
      if (Error err = searchClassicCANRate()) return err;
    } else if (rate_ == 0 && req_.Protocol == "pcanFD") {
      if (Error err = searchPcanFDRates()) return err;
    } else if (rate_ == 0) {
      const int first = range_.first, last = range_.second;
      Error prev;
      // The 64-bit counter lets the loop end even when the last station is the largest int.
      for (int64_t n = first; n <= last; ++n) {
        // The share of stations already tried: in the range 1 to 4, station 3 starts at 100 * 2 /
        // 4 = 50.
        ack_.Progress = 100.0 * double(n - first) / (double(last) - first + 1);
        log_->Info("scan baud rate", "err", prev, "no", int(n), "startNo", first, "endNo", last, "progress",
                   ack_.Progress);
        // Sends the error of the station before this one; the first report has none.
        emit(prev);
        uart::ConnectParam p = params();
        p.No = int(n);
        auto rate = getDeviceRate(ctx_, p, deps_.newClient);
        prev = utilx::ErrOf(rate);
        // Only a cancel ends the search here. Any other error means that this station gave no
        // rate, and the next one is tried.
        if (prev && utilx::Is(prev, utilx::ErrCanceled)) return prev;
        if (!prev && *rate != 0) {
          rate_ = *rate;
          const int found = rs485 ? p.No : int(n);
          // Narrows the range to the station that answered, so that identify doesn't ask the
          // others again.
          range_ = {found, found};
          break;
        }
      }
      log_->Info("find scan baud rate", "baudRate", rate_);
    }
    log_->Info("scan brush dtx use baud rate", "baudRate", rate_);
    if (rate_ == 0) return ErrNGRate;

    if ((rs485 || req_.Protocol == "pcanFD") && range_ == StationRange{kAnyStation, kAnyStation}) {
      // The resolver opens a connection of its own and closes it before returning, so the port is
      // free again when the final client is opened below.
      auto no = resolveWildcardOwnClient(ctx_, params(), deps_.newClient, rs485 ? resolveRS485No : resolvePcanFDNo);
      if (!no) return no.error();
      range_ = {*no, *no};
      ack_.Progress = 90;
      emit({});
      resolved_ = rs485;
    }
    if (isClassicCAN(req_.Protocol) && range_ == StationRange{kAnyStation, kAnyStation}) {
      auto no = resolveFixedClassicCANNo(ctx_, newClassicCANNoProbeFactory(params(), deps_.newClient), noProgressTo());
      if (!no) return no.error();
      range_ = {*no, *no};
      canResolved_ = true;
    }
    auto c = deps_.newClient(params());
    if (!c) {
      log_->Error("Create session fail", "err", c.error(), "com", req_.Port, "ids",
                  fmt::format("[{} {}]", range_.first, range_.second));
      return c.error();
    }
    uart::SessionClient client(*c);
    // When this returns, the guard inside identify has already restored the RS485 station check,
    // so the client is still open for that.
    Error err = identify(client);
    (void)client.Close();
    return err;
  }

  NoProgress noProgressTo() {
    return [this](int done, int total, bool found) {
      // Reports only a step that raises the progress, so the bar doesn't run backwards after a
      // rate search has brought it to 90.
      if (auto p = noProgress(ack_.Progress, done, total, found)) {
        ack_.Progress = *p;
        emit({});
      }
    };
  }

  // The rate searches of the device scan, under the firmware scan's name;
  // the CAN FD one keeps no record of its own.
  Error searchClassicCANRate() {
    auto found = searchScanClassicCANRate(ctx_, req_, range_, "firmware", deps_.newClient, report());
    if (!found) return found.error();
    // An empty result means that no rate reached a drive. It is not passed on as an error here:
    // rate_ stays 0 and withoutProject turns that into ErrNGRate.
    if (!*found) return {};
    rate_ = (*found)->rate;
    range_ = {(*found)->no, (*found)->no};
    return {};
  }

  Error searchPcanFDRates() {
    auto found = searchScanPcanFDRates(ctx_, req_, range_, deps_.newClient, report(), false);
    if (!found) return found.error();
    if (!*found) return {};
    // The settings must be an object before a key is written, because nlohmann's operator[] throws
    // on a string or a number. The two rates go in here because params() takes the CAN FD settings
    // from extra_.
    if (!extra_.is_object()) extra_ = Json::object();
    extra_["nominal_baud"] = (*found)->nominal;
    extra_["data_baud"] = (*found)->data;
    // The nominal rate also stands as the plain rate, which must differ from 0 for the run to go
    // on.
    rate_ = (*found)->nominal;
    range_ = {(*found)->no, (*found)->no};
    return {};
  }

  // A failed read is logged and gives an empty text. Version and serial number are extras here; a
  // drive counts as found once its name was read.
  std::string readText(uart::SessionClient& c, int st, uint32_t od, const char* failure) {
    auto r = c.RTxt(utilx::Context::Background(), st, od);
    if (r) return *r;
    log_->Error(failure, "err", r.error(), "id", st);
    return {};
  }

  // Asks the stations of the range in order and stops at the first drive, in its boot loader or in
  // its application. It answers an error only on a cancel; when no station replies, it adds a
  // failure record and the run still ends without an error.
  Error identify(uart::SessionClient& c) {
    (void)c.SkipRS485IDCheck();
    // Turns the station check on again on each way out, the cancel included; with a project open
    // the client goes on being used after this.
    struct Restore {
      uart::SessionClient& c;
      ~Restore() { (void)c.RestoreRS485IDCheck(); }
    } restore{c};
    std::vector<int> nos;
    for (int64_t i = range_.first; i <= range_.second; ++i) nos.push_back(int(i));
    const auto bg = utilx::Context::Background();
    for (size_t i = 0; i < nos.size(); ++i) {
      const int no = nos[i];
      if (auto err = ctx_.Err()) {
        log_->Info("scan dtxs done", "no", no);
        return err;
      }
      uart::UartDTX d;
      d.UUID = randomID(10);
      d.McId = no;
      d.BaudRate = rate_;
      // The boot loader is asked before the name: a drive in that mode is taken with its version
      // text alone, and none of the reads below are made for it.
      if (auto hi = c.HiBootLoader(bg, {no})) {
        d.Version = *hi;
        d.HiBoot = *hi;
        // A reply at the wildcard doesn't tell the station, so -1 is recorded; a reply at station
        // 4 is recorded as 4.
        d.McNO = no == kAnyStation ? -1 : no;
        dtxs_.push_back(std::move(d));
        if ((resolved_ || canResolved_) && ack_.Progress < 99) {
          ack_.Progress = 99;
          emit({});
        }
        break;
      }
      auto name = c.RTxt(bg, no, kNameOD);
      if (!name) {
        log_->Error("scan dtx name fail", "err", name.error(), "id", no);
        continue;
      }
      d.XN = *name;
      d.Dat = deps_.datName(d.XN);
      d.Version = readText(c, no, kVersionOD, "scan dtx version fail");
      d.SN = readText(c, no, kSerialOD, "scan dtx sn name fail");
      if (auto sc = c.RInt(bg, no, "Unsigned32", kFirmwareIdOD)) d.Sc = int(*sc);
      else log_->Error("scan dtx sc name fail", "err", sc.error(), "id", no);
      auto st = c.RInt(bg, no, "Unsigned8", kStationOD);
      // On RS485 a second object is tried for the station when the first can't be read. If both
      // fail, the station is recorded as 0 and the drive is kept.
      if (!st && req_.ConnType == "RS485") st = c.RInt(bg, no, "Unsigned8", kRS485StationOD);
      if (!st) log_->Error("scan dtx no name fail", "err", st.error(), "id", no);
      d.McNO = st ? int(*st) : 0;
      dtxs_.push_back(std::move(d));
      // The share of stations passed before this one: found second of four gives 25. After a
      // search that ended at 90 this is lower, so no report is sent.
      const double progress = double(i) / double(nos.size()) * 100;
      if (progress > ack_.Progress) {
        ack_.Progress = progress;
        emit(utilx::ErrOf(st));
      }
      if (canResolved_ && ack_.Progress < 99) {
        ack_.Progress = 99;
        emit({});
      }
      break;
    }
    if (!dtxs_.empty()) {
      uart::ConnectParam conn = params();
      // params() fills these settings for "pcanFD" only; here they are set for any protocol, so
      // the page gets back what the request held, with 0 for what is missing.
      setFDSettings(conn, extra_);
      ack_.ConnectParam = conn;
    } else {
      log_->Error("Scan no fail", "com", req_.Port, "nos", fmt::format("[{} {}]", range_.first, range_.second));
      uart::UartDTX f;
      // The failure record names the last station of the range, for instance 4 for the range 1 to
      // 4.
      f.McId = range_.second;
      f.Ng = kNgNoFail;
      dtxs_.push_back(std::move(f));
    }
    return {};
  }

  ScanDeps deps_;
  const utilx::Context& ctx_;
  ScanRequest req_;
  Json extra_;  // the request's CAN FD settings, and the rates a search found
  utilx::logx::SlogPtr log_;
  ScanACK ack_;
  std::vector<uart::UartDTX> dtxs_;
  int rate_ = 0;
  StationRange range_{0, 0};
  bool resolved_ = false;     // RS485 station 127 resolved
  bool canResolved_ = false;  // classic CAN station 127 resolved
};

}  // namespace

utilx::Status ScanBrushDTXs(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req,
                            const std::shared_ptr<uart::UART>& session) {
  return BrushScan(deps, ctx, req).Run(session);
}

}  // namespace tunivo::dpjsdk
