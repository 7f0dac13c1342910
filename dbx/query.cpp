/*
 * Turns the state gathered by the query builders into SQL text plus a list of bound values, and
 * runs it on the builder's executor. Placeholders are positional, so each step must append its
 * binds in the same order as its question marks appear in the text. Conditions collects caller
 * texts for WHERE and SET, while record values are read through ModelRef. Errors made while
 * building are returned before anything reaches the database.
 */
#include "dbx/query.h"

namespace dbx {

namespace {

std::string qualified(const TableInfo& t, std::string_view col) { return Ident(t.alias) + "." + Ident(col); }

std::string tableWithAlias(const TableInfo& t) { return Ident(t.name) + " AS " + Ident(t.alias); }

// Returns the column count when nothing matches; callers with caller-supplied names must compare
// against it before using the index.
size_t columnIndex(const TableInfo& t, std::string_view col) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].name == col) return i;
  return t.columns.size();
}

// "(a = ? AND b = ?) OR (...)" over every record of m.
utilx::Status pkCondition(const ModelRef& m, std::string& sql, std::vector<Value>& binds) {
  if (!m || m.Size() == 0) return utilx::Fail(ErrNoModel);
  const TableInfo& t = *m.table;
  if (t.pk.empty()) return utilx::Fail(ErrNoColumn);
  // The outer parentheses keep the ORs together when this follows other conditions with AND. Two
  // records with key k on alias r give (("r"."k" = ?) OR ("r"."k" = ?)).
  sql += "(";
  for (size_t r = 0; r < m.Size(); ++r) {
    if (r) sql += " OR ";
    sql += "(";
    for (size_t k = 0; k < t.pk.size(); ++k) {
      if (k) sql += " AND ";
      sql += qualified(t, t.pk[k]) + " = ?";
      binds.push_back(m.get(r, columnIndex(t, t.pk[k])));
    }
    sql += ")";
  }
  sql += ")";
  return utilx::Ok();
}

// The words null and NULL count as no RETURNING list, just like an empty text.
bool emptyReturning(const std::string& r) { return r.empty() || r == "null" || r == "NULL"; }

}  // namespace

void Conditions::AddArgs(std::string_view cond, const std::vector<Arg>& args) {
  std::string text;
  // Add has no way to return a failure, so the first one is kept here and reported when the
  // statement is built.
  if (auto s = Expand(cond, args, text, binds_); !s && !err_) err_ = s.error();
  // Stored even after a failed expansion, so Empty() is false and the caller gets that error from
  // Write instead of ErrNoWhere.
  parts_.push_back(std::move(text));
}

utilx::Status Conditions::Write(std::string& sql, std::vector<Value>& binds, const ModelRef* pk) const {
  if (err_) return utilx::Fail(err_);
  if (parts_.empty() && !pk) return utilx::Ok();
  sql += " WHERE ";
  // Parentheses protect an OR inside one part: "a = ?" and "b = ? OR c = ?" become (a = ?) AND (b
  // = ? OR c = ?).
  for (size_t i = 0; i < parts_.size(); ++i) sql += (i ? " AND (" : "(") + parts_[i] + ")";
  // Must precede pkCondition, whose placeholders come later in the text.
  binds.insert(binds.end(), binds_.begin(), binds_.end());
  if (pk) {
    if (!parts_.empty()) sql += " AND ";
    return pkCondition(*pk, sql, binds);
  }
  return utilx::Ok();
}

// Does not report a stored expansion error; the caller checks Err() first.
void Conditions::WriteJoined(std::string& sql, std::vector<Value>& binds, std::string_view sep) const {
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i) sql += sep;
    sql += parts_[i];
  }
  binds.insert(binds.end(), binds_.begin(), binds_.end());
}

utilx::Status SelectQuery::Build(std::string& sql, std::vector<Value>& binds) const {
  if (!model_) return utilx::Fail(ErrNoModel);
  const TableInfo& t = *model_.table;
  sql = "SELECT ";
  if (cols_.empty()) {
    for (size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + qualified(t, t.columns[i].name);
  } else {
    for (size_t i = 0; i < cols_.size(); ++i) {
      // Column names are checked against the model, so an expression is refused here with
      // ErrNoColumn.
      if (!t.Find(cols_[i])) return utilx::Fail(ErrNoColumn);
      sql += (i ? ", " : "") + qualified(t, cols_[i]);
    }
  }
  sql += " FROM " + tableWithAlias(t);
  if (auto s = where_.Write(sql, binds, wherePK_ ? &model_ : nullptr); !s) return s;
  if (!order_.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < order_.size(); ++i) sql += (i ? ", " : "") + order_[i];
  }
  std::optional<int> limit = limit_;
  // A single record takes only one row, so one is all that is requested unless the caller set a
  // limit.
  if (!limit && !model_.isList) limit = 1;
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  return utilx::Ok();
}

utilx::Status SelectQuery::Scan(const utilx::Context& ctx) {
  std::string sql;
  std::vector<Value> binds;
  if (auto s = Build(sql, binds); !s) return s;
  if (model_.isList) {
    // Clearing has to wait until Build is done, because WherePK reads its key values from these
    // same records. If the statement then fails, the old contents are already gone.
    model_.clear();
    auto r = db_->Run(ctx, sql, binds, [&](const Row& row) {
      model_.append(row);
      return utilx::Ok();
    });
    if (!r) return utilx::Fail(r.error());
    return utilx::Ok();
  }
  bool found = false;
  auto r = db_->Run(ctx, sql, binds, [&](const Row& row) {
    // With an explicit limit above 1, later rows are accepted but ignored; the first one stays in
    // the record.
    if (!found) model_.assign(0, row);
    found = true;
    return utilx::Ok();
  });
  if (!r) return utilx::Fail(r.error());
  if (!found) return utilx::Fail(ErrNoRows);
  return utilx::Ok();
}

