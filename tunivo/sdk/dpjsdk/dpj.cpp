// The project operations over the local store, the package file and the
// drive session.
#include "tunivo/sdk/dpjsdk/dpj.h"

#include <algorithm>
#include <filesystem>

#include "dbx/db.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/repo/repo.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"
#include "utilx/settings.h"
#include "utilx/task_group.h"

namespace tunivo::dpjsdk {

// Keeps the process's current project as an immutable snapshot behind a mutex, and creates, opens,
// lists, packs and stages it. Opening runs from the record to the unpacked member, its decoding,
// publication as current, a session on the stored stations, an identity read of the stored drives,
// and a second device table with the stations they answered. Later edits go through editDevDPJ,
// which swaps in a changed copy when the caller's pointer is still the current one. Notices about
// renumbered drives are delayed tasks that StopProjectTasks cancels and waits for.
const utilx::Error ErrInDev = utilx::Error::New("NG_IN_DEV");
const utilx::Error ErrNoDevDPJ = utilx::Error::New("NG_DEV_DPJ");
const utilx::Error ErrSNNotMatch = utilx::Error::New("SN_NOT_MATCH");
const utilx::Error ErrFirmware = utilx::Error::New("NG_FiRMWARE");
const utilx::Error ErrConnParamNil = utilx::Error::New("connect param is nil");
const utilx::Error ErrNoDat = utilx::Error::New("NO_DAT");

namespace {

// The station a drive reports while it runs its boot loader.
constexpr int kBootLoaderStation = -1;

// The mutex guards both fields. What dev points to is const, so readers lock just to copy the
// pointer and then read the project without a lock.
struct Current {
  std::mutex mu;
  std::shared_ptr<const DevDPJ> dev;
  ProjectDeps deps;
};

Current& current() {
  static Current c;
  return c;
}

// Replaces the project whatever it was, unlike editDevDPJ. An editor still holding the old pointer
// then finds a mismatch and changes nothing.
void setDevDPJ(std::shared_ptr<const DevDPJ> d) {
  std::lock_guard lk(current().mu);
  current().dev = std::move(d);
}

// Replaces the current project by an edited copy, when it is still the
// project the caller started from; answers the copy, or none.
template <class F>
std::shared_ptr<const DevDPJ> editDevDPJ(const std::shared_ptr<const DevDPJ>& from, F&& edit) {
  std::lock_guard lk(current().mu);
  // Pointers are compared, not record keys: opening the same record again makes a new object, so
  // an edit begun on the earlier one is dropped. The test for null is needed because two null
  // pointers compare equal and the copy below dereferences from.
  if (current().dev != from || !from) return nullptr;
  auto next = std::make_shared<DevDPJ>(*from);
  // The callback runs with the mutex held, and std::mutex is not recursive, so it must not call
  // GetDevDPJ or anything else that locks current().
  edit(*next);
  current().dev = next;
  return next;
}

// The renumbering notices: tasks owned here, ended at program end.
class Notices {
 public:
  Notices() { std::tie(ctx_, cancel_) = utilx::WithCancel(utilx::Context::Background()); }
  ~Notices() { Stop(); }
  void Go(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    tasks_.Go(std::move(fn));
  }
  void Stop() {
    {
      // Cancelling wakes the sleeping notices. The wait below is outside the lock, so callers of
      // Go and Ctx are not held up by it, and a new context then lets notices be scheduled again.
      std::lock_guard lk(mu_);
      cancel_();
    }
    tasks_.Wait();
    std::lock_guard lk(mu_);
    std::tie(ctx_, cancel_) = utilx::WithCancel(utilx::Context::Background());
  }
  // Hands out a copy, so a notice keeps the context it was scheduled under even after Stop has put
  // a new one in place.
  utilx::Context Ctx() {
    std::lock_guard lk(mu_);
    return ctx_;
  }

