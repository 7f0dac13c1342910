/*
 * Turns table descriptions into SQL text and looks up their columns by name.
 */
#include "dbx/model.h"

namespace dbx {

std::string Ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubles an embedded quote so that it cannot end the identifier: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The result points into columns, so it holds only while that vector is unchanged.
const ColumnInfo* TableInfo::Find(std::string_view col) const {
  for (const auto& c : columns)
    if (c.name == col) return &c;
  return nullptr;
}

std::string TableInfo::CreateSQL(bool ifNotExists) const {
  std::string sql = "CREATE TABLE ";
  if (ifNotExists) sql += "IF NOT EXISTS ";
  sql += Ident(name) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += Ident(columns[i].name) + " " + columns[i].type;
    if (columns[i].flags & NotNull) sql += " NOT NULL";
    if (columns[i].flags & Unique) sql += " UNIQUE";
  }
  // A table-level clause can hold a key of several columns, such as PRIMARY KEY ("a", "b").
  if (!pk.empty()) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < pk.size(); ++i) sql += (i ? ", " : "") + Ident(pk[i]);
    sql += ")";
  }
  sql += ")";
  return sql;
}

}  // namespace dbx
