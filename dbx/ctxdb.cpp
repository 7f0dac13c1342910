/*
 * Runs database work inside the transaction a context carries, or starts one. RunInNewTx takes a
 * connection from DB, wraps it in a TxExec and hands the body a context holding that executor
 * under txKey. ToCtxDB finds it there and prefers it to the handle it was passed, which is how
 * nested calls join. Finish ends the transaction and gives the connection back. When a transaction
 * is already running, RunInNewTx sets a savepoint on the same connection instead.
 */
#include "dbx/ctxdb.h"

#include <any>

namespace dbx {

namespace {

// The context key under which a running transaction travels.
struct TxKey {};
// Its address is the key, so the object needs no content.
const TxKey txKey{};

// One transaction on one connection. A null conn_ marks it as finished, and mu_ guards conn_ and
// the savepoint counter.
class TxExec final : public Executor {
 public:
  TxExec(std::shared_ptr<DB> db, std::unique_ptr<Conn> c, bool readOnly)
      : db_(std::move(db)), conn_(std::move(c)), readOnly_(readOnly) {}
  ~TxExec() override {
    // A body that escaped without finishing (it threw) leaves nothing open.
    (void)Finish(utilx::Context::Background(), false);
  }

  // The lock is held while fn runs, so threads sharing the transaction take turns on its
  // connection. A row callback must not start another statement on the same transaction, because
  // mu_ is not recursive.
  utilx::Status Use(const utilx::Context& ctx, const std::function<utilx::Status(Conn&)>& fn) override {
    std::lock_guard lk(mu_);
    if (!conn_) return utilx::Fail(ErrTxDone);
    if (auto e = ctx.Err()) return utilx::Fail(e);
    return fn(*conn_);
  }
  std::shared_ptr<DB> Database() override { return db_; }
  bool InTx() const override { return true; }

