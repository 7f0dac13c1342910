/*
 * Runs the SQL behind three kinds of rows in the local database: package records, configuration
 * texts and group members. Queries get a context-bound handle from handle(), which fails with
 * ErrNoDB while no database is open; SaveGrpIXs builds its statement on the bare database instead.
 * status() then reduces a statement's result to success or error. Failures are returned as values,
 * except a failed delete in SaveDPJ and a failed unlink in RmDPJRecord, which are logged and
 * passed over.
 */
#include "tunivo/repo/repo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "dbx/ctxdb.h"
#include "tunivo/repo/dbm/usedb.h"
#include "utilx/logx/logger.h"

namespace tunivo::repo {

namespace {

using utilx::Fail;
using utilx::Ok;
using utilx::logx::Args;

// Asks dbm::DB() on each call and keeps nothing, so no handle outlives the query it was made for.
utilx::Result<dbx::CtxDB> handle(const utilx::Context& ctx) {
  auto db = dbm::DB();
  if (!db) return Fail(ErrNoDB);
  return dbx::ToCtxDB(ctx, db);
}

// A typed null for Delete and Update: the type selects the table and there is no row to read, so
// the Where clause alone picks the rows.
template <class T>
T* none() {
  return static_cast<T*>(nullptr);
}

// A statement that matched no row is a success here, which is why UpdateDPJAtTs accepts an unknown
// key.
utilx::Status status(const utilx::Result<dbx::SqlResult>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace

// Turns "a_b%" into "a\_b\%". The backslash must be escaped too: otherwise a key ending in one
// would swallow the "%" that DeleteGrpIx appends. The result only works in a LIKE with an ESCAPE
// '\' clause.
std::string EscapeLike(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

utilx::Result<std::string> SaveDPJ(const utilx::Context& ctx, DPJRecord rec) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  std::string drk;
  auto s = h->RunInTx([&](dbx::CtxDB tx) -> utilx::Status {
    auto del = tx.Delete(none<DPJRecord>()).Where("file_path = ?", rec.FilePath).Exec(tx.Ctx());
    // A refused delete does not end the transaction; the insert decides the outcome, and fails on
    // the unique constraint if a row with the same name and path stayed.
    if (!del)
      utilx::logx::Structured()->Warn("delete dpj record error next continue insert",
                                      Args("err", del.error(), "file_path", rec.FilePath));
    auto ins = tx.InsertAndReturn(&rec, "drk");
    // The insert writes the stored key back into rec. After a failed insert this copy is dropped,
    // because the error is returned first.
    drk = rec.DRK;
    return status(ins);
  });
  if (!s) return Fail(s.error());
  return drk;
}

utilx::Status UpdateDPJAtTs(const utilx::Context& ctx, const std::string& drk) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  return status(h->Update(none<DPJRecord>()).Set("updated_ts = ?", dbm::NowMs()).Where("drk = ?", drk).Exec(ctx));
}

utilx::Result<std::vector<DPJRecord>> ListDPJRecords(const utilx::Context& ctx) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  std::vector<DPJRecord> out;
  if (auto s = h->Select().Model(&out).Order("updated_ts DESC").Scan(ctx); !s) return Fail(s.error());
  return out;
}

utilx::Result<DPJRecord> GetDPJRecord(const utilx::Context& ctx, const std::string& drk) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  DPJRecord r;
  // Scanning into a single struct reports a missing row as ErrNoRows, while the vector scan in
  // ListDPJRecords gives an empty list.
  if (auto s = h->Select().Model(&r).Where("drk = ?", drk).Scan(ctx); !s) return Fail(s.error());
  return r;
}

utilx::Result<DPJRecord> GetDPJByPath(const utilx::Context& ctx, const std::string& filePath) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  DPJRecord r;
  r.FilePath = filePath;
  if (auto s = h->Select().Model(&r).Where("file_path = ?", r.FilePath).Scan(ctx); !s) return Fail(s.error());
  return r;
}

