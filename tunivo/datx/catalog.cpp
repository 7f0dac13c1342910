/*
 * Loads the workbooks that describe drives and caches what it parsed. GetDatXLS passes a request
 * to GetSpecialDatXLS, which checks name and language, looks in the cache and otherwise has
 * readDat take the file from the working folder or, if none is there, from the shipped set, and
 * merge in the position table. The unit setting is applied before the DAT is cached. The master
 * mapping and other workbooks come from the shipped set alone. loadMu_ is held through a whole DAT
 * load and posMu_ is taken inside it, so that order must be kept.
 */
#include "tunivo/datx/catalog.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/datx/params/number.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::datx {

const utilx::Error ErrDatNameEmpty = utilx::Error::New("dat name is empty");
const utilx::Error ErrBadDatName = utilx::Error::New("invalid dat name");
const utilx::Error ErrNGSheet = utilx::Error::New("NG_SHEET");
const utilx::Error ErrNGExcel = utilx::Error::New("NG_EXCEL");
const utilx::Error ErrNotExist = utilx::Error::New("file does not exist");
const utilx::Error ErrPositionTable = utilx::Error::New("load position table ix error");

namespace fs = std::filesystem;
namespace lg = utilx::logx;

namespace {

// The language the application gives (SetDefaultLang); read at each use, so
// a catalog made before the application sets it follows it all the same.
std::mutex defaultLangMu;
// Guarded by defaultLangMu. Empty until SetDefaultLang is called, and while it is empty the
// language is "ZH".
std::function<std::string()> defaultLang;

std::string DefaultLang() {
  // Copied under the lock but called after its release, so a callback that is slow or itself calls
  // SetDefaultLang cannot block on this mutex.
  std::function<std::string()> lang;
  {
    std::lock_guard lk(defaultLangMu);
    lang = defaultLang;
  }
  return lang ? lang() : "ZH";
}

// Built on ErrNotExist, with the name placed below "assert/": "master.xlsx" reads "open
// assert/master.xlsx: file does not exist".
utilx::Error NotExist(std::string_view name) {
  return utilx::Wrap(ErrNotExist, fmt::format("open assert/{}: file does not exist", name));
}

// Files at any depth below dir in lexical order of paths; a later file of
// the same name replaces an earlier one. An error ends the walk.
bool Walk(const fs::path& dir, std::map<std::string, fs::path>& out) {
  std::error_code ec;
  // Gathered before use because a directory iterator promises no order. Sorting makes the winner
  // among equal names predictable: with a/X.dat and b/X.dat, the one in b stays.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return false;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    // Does not follow links, so a link to a directory is not descended into and a loop of links
    // cannot make the recursion endless.
    auto st = e.symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(st)) {
      if (!Walk(e.path(), out)) return false;
      continue;
    }
    std::string name = e.path().filename().string();
    // The ending is matched by case: "X.DAT" is passed over. The map is keyed by bare file name,
    // so the folder a file lies in does not matter to lookups.
    if (name.ends_with(".dat")) out[name] = e.path();
  }
  return true;
}

std::string Names(const std::vector<std::string>& v) { return fmt::format("[{}]", fmt::join(v, " ")); }

}  // namespace

bool IsSafeName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fall under
    // the 0x20 test, refusing UTF-8 names.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Two letters of either case, left unchanged. The casts matter because isalpha is undefined for
// negative values.
bool IsLang(std::string_view lang) {
  return lang.size() == 2 && std::isalpha(static_cast<unsigned char>(lang[0])) &&
         std::isalpha(static_cast<unsigned char>(lang[1]));
}

// An ordered object, so the fields come out in the order given here.
nlohmann::ordered_json ToJson(const OrigMode& m) {
  return nlohmann::ordered_json{{"Mode", m.Mode},
                                {"EncoderIndexSignal", m.EncoderIndexSignal},
                                {"TriggerSignal", m.TriggerSignal},
                                {"LimitSignal", m.LimitSignal},
                                {"RelativeOriginSignalPosition", m.RelativeOriginSignalPosition},
                                {"ReturnOriginalMethod", m.ReturnOriginalMethod},
                                {"ReturnOriginalDirection", m.ReturnOriginalDirection},
                                {"Description", m.Description}};
}

Catalog::Catalog() : Catalog(Options{}) {}

