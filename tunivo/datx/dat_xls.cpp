/*
 * Reads a DAT workbook into one DatXLS and later switches which unit formula its parameter rows
 * use. ReadAll calls one reader per sheet and stops at the first error, except for the panel and
 * config sheets, whose errors are dropped. After loading, the three unit operations rewrite
 * UsingFormula and UsingDepODs under the exclusive lock, while lookups take the shared lock and
 * hand out copies. Formula and RelyIndex keep what the sheet said, so a row can be put back.
 */
#include "tunivo/datx/dat_xls.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tunivo/datx/scope_od/scope_od.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::datx {

const utilx::Error ErrUserUnitNotFound = utilx::Error::New("User_Unit config not found");
const utilx::Error ErrUserUnitUnmarshal = utilx::Error::New("Unmarshal User_Unit config error");

namespace lg = utilx::logx;

namespace {

bool Contains(const std::vector<int64_t>& v, int64_t k) { return std::find(v.begin(), v.end(), k) != v.end(); }

std::string ListText(const std::vector<int64_t>& v) { return fmt::format("[{}]", fmt::join(v, " ")); }

}  // namespace

// Returns a copy because a reference into the map would be unprotected once the lock is released.
std::optional<params::DatIX> DatXLS::GetIX(int64_t key) const {
  std::shared_lock lk(rowMu_);
  auto it = IXs.find(key);
  if (it == IXs.end()) return std::nullopt;
  return it->second;
}

params::IXMap DatXLS::CopyIXs() const {
  std::shared_lock lk(rowMu_);
  return IXs;
}

// The lock is held for the whole walk, so the dependencies come from rows of one mode and not from
// a half-finished switch.
utilx::Result<std::vector<int64_t>> DatXLS::GetDepODs(int64_t key) const {
  std::shared_lock lk(rowMu_);
  return params::DepODs(IXs, key);
}

bool DatXLS::IsUserUnitMode() const {
  std::shared_lock lk(rowMu_);
  return UserUnitMode;
}

// Gives the rows of the three factor-group lists the formulas of the given configuration. Without
// lists or without a configuration it succeeds and changes no row. UserUnitMode and the active
// setting are left alone either way.
utilx::Status DatXLS::SetFactorGroupMode(const std::shared_ptr<params::FactorGroupCFG>& cfg) {
  std::string cfgText = cfg ? fmt::format("{{{} {} {}}}", cfg->PositionUnit, cfg->SpeedUnit, cfg->AccUnit) : "<nil>";
  std::string odsText = FactorGroupODs ? fmt::format("{{{} {} {}}}", ListText(FactorGroupODs->Position),
                                                     ListText(FactorGroupODs->Speed), ListText(FactorGroupODs->Acc))
                                       : "<nil>";
  lg::Structured()->Info("SetFactorGroupMode", lg::Args("factor_cfg", cfgText, "factorGroupODs", odsText));
  if (!FactorGroupODs || !cfg) return utilx::Ok();
  std::unique_lock lk(rowMu_);
  for (auto& [key, ix] : IXs) {
    int kind = 0;
    // The order of these tests decides for a key in several lists: acceleration beats speed, and
    // speed beats position. SetUnitMode uses the same order, so keep the two in step.
    if (Contains(FactorGroupODs->Acc, key)) {
      kind = params::kAcc;
    } else if (Contains(FactorGroupODs->Speed, key)) {
      kind = params::kSpeed;
    } else if (Contains(FactorGroupODs->Position, key)) {
      kind = params::kPosition;
    }
    if (kind) {
      ix.UsingFormula = cfg->GetFormula(kind);
      // Dependencies set by the sheet or by an earlier user-unit switch go away together with the
      // formula they belonged to.
      ix.UsingDepODs.clear();
    } else {
      // Rows in no list return to the sheet's own formula, which also undoes user units on them.
      ix.UsingFormula = ix.Formula;
      ix.UsingDepODs = ix.RelyIndex;
    }
  }
  return utilx::Ok();
}

