#pragma once
// The OD keys of a parameter group, and the DAT rows of a list of OD keys
// with the objects they depend on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunivo/datx/params/dat_ix.h"
#include "tunivo/sdk/pjcfgsdk/grp_cfg.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::pjcfgsdk {

// "no ix": an object, or an object it depends on, has no row in the DAT.
extern const utilx::Error ErrNoIX;

// The OD keys of the group grpKey: "defaultGrp" every panel's keys (panel
// after panel, duplicates kept), a panel's key that panel's keys,
// "var_grp:1,3" the keys of those variable groups in that order, any other
// key the members of that user group and of its direct sub-groups.
[[nodiscard]] utilx::Result<std::vector<int64_t>> ListGrpIXs(const utilx::Context& ctx, std::string_view datName,
                                                             std::string_view grpKey);

// The rows of the OD keys in row order: none without a list, every row for
// an empty list; withDeps adds the rows the given ones depend on. Keys
// without a row are skipped; each row comes once.
[[nodiscard]] utilx::Result<std::vector<datx::params::DatIX>> LoadDatIXs(std::string_view datName,
                                                                         const std::optional<std::vector<int64_t>>& ixs,
                                                                         bool withDeps);

// Panel key → its OD keys in DAT order.
[[nodiscard]] utilx::Result<std::map<std::string, std::vector<int64_t>>> GetDatGroupIXs(std::string_view datName);
// Variable group number → its OD keys; empty without a variable grouping.
[[nodiscard]] utilx::Result<std::map<int64_t, std::vector<int64_t>>> GetDatVarGrpIXs(std::string_view datName);
// The keys of user group key in the tree: its own and its direct
// sub-groups' (searched depth first, the first match at a level ends that
// level's search).
std::vector<std::string> getGrpKeys(std::string_view key, const std::vector<GrpCfgItem>& tree);
// The objects od depends on, each before its own dependencies, depth first.
// A dependency already on the walk's path ends that branch, so a DAT whose
// references loop cannot make it run away.
[[nodiscard]] utilx::Result<std::vector<int64_t>> getDepsODs(std::string_view datName, int64_t od);

}  // namespace tunivo::pjcfgsdk