utilx::Result<SqlResult> InsertQuery::Exec(const utilx::Context& ctx) {
  if (!model_) return utilx::Fail(ErrNoModel);
  const size_t n = model_.Size();
  if (n == 0) return utilx::Fail(ErrEmptyInsert);
  // Runs before any value is read, so changes the hook makes to a record are part of the insert.
  model_.hook(ctx, QueryKind::Insert);
  const TableInfo& t = *model_.table;
  std::string sql = "INSERT INTO " + Ident(t.name) + " (";
  for (size_t c = 0; c < t.columns.size(); ++c) sql += (c ? ", " : "") + Ident(t.columns[c].name);
  sql += ") VALUES ";
  std::vector<Value> binds;
  // Binds go row by row in column order: two records of three columns give (?, ?, ?), (?, ?, ?)
  // and six values.
  for (size_t r = 0; r < n; ++r) {
    sql += r ? ", (" : "(";
    for (size_t c = 0; c < t.columns.size(); ++c) {
      sql += c ? ", ?" : "?";
      binds.push_back(model_.get(r, c));
    }
    sql += ")";
  }
  if (!on_.empty()) sql += " ON " + on_;
  const bool returning = !emptyReturning(returning_);
  if (returning) sql += " RETURNING " + returning_;
  size_t next = 0;
  // Stays empty without a RETURNING list.
  RowFn onRow;
  if (returning)
    onRow = [&](const Row& row) {
      // Rows come back in insert order; a row skipped by the conflict clause
      // returns nothing, so only single-record inserts should rely on this.
      if (next < n) model_.assign(next++, row);
      return utilx::Ok();
    };
  return db_->Run(ctx, sql, binds, onRow);
}

utilx::Result<SqlResult> UpdateQuery::Exec(const utilx::Context& ctx) {
  if (!model_) return utilx::Fail(ErrNoModel);
  const TableInfo& t = *model_.table;
  const size_t n = model_.Size();
  // A model that only names the table has no records, which is fine for an update made of Set and
  // Where.
  if (n > 0) model_.hook(ctx, QueryKind::Update);
  std::string sql;
  std::vector<Value> binds;
  // The values list opens the statement, so its binds come before those of SET and WHERE.
  if (withValues_) {
    if (n == 0) return utilx::Fail(ErrEmptyInsert);
    sql = "WITH \"_t\" (";
    for (size_t c = 0; c < t.columns.size(); ++c) sql += (c ? ", " : "") + Ident(t.columns[c].name);
    sql += ") AS (VALUES ";
    for (size_t r = 0; r < n; ++r) {
      sql += r ? ", (" : "(";
      for (size_t c = 0; c < t.columns.size(); ++c) {
        sql += c ? ", ?" : "?";
        binds.push_back(model_.get(r, c));
      }
      sql += ")";
    }
    sql += ") ";
  }
  sql += "UPDATE " + tableWithAlias(t) + " SET ";
  std::vector<std::string> cols = cols_;
  // With nothing chosen, every column outside the primary key is written. Set or WithValues turns
  // this default off.
  if (cols.empty() && set_.Empty() && !withValues_) {
    for (const auto& c : t.columns)
      if (!(c.flags & PrimaryKey)) cols.push_back(c.name);
  }
  bool first = true;
  for (const auto& col : cols) {
    size_t idx = columnIndex(t, col);
    if (idx == t.columns.size()) return utilx::Fail(ErrNoColumn);
    // The values below come from record 0, so a model without records cannot supply them.
    if (n == 0) return utilx::Fail(ErrNoModel);
    // The column stays unqualified, as SQLite does not accept an alias on the left side of SET.
    sql += (first ? "" : ", ") + Ident(col) + " = ?";
    binds.push_back(model_.get(0, idx));
    first = false;
  }
  // WriteJoined would pass over a failed expansion, so it is caught here.
  if (auto e = set_.Err()) return utilx::Fail(e);
  if (!set_.Empty()) {
    if (!first) sql += ", ";
    set_.WriteJoined(sql, binds, ", ");
  }
  if (withValues_) sql += " FROM \"_t\"";
  // Refuses to touch the whole table by omission; a caller who wants that must pass a condition
  // that is true for every row.
  if (where_.Empty() && !wherePK_) return utilx::Fail(ErrNoWhere);
  if (auto s = where_.Write(sql, binds, wherePK_ ? &model_ : nullptr); !s) return utilx::Fail(s.error());
  return db_->Run(ctx, sql, binds);
}

utilx::Result<SqlResult> DeleteQuery::Exec(const utilx::Context& ctx) {
  if (!model_) return utilx::Fail(ErrNoModel);
  // The same guard as for updates. No hook runs for a delete, and the model needs records only
  // with WherePK.
  if (where_.Empty() && !wherePK_) return utilx::Fail(ErrNoWhere);
  std::string sql = "DELETE FROM " + tableWithAlias(*model_.table);
  std::vector<Value> binds;
  if (auto s = where_.Write(sql, binds, wherePK_ ? &model_ : nullptr); !s) return utilx::Fail(s.error());
  return db_->Run(ctx, sql, binds);
}

}  // namespace dbx
