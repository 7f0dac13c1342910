#pragma once
// Drive discovery: the device scan over a serial line (RS232 or RS485), the
// probe of one station, the serial rate search, the station list of a range,
// the identity read of one station and the scan's progress report.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "serialx/client.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/events.h"
#include "tunivo/uart/session.h"
#include "tunivo/uart/session_client.h"
#include "utilx/context.h"
#include "utilx/error.h"
#include "utilx/logx/slog.h"
#include "serialx/types/objects.h"

namespace tunivo::dpjsdk {

inline constexpr const char* kEventScanDevices = "event:scan_devices";

// Progress types of a report.
inline constexpr const char* kProgressScanBaudRate = "scan_baud_rate";
inline constexpr const char* kProgressScanNo = "scan_no";

// The wildcard station every drive on a line answers.
inline constexpr int kAnyStation = serialx::types::kAnyStation;

extern const utilx::Error ErrNGRate;   // "NG_RATE": no rate reached a drive
extern const utilx::Error ErrNGDTX;    // "NG_DTX": name, version and serial number all empty
extern const utilx::Error ErrMcNo404;  // "MC_NO_404": the drive's station number could not be read

// A serial scan of the port that the open project's session holds: the port
// is exclusive, so the scan could only report that no drive answered.
extern const utilx::Error ErrPortInUse;  // "port in use by the open project"

// Failure records in a report's drive list.
inline constexpr const char* kNgRateFail = "ng_rate_fail";
inline constexpr const char* kNgNoFail = "ng_no_fail";

// The scan's report: one record per scan, sent again at each step.
struct ScanACK {
  double Progress = 0;                                                 // 0 to 100
  std::string ProgressType;                                            // "", "scan_baud_rate" or "scan_no"
  bool Done = false;                                                   // only in the final report
  utilx::Error Err;                                                    // the scan's result, final report only
  std::optional<uart::ConnectParam> ConnectParam;                      // the connection that reached the drive
  std::vector<uart::UartDTX> DTXs;                                     // the drive found, or one failure record
  std::optional<std::vector<uart::SimulatedDevice>> SimulatedDevices;  // never filled by a scan
};
// Keys "progress", "progress_type", "done", "err", "conn", "dtxs",
// "simulated_devices". An error goes out as an empty object (its text stays
// here), no error as null; an empty drive list as null.
nlohmann::ordered_json ToJson(const ScanACK& a);
// The event's second argument: null, or {} for an error.
nlohmann::ordered_json ErrJson(const utilx::Error& e);

// Opens a client for one attempt; uart::NewClient in the program.
using ClientFactory = std::function<utilx::Result<std::shared_ptr<serialx::Client>>(const uart::ConnectParam&)>;
// The DAT name the device-to-DAT mapping gives a drive's name in the UI
// language; empty when it has none.
using DatLookup = std::function<std::string(const std::string& driveName)>;

// The program's: the master mapping in the UI language ("EN" or "ZH").
std::string DefaultDatLookup(const std::string& driveName);

// What a scan needs from its surroundings.
struct ScanDeps {
  std::shared_ptr<uart::EventSink> events;  // none: no event is sent
  ClientFactory newClient;                  // none: uart::NewClient
  DatLookup datName;                        // none: DefaultDatLookup
};

// First and last station to try; 127 to 127: the station is not known.
using StationRange = std::pair<int, int>;

struct ScanRequest {
  std::string ConnType;  // "RS485" selects RS485 behaviour
  std::string Protocol;  // "pcanFD", "PCAN", "CXCAN": CAN links; anything else: serial
  int Rate = 0;          // 0: search it
  std::string Port;
  std::optional<StationRange> Range;  // none: 0 to 0
  // CAN FD settings ("nominal_sample", "data_sample", "client_id",
  // "nominal_baud", "data_baud"); null or an object.
  nlohmann::ordered_json Extra;
};

// Runs one scan on the caller's task and reports through "event:scan_devices"
// (always a final report). Answers no error when the scan ran to its end
// (also when nothing was found), the context's error when it was cancelled,
// or the error that ended it early (the identity client could not be opened,
// the station of 127 could not be resolved).
[[nodiscard]] utilx::Status ScanDTXs(const ScanDeps& deps, const utilx::Context& ctx, const ScanRequest& req);

// ErrPortInUse when req is a scan over a serial port that session (none: no
// session) holds; the caller answers with it instead of starting the scan.
[[nodiscard]] utilx::Status CheckScanPort(const ScanRequest& req, const uart::Uart* session);

// The identity read of one station through an open client. A drive that
// gave no name, version and serial number comes back with "ng" "NG_DTX" and
// ErrNGDTX; one whose station number cannot be read comes back as none with
// ErrMcNo404. The reads do not watch any context.
struct DTXRead {
  std::optional<uart::UartDTX> DTX;
  utilx::Error Err;
};
DTXRead getDTX(uart::SessionClient& client, int station, int rate);
DTXRead getDTX(uart::SessionClient& client, int station, int rate, const DatLookup& datName);

// The probe of one station: the station number that answers there (the one
// the drive reports where the station asked was the wildcard or no boot-loader
// probe reached it). logger none: the default logger.
[[nodiscard]] utilx::Result<int> testDeviceNoWithClientLogged(const utilx::Context& ctx, uart::SessionClient& client,
                                                              int station, utilx::logx::SlogPtr logger = nullptr);

// Opens a client for p, probes p.No, writes the answered number into p.No on
// success; the client is closed on every way out.
[[nodiscard]] utilx::Status testDeviceNo(uart::ConnectParam& p, const ClientFactory& newClient = nullptr);

// The serial rate search for the station in p.No: the first rate of the
// link's table whose probe succeeds (p.No then holds the number the probe
// answered). 0 and no error when the link has no table; ErrNGRate when no
// rate works; the context's error when it ends first.
[[nodiscard]] utilx::Result<int> getDeviceRate(const utilx::Context& ctx, uart::ConnectParam& p,
                                               const ClientFactory& newClient = nullptr);

// The stations a scan tries, in order: 127 then 1..126 for the range 127 to
// 127 on "PCAN" and "CXCAN"; otherwise first..last (empty when first > last).
std::vector<int> deviceNosForScan(const std::optional<StationRange>& range, const std::string& protocol);

// Asks the wildcard station for its number on RS485 (the caller owns the client).
using StationProbe = std::function<utilx::Result<int>(int station)>;
[[nodiscard]] utilx::Result<int> resolveRS485No(const utilx::Context& ctx, const StationProbe& probe);

}  // namespace tunivo::dpjsdk