utilx::Status RmDPJRecord(const utilx::Context& ctx, const std::string& drk, bool deleteFile) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  // The row is read first because it alone holds the file path.
  auto rec = GetDPJRecord(ctx, drk);
  if (!rec) {
    if (utilx::Is(rec.error(), dbx::ErrNoRows)) return Ok();
    return Fail(rec.error());
  }
  // A file that cannot be removed, for instance one already gone, does not keep its record alive:
  // the delete below still runs.
  if (deleteFile && ::unlink(rec->FilePath.c_str()) != 0) {
    utilx::logx::Structured()->Error(
        "remove dpj file error",
        Args("err", utilx::Error::New("remove " + rec->FilePath + ": " + std::strerror(errno))));
  }
  return status(h->Delete(none<DPJRecord>()).Where("drk = ?", drk).Exec(ctx));
}

utilx::Status PutPjCFG(const utilx::Context& ctx, PJCfg cfg, const FollowUp& next) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  // Lists the columns overwritten when the domain already exists, so the time stamp is left alone.
  if (auto s = h->Upsert(&cfg, {"cfg"}); !s) return s;
  if (next) return next(ctx);
  return Ok();
}

utilx::Result<std::string> GetPjCFG(const utilx::Context& ctx, const CfgDOM& dom) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  PJCfg r;
  r.DOM = dom;
  auto s = h->Select().Model(&r).WherePK().Scan(ctx);
  if (!s) {
    // Callers cannot tell a domain never stored from one stored with an empty text.
    if (utilx::Is(s.error(), dbx::ErrNoRows)) return std::string();
    return Fail(s.error());
  }
  return r.Cfg;
}

utilx::Status SaveGrpIXs(const utilx::Context& ctx, const std::string& key, const std::vector<int64_t>& ixs) {
  auto db = dbm::DB();
  if (!db) return Fail(ErrNoDB);
  std::vector<DatPJGrpIXs> rows;
  rows.reserve(ixs.size());
  for (int64_t ix : ixs) rows.push_back(DatPJGrpIXs{key, ix, 0});
  return status(dbx::InsertQuery(db).Model(&rows).On("CONFLICT (key,ix) DO NOTHING").Exec(ctx));
}

utilx::Result<std::vector<int64_t>> ListGrpIxs(const utilx::Context& ctx, const std::vector<std::string>& keys) {
  // Comes before handle(), so an empty list succeeds even while no database is open.
  if (keys.empty()) return std::vector<int64_t>{};
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  std::vector<DatPJGrpIXs> rows;
  if (auto s = h->Select().Model(&rows).Where("key IN (?)", dbx::In(keys)).Scan(ctx); !s) return Fail(s.error());
  std::vector<int64_t> out;
  // Groups may share members: rows 7, 3, 3, 9 give 7, 3, 9.
  std::unordered_set<int64_t> seen;
  for (const auto& r : rows)
    if (seen.insert(r.IX).second) out.push_back(r.IX);
  return out;
}

// The parentheses in the condition make the ix filter hold for both key tests; since AND binds
// tighter than OR, without them the group itself would lose all its members. An empty ixs removes
// nothing.
utilx::Status DeleteGrpIx(const utilx::Context& ctx, const std::string& key, const std::vector<int64_t>& ixs) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  // The key comes from the page: escaped, so "%" or "_" in it match only
  // themselves and the key reaches only its own prefix-children.
  return status(
      h->Delete(none<DatPJGrpIXs>())
          .Where("(key = ? OR key LIKE ? ESCAPE '\\') AND ix IN (?)", key, EscapeLike(key) + "%", dbx::In(ixs))
          .Exec(ctx));
}

// Matches whole keys only, unlike DeleteGrpIx, and an empty list removes nothing.
utilx::Status DeleteIxGrp(const utilx::Context& ctx, const std::vector<std::string>& keys) {
  auto h = handle(ctx);
  if (!h) return Fail(h.error());
  return status(h->Delete(none<DatPJGrpIXs>()).Where("key IN (?)", dbx::In(keys)).Exec(ctx));
}

}  // namespace tunivo::repo