  utilx::Status Begin(const utilx::Context& ctx) {
    // A writer takes the write lock at once (waiting up to the busy
    // timeout), so two writers never deadlock while upgrading their locks.
    auto r = Run(ctx, readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE", {});
    if (!r) return utilx::Fail(r.error());
    if (readOnly_) {
      if (auto q = Run(ctx, "PRAGMA query_only = ON", {}); !q) return utilx::Fail(q.error());
    }
    return utilx::Ok();
  }

  // Commits or rolls back and returns the connection to the pool.
  utilx::Status Finish(const utilx::Context& ctx, bool commit) {
    std::unique_ptr<Conn> c;
    {
      std::lock_guard lk(mu_);
      // Moving the connection out under the lock lets one caller finish the transaction; later
      // calls to Finish or Use get ErrTxDone. The destructor's own Finish relies on this after a
      // normal end.
      c = std::move(conn_);
    }
    if (!c) return utilx::Fail(ErrTxDone);
    const auto bg = utilx::Context::Background();
    utilx::Error err;
    if (commit) {
      if (auto r = c->Run(ctx, "COMMIT", {}); !r) err = r.error();
    }
    // The background context matters: with a cancelled ctx the ROLLBACK would not run. A failed
    // COMMIT can leave the transaction open, so it is rolled back too.
    if (!commit || err) (void)c->Run(bg, "ROLLBACK", {});
    bool reusable = true;
    if (readOnly_) reusable = c->Run(bg, "PRAGMA query_only = OFF", {}).has_value();
    if (reusable) db_->Give(std::move(c));
    if (err) return utilx::Fail(err);
    return utilx::Ok();
  }

  std::string NextSavepoint() {
    std::lock_guard lk(mu_);
    return "sp" + std::to_string(++savepoints_);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<DB> db_;
  std::unique_ptr<Conn> conn_;
  const bool readOnly_;
  int savepoints_ = 0;
};

}  // namespace

CtxDB ToCtxDB(const utilx::Context& ctx, IDB db) {
  if (const std::any* v = ctx.Value(&txKey)) {
    // The pointer form of any_cast yields null on another type instead of throwing, and the lookup
    // then falls back to db.
    if (const auto* tx = std::any_cast<IDB>(v)) return CtxDB(ctx, *tx);
  }
  return CtxDB(ctx, std::move(db));
}

utilx::Status CtxDB::RunInTx(const Fn& fn) {
  // Joining adds no savepoint: an error from fn undoes nothing here, and the caller that opened
  // the transaction has to pass it on to roll back.
  if (ctx_.Value(&txKey)) return fn(*this);
  return RunInNewTx(TxOptions{}, fn);
}

utilx::Status CtxDB::RunInRoTx(const Fn& fn) {
  // A joined transaction keeps its own mode, so inside a writable one fn can still write.
  if (ctx_.Value(&txKey)) return fn(*this);
  return RunInNewTx(TxOptions{.readOnly = true}, fn);
}

utilx::Status CtxDB::RunInNewTx(const TxOptions& opts, const Fn& fn) {
  if (!db_) return utilx::Fail(ErrDBClosed);
  // The cast below relies on InTx() being true for TxExec alone.
  if (db_->InTx()) {
    // Nested: a savepoint inside the running transaction.
    auto* tx = static_cast<TxExec*>(db_.get());
    const std::string sp = tx->NextSavepoint();
    if (auto r = db_->Run(ctx_, "SAVEPOINT " + sp, {}); !r) return utilx::Fail(r.error());
    const auto bg = utilx::Context::Background();
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE has to
    // follow.
    auto undo = [&] {
      (void)db_->Run(bg, "ROLLBACK TO " + sp, {});
      (void)db_->Run(bg, "RELEASE " + sp, {});
    };
    utilx::Status s;
    try {
      s = fn(ToCtxDB(utilx::WithValue(ctx_, &txKey, std::any(db_)), db_));
    } catch (...) {
      undo();
      throw;
    }
    if (!s) {
      undo();
      return s;
    }
    if (auto r = db_->Run(ctx_, "RELEASE " + sp, {}); !r) {
      undo();
      return utilx::Fail(r.error());
    }
    return utilx::Ok();
  }

  if (auto e = ctx_.Err()) return utilx::Fail(e);
  auto database = db_->Database();
  auto c = database->Take();
  if (!c) return utilx::Fail(c.error());
  auto tx = std::make_shared<TxExec>(database, std::move(*c), opts.readOnly);
  if (auto b = tx->Begin(ctx_); !b) {
    (void)tx->Finish(ctx_, false);
    return b;
  }
  IDB txdb = tx;
  utilx::Status s;
  try {
    s = fn(ToCtxDB(utilx::WithValue(ctx_, &txKey, std::any(txdb)), txdb));
  } catch (...) {
    (void)tx->Finish(ctx_, false);
    throw;
  }
  if (!s) {
    (void)tx->Finish(ctx_, false);
    return s;
  }
  // A context cancelled while the body ran rolls back even though the body reported success.
  if (auto e = ctx_.Err()) {
    (void)tx->Finish(ctx_, false);
    return utilx::Fail(e);
  }
  return tx->Finish(ctx_, true);
}

utilx::Status CtxDB::CreateTables(const std::vector<const TableInfo*>& tables) {
  for (const TableInfo* t : tables) {
    if (auto r = db_->Run(ctx_, t->CreateSQL(true), {}); !r) return utilx::Fail(r.error());
  }
  return utilx::Ok();
}

utilx::Status CtxDB::ResetTables(const std::vector<const TableInfo*>& tables) {
  for (const TableInfo* t : tables) {
    // SQLite drops dependent indexes and triggers with the table; it has no
    // CASCADE keyword.
    if (auto r = db_->Run(ctx_, "DROP TABLE IF EXISTS " + Ident(t->name), {}); !r) return utilx::Fail(r.error());
    if (auto r = db_->Run(ctx_, t->CreateSQL(false), {}); !r) return utilx::Fail(r.error());
  }
  return utilx::Ok();
}

utilx::Status CtxDB::selectRaw(ModelRef dest, const std::string& text, const std::vector<Arg>& args) {
  if (!dest) return utilx::Fail(ErrNoModel);
  std::string sql;
  std::vector<Value> binds;
  if (auto s = Expand(text, args, sql, binds); !s) return s;
  bool found = false;
  // Cleared before the query, so a list that matches no rows ends up empty and does not keep old
  // records.
  if (dest.isList) dest.clear();
  auto r = db_->Run(ctx_, sql, binds, [&](const Row& row) {
    if (dest.isList) dest.append(row);
    else if (!found) dest.assign(0, row);
    found = true;
    return utilx::Ok();
  });
  if (!r) return utilx::Fail(r.error());
  if (!dest.isList && !found) return utilx::Fail(ErrNoRows);
  return utilx::Ok();
}

utilx::Status CtxDB::truncate(const TableInfo& t) {
  // Plain SQL, since a DeleteQuery without a condition is refused with ErrNoWhere.
  auto r = db_->Run(ctx_, "DELETE FROM " + Ident(t.name), {});
  if (!r) return utilx::Fail(r.error());
  return utilx::Ok();
}

}  // namespace dbx
