#pragma once
// The application object: the one object the page calls. The window shell
// binds it at start; each public operation becomes callable from the page with
// positional JSON arguments and a JSON answer. Its operations live in files by
// family (app_cfg.cpp, app_dat.cpp, app_uart.cpp, app_cmd.cpp, ...); this
// header holds the object, its start-up hook and its request registry.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/ackx/ack.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/shell/dialogs.h"
#include "utilx/context.h"
#include "utilx/logx/logger.h"

namespace tunivo::datx {
struct DatXLS;
}
namespace tunivo::pjcfgsdk {
struct GrpCfgItem;
}

namespace tunivo {

namespace newsdk {
struct UpdateEnv;
}

using Json = nlohmann::ordered_json;
using ackx::ACK;

// What the application object needs from its surroundings; the program
// fills it in main, tests with stand-ins of their own.
struct AppDeps {
  std::shared_ptr<utilx::logx::Logger> log;  // the program log "app"; none: the default logger
  std::shared_ptr<shell::Dialogs> dialogs;   // native dialogs, or scripted ones in tests
  std::function<void()> quit;                // ends the window shell's run
  // Start-up steps that tests replace; empty: the program's own.
  std::function<utilx::Status(const utilx::Context&, const std::string& root)> openDB;
  // Serial ports that ListCOMs offers beside the system's listing, which
  // cannot see a pseudo-terminal (test builds: the simulated drive's).
  std::vector<std::string> extraPorts;
  // Adjusts what the update steps use (tests: a local store, a test
  // program's paths, a hand-over of their own).
  std::function<void(newsdk::UpdateEnv&)> updateEnv;
};

// A cancellable request under the application context.
struct RequestContext {
  utilx::Context Context;
  utilx::CancelFunc CancelFunc;
};

class App {
 public:
  explicit App(AppDeps deps = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every front-end operation on the bridge, which then carries the
  // application's events too. Once, before the bridge starts.
  void Bind(shell::Bridge& bridge);

  // The start-up hook: keeps the context, empties the registry, takes the
  // current folder as root, opens the database, registers the file
  // association and builds the master mapping. Fails only when the current
  // folder cannot be determined.
  utilx::Status startup(const utilx::Context& ctx);

  const utilx::Context& Ctx() const { return ctx_; }
  const std::string& RootPath() const { return rootPath_; }

  // Request registry: a new request under a name cancels the one it
  // replaces; a request that ends removes the entry only while it is its own.
  utilx::Context borrowRequest(const std::string& name);
  void releaseRequest(const std::string& name);
  void endRequest(const std::string& name, const utilx::Context& mine);

  // Events to the page, and page events awaited once (see shell::Bridge).
  template <class... A>
  void Emit(const std::string& name, A&&... values) {
    if (bridge_) bridge_->Emit(name, std::forward<A>(values)...);
  }
  [[nodiscard]] shell::EventWait Once(const std::string& name, std::function<void(const Json&)> fn);

  utilx::logx::Logger& Log() const { return *log_; }
  shell::Dialogs* Dialogs() const { return deps_.dialogs.get(); }

  // ---- language, groups, configuration and port list (app_cfg.cpp)
  // ---- parameter definitions (app_dat.cpp)
  // ---- drive-session control (app_uart.cpp)
  // "uart not init": an operation that needs the drive session found none.
  static const utilx::Error ErrUartNotInit;
  // ---- object reads, writes, watch lists and waveforms (app_cmd.cpp)
  // Null answers mean no drive session. The batch operations answer a
  // request key at once and go on in a task; "leave_<key>" cancels them.
  std::optional<ACK> GetOdVal(int mcID, uint32_t od);
  ACK GetOdsVal(const std::vector<int>& mcIDs, const std::vector<uint32_t>& ods, bool notify);
  std::optional<ACK> WriteODVal(int mcID, uint32_t od, const Json& iv);
  ACK BatchWriteODVal(int mcID, const Json& cmds);
  void WatchODs(const std::string& key, int w, const std::vector<int>& mcIDs, const std::vector<uint32_t>& ods);
  void LeaveWatch(const std::string& key);
  std::optional<ACK> TakeWave(int mcID, int samplingCount, bool retry);
  std::optional<ACK> StopTakeWave(int mcID);
  std::optional<ACK> SetTakeWave(int mcID, int count);
  std::optional<ACK> StartWaveing(int mcID);
  std::optional<ACK> StopWaveing(int mcID);
  ACK ExpectODVal(int mcID, uint32_t od, int64_t expect, int seconds);
  // Cancels the batch reads and writes still running and joins their tasks;
  // for shutdown, before the bridge goes.
  void StopCmdTasks();
  // ---- projects, scans and wave records (app_dpj.cpp)
  // Cancels the device scans still running and joins their tasks; for
  // shutdown, before the bridge goes.
  void StopScanTasks();
  // ---- repair tool and its port (app_driver.cpp)
  // The repair tool for one port ("com is empty"; not supported on Linux),
  // and whether a port is the USB-serial adapter the tool serves.
  ACK UpdateDriver(const std::string& com);
  ACK GetRM517K28DriverCOM(const std::string& com);
  // ---- the expert passphrase and the factory password (app_secrets.cpp)
  // An entry (or, with an empty entry, a remembered token) against the
  // setting EXPERT_PASSPHRASE: ok with the token to remember. Refused when
  // it differs or the setting is unset.
  ACK VerifyExpertPass(const std::string& entry, const std::string& token);
  // An entry against the setting FACTORY_PASSWORD.
  ACK VerifyFactoryPass(const std::string& entry);

 private:
  // Each family registers its operations; defined beside them.
  void bindCfg(shell::Bridge& b);
  void bindDat(shell::Bridge& b);
  void bindUart(shell::Bridge& b);
  void bindCmd(shell::Bridge& b);
  void bindDriver(shell::Bridge& b);
  void bindDpj(shell::Bridge& b);
  void bindFiles(shell::Bridge& b);     // app_files.cpp
  void bindFirmware(shell::Bridge& b);  // app_firmware.cpp
  void bindSecrets(shell::Bridge& b);
  void bindUpdate(shell::Bridge& b);    // app_update.cpp
  void bindFeedback(shell::Bridge& b);  // app_feedback.cpp
  newsdk::UpdateEnv updateEnv();

  AppDeps deps_;
  std::shared_ptr<utilx::logx::Logger> log_;
  shell::Bridge* bridge_ = nullptr;
  utilx::Context ctx_;
  std::string rootPath_;

  std::mutex reqMu_;
  std::map<std::string, RequestContext> reqContexts_;

  // An operation of a method: the bridge decodes the method's parameters.
  template <class R, class... A>
  auto op(R (App::*method)(A...)) {
    return [this, method](A... a) -> R { return (this->*method)(std::forward<A>(a)...); };
  }

  // The DAT the drive session binds to a device: "uart not init" without a
  // session, else the session's or the catalog's error, logged under opName.
  utilx::Result<std::string> deviceDatName(int mcID, std::string_view opName);
  utilx::Result<std::shared_ptr<datx::DatXLS>> deviceDat(int mcID, std::string_view opName);

  // Operations of app_cfg.cpp.
  ACK listCOMs(std::string kind);
  void quitApp();
  ACK getAppLang();
  ACK setAppLang(std::string lang);
  ACK setGrpCfg(std::string datName, std::vector<pjcfgsdk::GrpCfgItem> items);
  ACK getGrpCfg(std::string datName);
  ACK joinGrpIXs(std::string key, std::vector<int64_t> ixs);
  ACK leaveGrpIxs(std::string key, std::vector<int64_t> ods);
  ACK setMtCfg(std::map<std::string, Json> cfg);
  ACK getMtCfg();
  ACK putPjCFG(std::string dom, std::string text);
  ACK getPjCFG(std::string dom);

  // Operations of app_dat.cpp.
  ACK getDatIXs(int mcID, std::optional<std::vector<int64_t>> ixs, bool withDeps);
  utilx::Result<std::vector<int64_t>> getGrpIXs(int mcID, std::string grpKey);
  ACK getDatIX(int mcID, int64_t od);
  ACK listUserDats();
  ACK setUserUnitSetting(int mcID, float feed, std::string positionUnit, std::string speedUnit, std::string accUnit);
  ACK resetUserUnitSetting(int mcID);
  ACK getDatCFG(int mcID, std::string sheet);
  ACK getDatMatchDats();
  ACK getDatSeriesMappingSheet();
  ACK getDatsOption();
  ACK isDatExist(std::string dat);
  ACK getSpecialDatIXs(std::string datName, std::string lang, std::vector<int64_t> ixs);
  ACK getExcelCFG(std::string excelName, std::string sheet);
  ACK getDefaultDatByMach(std::string mach);

  // Operations of app_dpj.cpp.
  void clearDPJCache();
  ACK newDPJ(Json cfg);
  ACK delDPJ(std::string dpk, bool deleteFile);
  ACK listDPJ();
  ACK getDevDPJ();
  ACK pkgDPJ(std::string cfg, bool saveAs);
  ACK pkgAsDPJ(std::string path, std::string name, std::string cfg);
  ACK openDPJ(std::string drk);
  ACK openFileDir(std::string dir);
  ACK openNewDPJ(std::string filePath);
  ACK stopDPJ();
  ACK scanDTXs(std::string connType, std::string protocol, std::string com, int baudRate,
               std::optional<std::vector<int>> ids, Json extra);
  void stopScan();
  ACK scanBrushDTXs(std::string connType, std::string protocol, std::string com, int baudRate,
                    std::optional<std::vector<int>> nos, Json extra);
  ACK scanBlueDevices();
  ACK stopScanBlueDevices();
  std::string getOsDpj();
  ACK stageDpj();
  ACK saveWaveRecord(std::string id, std::string text);
  ACK saveWaveRecords(std::map<std::string, std::string> records);
  ACK getWaveRecord(std::string id);
  ACK deleteWaveRecord(std::string id);
  ACK getAllWaveRecords();
};

}  // namespace tunivo