Catalog::Catalog(Options opts) : opts_(std::move(opts)) {
  // Each option left unset gets a default here, so the other methods use all four without checking
  // them.
  if (!opts_.shipped) opts_.shipped = EmbeddedShipped();
  if (!opts_.workDir) {
    // Asked anew at every use, so the DAT folder follows a change of the process's current
    // directory.
    opts_.workDir = []() -> utilx::Result<fs::path> {
      std::error_code ec;
      auto p = fs::current_path(ec);
      if (ec) return utilx::Fail(utilx::Error::New(ec.message()));
      return p;
    };
  }
  if (!opts_.lang) opts_.lang = DefaultLang;
  if (!opts_.units) opts_.units = DefaultUnitSetting();
}

// With create false the disk is left untouched and the returned path may not exist.
utilx::Result<fs::path> Catalog::getDatDir(bool create) {
  auto wd = opts_.workDir();
  if (!wd) return utilx::Fail(wd.error());
  fs::path dir = *wd / "dat";
  if (create) {
    std::error_code ec;
    // A folder that already exists is no error, so this can run on every load.
    fs::create_directories(dir, ec);
    if (ec) return utilx::Fail(utilx::Error::New(fmt::format("mkdir {}: {}", dir.string(), ec.message())));
  }
  return dir;
}

std::map<std::string, fs::path> Catalog::getExternalDats(const fs::path& dir) {
  std::map<std::string, fs::path> out;
  // The result is dropped on purpose of the return type: a missing folder simply gives an empty
  // map, and after an error the files found so far remain.
  Walk(dir, out);
  return out;
}

std::optional<fs::path> Catalog::getExternalDat(const std::map<std::string, fs::path>& dats, std::string_view name,
                                                std::string_view lang) {
  // The file for the language comes before the one for any language: "X" with "en" tries
  // "X_EN.dat", then "X.dat".
  for (const auto& file : {fmt::format("{}_{}.dat", name, utilx::ToUpper(lang)), fmt::format("{}.dat", name)}) {
    if (auto it = dats.find(file); it != dats.end()) return it->second;
  }
  return std::nullopt;
}

utilx::Result<std::shared_ptr<const params::IXMap>> Catalog::loadPositionTableIXs(std::string_view lang) {
  // Held while parsing, so callers arriving together wait and share one table. Failures are not
  // stored, and the next call tries again.
  std::lock_guard lk(posMu_);
  if (auto it = positions_.find(std::string(lang)); it != positions_.end()) return it->second;
  std::string name = fmt::format("extends/position-table_{}.xlsx", lang);
  auto bytes = opts_.shipped->File(name);
  if (!bytes) return utilx::Fail(NotExist(name));
  auto file = xlsx::File::OpenBytes(*bytes);
  if (!file) return utilx::Fail(file.error());
  auto rows = DatXlsReader(*file).getIXs();
  if (!rows) return utilx::Fail(rows.error());
  auto shared = std::make_shared<const params::IXMap>(std::move(*rows));
  positions_[std::string(lang)] = shared;
  return shared;
}

// Called with loadMu_ held. The result is a new object that no one else refers to yet, so rows can
// be added to it freely.
utilx::Result<std::shared_ptr<DatXLS>> Catalog::readDat(std::string_view name, std::string_view lang) {
  lg::Structured()->Info("readDat", lg::Args("name", name, "lang", lang));
  // Creates the folder as well; if that fails the load fails, even for a DAT that ships.
  auto dir = getDatDir(true);
  if (!dir) return utilx::Fail(dir.error());
  auto external = getExternalDat(getExternalDats(*dir), name, lang);

  std::shared_ptr<xlsx::File> file;
  // An external file takes precedence over a shipped one of the same name. If it cannot be opened,
  // the error is returned and the shipped file is not tried.
  if (external) {
    lg::Structured()->Debug("Load dat file use external", lg::Args("datFile", external->string()));
    auto f = xlsx::File::OpenFile(external->string());
    if (!f) return utilx::Fail(f.error());
    file = std::move(*f);
  } else {
    std::string shipped = fmt::format("{}_{}.dat", name, lang);
    lg::Structured()->Debug("Load dat file use embed", lg::Args("datFileLang", shipped));
    auto bytes = opts_.shipped->File(shipped);
    if (!bytes) return utilx::Fail(NotExist(shipped));
    auto f = xlsx::File::OpenBytes(*bytes);
    if (!f) return utilx::Fail(f.error());
    file = std::move(*f);
  }

  auto dat = DatXlsReader(file).ReadAll();
  if (!dat) return utilx::Fail(dat.error());
  auto pos = loadPositionTableIXs(lang);
  if (!pos) return utilx::Fail(pos.error());
  if (!*pos) return utilx::Fail(ErrPositionTable);
  for (const auto& [key, ix] : **pos) {
    // The DAT's own row wins over the position table's row with the same key.
    if ((*dat)->IXs.contains(key)) continue;
    // The table is shared by all DATs of the language, so the row is copied before its number
    // changes: row 12 becomes 10012.
    params::DatIX copy = ix;
    copy.RowNum += 10000;
    (*dat)->IXs.emplace(key, std::move(copy));
  }
  return dat;
}

