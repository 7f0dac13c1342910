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
#include "tunivo/sdk/dpjsdk/scan_ble.h"
#include "tunivo/sdk/dpjsdk/scan_brush.h"
#include "tunivo/sdk/dpjsdk/scanner.h"
#include "tunivo/sdk/dpjsdk/wave.h"
#include "tunivo/uart/session.h"
#include "utilx/json.h"

namespace tunivo {

namespace fs = std::filesystem;
using utilx::logx::Args;

namespace {

// Both kinds of device scan borrow this name and stopScan releases it. They have to use the same
// one, or a stop would miss the running scan.
constexpr const char* kScanRequest = "scan_dtxs";

// The device scans of one application object. Kept beside the object (not in
// it) so the family needs no member of its own; StopScanTasks ends them.
struct ScanTasks {
  // Held by pointer so that StopScanTasks can end the two scans one after the other by resetting
  // them.
  std::unique_ptr<dpjsdk::Scanner> scanner;
  std::unique_ptr<dpjsdk::BleScan> ble;
};
// mu guards the map, not the scans inside it. Entries are keyed by the object's address, so
// StopScanTasks must remove an entry before its object goes; a later object at the same address
// would otherwise find the old scans.
struct ScanRegistry {
  std::mutex mu;
  std::map<const App*, std::shared_ptr<ScanTasks>> byApp;
};
ScanRegistry& scanRegistry() {
  // A local static is built on first use, and the language makes that safe when two threads arrive
  // together.
  static ScanRegistry r;
  return r;
}

// The scan task of an application object, made at its first scan; the device
// scan and the search before a firmware download share it.
std::shared_ptr<ScanTasks> scanTasksOf(const App* app, shell::Bridge* bridge) {
  auto& r = scanRegistry();
  // Held through the creation below, so two first calls at the same time cannot each build a set
  // of scans.
  std::lock_guard lk(r.mu);
  // operator[] adds a null entry for an unknown object. The reference then lets the code below
  // fill that entry in place.
  auto& t = r.byApp[app];
  if (!t) {
    t = std::make_shared<ScanTasks>();
    // The bridge counts just for the call that creates the tasks; later calls get the existing
    // ones whatever they pass. Without a bridge the scanner has no event sink.
    t->scanner = std::make_unique<dpjsdk::Scanner>(bridge ? std::make_shared<BridgeEvents>(*bridge) : nullptr);
    t->ble = std::make_unique<dpjsdk::BleScan>(
        dpjsdk::BleScanDeps{.events = bridge ? std::make_shared<BridgeEvents>(*bridge) : nullptr});
  }
  return t;
}

std::string stripExt(std::string name) {
  const std::string ext(dpjfile::kExt);
  // The size check comes first because the subtraction would wrap around for a name shorter than
  // the extension. The comparison is case-sensitive and takes off one extension at the end.
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

// Without a known desktop folder the result is an empty path, which pkgDPJ then treats as no
// default folder.
std::string desktopDir() { return osx::UserDesktopDir().value_or(fs::path()).string(); }

// "tnProject_<yyyymmdd>_<six letters>", the date in local time.
std::string defaultPackageName() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Eight digits and the terminator need nine bytes, so sixteen leave room.
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 gen(std::random_device{}());
  // The range includes both ends. The array has 52 letters and a terminator, 53 in all, so 53 - 2
  // = 51 is the index of the last letter; with - 1 the terminator could be picked.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string letters;
  for (int i = 0; i < 6; ++i) letters += kLetters[pick(gen)];
  return std::string("tnProject_") + date + "_" + letters;
}

bool dirExists(const std::string& dir) {
  // With an error code the check does not throw: a path that cannot be read simply counts as
  // missing.
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec);
}

std::optional<dpjsdk::StationRange> stationRange(const std::optional<std::vector<int>>& ids) {
  // Anything other than exactly two numbers means no range. [1, 5] becomes the range 1 to 5, while
  // [1] or a missing list gives nullopt.
  if (!ids || ids->size() != 2) return std::nullopt;
  return dpjsdk::StationRange{(*ids)[0], (*ids)[1]};
}

}  // namespace