utilx::Status DatXLS::SetUnitMode(const std::string& pu, const std::string& su, const std::string& au, float feed) {
  // Taken before the log line because that reads UserUnitMode; the logged mode is the one before
  // this switch.
  std::unique_lock lk(rowMu_);
  lg::Structured()->Info("SetUnitMode", lg::Args("usermode", UserUnitMode, "feed", static_cast<double>(feed),
                                                 "positionUnit", pu, "speedUnit", su, "accUnit", au));
  // The page's feed arrives unchecked; refused here as at a load, before any
  // row or the active setting changes.
  if (auto st = CheckFeed(feed); !st) return st;
  // This key must match exactly, unlike "Factor_Group" in ReadAll, which is found in any case.
  auto row = std::find_if(DatCfg.begin(), DatCfg.end(), [](const dat_cfg::DatCfg& c) { return c.Key == "User_Unit"; });
  if (row == DatCfg.end()) return utilx::Fail(ErrUserUnitNotFound);
  // The lists are parsed anew on each call and before the loop, so a bad config value returns
  // while the rows are still untouched.
  auto ods = row->ToUserUnitODs();
  if (!ods) {
    return utilx::Fail(
        utilx::Wrap(ErrUserUnitUnmarshal, fmt::format("{}: {}", ErrUserUnitUnmarshal.Text(), ods.error().Text())));
  }
  // A row gets its kind, the feed, the position unit and the unit of its own kind; for a position
  // row the last two are the same. A row in no list is passed null, which puts it back on its
  // sheet formula.
  for (auto& [key, ix] : IXs) {
    std::optional<params::ModeConfig> mc;
    if (Contains((*ods)->Acc, key)) {
      mc = params::ModeConfig{params::kAcc, feed, pu, au};
    } else if (Contains((*ods)->Speed, key)) {
      mc = params::ModeConfig{params::kSpeed, feed, pu, su};
    } else if (Contains((*ods)->Position, key)) {
      mc = params::ModeConfig{params::kPosition, feed, pu, pu};
    }
    (void)ix.SetMode(mc ? &*mc : nullptr);
  }
  UserUnitMode = true;
  auto s = std::make_shared<DatUnitSetting>();
  s->Enable = true;
  s->PositionUnit = pu;
  s->SpeedUnit = su;
  s->AccUnit = au;
  s->FeedConstant = feed;
  s->LoadAxisRotation = 1;
  // Recorded while the row lock is still held, so two switches at once cannot leave the rows of
  // one and the setting of the other. Units must not be null.
  Units->Set(std::move(s));
  return utilx::Ok();
}

// Null puts each row back on its sheet formula. The flag and the active setting change under the
// same lock, so readers of the rows do not see them half reset.
utilx::Status DatXLS::ResetUnitMode() {
  std::unique_lock lk(rowMu_);
  for (auto& [key, ix] : IXs) (void)ix.SetMode(nullptr);
  UserUnitMode = false;
  Units->Disable();
  return utilx::Ok();
}

// The sheet readers from here on pass their errors through bare; ReadAll adds the text that tells
// which load step failed.
utilx::Result<params::IXMap> DatXlsReader::getIXs() {
  auto it = file_->Rows("Parameters");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return params::LoadIXs(rows);
}

utilx::Result<std::vector<panel::IxPanel>> DatXlsReader::getPanelIXs() {
  auto it = file_->Rows("Panel_Group");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return panel::GetPanelIXs(rows);
}

utilx::Result<io_cfg::IoCFG> DatXlsReader::GetIoCFG() {
  auto it = file_->Rows("IO_Settings");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return io_cfg::GetIoCFG(rows);
}

utilx::Result<std::vector<scope_cfg::CFG>> DatXlsReader::getScopeCFG() {
  auto it = file_->Rows("Scope_AutoSettings");
  if (!it) return utilx::Fail(it.error());
  // Merged ranges are fetched separately and handed over with the rows; failing to read them fails
  // the sheet.
  auto merges = file_->GetMergeCells("Scope_AutoSettings");
  if (!merges) return utilx::Fail(merges.error());
  params::XlsxRows rows(std::move(*it));
  return scope_cfg::GetCFGs(rows, *merges);
}

utilx::Result<std::vector<int64_t>> DatXlsReader::GetScopeODCFG() {
  auto it = file_->Rows("Common_ScopeOD");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return scope_od::GetScopOds(rows);
}