 private:
  std::mutex mu_;
  utilx::Context ctx_;
  utilx::CancelFunc cancel_;
  utilx::TaskGroup tasks_;
};

Notices& notices() {
  static Notices n;
  return n;
}

// "event:uart:no_change" with the device id and its new station, after the
// settle delay, through the sink of the application's sessions.
void broadNoChangeLater(std::shared_ptr<uart::EventSink> sink, int mcID, int station) {
  if (!sink) return;
  auto stop = notices().Ctx();
  notices().Go([sink = std::move(sink), stop, mcID, station] {
    // A false answer means the sleep was cancelled, and the event is then dropped, not sent early.
    if (!utilx::SleepCtx(stop, utilx::GetSettings().NoChangeDelay)) return;
    sink->Emit(uart::kEventNoChange, Json::array({mcID, station}));
  });
}

utilx::Result<std::shared_ptr<datx::DatXLS>> loadDat(const ProjectDeps& deps, const std::string& name) {
  // A getDat given with the session dependencies takes precedence over the catalog, so the DATs
  // prepared here come from the same hook.
  if (deps.session.getDat) return deps.session.getDat(name);
  return datx::GetDatXLS(name);
}

// Loads the DAT of a drive (a failure is only logged) and switches it to
// the project's user units when they are enabled.
void prepareDat(const ProjectDeps& deps, const std::string& name, const std::optional<datx::DatUnitSetting>& units) {
  auto dat = loadDat(deps, name);
  if (!dat) {
    utilx::logx::Error("GetDatXLS", "err", dat.error());
    return;
  }
  // A successful load can still hold a null pointer, hence the third test before the DAT is used.
  if (!units || !units->Enable || !*dat) return;
  // The feed is worked out before SetUnitMode is called, so a setting that yields none leaves the
  // DAT in the mode it had.
  auto feed = units->GetFeed();
  if (!feed) {
    utilx::logx::Error("SetUnitMode", "err", feed.error(), "dat", name);
    return;
  }
  if (auto st = (*dat)->SetUnitMode(units->PositionUnit, units->SpeedUnit, units->AccUnit, *feed); !st)
    utilx::logx::Error("SetUnitMode", "err", st.error(), "dat", name);
}

std::string parentOf(const std::string& filePath) { return std::filesystem::path(filePath).parent_path().string(); }

// The file's base name up to its last ".".
std::string stemOf(const std::string& filePath) {
  std::string base = std::filesystem::path(filePath).filename().string();
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

std::shared_ptr<const DevDPJ> GetDevDPJ() {
  std::lock_guard lk(current().mu);
  return current().dev;
}

void ClearDevDPJ() { setDevDPJ(nullptr); }

void SetProjectDeps(ProjectDeps deps) {
  std::lock_guard lk(current().mu);
  current().deps = std::move(deps);
}

ProjectDeps GetProjectDeps() {
  std::lock_guard lk(current().mu);
  return current().deps;
}

void StopProjectTasks() { notices().Stop(); }

utilx::Status NewDPJ(const utilx::Context& ctx, std::vector<uart::UartDTX> dtxs,
                     std::optional<std::vector<uart::SimulatedDevice>> simulated,
                     std::optional<uart::ConnectParam> conn, std::map<std::string, std::vector<int64_t>> watchIxs,
                     std::map<std::string, Json> waveCfgs, std::map<std::string, Json> preIvs,
                     std::optional<datx::DatUnitSetting> unitSetting) {
  CfgDPJ cfg{std::move(dtxs),     std::move(simulated), std::move(conn),       std::move(watchIxs),
             std::move(waveCfgs), std::move(preIvs),    std::move(unitSetting)};
  uart::DatMap devs;
  // Keyed by device id: of two drives with the same McId, the later one stays in the table.
  for (const auto& d : cfg.DTXs) devs[d.McId] = uart::Dat{d.Dat, d.GetMcNO()};
  const auto deps = GetProjectDeps();
  // The session is started before the project is published, so a failure here leaves the previous
  // project current.
  if (auto st = uart::New(ctx, cfg.CONN, std::move(devs), deps.session); !st) return st;
  // The empty record marks the project as unsaved; PkgDPJ and StageDpj recognise that state by the
  // empty DRK.
  setDevDPJ(std::make_shared<DevDPJ>(repo::dbm::DPJRecord{}, std::move(cfg)));
  return utilx::Ok();
}

bool IsCurrentDRK(const std::string& drk) {
  auto cur = GetDevDPJ();
  // An unsaved current project has an empty DRK, so an empty drk matches it.
  return cur && cur->DRK == drk;
}

bool IsCurrentPath(const std::string& filePath) {
  auto cur = GetDevDPJ();
  return cur && cur->FilePath == filePath;
}

Opened OpenDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& drk) {
  // Failures up to the unpacking answer an empty cfg. Later ones carry the member's bytes, except
  // ErrFirmware, which comes with the configuration written again.
  if (IsCurrentDRK(drk)) return {"", ErrInDev};
  auto rec = repo::GetDPJRecord(ctx, drk);
  if (!rec) return {"", rec.error()};
  auto member = dpjfile::UnZipZPJ(ctx, rootPath, rec->FilePath);
  if (!member) return {"", member.error()};
  const std::string& bytes = *member;
  auto decoded = CfgDPJFromJson(bytes);
  // Returning before setDevDPJ keeps the current project pointer as it was when the member does
  // not decode.
  if (!decoded) return {bytes, decoded.error()};
  CfgDPJ cfg = std::move(*decoded);

  // From here on the project is current, whatever happens to its drives.
  auto dev = std::make_shared<const DevDPJ>(*rec, cfg);
  setDevDPJ(dev);
  // The station numbers learnt below are the current project's too.
  auto publishStations = [&] {
    // dev moves on to the published copy, since a later edit must start from the pointer that is
    // current. If another project has taken over, nothing is published.
    if (auto next = editDevDPJ(dev, [&](DevDPJ& d) { d.DTXs = cfg.DTXs; })) dev = next;
  };

  // Passing null for a project without a setting also clears the one an earlier project left
  // active.
  datx::UseDatUnitSetting(cfg.DatUnitSetting ? std::make_shared<const datx::DatUnitSetting>(*cfg.DatUnitSetting)
                                             : nullptr);
  const auto deps = GetProjectDeps();
  uart::DatMap first;
  for (const auto& x : cfg.DTXs) {
    first[x.McId] = uart::Dat{x.Dat, x.GetMcNO()};
    prepareDat(deps, x.Dat, cfg.DatUnitSetting);
  }
  if (auto st = uart::New(ctx, cfg.CONN, first, deps.session); !st) return {bytes, st.error()};

  if (!cfg.CONN) {
    // The presence of the list counts, not its length: "simulated_devices":[] opens without a
    // connection, while null or a missing key ends in ErrConnParamNil.
    if (cfg.SimulatedDevices) return {utilx::DumpJson(ToJson(cfg)), {}};
    return {bytes, ErrConnParamNil};
  }

  auto session = uart::Instance();
  if (!session) return {bytes, uart::ErrSessionNil};
  // Held for reading until the opening returns: no client replacement and
  // no firmware download through the session meanwhile.
  uart::SessionHold hold = session->GetSession();
  // Gives the hold back on each of the returns below, the failing ones included.
  struct Release {
    uart::SessionHold& h;
    ~Release() { h.Release(); }
  } release{hold};
  if (!hold.client) return {bytes, uart::ErrSessionNil};
  uart::SessionClient& client = *hold.client;
  std::function<DTXRead(uart::SessionClient&, int, int)> identify = deps.identify;
  if (!identify) identify = [](uart::SessionClient& c, int s, int r) { return getDTX(c, s, r); };

  std::vector<uart::UartDTX> identified;
  for (auto& x : cfg.DTXs) {
    const int s = x.GetMcNO();
    DTXRead read = identify(client, s, cfg.CONN->Rate);
    if (read.Err || !read.DTX) {
      publishStations();
      return {bytes, read.Err ? read.Err : uart::ErrDTX};
    }
    uart::UartDTX dtx = std::move(*read.DTX);
    dtx.McId = x.McId;
    const int r = dtx.GetMcNO();
    // Written even when the station did not change, so a drive stored with a null "mc_no" gets an
    // explicit number in the output.
    x.McNO = s;
    if (r != s) {
      // The serial number decides what a different station means. Stored at 3 and answering 5 with
      // the same SN, the drive was renumbered and McNO becomes 5; with another SN the opening
      // ends. When the stations agree, the SN is not compared.
      if (x.SN != dtx.SN) {
        utilx::logx::Error("SN not match", "x.SN", x.SN, "dtx.SN", dtx.SN);
        publishStations();
        return {bytes, ErrSNNotMatch};
      }
      x.McNO = r;
      broadNoChangeLater(deps.session.events, x.McId, r);
    }
    // The DAT name is the project's choice and replaces whatever the identity read put there.
    dtx.Dat = x.Dat;
    identified.push_back(std::move(dtx));
  }

  uart::DatMap second;
  for (const auto& d : identified) {
    second[d.McId] = uart::Dat{d.Dat, d.GetMcNO()};
    prepareDat(deps, d.Dat, cfg.DatUnitSetting);
  }
  utilx::logx::Info("Set dats", "dats", utilx::DumpJson(uart::ToJson(second)));
  // A DAT that does not load leaves the session on the first table.
  (void)session->SetDats(second);

  publishStations();
  const std::string out = utilx::DumpJson(ToJson(cfg));
  // Tested last, so by then the stations are published, the session has been offered the second
  // table, and the caller gets the new numbers along with ErrFirmware.
  for (const auto& x : cfg.DTXs)
    if (x.GetMcNO() == kBootLoaderStation) return {out, ErrFirmware};
  utilx::logx::Info("open dpj success", "devDPJ", dev ? utilx::DumpJson(ToJson(*dev)) : std::string("null"));
  return {out, {}};
}

Opened OpenNewDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& filePath) {
  if (IsCurrentPath(filePath)) return {"", ErrInDev};
  std::string drk;
  auto rec = repo::GetDPJByPath(ctx, filePath);
  if (rec) {
    drk = rec->DRK;
  } else if (utilx::Is(rec.error(), dbx::ErrNoRows)) {
    // The record is saved before the package is opened and stays if that fails; the next call for
    // this path finds it and adds no second one.
    repo::DPJRecord nr;
    nr.Name = stemOf(filePath);
    nr.FilePath = filePath;
    auto key = repo::SaveDPJ(ctx, nr);
    if (!key) return {"", key.error()};
    drk = *key;
  } else {
    return {"", rec.error()};
  }
  return OpenDPJ(ctx, rootPath, drk);
}

utilx::Result<Json> ListDPJ(const utilx::Context& ctx) {
  auto recs = repo::ListDPJRecords(ctx);
  if (!recs) return utilx::Fail(recs.error());
  std::sort(recs->begin(), recs->end(), [](const auto& a, const auto& b) { return a.UpdatedTs > b.UpdatedTs; });

  Json out = Json::array();
  auto cur = GetDevDPJ();
  std::optional<int64_t> ts;
  Json rest = Json::array();
  for (const auto& r : *recs) {
    // The current project's row is left out of rest and just its time stamp is kept, so the
    // project is listed once. An unsaved project matches no row and leaves ts empty.
    if (cur && r.DRK == cur->DRK) {
      ts = r.UpdatedTs;
      continue;
    }
    rest.push_back(ToJson(r));
  }
  if (cur) {
    auto mark = [&](DevDPJ& d) {
      d.Active = true;
      if (ts) d.UpdatedTs = *ts;
    };
    auto shown = editDevDPJ(cur, mark);
    if (!shown) {
      // Replaced meanwhile: listed as it was when this call began.
      auto copy = std::make_shared<DevDPJ>(*cur);
      mark(*copy);
      shown = copy;
    }
    out.push_back(ToJson(*shown));
  }
  for (auto& r : rest) out.push_back(std::move(r));
  return out;
}

utilx::Status PkgDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& dir,
                     const std::string& name, std::optional<std::string> cfg) {
  auto cur = GetDevDPJ();
  if (!cur) return utilx::Fail(ErrNoDevDPJ);
  const std::string targetDir = dir.empty() ? parentOf(cur->FilePath) : dir;
  const std::string pkgName = name.empty() ? cur->Name : name;
  auto packed = dpjfile::ZipDPJ(ctx, rootPath, targetDir, pkgName, cfg);
  if (packed.err) return utilx::Fail(packed.err);

  // For a recorded project just the time stamp is updated: packing to another dir or name writes
  // that file, but the record and StageDpj stay with the first package.
  if (!cur->DRK.empty()) {
    if (auto st = repo::UpdateDPJAtTs(ctx, cur->DRK); !st) {
      utilx::logx::Error("update dpj record at ts error", "err", st.error(), "drk", cur->DRK);
      return st;
    }
    return utilx::Ok();
  }
  repo::DPJRecord rec;
  rec.Name = pkgName;
  rec.FilePath = packed.path;
  auto key = repo::SaveDPJ(ctx, rec);
  if (!key) return utilx::Fail(key.error());
  // Does nothing if another project became current during the packing; the new record is kept all
  // the same.
  editDevDPJ(cur, [&](DevDPJ& d) {
    d.DRK = *key;
    d.Name = pkgName;
    d.FilePath = packed.path;
  });
  return utilx::Ok();
}

utilx::Status StageDpj(const utilx::Context& ctx, const std::string& rootPath) {
  auto cur = GetDevDPJ();
  // A project never saved has no package to stage into.
  if (!cur || cur->DRK.empty() || cur->FilePath.empty()) return utilx::Fail(ErrNoDevDPJ);
  auto packed = dpjfile::ZipDPJ(ctx, rootPath, parentOf(cur->FilePath), cur->Name, std::nullopt);
  if (packed.err) return utilx::Fail(packed.err);
  return utilx::Ok();
}

}  // namespace tunivo::dpjsdk
