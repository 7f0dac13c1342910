#pragma once
// CtxDB: the database handle that data-access code gets per call. It carries
// the caller's context and works inside the transaction that context
// carries, so functions that take only a context join a caller's
// transaction without one being handed around.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbx/db.h"
#include "dbx/model.h"
#include "dbx/query.h"

namespace dbx {

// SQLite transactions are serializable, so read-only is the one option that
// changes anything.
struct TxOptions {
  bool readOnly = false;
};

class CtxDB;
// The body of a transaction.
using Fn = std::function<utilx::Status(CtxDB)>;

class CtxDB {
 public:
  template <IsModel T>
  [[nodiscard]] utilx::Result<SqlResult> BulkInsert(std::vector<T>& model) {
    return InsertQuery(db_).Model(&model).Exec(ctx_);
  }
  // One statement that writes the named columns of every record, found by
  // primary key.
  template <IsModel T>
  [[nodiscard]] utilx::Result<SqlResult> BulkUpdate(std::vector<T>& model, const std::vector<std::string>& cols) {
    auto q = BulkUpdateWith(model);
    const auto& t = T::DbTable().Info();
    for (const auto& c : cols) {
      if (!t.Find(c)) return utilx::Fail(ErrNoColumn);
      q.Set(Ident(c) + " = \"_t\"." + Ident(c));
    }
    for (const auto& k : t.pk) q.Where(Ident(t.alias) + "." + Ident(k) + " = \"_t\"." + Ident(k));
    return q.Exec(ctx_);
  }
  template <IsModel T>
  UpdateQuery BulkUpdateWith(std::vector<T>& model) {
    UpdateQuery q(db_);
    q.Model(&model).WithValues();
    return q;
  }
  template <IsModel... T>
  [[nodiscard]] utilx::Status CreateTable() {
    return CreateTables({&T::DbTable().Info()...});
  }
  // Creates each missing table in order; stops at the first error.
  [[nodiscard]] utilx::Status CreateTables(const std::vector<const TableInfo*>& tables);
  const utilx::Context& Ctx() const { return ctx_; }
  template <class M>
  DeleteQuery Delete(M* model) {
    DeleteQuery q(db_);
    q.Model(model);
    return q;
  }
  template <class M>
  [[nodiscard]] utilx::Result<SqlResult> Insert(M* model) {
    return InsertAndReturn(model, "");
  }
  // "", "null" and "NULL" add no RETURNING clause.
  template <class M>
  [[nodiscard]] utilx::Result<SqlResult> InsertAndReturn(M* model, const std::string& returning) {
    return InsertQuery(db_).Model(model).Returning(returning).Exec(ctx_);
  }
  template <IsModel... T>
  [[nodiscard]] utilx::Status ResetTable() {
    return ResetTables({&T::DbTable().Info()...});
  }
  // Drops and creates each table in order; stops at the first error.
  [[nodiscard]] utilx::Status ResetTables(const std::vector<const TableInfo*>& tables);
  [[nodiscard]] utilx::Status RunInNewTx(const TxOptions& opts, const Fn& fn);
  [[nodiscard]] utilx::Status RunInRoTx(const Fn& fn);
  [[nodiscard]] utilx::Status RunInTx(const Fn& fn);
  SelectQuery Select() const { return SelectQuery(db_); }
  // A statement of the caller's with bound arguments, scanned into dest (one
  // record: its first row or ErrNoRows; a list: every row).
  template <class D, class... A>
  [[nodiscard]] utilx::Status SelectRaw(D* dest, const std::string& sql, A&&... args) {
    std::vector<Arg> v;
    (v.push_back(ToArg(std::forward<A>(args))), ...);
    return selectRaw(Ref(dest), sql, v);
  }
  template <IsModel T>
  [[nodiscard]] utilx::Status Truncate(T* model) {
    (void)model;
    return truncate(T::DbTable().Info());
  }
  template <class M>
  UpdateQuery Update(M* model) {
    UpdateQuery q(db_);
    q.Model(model);
    return q;
  }
  // Updates the named columns of the record's row (found by primary key);
  // inserts the whole record when no row was affected. Not atomic.
  template <IsModel T>
  [[nodiscard]] utilx::Status Upsert(T* model, const std::vector<std::string>& cols) {
    auto q = Update(model);
    for (const auto& c : cols) q.Column(c);
    auto r = q.WherePK().Exec(ctx_);
    if (!r) return utilx::Fail(r.error());
    auto n = r->RowsAffected();
    if (!n) return utilx::Fail(n.error());
    if (*n != 0) return utilx::Ok();
    auto ins = Insert(model);
    if (!ins) return utilx::Fail(ins.error());
    return utilx::Ok();
  }

  // What the handle runs on: the open database or a transaction.
  const IDB& DB() const { return db_; }

 private:
  friend CtxDB ToCtxDB(const utilx::Context& ctx, IDB db);
  CtxDB(utilx::Context ctx, IDB db) : ctx_(std::move(ctx)), db_(std::move(db)) {}
  [[nodiscard]] utilx::Status selectRaw(ModelRef dest, const std::string& sql, const std::vector<Arg>& args);
  [[nodiscard]] utilx::Status truncate(const TableInfo& t);

  utilx::Context ctx_;
  IDB db_;
};

// A handle on the transaction ctx carries, else on db.
CtxDB ToCtxDB(const utilx::Context& ctx, IDB db);

}  // namespace dbx
