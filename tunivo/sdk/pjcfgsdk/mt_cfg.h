#pragma once
// The motor configuration: one JSON object that the page keeps for the
// installation (its motor library), stored whole under "mt_cfg_v1". Its
// content is the page's own; nothing here reads it.

#include "tunivo/repo/repo.h"
#include "tunivo/sdk/pjcfgsdk/grp_cfg.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::pjcfgsdk {

inline const repo::CfgDOM kMtDOM = "mt_cfg_v1";

// Stores the object with its keys sorted, at every level.
[[nodiscard]] utilx::Status SetMtCfg(const utilx::Context& ctx, const Json& cfg);
// The stored object; an empty object when nothing is stored, and beside a
// read or decoding error.
WithErr<Json> GetMtCfg(const utilx::Context& ctx);

}  // namespace tunivo::pjcfgsdk