// A unit setting that cannot be applied does not fail the load: the error is logged and the DAT is
// reset, as it is when there is no setting or it is disabled.
void Catalog::applyUnitSetting(DatXLS& dat, const std::string& key) {
  auto s = opts_.units->Get();
  if (s && s->Enable) {
    auto feed = s->GetFeed();
    utilx::Error err =
        feed ? utilx::ErrOf(dat.SetUnitMode(s->PositionUnit, s->SpeedUnit, s->AccUnit, *feed)) : feed.error();
    if (!err) return;
    lg::Structured()->Error("SetUnitMode", lg::Args("err", err, "datName", key));
  }
  (void)dat.ResetUnitMode();
}

utilx::Result<std::shared_ptr<DatXLS>> Catalog::GetDatXLS(std::string_view name) {
  if (name.empty()) {
    lg::Structured()->Error("dat name is empty");
    return utilx::Fail(ErrDatNameEmpty);
  }
  // The language is asked for at each call, so after a switch the next call gets the DAT of the
  // new language under its own cache key.
  return GetSpecialDatXLS(name, opts_.lang());
}

utilx::Result<std::shared_ptr<DatXLS>> Catalog::GetSpecialDatXLS(std::string_view name, std::string_view lang) {
  if (name.empty()) {
    lg::Structured()->Error("dat name is empty");
    return utilx::Fail(ErrDatNameEmpty);
  }
  // Names and languages come from projects, drives and the page.
  if (!IsSafeName(name)) return utilx::Fail(ErrBadDatName);
  if (!IsLang(lang)) return utilx::Fail(ErrUnsupportedLang);

  std::string key = fmt::format("{}_{}", name, lang);
  // Held across the whole load, so two requests for one DAT yield the same object. Loads of
  // different DATs also wait for one another.
  std::lock_guard lk(loadMu_);
  if (auto it = dats_.find(key); it != dats_.end()) return it->second;
  auto dat = readDat(name, lang);
  // A failure leaves the cache as it was, so a later request reads the file again.
  if (!dat) {
    lg::Structured()->Error("Load dat file", lg::Args("err", dat.error(), "name", key));
    return utilx::Fail(dat.error());
  }
  (*dat)->Units = opts_.units;
  applyUnitSetting(**dat, key);
  // Cached only after the units are applied. Later requests return this object without applying
  // the setting again.
  dats_[key] = *dat;
  return *dat;
}

// Drops only the catalog's references: a caller still holding a DAT keeps it alive, while the next
// request reads the file anew. Position tables, other workbooks and the master mapping stay
// cached.
void Catalog::ReleaseLoadedDAT() {
  std::lock_guard lk(loadMu_);
  dats_.clear();
  // Still under the loading lock, so a load that starts next cannot pick up
  // the outgoing setting.
  opts_.units->Clear();
}

utilx::Result<bool> Catalog::IsDatExist(std::string_view name) {
  std::string lang = opts_.lang();
  std::string shipped = fmt::format("{}_{}.dat", name, lang);
  // A name no DAT can carry exists nowhere: false, as for any missing DAT.
  if (IsSafeName(name)) {
    // Asks without creating the folder, so a mere query leaves no trace on disk. An unusable
    // working folder only skips this step.
    if (auto dir = getDatDir(false); dir && getExternalDat(getExternalDats(*dir), name, lang)) return true;
    if (opts_.shipped->File(shipped)) {
      lg::Structured()->Debug("dat file exist in embed", lg::Args("datFile", shipped));
      return true;
    }
  }
  lg::Structured()->Error("dat file not exist", lg::Args("datFile", shipped));
  return false;
}

