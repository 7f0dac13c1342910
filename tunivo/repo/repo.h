#pragma once
// The queries of the local database. Each takes the caller's context and,
// except SaveGrpIXs, joins the transaction that context carries.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tunivo/repo/dbm/models.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::repo {

using dbm::CfgDOM;
using dbm::DatPJGrpIXs;
using dbm::DPJRecord;
using dbm::PJCfg;

// Every query fails with this while no database is open.
inline const utilx::Error ErrNoDB = utilx::Error::New("repo: database is not open");

// Replaces the record of rec's path (one transaction: a failed insert keeps
// the old row) and returns the new record key.
[[nodiscard]] utilx::Result<std::string> SaveDPJ(const utilx::Context& ctx, DPJRecord rec);
// Sets the record's time to now; an unknown key is no error.
[[nodiscard]] utilx::Status UpdateDPJAtTs(const utilx::Context& ctx, const std::string& drk);
// Newest first.
[[nodiscard]] utilx::Result<std::vector<DPJRecord>> ListDPJRecords(const utilx::Context& ctx);
// Removes the record (and, with deleteFile, its package file first). An
// unknown key is no error and removes nothing.
[[nodiscard]] utilx::Status RmDPJRecord(const utilx::Context& ctx, const std::string& drk, bool deleteFile);
// dbx::ErrNoRows when there is no such record.
[[nodiscard]] utilx::Result<DPJRecord> GetDPJRecord(const utilx::Context& ctx, const std::string& drk);
[[nodiscard]] utilx::Result<DPJRecord> GetDPJByPath(const utilx::Context& ctx, const std::string& filePath);

using FollowUp = std::function<utilx::Status(const utilx::Context&)>;
// Writes cfg.Cfg under cfg.DOM (an existing row keeps its first time
// stamp), then runs next. Not one transaction.
[[nodiscard]] utilx::Status PutPjCFG(const utilx::Context& ctx, PJCfg cfg, const FollowUp& next = nullptr);
// "" without error for a domain never stored.
[[nodiscard]] utilx::Result<std::string> GetPjCFG(const utilx::Context& ctx, const CfgDOM& dom);

// Adds the OD keys to the group; pairs already present stay as they are.
// Runs on the database itself, outside any transaction of ctx. An empty
// list fails (dbx::ErrEmptyInsert).
[[nodiscard]] utilx::Status SaveGrpIXs(const utilx::Context& ctx, const std::string& key,
                                       const std::vector<int64_t>& ixs);
// The OD keys of the groups, each once, in the order the rows come.
[[nodiscard]] utilx::Result<std::vector<int64_t>> ListGrpIxs(const utilx::Context& ctx,
                                                             const std::vector<std::string>& keys);
// Removes the OD keys from the group and from the groups whose key starts
// with it.
[[nodiscard]] utilx::Status DeleteGrpIx(const utilx::Context& ctx, const std::string& key,
                                        const std::vector<int64_t>& ixs);
// Removes every member of the groups.
[[nodiscard]] utilx::Status DeleteIxGrp(const utilx::Context& ctx, const std::vector<std::string>& keys);

// s with LIKE's wildcards and the escape character escaped by "\".
std::string EscapeLike(std::string_view s);

}  // namespace tunivo::repo