// Ends both scans and waits for their threads. The scans' final callbacks use this object for
// logging and for ending the request, so it has to be called while the object is still whole. A
// second call finds no entry and does nothing.
void App::StopScanTasks() {
  std::shared_ptr<ScanTasks> t;
  {
    auto& r = scanRegistry();
    std::lock_guard lk(r.mu);
    if (auto it = r.byApp.find(this); it != r.byApp.end()) {
      // The entry is moved out under the lock, but the scans are joined after it is released.
      // Waiting with the mutex held would block other callers of the registry for as long as a
      // scan takes to end.
      t = std::move(it->second);
      r.byApp.erase(it);
    }
  }
  if (t) t->scanner.reset();  // cancels and joins
  if (t) t->ble.reset();      // stops and joins
}

// As with the DAT calls, these strings are what the page calls. Device scans and Bluetooth scans
// have a stop call each, and one does not end the other.
void App::bindDpj(shell::Bridge& b) {
  b.Register("NewDPJ", op(&App::newDPJ));
  b.Register("DelDPJ", op(&App::delDPJ));
  b.Register("ListDPJ", op(&App::listDPJ));
  b.Register("GetDevDPJ", op(&App::getDevDPJ));
  b.Register("PkgDPJ", op(&App::pkgDPJ));
  b.Register("PkgAsDPJ", op(&App::pkgAsDPJ));
  b.Register("OpenDPJ", op(&App::openDPJ));
  b.Register("OpenFileDir", op(&App::openFileDir));
  b.Register("OpenNewDPJ", op(&App::openNewDPJ));
  b.Register("StopDPJ", op(&App::stopDPJ));
  b.Register("ScanDTXs", op(&App::scanDTXs));
  b.Register("StopScan", op(&App::stopScan));
  b.Register("ScanBrushDTXs", op(&App::scanBrushDTXs));
  b.Register("ScanBlueDevices", op(&App::scanBlueDevices));
  b.Register("StopScanBlueDevices", op(&App::stopScanBlueDevices));
  b.Register("GetOsDpj", op(&App::getOsDpj));
  b.Register("StageDpj", op(&App::stageDpj));
  b.Register("SaveWaveRecord", op(&App::saveWaveRecord));
  b.Register("SaveWaveRecords", op(&App::saveWaveRecords));
  b.Register("GetWaveRecord", op(&App::getWaveRecord));
  b.Register("DeleteWaveRecord", op(&App::deleteWaveRecord));
  b.Register("GetAllWaveRecords", op(&App::getAllWaveRecords));
}

// A leftover folder is only logged: the next unpack replaces what it finds.
void App::clearDPJCache() {
  if (auto st = dpjfile::ClearWorkDir(Ctx(), RootPath()); !st)
    Log().Error("[APP] clearDPJCache", Args("err", st.error().Text()));
}

ACK App::newDPJ(Json cfg) {
  // The text serves twice, for the log and as the input of the parser below.
  const std::string text = utilx::DumpJson(cfg);
  Log().Info("[APP] NewDPJ", Args("cfg", text));
  clearDPJCache();
  auto c = dpjsdk::CfgDPJFromJson(text);
  if (!c) return ackx::ToACK(c.error());
  // The parsed parts are moved out, so c must not be used after this call.
  return ackx::ToACK(dpjsdk::NewDPJ(Ctx(), std::move(c->DTXs), std::move(c->SimulatedDevices), std::move(c->CONN),
                                    std::move(c->WatchIxs), std::move(c->WaveCFGs), std::move(c->PreIvs),
                                    std::move(c->DatUnitSetting)));
}

ACK App::delDPJ(std::string dpk, bool deleteFile) {
  Log().Info("[APP] del dpj", Args("dpk", dpk, "deleteFile", deleteFile));
  return ackx::ToACK(repo::RmDPJRecord(Ctx(), dpk, deleteFile));
}

ACK App::listDPJ() { return ackx::ToACK(dpjsdk::ListDPJ(Ctx())); }

ACK App::getDevDPJ() {
  auto cur = dpjsdk::GetDevDPJ();
  // Having no current project is reported as an error with a null data_ beside it, so the page
  // still finds the field.
  if (!cur) return ackx::ToACK(Json(nullptr), dpjsdk::ErrNoDevDPJ);
  return ACK::Ok(dpjsdk::ToJson(*cur));
}

