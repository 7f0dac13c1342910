#pragma once
// Values that travel between C++ and SQLite, and statement arguments. Every
// value reaches a statement as a bound parameter; an IN list becomes one
// placeholder per element.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "utilx/error.h"

namespace dbx {

// NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// The elements of an IN list; written "?, ?, ..." in place of its
// placeholder, or "NULL" when empty, so "x IN (?)" with an empty list
// matches no row.
struct InList {
  std::vector<Value> values;
};

using Arg = std::variant<Value, InList>;

template <class T>
Value ToValue(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Value>) {
    return v;
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::monostate>) {
    return Value(std::monostate{});
  } else if constexpr (std::is_same_v<D, bool>) {
    return Value(int64_t{v ? 1 : 0});
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return Value(std::string(std::string_view(v)));
  } else {
    static_assert(sizeof(D) == 0, "type cannot be a statement argument");
  }
}

// The elements of a container as an IN list.
template <class C>
InList In(const C& c) {
  InList l;
  for (const auto& v : c) l.values.push_back(ToValue(v));
  return l;
}

template <class T>
Arg ToArg(T&& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, InList>) {
    return Arg(std::forward<T>(v));
  } else if constexpr (std::is_same_v<std::remove_cvref_t<T>, Arg>) {
    return v;
  } else {
    return Arg(ToValue(v));
  }
}

inline const utilx::Error ErrArgCount = utilx::Error::New("dbx: placeholders and arguments do not match");

// Appends text to sql with each "?" (outside quotes) replaced by its
// argument's placeholders, and the argument values to binds.
[[nodiscard]] utilx::Status Expand(std::string_view text, const std::vector<Arg>& args, std::string& sql,
                                   std::vector<Value>& binds);

// A value as an SQL literal, for the statement log only.
std::string LiteralForLog(const Value& v);
// sql with its placeholders replaced by the literals of binds (statement log).
std::string InlineForLog(std::string_view sql, const std::vector<Value>& binds);

// One result row: column names (shared by the rows of one statement) and
// values.
struct Row {
  const std::vector<std::string>* names = nullptr;
  std::vector<Value> values;
  // The value of the named column, or nullptr.
  const Value* Get(std::string_view name) const;
};

// Conversions used when a row is scanned into a record field.
int64_t AsInt(const Value& v);
double AsDouble(const Value& v);
std::string AsText(const Value& v);

}  // namespace dbx
