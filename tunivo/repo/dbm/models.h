#pragma once
// The records of the local database: known project package files,
// configuration texts by domain, and the members of user parameter groups.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "dbx/model.h"
#include "utilx/context.h"

namespace tunivo::repo::dbm {

// A project package file the installation knows.
struct DPJRecord {
  std::string DRK;  // record key, made on insert
  std::string Name;
  std::string FilePath;   // full path of the package file
  int64_t UpdatedTs = 0;  // ms since 1970, last insert or pack

  static const dbx::Table<DPJRecord>& DbTable();
  // Inserts get a new record key (replacing one the caller set) and the
  // time; updates get the time.
  void BeforeAppendModel(const utilx::Context& ctx, dbx::QueryKind kind);
};

using CfgDOM = std::string;

// One configuration text under its domain ("lang", "dat_ix_grp", ...).
struct PJCfg {
  CfgDOM DOM;
  std::string Cfg;
  int64_t UpdatedTs = 0;

  static const dbx::Table<PJCfg>& DbTable();
  void BeforeAppendModel(const utilx::Context& ctx, dbx::QueryKind kind);
};

// One OD key in one user parameter group.
struct DatPJGrpIXs {
  std::string Key;
  int64_t IX = 0;
  int64_t UpdatedTs = 0;

  static const dbx::Table<DatPJGrpIXs>& DbTable();
  void BeforeAppendModel(const utilx::Context& ctx, dbx::QueryKind kind);
};

// The wall clock in ms since 1970 (the injectable process clock).
int64_t NowMs();

void to_json(nlohmann::json& j, const DPJRecord& r);
void from_json(const nlohmann::json& j, DPJRecord& r);
void to_json(nlohmann::json& j, const PJCfg& r);
void from_json(const nlohmann::json& j, PJCfg& r);
void to_json(nlohmann::json& j, const DatPJGrpIXs& r);
void from_json(const nlohmann::json& j, DatPJGrpIXs& r);

}  // namespace tunivo::repo::dbm
