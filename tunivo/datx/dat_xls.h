#pragma once
// One loaded parameter definition: object rows by OD key and the other
// sheets as records. Shared by every holder once cached; the rows are
// rewritten only by the unit operations, under the row lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tunivo/datx/dat_cfg/dat_cfg.h"
#include "tunivo/datx/faults/faults.h"
#include "tunivo/datx/func/func.h"
#include "tunivo/datx/io_cfg/io_cfg.h"
#include "tunivo/datx/panel/panel.h"
#include "tunivo/datx/params/dat_ix.h"
#include "tunivo/datx/params/unit.h"
#include "tunivo/datx/params/xlsx_rows.h"
#include "tunivo/datx/scope_cfg/scope_cfg.h"
#include "tunivo/datx/unit_setting.h"
#include "tunivo/datx/var_group/var_group.h"
#include "xlsx/xlsx.h"

namespace tunivo::datx {

extern const utilx::Error ErrUserUnitNotFound;   // "User_Unit config not found"
extern const utilx::Error ErrUserUnitUnmarshal;  // "Unmarshal User_Unit config error"

struct DatXLS {
  params::IXMap IXs;
  std::vector<panel::IxPanel> IXPanel;
  io_cfg::IoCFG IoCFG;
  bool UserUnitMode = false;
  std::vector<scope_cfg::CFG> ScopeCFG;
  std::vector<int64_t> ScopeODs;
  std::vector<faults::Fault> FaultCFG;
  var_group::VarGroup VarGroup;
  std::vector<func::DatFunction> Function;
  std::vector<dat_cfg::DatCfg> DatCfg;
  std::shared_ptr<dat_cfg::DatUserUnitODs> FactorGroupODs;

  // Where SetUnitMode and ResetUnitMode record the active setting.
  std::shared_ptr<ActiveUnitSetting> Units = DefaultUnitSetting();

  DatXLS() = default;
  DatXLS(const DatXLS&) = delete;
  DatXLS& operator=(const DatXLS&) = delete;

  // A copy of one row, found under the row lock.
  std::optional<params::DatIX> GetIX(int64_t key) const;
  // A copy of every row.
  params::IXMap CopyIXs() const;
  bool IsUserUnitMode() const;
  // The objects a row depends on, at any depth (params::DepODs).
  utilx::Result<std::vector<int64_t>> GetDepODs(int64_t key) const;

  utilx::Status SetFactorGroupMode(const std::shared_ptr<params::FactorGroupCFG>& cfg);
  utilx::Status SetUnitMode(const std::string& positionUnit, const std::string& speedUnit, const std::string& accUnit,
                            float feed);
  utilx::Status ResetUnitMode();

 private:
  mutable std::shared_mutex rowMu_;
};

// Reads every sheet of one opened workbook in a fixed order.
class DatXlsReader {
 public:
  explicit DatXlsReader(std::shared_ptr<const xlsx::File> file) : file_(std::move(file)) {}

  utilx::Result<std::shared_ptr<DatXLS>> ReadAll();

  utilx::Result<params::IXMap> getIXs();
  utilx::Result<std::vector<panel::IxPanel>> getPanelIXs();
  utilx::Result<io_cfg::IoCFG> GetIoCFG();
  utilx::Result<std::vector<scope_cfg::CFG>> getScopeCFG();
  utilx::Result<std::vector<int64_t>> GetScopeODCFG();
  utilx::Result<std::vector<faults::Fault>> GetFaultCFG();
  utilx::Result<var_group::VarGroup> getVarGroup();
  utilx::Result<std::vector<func::DatFunction>> getFuncs();
  utilx::Result<std::vector<dat_cfg::DatCfg>> GetDatCfg();

 private:
  std::shared_ptr<const xlsx::File> file_;
};

}  // namespace tunivo::datx
