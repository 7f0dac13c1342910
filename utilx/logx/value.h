#pragma once
// Structured log records: a level, a fixed message and key=value attributes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "utilx/clock.h"
#include "utilx/error.h"

namespace utilx::logx {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };
std::string_view LevelName(Level l);

struct Nil {};
using Value = std::variant<Nil, bool, int64_t, uint64_t, double, std::string, Error, std::chrono::nanoseconds>;

struct Attr {
  std::string key;
  Value value;
};

struct Record {
  WallTime time;
  Level level = Level::Info;
  std::string msg;
  std::vector<Attr> attrs;
};

// Any loggable argument becomes a Value.
template <class T>
Value ToValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, Value>) {
    return v;
  } else if constexpr (std::is_same_v<D, bool>) {
    return Value(static_cast<bool>(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    return v ? Value(v) : Value(Nil{});
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, Nil>) {
    return Value(Nil{});
  } else if constexpr (std::is_enum_v<D>) {
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<D>) {
    return Value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<D, std::string_view>) {
    return Value(std::string(std::string_view(v)));
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    return Value(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else {
    static_assert(sizeof(D) == 0, "type cannot be logged");
  }
}

// One argument of a logging call: an attribute, or a key or value that is
// paired with its neighbour (keys are strings followed by their value).
struct Arg {
  bool isAttr = false;
  Attr attr;
  Value value;
};

template <class T>
Arg MakeArg(T&& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Attr>) {
    return Arg{true, std::forward<T>(v), {}};
  } else {
    return Arg{false, {}, ToValue(std::forward<T>(v))};
  }
}

// Pairs alternating keys and values; a lone value gets the key "!BADKEY".
std::vector<Attr> PairArgs(std::vector<Arg> args);

template <class... A>
std::vector<Attr> Attrs(A&&... args) {
  std::vector<Arg> v;
  v.reserve(sizeof...(A));
  (v.push_back(MakeArg(std::forward<A>(args))), ...);
  return PairArgs(std::move(v));
}

// Text of a value as the text handlers write it (before quoting).
std::string ValueText(const Value& v);
// Appends key=value with the quoting rules of log lines.
void AppendAttr(std::string& out, std::string_view key, const Value& v);
// Quotes s (Go-style escapes) when it is empty or holds a blank, '=', a
// double quote or a character that is not printable; else returns it as is.
std::string QuoteIfNeeded(std::string_view s);

}  // namespace utilx::logx