// Saves the current project. With a DRK and no saveAs it goes straight back to the folder and name
// it came from; otherwise the user picks the place in a dialog. Both ways meet at the PkgDPJ call
// at the end.
ACK App::pkgDPJ(std::string cfg, bool saveAs) {
  auto cur = dpjsdk::GetDevDPJ();
  if (!cur) return ackx::ToACK(dpjsdk::ErrNoDevDPJ);
  std::string dir = fs::path(cur->FilePath).parent_path().string();
  std::string name = stripExt(fs::path(cur->FilePath).filename().string());
  // The folder may have been removed since the project was opened, so it is made again. The error
  // code keeps this from throwing, and the save goes on either way.
  if (!dir.empty() && !dirExists(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
  }
  Log().Info("[APP] pkgDPJ", Args("saveAs", saveAs, "path", dir, "name", name));

  if (cur->DRK.empty() || saveAs) {
    // The dialog's start folder is chosen in steps: the project's own folder, replaced by that of
    // the first project record if there is one, then the desktop if the result is empty or ".". A
    // folder that does not exist is dropped at the end, leaving the choice to the dialog.
    std::string def = dir;
    if (auto recs = repo::ListDPJRecords(Ctx()); recs && !recs->empty())
      def = fs::path(recs->front().FilePath).parent_path().string();
    // The parent path of a bare file name is empty and that of "./a" is ".", and neither is a
    // useful place to start.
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
    // Two cases share this branch: the dialog failed, or it returned no path because the user
    // cancelled. The error text is read just in the first case, since a successful result has no
    // error to ask.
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
  // The name from the dialog may carry the extension, while the one taken from FilePath has
  // already lost it. Stripping again does no harm to a plain name and gives PkgDPJ the same form
  // from both ways.
  name = stripExt(std::move(name));
  return ackx::ToACK(dpjsdk::PkgDPJ(Ctx(), RootPath(), dir, name, cfg));
}

ACK App::pkgAsDPJ(std::string path, std::string name, std::string cfg) {
  Log().Info("[APP] pkgAsDPJ", Args("path", path, "name", name, "cfg", cfg));
  // Packs the working folder to the given place without a dialog and without asking for a current
  // project. Of the result just the error goes into the reply.
  return ackx::ToACK(dpjfile::ZipDPJ(Ctx(), RootPath(), path, name, cfg).err);
}

ACK App::openDPJ(std::string drk) {
  Log().Info("[APP] open dpj", Args("drk", drk));
  // The open project is answered before its caches, folder and link go
  // (a page reload asks for it again).
  if (dpjsdk::IsCurrentDRK(drk)) {
    Log().Info("[APP] open dpj", Args("drk", drk, "err", dpjsdk::ErrInDev.Text()));
    return ackx::ToACK(Json(""), dpjsdk::ErrInDev);
  }
  // The loaded DATs are released and the working folder emptied before the new project is
  // unpacked, so nothing from the previous project is mixed with it. Doing this after OpenDPJ
  // would remove what it had just put there.
  datx::ReleaseLoadedDAT();
  clearDPJCache();
  auto opened = dpjsdk::OpenDPJ(Ctx(), RootPath(), drk);
  if (opened.err) {
    // The session stays for the next open; only its link goes.
    if (auto u = uart::Instance()) u->Close(false);
  }
  Log().Info("[APP] open dpj", Args("drk", drk, "err", opened.err ? opened.err.Text() : std::string()));
  return ackx::ToACK(Json(opened.cfg), opened.err);
}

// The package chooser of the start page; a cancel answers the empty path.
ACK App::openFileDir(std::string dir) {
  shell::DialogOptions o;
  o.DefaultDirectory = dir;
  o.Filters = {shell::FileFilter{"servo(*.tnprj)", "*.tnprj"}};
  if (!Dialogs()) return ACK::Fail("no dialogs");
  auto chosen = Dialogs()->OpenFile(Ctx(), o);
  if (!chosen) {
    ACK a = ackx::ToACK(chosen.error());
    // A failed dialog adds its own data_ to the error. HasDATA_ is set with it to mark the field
    // as present.
    a.DATA_ = "";
    a.HasDATA_ = true;
    return a;
  }
  // A cancelled dialog comes through here as well, as a success and not as an error.
  return ACK::Ok(*chosen);
}

ACK App::openNewDPJ(std::string filePath) {
  Log().Info("[APP] open new dpj", Args("filePath", filePath));
  // Here the current project is recognised by its file path, as a package opened from disk has no
  // DRK to compare. The check has to stand before the caches and the folder are cleared, or the
  // project in use would lose its files.
  if (dpjsdk::IsCurrentPath(filePath)) return ackx::ToACK(Json(""), dpjsdk::ErrInDev);
  datx::ReleaseLoadedDAT();
  clearDPJCache();
  auto opened = dpjsdk::OpenNewDPJ(Ctx(), RootPath(), filePath);
  return ackx::ToACK(Json(opened.cfg), opened.err);
}

ACK App::stopDPJ() {
  Log().Info("[APP] Stop uart ...");
  // The pointer u keeps the session alive until the block ends, even if closing it drops the
  // shared instance. Without a session there is nothing to stop, and the reply is still ok.
  if (auto u = uart::Instance()) {
    datx::ReleaseLoadedDAT();
    u->Close(true);
    dpjsdk::ClearDevDPJ();
  }
  return ACK::Ok(nullptr);
}

// Starts the scan and returns at once, so the ok reply means started, not finished. What the scan
// finds goes out through the scanner's event sink, and its end is seen in the callback.
ACK App::scanDTXs(std::string connType, std::string protocol, std::string com, int baudRate,
                  std::optional<std::vector<int>> ids, Json extra) {
  Log().Info("[APP] scan dtx ",
             Args("conn_type", connType, "protocol", protocol, "com", com, "baudRate", baudRate, "ids",
                  ids ? utilx::DumpJson(Json(*ids)) : std::string("null"), "extra", utilx::DumpJson(extra)));
  // The request takes the baud rate before the port, the reverse of the parameters. It is built
  // ahead of the port check because the check reads it, and is moved into the scanner afterwards.
  dpjsdk::ScanRequest req{connType, protocol, baudRate, com, stationRange(ids), extra};
  // The open project's link keeps its port: the scan is refused rather than
  // the session stopped under the user's work (a move, a capture).
  if (auto st = dpjsdk::CheckScanPort(req, uart::Instance().get()); !st) {
    Log().Error("[APP] scan dtx refused", Args("com", com, "err", st.error().Text()));
    return ackx::ToACK(st.error());
  }
  std::shared_ptr<ScanTasks> tasks = scanTasksOf(this, bridge_);
  // Borrowed here, in call order, so the newest call owns the name.
  utilx::Context mine = borrowRequest(kScanRequest);
  // The callback holds its own copy of the request context and passes it to endRequest with the
  // name, so the end of an older scan can be told from the scan that has since taken over the
  // name.
  tasks->scanner->Start(mine, dpjsdk::ScanDeps{}, std::move(req), [this, mine](const utilx::Error& err) {
    Log().Info("scan devices done", Args("err", err ? err.Text() : std::string()));
    endRequest(kScanRequest, mine);
  });
  return ACK::Ok(nullptr);
}

void App::stopScan() { releaseRequest(kScanRequest); }

// The search before a firmware download shares the device scan's task and
// request name: one scan at a time, and StopScan ends either.
ACK App::scanBrushDTXs(std::string connType, std::string protocol, std::string com, int baudRate,
                       std::optional<std::vector<int>> nos, Json extra) {
  Log().Info("[APP] scan dtx ",
             Args("conn_type", connType, "protocol", protocol, "com", com, "baudRate", baudRate, "nos",
                  nos ? utilx::DumpJson(Json(*nos)) : std::string("null"), "extra", utilx::DumpJson(extra)));
  std::shared_ptr<ScanTasks> tasks = scanTasksOf(this, bridge_);
  utilx::Context mine = borrowRequest(kScanRequest);
  dpjsdk::ScanRequest req{connType, protocol, baudRate, com, stationRange(nos), extra};
  // The job receives the session just when a project is open; otherwise it gets null, even if a
  // session exists. The explicit type gives both branches of the conditional a common one.
  std::shared_ptr<uart::UART> session = dpjsdk::GetDevDPJ() ? std::shared_ptr<uart::UART>(uart::Instance()) : nullptr;
  // The job runs after this method has returned, so it captures copies of the request and of the
  // shared pointer. The copy keeps the session alive while the job holds it.
  tasks->scanner->StartJob(
      mine,
      [req, session](const utilx::Context& ctx, const std::shared_ptr<uart::EventSink>& events) {
        dpjsdk::ScanDeps deps;
        // The event sink comes from the scanner that runs the job, so this search reports through
        // the same channel as the device scan.
        deps.events = events;
        return dpjsdk::ScanBrushDTXs(deps, ctx, req, session);
      },
      [this, mine](const utilx::Error& err) {
        Log().Info("scan devices done", Args("err", err ? err.Text() : std::string()));
        endRequest(kScanRequest, mine);
      });
  return ACK::Ok(nullptr);
}

// The Bluetooth LE scan runs beside the device scan until the page stops it;
// its lists come as "event:scan_blue_devices".
ACK App::scanBlueDevices() {
  // Runs under the application's own context and borrows no request name, which is why StopScan
  // leaves it running.
  scanTasksOf(this, bridge_)->ble->Start(Ctx());
  return ACK::Ok(nullptr);
}

ACK App::stopScanBlueDevices() {
  Log().Info("[APP] stop scan blue devices");
  // Stopping before any scan has started is possible: the tasks are then created here and Stop is
  // called on an idle scan.
  return ackx::ToACK(scanTasksOf(this, bridge_)->ble->Stop());
}

std::string App::getOsDpj() {
  std::string path = OsDpj();
  Log().Info("[APP] GetOsDpj", Args("dpjPath", path));
  return path;
}

// Called by the page and also as the last step of saving or deleting a single wave record.
ACK App::stageDpj() {
  Log().Info("[APP] Stage Current Folder Dpj.");
  return ackx::ToACK(dpjsdk::StageDpj(Ctx(), RootPath()));
}

ACK App::saveWaveRecord(std::string id, std::string text) {
  Log().Info("[APP] SaveWaveRecord", Args("id", id));
  // The project is staged after the record has been written, so the staged state includes it. If
  // the write fails, nothing is staged and the page gets that error; otherwise the reply is the
  // outcome of the staging.
  if (auto st = dpjsdk::SaveWaveRecord(Ctx(), RootPath(), id, text); !st) return ackx::ToACK(st.error());
  return stageDpj();
}

ACK App::saveWaveRecords(std::map<std::string, std::string> records) {
  // Logs the number of records and not their contents, which can be long.
  Log().Info("[APP] SaveWaveRecords", Args("data", records.size()));
  return ackx::ToACK(dpjsdk::SaveWaveRecords(Ctx(), RootPath(), records));
}

ACK App::getWaveRecord(std::string id) {
  Log().Info("[APP] GetWaveRecord", Args("id", id));
  auto got = dpjsdk::GetWaveRecord(Ctx(), RootPath(), id);
  // A failed read sends the fallback text as the value beside the error.
  return ackx::ToACK(Json(got.value_or(std::string())), utilx::ErrOf(got));
}

ACK App::deleteWaveRecord(std::string id) {
  Log().Info("[APP] DeleteWaveRecord", Args("id", id));
  // Same order as in saveWaveRecord: the record goes first and the folder is staged without it. A
  // failed delete returns before the staging.
  if (auto st = dpjsdk::DeleteWaveRecord(Ctx(), RootPath(), id); !st) return ackx::ToACK(st.error());
  return stageDpj();
}

ACK App::getAllWaveRecords() {
  auto got = dpjsdk::GetAllWaveRecords(Ctx(), RootPath());
  Log().Info("[APP] GetAllWaveRecords",
             Args("err", got ? std::string() : got.error().Text(), "records", got ? got->size() : size_t{0}));
  // The page can tell this case from a project whose record list is empty: null here, an empty
  // value from the line below.
  if (!got) return ACK::Ok(nullptr);  // no folder, no records: only logged
  return ACK::Ok(ackx::ValueJson(*got));
}

}  // namespace tunivo
