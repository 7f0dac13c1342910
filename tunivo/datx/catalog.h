#pragma once
// Finding, loading and caching DAT workbooks: user DATs in the working
// folder's `dat` folder take precedence over the shipped ones; one loaded
// DatXLS per name and language is shared until the cache is emptied.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/datx/dat_master.h"
#include "tunivo/datx/dat_xls.h"
#include "tunivo/datx/shipped.h"
#include "tunivo/datx/unit_setting.h"
#include "utilx/context.h"

namespace tunivo::datx {

extern const utilx::Error ErrDatNameEmpty;   // "dat name is empty"
extern const utilx::Error ErrBadDatName;     // "invalid dat name"
extern const utilx::Error ErrNGSheet;        // "NG_SHEET"
extern const utilx::Error ErrNGExcel;        // "NG_EXCEL"
extern const utilx::Error ErrNotExist;       // "file does not exist"
extern const utilx::Error ErrPositionTable;  // "load position table ix error"

// One homing-method row.
struct OrigMode {
  int64_t Mode = 0;
  std::string EncoderIndexSignal;
  std::string TriggerSignal;
  std::string LimitSignal;
  std::string RelativeOriginSignalPosition;
  std::string ReturnOriginalMethod;
  std::string ReturnOriginalDirection;
  std::string Description;
};

struct XLS {
  std::vector<OrigMode> NewSheetCFG;
};

nlohmann::ordered_json ToJson(const OrigMode& m);

class Catalog {
 public:
  struct Options {
    std::shared_ptr<const ShippedTable> shipped;  // default: the embedded table
    // The working folder holding `dat` (default: the current folder).
    std::function<utilx::Result<std::filesystem::path>()> workDir;
    // The UI language as "EN" or "ZH" (default: the one SetDefaultLang gives).
    std::function<std::string()> lang;
    std::shared_ptr<ActiveUnitSetting> units;  // default: the process's
  };
  Catalog();
  explicit Catalog(Options opts);

  // The DAT in the UI language.
  utilx::Result<std::shared_ptr<DatXLS>> GetDatXLS(std::string_view name);
  utilx::Result<std::shared_ptr<DatXLS>> GetSpecialDatXLS(std::string_view name, std::string_view lang);
  utilx::Result<bool> IsDatExist(std::string_view name);
  utilx::Result<std::vector<std::string>> ListDatFiles(const utilx::Context& ctx);
  std::vector<std::string> ListUserDats();
  // One part of the DAT in the UI language, as the front end receives it.
  utilx::Result<nlohmann::ordered_json> GetDatSheet(std::string_view name, std::string_view sheet);
  utilx::Result<std::shared_ptr<const XLS>> GetExcelXLS(std::string_view fileName, std::string_view sheet);
  utilx::Result<std::vector<OrigMode>> GetExcelSheet(std::string_view fileName, std::string_view sheet);
  // Empties the DAT cache and clears the active unit setting.
  void ReleaseLoadedDAT();

  // Built on the first call; absent (nullptr) for good when that failed.
  std::shared_ptr<const DatMasterXls> GetDatMasterXls();
  // The default DAT of a device name; fails while the mapping is absent.
  utilx::Result<std::optional<std::string>> GetDefaultDat(std::string_view lang, std::string_view deviceName);

  const std::shared_ptr<ActiveUnitSetting>& Units() const { return opts_.units; }

 private:
  std::map<std::string, std::filesystem::path> getExternalDats(const std::filesystem::path& dir);
  utilx::Result<std::filesystem::path> getDatDir(bool create);
  std::optional<std::filesystem::path> getExternalDat(const std::map<std::string, std::filesystem::path>& dats,
                                                      std::string_view name, std::string_view lang);
  utilx::Result<std::shared_ptr<DatXLS>> readDat(std::string_view name, std::string_view lang);
  utilx::Result<std::shared_ptr<const params::IXMap>> loadPositionTableIXs(std::string_view lang);
  void applyUnitSetting(DatXLS& dat, const std::string& key);

  Options opts_;

  std::mutex loadMu_;  // the DAT loading lock
  std::map<std::string, std::shared_ptr<DatXLS>> dats_;

  std::mutex posMu_;
  std::map<std::string, std::shared_ptr<const params::IXMap>> positions_;

  std::mutex excelMu_;
  std::map<std::string, std::shared_ptr<const XLS>> excels_;

  std::once_flag masterOnce_;
  std::shared_ptr<const DatMasterXls> master_;
};

// The UI language of catalogs whose options give none, as "EN" or "ZH": the
// application gives its setting; "ZH" until it does.
void SetDefaultLang(std::function<std::string()> lang);

// The process's catalog and the operations over it.
Catalog& DefaultCatalog();
inline utilx::Result<std::shared_ptr<DatXLS>> GetDatXLS(std::string_view name) {
  return DefaultCatalog().GetDatXLS(name);
}
inline utilx::Result<std::shared_ptr<DatXLS>> GetSpecialDatXLS(std::string_view name, std::string_view lang) {
  return DefaultCatalog().GetSpecialDatXLS(name, lang);
}
inline void ReleaseLoadedDAT() { DefaultCatalog().ReleaseLoadedDAT(); }
inline std::shared_ptr<const DatMasterXls> GetDatMasterXls() { return DefaultCatalog().GetDatMasterXls(); }

// A DAT name or workbook base name that can be looked up safely: not empty,
// no "/", "\\", "..", NUL or control characters.
bool IsSafeName(std::string_view name);
// Two ASCII letters.
bool IsLang(std::string_view lang);

}  // namespace tunivo::datx
