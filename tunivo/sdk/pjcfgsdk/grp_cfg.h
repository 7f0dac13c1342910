#pragma once
// Parameter groups of a DAT: the built-in groups (front-panel groups and the
// variable grouping) and the user groups that belong to the installation.
// The user groups live as one JSON list under the configuration domain
// "dat_ix_grp"; their members are rows of pj_grp_ixs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/repo/repo.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::pjcfgsdk {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kDefaultGrp = "defaultGrp";  // every front-panel group
inline constexpr std::string_view kVarGrpPrefix = "var_grp:";  // groups of the variable grouping
inline const repo::CfgDOM kGrpDOM = "dat_ix_grp";

// One node of a group tree.
struct GrpCfgItem {
  std::string Key;
  std::string Label;
  bool ReadOnly = false;
  std::vector<GrpCfgItem> Children;  // none: JSON null
  friend bool operator==(const GrpCfgItem&, const GrpCfgItem&) = default;
};

// {"key", "label", "read_only", "children"}.
Json ToJson(const GrpCfgItem& item);
Json ToJson(const std::vector<GrpCfgItem>& items);
// Missing or null members keep their zero values; a member of the wrong
// type throws (the caller catches). Names match exactly, else without
// regard to case.
void from_json(const Json& j, GrpCfgItem& item);

// A value that can come with an error beside it.
template <class T>
struct [[nodiscard]] WithErr {
  T Value{};
  utilx::Error Err;
};

// The tree of the DAT: "defaultGrp" with the panel groups (when the DAT has
// any), the top two levels of the variable grouping, then the stored user
// groups. A DAT that does not load gives no list; a stored text that does
// not decode gives the tree with what did decode, and the decoding error.
WithErr<std::optional<std::vector<GrpCfgItem>>> GetGrpCfg(const utilx::Context& ctx, std::string_view datName);

// Stores the user groups among items (built-in ones are dropped), then drops
// the members of every group key that appeared or disappeared. The list
// stays stored when dropping members fails.
[[nodiscard]] utilx::Status SetGrpCfg(const utilx::Context& ctx, std::string_view datName,
                                      const std::vector<GrpCfgItem>& items);

// The built-in items of the DAT's tree.
[[nodiscard]] utilx::Result<std::vector<GrpCfgItem>> GetDatGroupItems(std::string_view datName);
// Every key of a tree: each item's key, then the keys of its sub-groups,
// depth first.
std::vector<std::string> toKeys(const std::vector<GrpCfgItem>& items);

}  // namespace tunivo::pjcfgsdk
