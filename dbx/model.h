#pragma once
// Model descriptions: how a record type maps to a table. A record type T
// describes itself with `static const dbx::Table<T>& DbTable();` and may have
// a before-write hook `void BeforeAppendModel(const utilx::Context&,
// dbx::QueryKind)` that runs for every record before an insert or update
// statement is built.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "dbx/value.h"
#include "utilx/context.h"

namespace dbx {

enum class QueryKind { Select, Insert, Update, Delete };

// Column flags.
inline constexpr unsigned NotNull = 1, Unique = 2, PrimaryKey = 4;

struct ColumnInfo {
  std::string name;
  std::string type;  // VARCHAR, INTEGER, REAL
  unsigned flags = 0;
};

struct TableInfo {
  std::string name;
  std::string alias;
  std::vector<ColumnInfo> columns;
  std::vector<std::string> pk;  // primary-key columns in order

  const ColumnInfo* Find(std::string_view col) const;
  // CREATE TABLE [IF NOT EXISTS] with the columns' types and constraints.
  std::string CreateSQL(bool ifNotExists) const;
};

template <class T>
class Table {
 public:
  struct Column {
    std::function<Value(const T&)> get;
    std::function<void(T&, const Value&)> set;
  };

  Table(std::string name, std::string alias) {
    info_.name = std::move(name);
    info_.alias = std::move(alias);
  }

  template <class M>
  Table& Col(std::string name, M T::*field, unsigned flags = 0) {
    ColumnInfo ci{name, "", flags};
    Column c;
    if constexpr (std::is_convertible_v<M, std::string_view> && std::is_constructible_v<M, std::string>) {
      ci.type = "VARCHAR";
      c.get = [field](const T& r) { return Value(std::string(r.*field)); };
      c.set = [field](T& r, const Value& v) { r.*field = M(AsText(v)); };
    } else if constexpr (std::is_floating_point_v<M>) {
      ci.type = "REAL";
      c.get = [field](const T& r) { return Value(static_cast<double>(r.*field)); };
      c.set = [field](T& r, const Value& v) { r.*field = static_cast<M>(AsDouble(v)); };
    } else {
      static_assert(std::is_integral_v<M> || std::is_enum_v<M>, "unsupported column type");
      ci.type = "INTEGER";
      c.get = [field](const T& r) { return ToValue(r.*field); };
      c.set = [field](T& r, const Value& v) { r.*field = static_cast<M>(AsInt(v)); };
    }
    if (flags & PrimaryKey) info_.pk.push_back(name);
    info_.columns.push_back(std::move(ci));
    cols_.push_back(std::move(c));
    return *this;
  }

  const TableInfo& Info() const { return info_; }
  const std::vector<Column>& Columns() const { return cols_; }

 private:
  TableInfo info_;
  std::vector<Column> cols_;
};

template <class T>
concept IsModel = requires {
  { T::DbTable() } -> std::same_as<const Table<T>&>;
};

template <class T>
void RunHook(T& rec, const utilx::Context& ctx, QueryKind k) {
  if constexpr (requires { rec.BeforeAppendModel(ctx, k); }) rec.BeforeAppendModel(ctx, k);
}

// A model given to a query, whatever its type: one record, a list of
// records, or a null reference that only names the table.
struct ModelRef {
  const TableInfo* table = nullptr;
  bool isList = false;
  std::function<size_t()> size;
  std::function<void(const utilx::Context&, QueryKind)> hook;  // on every record
  std::function<Value(size_t row, size_t col)> get;
  std::function<void(size_t row, const Row&)> assign;  // fields by column name
  std::function<void(const Row&)> append;              // lists: a new record
  std::function<void()> clear;                         // lists

  explicit operator bool() const { return table != nullptr; }
  size_t Size() const { return size ? size() : 0; }
};

namespace detail {
template <class T>
void assignRow(T& rec, const Row& row) {
  const auto& info = T::DbTable().Info();
  const auto& cols = T::DbTable().Columns();
  for (size_t i = 0; i < info.columns.size(); ++i)
    if (const Value* v = row.Get(info.columns[i].name)) cols[i].set(rec, *v);
}
}  // namespace detail

// One record; nullptr names the table only.
template <IsModel T>
ModelRef Ref(T* rec) {
  ModelRef m;
  m.table = &T::DbTable().Info();
  m.size = [rec] { return rec ? size_t{1} : size_t{0}; };
  m.hook = [rec](const utilx::Context& ctx, QueryKind k) {
    if (rec) RunHook(*rec, ctx, k);
  };
  m.get = [rec](size_t, size_t col) { return T::DbTable().Columns()[col].get(*rec); };
  m.assign = [rec](size_t, const Row& row) { detail::assignRow(*rec, row); };
  return m;
}

template <IsModel T>
ModelRef Ref(std::vector<T>* list) {
  ModelRef m;
  m.table = &T::DbTable().Info();
  m.isList = true;
  m.size = [list] { return list ? list->size() : size_t{0}; };
  m.hook = [list](const utilx::Context& ctx, QueryKind k) {
    if (list)
      for (auto& r : *list) RunHook(r, ctx, k);
  };
  m.get = [list](size_t row, size_t col) { return T::DbTable().Columns()[col].get((*list)[row]); };
  m.assign = [list](size_t row, const Row& r) { detail::assignRow((*list)[row], r); };
  m.append = [list](const Row& r) {
    T rec{};
    detail::assignRow(rec, r);
    list->push_back(std::move(rec));
  };
  m.clear = [list] {
    if (list) list->clear();
  };
  return m;
}

// Quotes an identifier: "name".
std::string Ident(std::string_view name);

}  // namespace dbx
