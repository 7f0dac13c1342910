// Projects, device scans and wave records: the project code does the work;
// the application object empties caches and folders before a project is made
// current, asks for the package file, runs scans under the request registry
// and turns each result into a reply.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "serialx/handler/errors.h"
#include "tunivo/app.h"
#include "tunivo/app_events.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/dpjfile/dpjfile.h"
#include "tunivo/osx/xdg_dirs.h"
#include "tunivo/repo/repo.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/scan_brush.h"
#include "tunivo/sdk/dpjsdk/scanner.h"
#include "tunivo/sdk/dpjsdk/wave.h"
#include "tunivo/uart/session.h"
#include "utilx/json.h"

namespace tunivo {

namespace fs = std::filesystem;
using utilx::logx::Args;

namespace {

constexpr const char* kScanRequest = "scan_dtxs";

// The device scans of one application object. Kept beside the object (not in
// it) so the family needs no member of its own; StopScanTasks ends them.
struct ScanTasks {
  std::unique_ptr<dpjsdk::Scanner> scanner;
};
struct ScanRegistry {
  std::mutex mu;
  std::map<const App*, std::shared_ptr<ScanTasks>> byApp;
};
ScanRegistry& scanRegistry() {
  static ScanRegistry r;
  return r;
}

std::string stripExt(std::string name) {
  const std::string ext(dpjfile::kExt);
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

std::string desktopDir() { return osx::UserDesktopDir().value_or(fs::path()).string(); }

// "tnProject_<yyyymmdd>_<six letters>", the date in local time.
std::string defaultPackageName() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 gen(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (int i = 0; i < 6; ++i) letters += kLetters[pick(gen)];
  return std::string("tnProject_") + date + "_" + letters;
}

bool dirExists(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec);
}

std::optional<dpjsdk::StationRange> stationRange(const std::optional<std::vector<int>>& ids) {
  if (!ids || ids->size() != 2) return std::nullopt;
  return dpjsdk::StationRange{(*ids)[0], (*ids)[1]};
}

}  // namespace

void App::StopScanTasks() {
  std::shared_ptr<ScanTasks> t;
  {
    auto& r = scanRegistry();
    std::lock_guard lk(r.mu);
    if (auto it = r.byApp.find(this); it != r.byApp.end()) {
      t = std::move(it->second);
      r.byApp.erase(it);
    }
  }
  if (t) t->scanner.reset();  // cancels and joins
}

void App::bindDpj(shell::Bridge& b) {
  // A leftover folder is only logged: the next unpack replaces what it finds.
  auto clearDPJCache = [this] {
    if (auto st = dpjfile::ClearWorkDir(Ctx(), RootPath()); !st)
      Log().Error("[APP] clearDPJCache", Args("err", st.error().Text()));
  };

  b.Register("NewDPJ", [this, clearDPJCache](Json cfg) -> ACK {
    const std::string text = utilx::DumpJson(cfg);
    Log().Info("[APP] NewDPJ", Args("cfg", text));
    clearDPJCache();
    auto c = dpjsdk::CfgDPJFromJson(text);
    if (!c) return ackx::ToACK(c.error());
    return ackx::ToACK(dpjsdk::NewDPJ(Ctx(), std::move(c->DTXs), std::move(c->SimulatedDevices), std::move(c->CONN),
                                      std::move(c->WatchIxs), std::move(c->WaveCFGs), std::move(c->PreIvs),
                                      std::move(c->DatUnitSetting)));
  });

  b.Register("DelDPJ", [this](std::string dpk, bool deleteFile) -> ACK {
    Log().Info("[APP] del dpj", Args("dpk", dpk, "deleteFile", deleteFile));
    return ackx::ToACK(repo::RmDPJRecord(Ctx(), dpk, deleteFile));
  });

  b.Register("ListDPJ", [this]() -> ACK { return ackx::ToACK(dpjsdk::ListDPJ(Ctx())); });

  b.Register("GetDevDPJ", []() -> ACK {
    auto cur = dpjsdk::GetDevDPJ();
    if (!cur) return ackx::ToACK(Json(nullptr), dpjsdk::ErrNoDevDPJ);
    return ACK::Ok(dpjsdk::ToJson(*cur));
  });

  b.Register("PkgDPJ", [this](std::string cfg, bool saveAs) -> ACK {
    auto cur = dpjsdk::GetDevDPJ();
    if (!cur) return ackx::ToACK(dpjsdk::ErrNoDevDPJ);
    std::string dir = fs::path(cur->FilePath).parent_path().string();
    std::string name = stripExt(fs::path(cur->FilePath).filename().string());
    if (!dir.empty() && !dirExists(dir)) {
      std::error_code ec;
      fs::create_directories(dir, ec);
    }
    Log().Info("[APP] pkgDPJ", Args("saveAs", saveAs, "path", dir, "name", name));

    if (cur->DRK.empty() || saveAs) {
      std::string def = dir;
      if (auto recs = repo::ListDPJRecords(Ctx()); recs && !recs->empty())
        def = fs::path(recs->front().FilePath).parent_path().string();
      if (def.empty() || def == ".") def = desktopDir();
      if (!dirExists(def)) def.clear();
      Log().Info("[APP] pkgDPJ default path", Args("path", def));

      shell::DialogOptions o;
      o.DefaultDirectory = def;
      o.DefaultFilename = defaultPackageName();
      o.Title = saveAs ? "另存工程" : "保存工程";
      o.Filters = {shell::FileFilter{"工程文件", "*.tnprj"}};
      if (!Dialogs()) return ACK::Fail("no dialogs");
      auto chosen = Dialogs()->SaveFile(Ctx(), o);
      if (!chosen || chosen->empty()) {
        const std::string err = chosen ? std::string() : chosen.error().Text();
        Log().Error("[APP] choose path", Args("err", err, "file", chosen.value_or("")));
        if (!chosen) return ackx::ToACK(chosen.error());
        return ACK::Ok(nullptr);  // cancelled: nothing is saved
      }
      dir = fs::path(*chosen).parent_path().string();
      name = fs::path(*chosen).filename().string();
      Log().Info("[APP] choose path", Args("path", dir, "name", name));
    }
    name = stripExt(std::move(name));
    return ackx::ToACK(dpjsdk::PkgDPJ(Ctx(), RootPath(), dir, name, cfg));
  });

  b.Register("PkgAsDPJ", [this](std::string path, std::string name, std::string cfg) -> ACK {
    Log().Info("[APP] pkgAsDPJ", Args("path", path, "name", name, "cfg", cfg));
    return ackx::ToACK(dpjfile::ZipDPJ(Ctx(), RootPath(), path, name, cfg).err);
  });

  b.Register("OpenDPJ", [this, clearDPJCache](std::string drk) -> ACK {
    Log().Info("[APP] open dpj", Args("drk", drk));
    // The open project is answered before its caches, folder and link go
    // (a page reload asks for it again).
    if (dpjsdk::IsCurrentDRK(drk)) {
      Log().Info("[APP] open dpj", Args("drk", drk, "err", dpjsdk::ErrInDev.Text()));
      return ackx::ToACK(Json(""), dpjsdk::ErrInDev);
    }
    datx::ReleaseLoadedDAT();
    clearDPJCache();
    auto opened = dpjsdk::OpenDPJ(Ctx(), RootPath(), drk);
    if (opened.err) {
      // The session stays for the next open; only its link goes.
      if (auto u = uart::Instance()) u->Close(false);
    }
    Log().Info("[APP] open dpj", Args("drk", drk, "err", opened.err ? opened.err.Text() : std::string()));
    return ackx::ToACK(Json(opened.cfg), opened.err);
  });

  // The package chooser of the start page; a cancel answers the empty path.
  b.Register("OpenFileDir", [this](std::string dir) -> ACK {
    shell::DialogOptions o;
    o.DefaultDirectory = dir;
    o.Filters = {shell::FileFilter{"servo(*.tnprj)", "*.tnprj"}};
    if (!Dialogs()) return ACK::Fail("no dialogs");
    auto chosen = Dialogs()->OpenFile(Ctx(), o);
    if (!chosen) {
      ACK a = ackx::ToACK(chosen.error());
      a.DATA_ = "";
      a.HasDATA_ = true;
      return a;
    }
    return ACK::Ok(*chosen);
  });

  b.Register("OpenNewDPJ", [this, clearDPJCache](std::string filePath) -> ACK {
    Log().Info("[APP] open new dpj", Args("filePath", filePath));
    if (dpjsdk::IsCurrentPath(filePath)) return ackx::ToACK(Json(""), dpjsdk::ErrInDev);
    datx::ReleaseLoadedDAT();
    clearDPJCache();
    auto opened = dpjsdk::OpenNewDPJ(Ctx(), RootPath(), filePath);
    return ackx::ToACK(Json(opened.cfg), opened.err);
  });

  b.Register("StopDPJ", [this]() -> ACK {
    Log().Info("[APP] Stop uart ...");
    if (auto u = uart::Instance()) {
      datx::ReleaseLoadedDAT();
      u->Close(true);
      dpjsdk::ClearDevDPJ();
    }
    return ACK::Ok(nullptr);
  });

  b.Register("ScanDTXs", [this](std::string connType, std::string protocol, std::string com, int baudRate,
                                std::optional<std::vector<int>> ids, Json extra) -> ACK {
    Log().Info("[APP] scan dtx ", Args("conn_type", connType, "protocol", protocol, "com", com, "baudRate", baudRate,
                                       "ids", ids ? utilx::DumpJson(Json(*ids)) : std::string("null"), "extra",
                                       utilx::DumpJson(extra)));
    std::shared_ptr<ScanTasks> tasks;
    {
      auto& r = scanRegistry();
      std::lock_guard lk(r.mu);
      auto& t = r.byApp[this];
      if (!t) {
        t = std::make_shared<ScanTasks>();
        t->scanner = std::make_unique<dpjsdk::Scanner>(bridge_ ? std::make_shared<BridgeEvents>(*bridge_) : nullptr);
      }
      tasks = t;
    }
    // Borrowed here, in call order, so the newest call owns the name.
    utilx::Context mine = borrowRequest(kScanRequest);
    dpjsdk::ScanRequest req{connType, protocol, baudRate, com, stationRange(ids), extra};
    tasks->scanner->Start(mine, dpjsdk::ScanDeps{}, std::move(req), [this, mine](const utilx::Error& err) {
      Log().Info("scan devices done", Args("err", err ? err.Text() : std::string()));
      endRequest(kScanRequest, mine);
    });
    return ACK::Ok(nullptr);
  });

  b.Register("StopScan", [this] { releaseRequest(kScanRequest); });

  // The search before a firmware download shares the device scan's task and
  // request name: one scan at a time, and StopScan ends either.
  b.Register("ScanBrushDTXs", [this](std::string connType, std::string protocol, std::string com, int baudRate,
                                     std::optional<std::vector<int>> nos, Json extra) -> ACK {
    Log().Info("[APP] scan dtx ", Args("conn_type", connType, "protocol", protocol, "com", com, "baudRate", baudRate,
                                       "nos", nos ? utilx::DumpJson(Json(*nos)) : std::string("null"), "extra",
                                       utilx::DumpJson(extra)));
    std::shared_ptr<ScanTasks> tasks;
    {
      auto& r = scanRegistry();
      std::lock_guard lk(r.mu);
      auto& t = r.byApp[this];
      if (!t) {
        t = std::make_shared<ScanTasks>();
        t->scanner = std::make_unique<dpjsdk::Scanner>(bridge_ ? std::make_shared<BridgeEvents>(*bridge_) : nullptr);
      }
      tasks = t;
    }
    utilx::Context mine = borrowRequest(kScanRequest);
    dpjsdk::ScanRequest req{connType, protocol, baudRate, com, stationRange(nos), extra};
    std::shared_ptr<uart::UART> session = dpjsdk::GetDevDPJ() ? std::shared_ptr<uart::UART>(uart::Instance()) : nullptr;
    tasks->scanner->StartJob(
        mine,
        [req, session](const utilx::Context& ctx, const std::shared_ptr<uart::EventSink>& events) {
          dpjsdk::ScanDeps deps;
          deps.events = events;
          return dpjsdk::ScanBrushDTXs(deps, ctx, req, session);
        },
        [this, mine](const utilx::Error& err) {
          Log().Info("scan devices done", Args("err", err ? err.Text() : std::string()));
          endRequest(kScanRequest, mine);
        });
    return ACK::Ok(nullptr);
  });

  // The Bluetooth LE scan has no driver on this platform yet: it says so
  // instead of reporting nothing.
  b.Register("ScanBlueDevices", []() -> ACK {
    return ackx::ToACK(utilx::Wrap(serialx::handler::ErrNotSupported, "bluetooth scan: not supported"));
  });

  b.Register("StopScanBlueDevices", [this]() -> ACK {
    Log().Info("[APP] stop scan blue devices");
    return ackx::ToACK(utilx::Wrap(serialx::handler::ErrNotSupported, "bluetooth scan: not supported"));
  });

  b.Register("GetOsDpj", [this]() -> std::string {
    std::string path = OsDpj();
    Log().Info("[APP] GetOsDpj", Args("dpjPath", path));
    return path;
  });

  auto stage = [this]() -> ACK {
    Log().Info("[APP] Stage Current Folder Dpj.");
    return ackx::ToACK(dpjsdk::StageDpj(Ctx(), RootPath()));
  };

  b.Register("StageDpj", stage);

  b.Register("SaveWaveRecord", [this, stage](std::string id, std::string text) -> ACK {
    Log().Info("[APP] SaveWaveRecord", Args("id", id));
    if (auto st = dpjsdk::SaveWaveRecord(Ctx(), RootPath(), id, text); !st) return ackx::ToACK(st.error());
    return stage();
  });

  b.Register("SaveWaveRecords", [this](std::map<std::string, std::string> records) -> ACK {
    Log().Info("[APP] SaveWaveRecords", Args("data", records.size()));
    return ackx::ToACK(dpjsdk::SaveWaveRecords(Ctx(), RootPath(), records));
  });

  b.Register("GetWaveRecord", [this](std::string id) -> ACK {
    Log().Info("[APP] GetWaveRecord", Args("id", id));
    auto got = dpjsdk::GetWaveRecord(Ctx(), RootPath(), id);
    return ackx::ToACK(Json(got.value_or(std::string())), utilx::ErrOf(got));
  });

  b.Register("DeleteWaveRecord", [this, stage](std::string id) -> ACK {
    Log().Info("[APP] DeleteWaveRecord", Args("id", id));
    if (auto st = dpjsdk::DeleteWaveRecord(Ctx(), RootPath(), id); !st) return ackx::ToACK(st.error());
    return stage();
  });

  b.Register("GetAllWaveRecords", [this]() -> ACK {
    auto got = dpjsdk::GetAllWaveRecords(Ctx(), RootPath());
    Log().Info("[APP] GetAllWaveRecords",
               Args("err", got ? std::string() : got.error().Text(), "records", got ? got->size() : size_t{0}));
    if (!got) return ACK::Ok(nullptr);  // no folder, no records: only logged
    return ACK::Ok(ackx::ValueJson(*got));
  });
}

}  // namespace tunivo