// Names keep their ".dat" ending and come out in the map's order. Without a working folder the
// list is empty rather than an error.
std::vector<std::string> Catalog::ListUserDats() {
  std::vector<std::string> out;
  auto dir = getDatDir(false);
  if (!dir) return out;
  for (const auto& [name, _] : getExternalDats(*dir)) out.push_back(name);
  return out;
}

utilx::Result<std::vector<std::string>> Catalog::ListDatFiles(const utilx::Context& ctx) {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  std::vector<std::string> internals;
  for (std::string_view n : opts_.shipped->Names()) {
    // Cuts at the first slash: both position tables become the single entry "extends", which
    // take() later drops because it lacks the ".dat" ending.
    std::string top(n.substr(0, n.find('/')));
    if (std::find(internals.begin(), internals.end(), top) == internals.end()) internals.push_back(top);
  }
  lg::Structured()->Info("List internals dat files", lg::Args("internals", Names(internals)));

  std::vector<std::string> externals;
  // If the folder cannot be made, externals stays empty and the shipped DATs are still listed.
  if (auto dir = getDatDir(true)) {
    for (const auto& [name, _] : getExternalDats(*dir)) externals.push_back(name);
  }
  lg::Structured()->Info("List external dat files", lg::Args("externals", Names(externals)));

  std::string lang = opts_.lang();
  std::string suffix = "_";  // appended, not "_" + ...: g++ 12 warns falsely on that at -O3
  suffix += utilx::ToUpper(lang);
  std::set<std::string> names;
  auto take = [&](std::string n) {
    if (!n.ends_with(".dat")) return;
    n.resize(n.size() - 4);
    if (n.ends_with(suffix)) n.resize(n.size() - suffix.size());
    if (n.find('_') != std::string::npos) return;
    names.insert(std::move(n));
  };
  for (const auto& n : internals) take(n);
  for (const auto& n : externals) take(n);
  std::vector<std::string> out(names.begin(), names.end());
  lg::Structured()->Info("List assert dat files by lang", lg::Args("datNames", Names(out), "lang", lang));
  return out;
}

utilx::Result<nlohmann::ordered_json> Catalog::GetDatSheet(std::string_view name, std::string_view sheet) {
  // Checked before the DAT is loaded, so an unknown sheet costs no file access. The transparent
  // comparison lets a string_view be looked up directly.
  static const std::set<std::string, std::less<>> kSheets = {
      "Error",       "Config",         "Function",       "IO_Settings",
      "Panel_Group", "Common_ScopeOD", "Variable_Group", "Scope_AutoSettings"};
  if (!kSheets.contains(sheet)) return utilx::Fail(ErrNGSheet);
  auto dat = GetDatXLS(name);
  if (!dat) return utilx::Fail(dat.error());
  const DatXLS& d = **dat;
  if (sheet == "Error") return faults::ToJson(d.FaultCFG);
  if (sheet == "Config") return dat_cfg::ToJson(d.DatCfg);
  if (sheet == "Function") return func::ToJson(d.Function);
  if (sheet == "IO_Settings") return io_cfg::ToJson(d.IoCFG);
  if (sheet == "Panel_Group") return panel::ToJson(d.IXPanel);
  if (sheet == "Common_ScopeOD") return nlohmann::ordered_json(d.ScopeODs);
  if (sheet == "Variable_Group") return var_group::ToJson(d.VarGroup);
  // Reached only for "Scope_AutoSettings". A sheet added to kSheets without a branch above would
  // end up here too.
  return scope_cfg::ToJson(d.ScopeCFG);
}

