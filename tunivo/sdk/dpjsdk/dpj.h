#pragma once
// Drive projects: the project configuration, the current project (one per
// process) and the operations that create, open, list, pack and stage it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serialx/client.h"
#include "tunivo/datx/unit_setting.h"
#include "tunivo/dpjfile/dpjfile.h"
#include "tunivo/repo/dbm/models.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/session.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::dpjsdk {

using Json = nlohmann::ordered_json;

extern const utilx::Error ErrInDev;         // "NG_IN_DEV": the project asked for is the current one
extern const utilx::Error ErrNoDevDPJ;      // "NG_DEV_DPJ": no current project
extern const utilx::Error ErrSNNotMatch;    // "SN_NOT_MATCH"
extern const utilx::Error ErrFirmware;      // "NG_FiRMWARE": a drive answers from its boot loader
extern const utilx::Error ErrConnParamNil;  // "connect param is nil"
extern const utilx::Error ErrNoDat;         // "NO_DAT"
using dpjfile::ErrDPJExt;
using dpjfile::ErrNoCfg;
using dpjfile::ErrPath;

// The project configuration: the package member "cfg".
struct CfgDPJ {
  std::vector<uart::UartDTX> DTXs;
  std::optional<std::vector<uart::SimulatedDevice>> SimulatedDevices;
  std::optional<uart::ConnectParam> CONN;
  std::map<std::string, std::vector<int64_t>> WatchIxs;
  std::map<std::string, Json> WaveCFGs;
  std::map<std::string, Json> PreIvs;
  std::optional<datx::DatUnitSetting> DatUnitSetting;
};
// Keys "dtxs", "simulated_devices", "conn", "watchIXs", "waveCFGs",
// "dtxDatCFGs", "unitSettingCFG"; the three maps are left out when empty.
Json ToJson(const CfgDPJ& c);
// Keys the configuration does not know are ignored; a known key of the
// wrong type fails.
[[nodiscard]] utilx::Result<CfgDPJ> CfgDPJFromJson(std::string_view text);

// "drk", "name", "file_path", "updated_ts".
Json ToJson(const repo::dbm::DPJRecord& r);

// The current project: its record (all empty until it is first packed) and
// its configuration.
struct DevDPJ : repo::dbm::DPJRecord, CfgDPJ {
  bool Active = false;

  DevDPJ() = default;
  DevDPJ(repo::dbm::DPJRecord rec, CfgDPJ cfg) : repo::dbm::DPJRecord(std::move(rec)), CfgDPJ(std::move(cfg)) {}
  // A copy builds its own device-to-DAT map.
  DevDPJ(const DevDPJ& o) : repo::dbm::DPJRecord(o), CfgDPJ(o), Active(o.Active) {}
  DevDPJ& operator=(const DevDPJ&) = delete;

  const repo::dbm::DPJRecord& Record() const { return *this; }
  const CfgDPJ& Cfg() const { return *this; }

  // The DAT of a drive of the project; "" and ErrNoDat for an unknown id.
  // The map is built once, from the drives as they were at first use.
  [[nodiscard]] utilx::Result<std::string> GetDatName(int mcID) const;

 private:
  mutable std::once_flag datsOnce_;
  mutable std::map<int, std::string> dats_;
};
// The record's keys, the configuration's keys, then "active".
Json ToJson(const DevDPJ& d);

// The current project, or none. A snapshot: changes to the current project
// publish a new value, so a holder never sees fields change under it.
std::shared_ptr<const DevDPJ> GetDevDPJ();
// The application object's stop.
void ClearDevDPJ();

// What the project operations need from the program. The application object
// fills it at start; tests give their own.
struct ProjectDeps {
  uart::SessionDeps session;  // for every session the projects start
  // The identity read of one station; none: getDTX.
  std::function<DTXRead(uart::SessionClient&, int station, int rate)> identify;
};
void SetProjectDeps(ProjectDeps deps);
ProjectDeps GetProjectDeps();

// An opening's configuration (the member's bytes, or the configuration
// written again) with its error: several failures carry the bytes.
struct [[nodiscard]] Opened {
  std::string cfg;
  utilx::Error err;
};

[[nodiscard]] utilx::Status NewDPJ(const utilx::Context& ctx, std::vector<uart::UartDTX> dtxs,
                                   std::optional<std::vector<uart::SimulatedDevice>> simulated,
                                   std::optional<uart::ConnectParam> conn,
                                   std::map<std::string, std::vector<int64_t>> watchIxs,
                                   std::map<std::string, Json> waveCfgs, std::map<std::string, Json> preIvs,
                                   std::optional<datx::DatUnitSetting> unitSetting);

// Whether the record drk, or the package at filePath, is the current
// project. Opening it again answers ErrInDev, and the caller touches nothing
// before: the current project lives in the working folder and the session.
bool IsCurrentDRK(const std::string& drk);
bool IsCurrentPath(const std::string& filePath);

// Opens the recorded project drk: unpacks it, starts the session and
// identifies every stored drive again.
Opened OpenDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& drk);
// Opens a package by path, recording it first when it is not known.
Opened OpenNewDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& filePath);

// The current project (with "active" true) first, then every other record,
// newest first.
[[nodiscard]] utilx::Result<Json> ListDPJ(const utilx::Context& ctx);

// Packs the working folder with cfg into dir/name.tnprj (an empty dir or
// name: the current record's) and records the package.
[[nodiscard]] utilx::Status PkgDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& dir,
                                   const std::string& name, std::optional<std::string> cfg);
// Packs the working folder again, keeping its "cfg", into the current
// project's package. A project that was never saved has no package:
// ErrNoDevDPJ, and nothing is packed.
[[nodiscard]] utilx::Status StageDpj(const utilx::Context& ctx, const std::string& rootPath);

// Ends the renumbering notices still waiting (program end, tests).
void StopProjectTasks();

}  // namespace tunivo::dpjsdk
