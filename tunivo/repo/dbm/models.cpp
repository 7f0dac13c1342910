/*
 * Maps the three record types of the local database to their tables, stamps them before a write
 * and converts them to and from JSON. Each DbTable builds its column mapping once, in a
 * function-local static, and hands out the same object afterwards. The BeforeAppendModel hooks
 * take the time from NowMs, and project records also draw their key from the generator in
 * usedb.cpp. The JSON functions touch neither the clock nor the generator.
 */
#include "tunivo/repo/dbm/models.h"

#include "tunivo/repo/dbm/usedb.h"
#include "utilx/clock.h"

namespace tunivo::repo::dbm {

using dbx::NotNull;
using dbx::PrimaryKey;
using dbx::QueryKind;
using dbx::Unique;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(utilx::Clock::Default().Wall().time_since_epoch())
      .count();
}

const dbx::Table<DPJRecord>& DPJRecord::DbTable() {
  // Name and path form the primary key, but the path is also unique alone: two records may share a
  // name, never a file_path.
  static const auto t = dbx::Table<DPJRecord>("dpj_record", "dr")
                            .Col("drk", &DPJRecord::DRK, NotNull | Unique)
                            .Col("name", &DPJRecord::Name, NotNull | PrimaryKey)
                            .Col("file_path", &DPJRecord::FilePath, NotNull | Unique | PrimaryKey)
                            .Col("updated_ts", &DPJRecord::UpdatedTs, NotNull);
  return t;
}

void DPJRecord::BeforeAppendModel(const utilx::Context&, QueryKind kind) {
  if (kind == QueryKind::Insert) {
    UpdatedTs = NowMs();
    DRK = RecordKeys()->NextKey();
  } else if (kind == QueryKind::Update) {
    // DRK is left alone here, so a record keeps its insert key.
    UpdatedTs = NowMs();
  }
}

const dbx::Table<PJCfg>& PJCfg::DbTable() {
  static const auto t = dbx::Table<PJCfg>("pj_cfg", "pcr")
                            .Col("dom", &PJCfg::DOM, NotNull | PrimaryKey)
                            .Col("cfg", &PJCfg::Cfg, NotNull)
                            .Col("updated_ts", &PJCfg::UpdatedTs, NotNull);
  return t;
}

void PJCfg::BeforeAppendModel(const utilx::Context&, QueryKind kind) {
  if (kind == QueryKind::Insert || kind == QueryKind::Update) UpdatedTs = NowMs();
}

const dbx::Table<DatPJGrpIXs>& DatPJGrpIXs::DbTable() {
  // The key spans both columns, so one group holds many ix values but each only once.
  static const auto t = dbx::Table<DatPJGrpIXs>("pj_grp_ixs", "gx")
                            .Col("key", &DatPJGrpIXs::Key, NotNull | PrimaryKey)
                            .Col("ix", &DatPJGrpIXs::IX, NotNull | PrimaryKey)
                            .Col("updated_ts", &DatPJGrpIXs::UpdatedTs, NotNull);
  return t;
}

void DatPJGrpIXs::BeforeAppendModel(const utilx::Context&, QueryKind kind) {
  if (kind == QueryKind::Insert || kind == QueryKind::Update) UpdatedTs = NowMs();
}

void to_json(nlohmann::json& j, const DPJRecord& r) {
  j = nlohmann::json{{"drk", r.DRK}, {"name", r.Name}, {"file_path", r.FilePath}, {"updated_ts", r.UpdatedTs}};
}
void from_json(const nlohmann::json& j, DPJRecord& r) {
  // An absent field falls back to its default; one of the wrong type makes value() throw.
  r.DRK = j.value("drk", std::string());
  r.Name = j.value("name", std::string());
  r.FilePath = j.value("file_path", std::string());
  r.UpdatedTs = j.value("updated_ts", int64_t{0});
}

void to_json(nlohmann::json& j, const PJCfg& r) {
  j = nlohmann::json{{"dom", r.DOM}};
  // An empty text is left out, and from_json reads the absence back as empty.
  if (!r.Cfg.empty()) j["cfg"] = r.Cfg;
}
void from_json(const nlohmann::json& j, PJCfg& r) {
  r.DOM = j.value("dom", std::string());
  r.Cfg = j.value("cfg", std::string());
}

void to_json(nlohmann::json& j, const DatPJGrpIXs& r) { j = nlohmann::json{{"key", r.Key}, {"ix", r.IX}}; }
void from_json(const nlohmann::json& j, DatPJGrpIXs& r) {
  r.Key = j.value("key", std::string());
  r.IX = j.value("ix", int64_t{0});
}

}  // namespace tunivo::repo::dbm
