// Parameter-definition look-ups: the rows, sheets and groups of a device's
// DAT (the DAT the drive session binds to the device id), of a named DAT,
// and of the master mapping.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tunivo/app.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/pjcfgsdk/grp_ixs.h"
#include "tunivo/uart/session.h"
#include "utilx/json.h"

namespace tunivo {

using utilx::logx::Args;

namespace {

const utilx::Error ErrNotFound = utilx::Error::New("not found");

// The mapping sheet of the UI language. Without a master mapping (its build
// failed at start and was logged then) there is nothing to read.
utilx::Result<std::shared_ptr<datx::DatDeviceMappingSheet>> MappingSheet(const utilx::Context& ctx) {
  auto master = datx::GetDatMasterXls();
  if (!master) return utilx::Fail(datx::ErrNoMasterMapping);
  auto sheet = master->GetMappingSheet(appsdk::GetAppSimpleLang(ctx));
  if (!sheet) return utilx::Fail(sheet.error());
  if (!*sheet) return utilx::Fail(datx::ErrNoMasterMapping);
  return *sheet;
}

// A failure without a value beside it, and ok false with data null.
ACK NullFailure() { return ACK{false, nullptr, nullptr, nullptr}; }

}  // namespace

void App::bindDat(shell::Bridge& b) {
  // Every failure answers data null; the reason is only logged.
  b.Register("GetDatIXs", [this](int mcID, std::optional<std::vector<int64_t>> ixs, bool withDeps) -> ACK {
    auto u = uart::Instance();
    if (!u) {
      Log().Error("[APP] GetDatIXs uart not init", Args("err", ErrUartNotInit));
      return NullFailure();
    }
    auto dat = u->GetUsingDat(mcID);
    if (!dat) {
      Log().Error("[APP] GetDatIXs Get using dat", Args("err", dat.error()));
      return NullFailure();
    }
    auto rows = pjcfgsdk::LoadDatIXs(*dat, ixs, withDeps);
    if (!rows) {
      Log().Error("[APP] GetDatIXs Load dat ixs", Args("err", rows.error()));
      return NullFailure();
    }
    return ACK::Ok(ackx::ValueJson(*rows));
  });

  // A bare list: the page's call fails with the error's text.
  b.Register("GetGrpIXs", [this](int mcID, std::string grpKey) -> utilx::Result<std::vector<int64_t>> {
    Log().Info("[APP] Get grp ixs", Args("mcId", mcID, "grpKey", grpKey));
    auto u = uart::Instance();
    if (!u) return utilx::Fail(ErrUartNotInit);
    auto dat = u->GetUsingDat(mcID);
    if (!dat) {
      Log().Error("[APP] GetGrpIXs Get using dat", Args("err", dat.error()));
      return utilx::Fail(dat.error());
    }
    auto ixs = pjcfgsdk::ListGrpIXs(Ctx(), *dat, grpKey);
    if (!ixs) return utilx::Fail(ixs.error());
    // A key can stand in several panels or groups; the page lists it once.
    std::vector<int64_t> out;
    std::set<int64_t> seen;
    for (int64_t ix : *ixs)
      if (seen.insert(ix).second) out.push_back(ix);
    return out;
  });

  b.Register("GetDatIX", [](int mcID, int64_t od) -> ACK {
    auto u = uart::Instance();
    if (!u) return NullFailure();
    auto name = u->GetUsingDat(mcID);
    if (!name) return ackx::ToACK(name.error());
    auto dat = datx::GetDatXLS(*name);
    if (!dat) return ackx::ToACK(dat.error());
    auto ix = (*dat)->GetIX(od);
    if (!ix) return ackx::ToACK(ErrNotFound);
    return ACK::Ok(datx::params::ToJson(*ix));
  });

  b.Register("ListUserDats", []() -> ACK { return ACK::Ok(Json(datx::DefaultCatalog().ListUserDats())); });

  b.Register("SetUserUnitSetting",
             [this](int mcID, float feed, std::string positionUnit, std::string speedUnit, std::string accUnit) -> ACK {
               auto u = uart::Instance();
               if (!u) return ackx::ToACK(ErrUartNotInit);
               auto name = u->GetUsingDat(mcID);
               if (!name) return ackx::ToACK(name.error());
               auto dat = datx::GetDatXLS(*name);
               if (!dat) {
                 Log().Error("[APP] SetUserUnitSetting Get dat xls", Args("err", dat.error()));
                 return ackx::ToACK(dat.error());
               }
               return ackx::ToACK((*dat)->SetUnitMode(positionUnit, speedUnit, accUnit, feed));
             });

  b.Register("ResetUserUnitSetting", [this](int mcID) -> ACK {
    Log().Info("[APP] Reset user unit setting", Args("mcId", mcID));
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    auto name = u->GetUsingDat(mcID);
    if (!name) {
      Log().Error("[APP] ResetUserUnitSetting Get using dat", Args("err", name.error()));
      return ackx::ToACK(name.error());
    }
    auto dat = datx::GetDatXLS(*name);
    if (!dat) {
      Log().Error("[APP] ResetUserUnitSetting Get dat xls", Args("err", dat.error()));
      return ackx::ToACK(dat.error());
    }
    return ackx::ToACK((*dat)->ResetUnitMode());
  });

  b.Register("GetDatCFG", [this](int mcID, std::string sheet) -> ACK {
    auto u = uart::Instance();
    if (!u) return ackx::ToACK(ErrUartNotInit);
    auto name = u->GetUsingDat(mcID);
    if (!name) {
      Log().Error("[APP] GetDatCFG Get using dat", Args("err", name.error()));
      return ackx::ToACK(name.error());
    }
    Log().Info("[APP] Get dat cfg", Args("datName", *name, "sheet", sheet, "mcId", mcID));
    return ackx::ToACK(datx::DefaultCatalog().GetDatSheet(*name, sheet));
  });

  b.Register("GetDatMatchDats", [this]() -> ACK {
    auto sheet = MappingSheet(Ctx());
    if (!sheet) return ackx::ToACK(sheet.error());
    return ACK::Ok(Json((*sheet)->GetDeviceDatMapping()));
  });

  b.Register("GetDatSeriesMappingSheet", [this]() -> ACK {
    auto sheet = MappingSheet(Ctx());
    if (!sheet) return ackx::ToACK(Json(nullptr), sheet.error());
    return ACK::Ok(datx::ToJson(**sheet));
  });

  b.Register("GetDatsOption", [this]() -> ACK {
    auto names = datx::DefaultCatalog().ListDatFiles(Ctx());
    if (!names) return ackx::ToACK(names.error());
    Log().Info("[APP] Get dat option", Args("datNames", utilx::DumpJson(Json(*names))));
    Json opts = Json::array();
    for (const auto& n : *names) opts.push_back(Json{{"label", n}, {"value", n}, {"disabled", false}});
    return ACK::Ok(std::move(opts));
  });

  b.Register("IsDatExist", [this](std::string dat) -> ACK {
    Log().Info("[APP] Is dat exist", Args("dat", dat));
    auto got = datx::DefaultCatalog().IsDatExist(dat);
    return ackx::ToACK(Json(got.value_or(false)), utilx::ErrOf(got));
  });

  // A named DAT in a named language; needs no session.
  b.Register("GetSpecialDatIXs", [](std::string datName, std::string lang, std::vector<int64_t> ixs) -> ACK {
    auto dat = datx::GetSpecialDatXLS(datName, lang);
    if (!dat) return ackx::ToACK(dat.error());
    Json rows = Json::array();
    for (int64_t od : ixs)
      if (auto ix = (*dat)->GetIX(od)) rows.push_back(datx::params::ToJson(*ix));
    return ACK::Ok(std::move(rows));
  });

  b.Register("GetExcelCFG", [this](std::string excelName, std::string sheet) -> ACK {
    Log().Info("[APP] Get excel cfg", Args("excelName", excelName, "sheet", sheet));
    return ackx::ToACK(datx::DefaultCatalog().GetExcelSheet(excelName, sheet));
  });

  b.Register("GetDefaultDatByMach", [this](std::string mach) -> ACK {
    Log().Info("[APP] get uart default dat by mach", Args("mach", mach));
    auto sheet = MappingSheet(Ctx());
    if (!sheet) return ackx::ToACK(sheet.error());
    return ACK::Ok((*sheet)->GetDeviceDatMappingByXN(mach).value_or(""));
  });
}

}  // namespace tunivo