utilx::Result<std::vector<faults::Fault>> DatXlsReader::GetFaultCFG() {
  auto it = file_->Rows("Error");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return faults::GetFaultCFG(rows);
}

utilx::Result<var_group::VarGroup> DatXlsReader::getVarGroup() {
  auto it = file_->Rows("Variable_Group");
  if (!it) return utilx::Fail(it.error());
  auto merges = file_->GetMergeCells("Variable_Group");
  if (!merges) return utilx::Fail(merges.error());
  params::XlsxRows rows(std::move(*it));
  auto g = var_group::GetVarGroup(rows, *merges);
  if (!g) return utilx::Fail(g.error());
  // Checked on the sheet's own groups, before ReadAll adds the Modbus group to them.
  if (auto st = var_group::CheckVarGroup(*g); !st) return utilx::Fail(st.error());
  return g;
}

utilx::Result<std::vector<func::DatFunction>> DatXlsReader::getFuncs() {
  auto it = file_->Rows("Function");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return func::GetDatFunc(rows);
}

utilx::Result<std::vector<dat_cfg::DatCfg>> DatXlsReader::GetDatCfg() {
  auto it = file_->Rows("Config");
  if (!it) return utilx::Fail(it.error());
  params::XlsxRows rows(std::move(*it));
  return dat_cfg::GetDatCfg(rows);
}

utilx::Result<std::shared_ptr<DatXLS>> DatXlsReader::ReadAll() {
  // Puts the step in front of the message, as in "Load IXs error: NG_HEAD". The cause is wrapped,
  // so callers can still match on the original error.
  auto fail = [](const char* msg, const utilx::Error& cause) {
    return utilx::Fail(utilx::Wrap(cause, fmt::format("{}: {}", msg, cause.Text())));
  };
  auto dat = std::make_shared<DatXLS>();

  auto ixs = getIXs();
  if (!ixs) return fail("Load IXs error", ixs.error());
  dat->IXs = std::move(*ixs);

  // A missing or unreadable panel sheet leaves the list empty and the load goes on.
  if (auto p = getPanelIXs()) dat->IXPanel = std::move(*p);

  auto io = GetIoCFG();
  if (!io) return fail("Load IoCFG error", io.error());
  dat->IoCFG = std::move(*io);

  auto scope = getScopeCFG();
  if (!scope) return fail("Load ScopeCFG error", scope.error());
  dat->ScopeCFG = std::move(*scope);

  auto ods = GetScopeODCFG();
  if (!ods) return fail("Load ScopeODCFG error", ods.error());
  dat->ScopeODs = std::move(*ods);

  auto faultRows = GetFaultCFG();
  if (!faultRows) return fail("Load FaultCFG error", faultRows.error());
  dat->FaultCFG = std::move(*faultRows);

  auto vg = getVarGroup();
  if (!vg) return fail("Load VarGroup error", vg.error());
  dat->VarGroup = std::move(*vg);
  // Needs the parameter rows, which is why they are loaded before this step.
  var_group::AddModbusGroup(dat->VarGroup, dat->IXs);

  auto fn = getFuncs();
  if (!fn) return fail("Load Function error", fn.error());
  dat->Function = std::move(*fn);

  // This sheet may be missing too. The DAT then loads, but SetUnitMode later fails with
  // ErrUserUnitNotFound.
  if (auto cfg = GetDatCfg()) dat->DatCfg = std::move(*cfg);
  // The first matching row wins. If its lists cannot be parsed, a warning is logged,
  // FactorGroupODs stays null and SetFactorGroupMode changes nothing.
  auto fg = std::find_if(dat->DatCfg.begin(), dat->DatCfg.end(),
                         [](const dat_cfg::DatCfg& c) { return utilx::EqualFold(c.Key, "Factor_Group"); });
  if (fg != dat->DatCfg.end()) {
    auto lists = fg->ToUserUnitODs();
    if (lists) {
      dat->FactorGroupODs = std::move(*lists);
    } else {
      lg::Structured()->Warn("Factor_Group parase err", lg::Args("err", lists.error()));
    }
  }
  return dat;
}

}  // namespace tunivo::datx