utilx::Result<std::shared_ptr<const XLS>> Catalog::GetExcelXLS(std::string_view fileName, std::string_view sheet) {
  lg::Structured()->Debug("Load Excel", lg::Args("name", fileName));
  // Exactly one dot is allowed, and what follows it is ignored: "orig.xls" and "orig.xlsx" both
  // lead to "orig.xlsx" and share a cache entry, while "a.b.xlsx" is refused.
  size_t dot = fileName.find('.');
  if (dot == std::string_view::npos || fileName.find('.', dot + 1) != std::string_view::npos) {
    return utilx::Fail(ErrNGExcel);
  }
  std::string base(fileName.substr(0, dot));
  if (!IsSafeName(base)) return utilx::Fail(ErrNGExcel);
  std::string key = fmt::format("{}::{}", base, sheet);
  {
    // Released before the file is parsed, so a slow load does not hold up requests for sheets
    // already cached.
    std::lock_guard lk(excelMu_);
    if (auto it = excels_.find(key); it != excels_.end()) return it->second;
  }
  std::string shipped = base + ".xlsx";
  auto bytes = opts_.shipped->File(shipped);
  if (!bytes) return utilx::Fail(NotExist(shipped));
  auto file = xlsx::File::OpenBytes(*bytes);
  if (!file) return utilx::Fail(file.error());
  auto rows = (*file)->GetRows(sheet);
  if (!rows) return utilx::Fail(rows.error());

  auto xls = std::make_shared<XLS>();
  // Starts at 1 because row 0 holds the headings.
  for (size_t r = 1; r < rows->size(); ++r) {
    const auto& cells = (*rows)[r];
    if (cells.empty()) continue;  // nothing to show for a blank row
    // Rows may be shorter than eight cells; missing ones read as empty. cells[0] needs no such
    // guard, since empty rows were skipped.
    auto at = [&](size_t i) { return i < cells.size() ? cells[i] : std::string(); };
    OrigMode m;
    auto mode = params::ParseInt(cells[0], 10);
    // A mode that is not a number becomes 0 and the row is kept.
    m.Mode = mode ? *mode : 0;
    m.EncoderIndexSignal = at(1);
    m.TriggerSignal = at(2);
    m.LimitSignal = at(3);
    m.RelativeOriginSignalPosition = at(4);
    m.ReturnOriginalMethod = at(5);
    m.ReturnOriginalDirection = at(6);
    m.Description = at(7);
    xls->NewSheetCFG.push_back(std::move(m));
  }
  std::lock_guard lk(excelMu_);
  // If two threads parsed the same sheet, emplace keeps the first result and both return that one.
  auto [it, _] = excels_.emplace(key, std::move(xls));
  return it->second;
}

utilx::Result<std::vector<OrigMode>> Catalog::GetExcelSheet(std::string_view fileName, std::string_view sheet) {
  auto xls = GetExcelXLS(fileName, sheet);
  if (!xls) return utilx::Fail(xls.error());
  if (!*xls) return utilx::Fail(ErrNGExcel);
  // Returns a copy, so the caller may change the rows without touching the cached sheet.
  return (*xls)->NewSheetCFG;
}

std::shared_ptr<const DatMasterXls> Catalog::GetDatMasterXls() {
  // Runs once per catalog whatever the outcome: after a failure the error has been logged, master_
  // stays null and no later call tries again.
  std::call_once(masterOnce_, [this] {
    utilx::Error err;
    if (auto bytes = opts_.shipped->File("master.xlsx")) {
      if (auto file = xlsx::File::OpenBytes(*bytes)) {
        if (auto m = newDatMasterXls(**file)) {
          master_ = std::move(*m);
          return;
        } else {
          err = m.error();
        }
      } else {
        err = file.error();
      }
    } else {
      err = NotExist("master.xlsx");
    }
    lg::Structured()->Error("newDatMasterXls error", lg::Args("err", err));
  });
  return master_;
}

// A master that did not load is an error, whereas a device it does not map is a success without a
// value; callers have to tell the two apart.
utilx::Result<std::optional<std::string>> Catalog::GetDefaultDat(std::string_view lang, std::string_view deviceName) {
  auto m = GetDatMasterXls();
  if (!m) return utilx::Fail(ErrNoMasterMapping);
  return m->GetDat(lang, deviceName);
}

// Also reaches catalogs that already exist, provided they were made without a language option,
// since DefaultLang reads the callback at each use.
void SetDefaultLang(std::function<std::string()> lang) {
  std::lock_guard lk(defaultLangMu);
  defaultLang = std::move(lang);
}

Catalog& DefaultCatalog() {
  // Made on first use and never deleted, so code that runs while the program's static objects are
  // destroyed can still use it.
  static auto* c = new Catalog();
  return *c;
}

}  // namespace tunivo::datx
