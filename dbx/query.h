#pragma once
// Query builders. A builder is made on a database or transaction and
// executed with a context of the caller's choosing. Condition texts are the
// caller's own constants; every value they need is an argument, bound as a
// parameter.

#include <optional>
#include <string>
#include <vector>

#include "dbx/db.h"
#include "dbx/model.h"

namespace dbx {

inline const utilx::Error ErrNoModel = utilx::Error::New("dbx: query has no model");
inline const utilx::Error ErrEmptyInsert = utilx::Error::New("dbx: insert of no rows");
inline const utilx::Error ErrNoWhere = utilx::Error::New("dbx: update and delete need a condition");
inline const utilx::Error ErrNoColumn = utilx::Error::New("dbx: model has no such column");

// Conditions joined with AND; each is kept in parentheses.
class Conditions {
 public:
  template <class... A>
  void Add(std::string_view cond, A&&... args) {
    std::vector<Arg> v;
    (v.push_back(ToArg(std::forward<A>(args))), ...);
    AddArgs(cond, v);
  }
  void AddArgs(std::string_view cond, const std::vector<Arg>& args);
  // Appends " WHERE ..." (with the primary-key condition of pk's records).
  [[nodiscard]] utilx::Status Write(std::string& sql, std::vector<Value>& binds, const ModelRef* pk) const;
  // Appends the texts joined by sep, unwrapped (SET lists).
  void WriteJoined(std::string& sql, std::vector<Value>& binds, std::string_view sep) const;
  bool Empty() const { return parts_.empty(); }
  const utilx::Error& Err() const { return err_; }

 private:
  std::vector<std::string> parts_;
  std::vector<Value> binds_;
  utilx::Error err_;
};

class SelectQuery {
 public:
  explicit SelectQuery(IDB db) : db_(std::move(db)) {}

  template <class M>
  SelectQuery& Model(M* m) {
    model_ = Ref(m);
    return *this;
  }
  // Selects these columns only (default: all columns of the model).
  SelectQuery& Column(std::string col) {
    cols_.push_back(std::move(col));
    return *this;
  }
  template <class... A>
  SelectQuery& Where(std::string_view cond, A&&... args) {
    where_.Add(cond, std::forward<A>(args)...);
    return *this;
  }
  SelectQuery& WherePK() {
    wherePK_ = true;
    return *this;
  }
  // An ORDER BY text of the caller's, such as "updated_ts DESC".
  SelectQuery& Order(std::string order) {
    order_.push_back(std::move(order));
    return *this;
  }
  SelectQuery& Limit(int n) {
    limit_ = n;
    return *this;
  }

  // Into one record: its first row, or ErrNoRows. Into a list: every row.
  [[nodiscard]] utilx::Status Scan(const utilx::Context& ctx);
  // The statement and its arguments, as Scan would run them.
  [[nodiscard]] utilx::Status Build(std::string& sql, std::vector<Value>& binds) const;

 private:
  IDB db_;
  ModelRef model_;
  std::vector<std::string> cols_;
  Conditions where_;
  bool wherePK_ = false;
  std::vector<std::string> order_;
  std::optional<int> limit_;
};

class InsertQuery {
 public:
  explicit InsertQuery(IDB db) : db_(std::move(db)) {}

  template <class M>
  InsertQuery& Model(M* m) {
    model_ = Ref(m);
    return *this;
  }
  // The text after "ON", such as "CONFLICT (key,ix) DO NOTHING".
  InsertQuery& On(std::string clause) {
    on_ = std::move(clause);
    return *this;
  }
  // A RETURNING list; the returned values are written back into the model.
  InsertQuery& Returning(std::string cols) {
    returning_ = std::move(cols);
    return *this;
  }
  [[nodiscard]] utilx::Result<SqlResult> Exec(const utilx::Context& ctx);

 private:
  IDB db_;
  ModelRef model_;
  std::string on_;
  std::string returning_;
};

class UpdateQuery {
 public:
  explicit UpdateQuery(IDB db) : db_(std::move(db)) {}

  template <class M>
  UpdateQuery& Model(M* m) {
    model_ = Ref(m);
    return *this;
  }
  // Writes this column from the model.
  UpdateQuery& Column(std::string col) {
    cols_.push_back(std::move(col));
    return *this;
  }
  // A SET expression with its arguments, such as ("updated_ts = ?", now).
  template <class... A>
  UpdateQuery& Set(std::string_view expr, A&&... args) {
    set_.Add(expr, std::forward<A>(args)...);
    return *this;
  }
  template <class... A>
  UpdateQuery& Where(std::string_view cond, A&&... args) {
    where_.Add(cond, std::forward<A>(args)...);
    return *this;
  }
  UpdateQuery& WherePK() {
    wherePK_ = true;
    return *this;
  }
  // The model's rows become a values list named "_t" that SET and WHERE
  // texts can refer to ("UPDATE ... FROM _t").
  UpdateQuery& WithValues() {
    withValues_ = true;
    return *this;
  }
  [[nodiscard]] utilx::Result<SqlResult> Exec(const utilx::Context& ctx);

 private:
  IDB db_;
  ModelRef model_;
  std::vector<std::string> cols_;
  Conditions set_;  // reused for its texts and binds: joined with ", "
  Conditions where_;
  bool wherePK_ = false;
  bool withValues_ = false;
};

class DeleteQuery {
 public:
  explicit DeleteQuery(IDB db) : db_(std::move(db)) {}

  template <class M>
  DeleteQuery& Model(M* m) {
    model_ = Ref(m);
    return *this;
  }
  template <class... A>
  DeleteQuery& Where(std::string_view cond, A&&... args) {
    where_.Add(cond, std::forward<A>(args)...);
    return *this;
  }
  DeleteQuery& WherePK() {
    wherePK_ = true;
    return *this;
  }
  [[nodiscard]] utilx::Result<SqlResult> Exec(const utilx::Context& ctx);

 private:
  IDB db_;
  ModelRef model_;
  Conditions where_;
  bool wherePK_ = false;
};

}  // namespace dbx
