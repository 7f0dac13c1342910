// Parameter-definition look-ups: the rows, sheets and groups of a device's
// DAT (the DAT the drive session binds to the device id), of a named DAT,
// and of the master mapping.
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tunivo/app.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/pjcfgsdk/grp_ixs.h"
#include "tunivo/uart/session.h"
#include "utilx/json.h"

namespace tunivo {

using utilx::logx::Args;

namespace {

// getDatIX answers with this when the DAT loaded but holds no row under the asked key. The page
// receives the text "not found", which sets this case apart from a DAT that failed to open.
const utilx::Error ErrNotFound = utilx::Error::New("not found");

// The mapping sheet of the UI language. Without a master mapping (its build
// failed at start and was logged then) there is nothing to read.
utilx::Result<std::shared_ptr<datx::DatDeviceMappingSheet>> MappingSheet(const utilx::Context& ctx) {
  auto master = datx::GetDatMasterXls();
  if (!master) return utilx::Fail(datx::ErrNoMasterMapping);
  // The language is read on each call and no sheet is kept here, so a changed UI language takes
  // effect with the next request. A language that has no sheet comes back as the error of this
  // call.
  auto sheet = master->GetMappingSheet(appsdk::GetAppSimpleLang(ctx));
  if (!sheet) return utilx::Fail(sheet.error());
  // A successful result can still hold a null pointer. Turning that into a failure here lets the
  // callers dereference the sheet after checking the result alone.
  if (!*sheet) return utilx::Fail(datx::ErrNoMasterMapping);
  return *sheet;
}

// A failure without a value beside it, and ok false with data null.
ACK NullFailure() { return ACK{false, nullptr, nullptr, nullptr}; }

}  // namespace

// The strings are the names the page calls, so renaming one breaks the page although the program
// still builds. The tests use the same names.
void App::bindDat(shell::Bridge& b) {
  b.Register("GetDatIXs", op(&App::getDatIXs));
  b.Register("GetGrpIXs", op(&App::getGrpIXs));
  b.Register("GetDatIX", op(&App::getDatIX));
  b.Register("ListUserDats", op(&App::listUserDats));
  b.Register("SetUserUnitSetting", op(&App::setUserUnitSetting));
  b.Register("ResetUserUnitSetting", op(&App::resetUserUnitSetting));
  b.Register("GetDatCFG", op(&App::getDatCFG));
  b.Register("GetDatMatchDats", op(&App::getDatMatchDats));
  b.Register("GetDatSeriesMappingSheet", op(&App::getDatSeriesMappingSheet));
  b.Register("GetDatsOption", op(&App::getDatsOption));
  b.Register("IsDatExist", op(&App::isDatExist));
  b.Register("GetSpecialDatIXs", op(&App::getSpecialDatIXs));
  b.Register("GetExcelCFG", op(&App::getExcelCFG));
  b.Register("GetDefaultDatByMach", op(&App::getDefaultDatByMach));
}

// Turns a device id into the DAT name its session binds to it; opName serves just to label the log
// line. A missing session is returned without a log entry, so a caller that wants it logged has to
// do so itself, as getDatIXs does.
utilx::Result<std::string> App::deviceDatName(int mcID, std::string_view opName) {
  auto u = uart::Instance();
  if (!u) return utilx::Fail(ErrUartNotInit);
  auto name = u->GetUsingDat(mcID);
  if (!name) {
    Log().Error(fmt::format("[APP] {} Get using dat", opName), Args("err", name.error()));
    return utilx::Fail(name.error());
  }
  return *name;
}

// Resolves in two steps, id to name and then name to loaded DAT. With device 2 bound to "mini",
// the second step asks for "mini", and the language of the file follows the UI language.
utilx::Result<std::shared_ptr<datx::DatXLS>> App::deviceDat(int mcID, std::string_view opName) {
  auto name = deviceDatName(mcID, opName);
  // Nothing is logged here because deviceDatName has already logged a failed look-up under the
  // same opName.
  if (!name) return utilx::Fail(name.error());
  auto dat = datx::GetDatXLS(*name);
  if (!dat) {
    Log().Error(fmt::format("[APP] {} Get dat xls", opName), Args("err", dat.error()));
    return utilx::Fail(dat.error());
  }
  return *dat;
}

// Every failure answers data null; the reason is only logged.
ACK App::getDatIXs(int mcID, std::optional<std::vector<int64_t>> ixs, bool withDeps) {
  auto dat = deviceDatName(mcID, "GetDatIXs");
  if (!dat) {
    // This is the one failure deviceDatName leaves unlogged; logging the others here as well would
    // enter them twice.
    if (dat.error() == ErrUartNotInit) Log().Error("[APP] GetDatIXs uart not init", Args("err", ErrUartNotInit));
    return NullFailure();
  }
  // The optional is handed on as it came, because a missing list and an empty one differ: no list
  // gives no rows, an empty list gives the whole DAT. withDeps adds the rows that the asked ones
  // depend on.
  auto rows = pjcfgsdk::LoadDatIXs(*dat, ixs, withDeps);
  if (!rows) {
    Log().Error("[APP] GetDatIXs Load dat ixs", Args("err", rows.error()));
    return NullFailure();
  }
  return ACK::Ok(ackx::ValueJson(*rows));
}

// A bare list: the page's call fails with the error's text.
utilx::Result<std::vector<int64_t>> App::getGrpIXs(int mcID, std::string grpKey) {
  Log().Info("[APP] Get grp ixs", Args("mcId", mcID, "grpKey", grpKey));
  auto dat = deviceDatName(mcID, "GetGrpIXs");
  if (!dat) return utilx::Fail(dat.error());
  auto ixs = pjcfgsdk::ListGrpIXs(Ctx(), *dat, grpKey);
  if (!ixs) return utilx::Fail(ixs.error());
  // A key can stand in several panels or groups; the page lists it once.
  std::vector<int64_t> out;
  std::set<int64_t> seen;
  // insert reports true just for a key not seen before, so the output keeps the order of first
  // appearance. For example 1, 2, 2, 3 becomes 1, 2, 3. Copying the set instead would sort the
  // keys and lose the panel order.
  for (int64_t ix : *ixs)
    if (seen.insert(ix).second) out.push_back(ix);
  return out;
}

ACK App::getDatIX(int mcID, int64_t od) {
  auto dat = deviceDat(mcID, "GetDatIX");
  // A missing session answers data null, in line with getDatIXs, while an unknown device or an
  // unreadable DAT answers with its error text.
  if (!dat) return dat.error() == ErrUartNotInit ? NullFailure() : ackx::ToACK(dat.error());
  auto ix = (*dat)->GetIX(od);
  if (!ix) return ackx::ToACK(ErrNotFound);
  return ACK::Ok(datx::params::ToJson(*ix));
}

ACK App::listUserDats() { return ACK::Ok(Json(datx::DefaultCatalog().ListUserDats())); }

// The unit mode is set on the loaded DAT that datx hands out by name, not on the device, so other
// holders of that same object see the change too.
ACK App::setUserUnitSetting(int mcID, float feed, std::string positionUnit, std::string speedUnit,
                            std::string accUnit) {
  auto dat = deviceDat(mcID, "SetUserUnitSetting");
  if (!dat) return ackx::ToACK(dat.error());
  // The feed comes first in the page's call but last in SetUnitMode. The three units share one
  // type, so the compiler would not notice them being swapped.
  return ackx::ToACK((*dat)->SetUnitMode(positionUnit, speedUnit, accUnit, feed));
}

ACK App::resetUserUnitSetting(int mcID) {
  Log().Info("[APP] Reset user unit setting", Args("mcId", mcID));
  auto dat = deviceDat(mcID, "ResetUserUnitSetting");
  if (!dat) return ackx::ToACK(dat.error());
  return ackx::ToACK((*dat)->ResetUnitMode());
}

// Needs no more than the DAT's name, since the catalog reads the sheet itself. A failed sheet
// look-up puts a null data_ beside the error, whereas a failed device look-up answers with the
// error alone.
ACK App::getDatCFG(int mcID, std::string sheet) {
  auto name = deviceDatName(mcID, "GetDatCFG");
  if (!name) return ackx::ToACK(name.error());
  Log().Info("[APP] Get dat cfg", Args("datName", *name, "sheet", sheet, "mcId", mcID));
  return ackx::ToACK(datx::DefaultCatalog().GetDatSheet(*name, sheet));
}

ACK App::getDatMatchDats() {
  auto sheet = MappingSheet(Ctx());
  if (!sheet) return ackx::ToACK(sheet.error());
  return ACK::Ok(Json((*sheet)->GetDeviceDatMapping()));
}

ACK App::getDatSeriesMappingSheet() {
  auto sheet = MappingSheet(Ctx());
  // The explicit null travels beside the error as data_, which getDatMatchDats does not send for
  // the same failure.
  if (!sheet) return ackx::ToACK(Json(nullptr), sheet.error());
  // The first star unwraps the result and the second the shared pointer, which MappingSheet
  // guarantees is not null.
  return ACK::Ok(datx::ToJson(**sheet));
}

ACK App::getDatsOption() {
  auto names = datx::DefaultCatalog().ListDatFiles(Ctx());
  if (!names) return ackx::ToACK(names.error());
  Log().Info("[APP] Get dat option", Args("datNames", utilx::DumpJson(Json(*names))));
  Json opts = Json::array();
  // Each DAT becomes an entry for a selection list, with its name as both label and value. "mini"
  // gives label "mini", value "mini" and disabled false.
  for (const auto& n : *names) opts.push_back(Json{{"label", n}, {"value", n}, {"disabled", false}});
  return ACK::Ok(std::move(opts));
}

ACK App::isDatExist(std::string dat) {
  Log().Info("[APP] Is dat exist", Args("dat", dat));
  auto got = datx::DefaultCatalog().IsDatExist(dat);
  // The reply carries a boolean in either case: on failure false goes out beside the error. A name
  // that is not a plain one, such as "../dat/mini", is no failure and answers ok with false.
  return ackx::ToACK(Json(got.value_or(false)), utilx::ErrOf(got));
}

// A named DAT in a named language; needs no session.
ACK App::getSpecialDatIXs(std::string datName, std::string lang, std::vector<int64_t> ixs) {
  auto dat = datx::GetSpecialDatXLS(datName, lang);
  if (!dat) return ackx::ToACK(dat.error());
  Json rows = Json::array();
  // Rows follow the order of the request, and keys without a row are skipped. Four keys with one
  // absent give three rows, so a caller must match them by their index field, not by position.
  for (int64_t od : ixs)
    if (auto ix = (*dat)->GetIX(od)) rows.push_back(datx::params::ToJson(*ix));
  return ACK::Ok(std::move(rows));
}

ACK App::getExcelCFG(std::string excelName, std::string sheet) {
  Log().Info("[APP] Get excel cfg", Args("excelName", excelName, "sheet", sheet));
  // The workbook is named with its extension: "orig.xlsx" is found, while "orig" answers NG_EXCEL.
  return ackx::ToACK(datx::DefaultCatalog().GetExcelSheet(excelName, sheet));
}

ACK App::getDefaultDatByMach(std::string mach) {
  Log().Info("[APP] get uart default dat by mach", Args("mach", mach));
  auto sheet = MappingSheet(Ctx());
  if (!sheet) return ackx::ToACK(sheet.error());
  // A machine without a mapping is an ok reply carrying the fallback value, not an error. Errors
  // are kept for a mapping that cannot be read at all.
  return ACK::Ok((*sheet)->GetDeviceDatMappingByXN(mach).value_or(""));
}

}  // namespace tunivo
