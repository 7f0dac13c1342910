#pragma once
// Decoding of the page's positional JSON arguments into an operation's
// parameter types, and of its return value into the answer the page sees.
//
// Decoding follows what the page relies on: a missing trailing argument and a
// JSON null give the zero value, except that a null std::optional stays empty
// (no list is not an empty list); integer-keyed maps travel as objects with
// decimal member names; record fields match by exact name first, then without
// regard to case.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::shell {

using Json = nlohmann::ordered_json;

// What one call answers the page.
struct Outcome {
  enum class Kind { Value, Nothing, Rejected };
  Kind kind = Kind::Nothing;
  Json value;         // Kind::Value: the resolved value (null is a value)
  std::string error;  // Kind::Rejected: the error's text

  static Outcome Of(Json v) { return Outcome{Kind::Value, std::move(v), {}}; }
  static Outcome None() { return Outcome{Kind::Nothing, nullptr, {}}; }
  static Outcome Reject(std::string text) { return Outcome{Kind::Rejected, nullptr, std::move(text)}; }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Thrown while decoding; never leaves the bridge.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The member of a record named name: the exact name, else the first member
// whose name equals it without regard to ASCII case; nullptr when absent.
const Json* FindField(const Json& obj, std::string_view name);

template <class T>
void DecodeValue(const Json& j, T& out);

// For from_json of records: decodes the field when present, leaves out as it
// is when absent.
template <class T>
void ReadField(const Json& obj, std::string_view name, T& out) {
  if (!obj.is_object()) throw DecodeError("expected an object, got " + std::string(obj.type_name()));
  if (const Json* f = FindField(obj, name)) {
    try {
      DecodeValue(*f, out);
    } catch (const DecodeError& e) {
      throw DecodeError("field " + std::string(name) + ": " + e.what());
    }
  }
}

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<utilx::Result<T>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

[[noreturn]] inline void Mismatch(const char* want, const Json& j) {
  throw DecodeError(std::string("expected ") + want + ", got " + j.type_name());
}

template <Integer T>
T DecodeInteger(const Json& j) {
  auto check = [&](auto v) -> T {
    if (!std::in_range<T>(v)) throw DecodeError("number " + j.dump() + " out of range");
    return static_cast<T>(v);
  };
  if (j.is_number_unsigned()) return check(j.get<uint64_t>());
  if (j.is_number_integer()) return check(j.get<int64_t>());
  if (j.is_number_float()) {
    double d = j.get<double>();
    // Only whole numbers; the bounds keep the conversion defined.
    if (d != static_cast<double>(static_cast<int64_t>(d)) || d < -9.2e18 || d > 9.2e18)
      throw DecodeError("number " + j.dump() + " is not an integer");
    return check(static_cast<int64_t>(d));
  }
  Mismatch("an integer", j);
}

template <Integer K>
K DecodeKey(const std::string& s) {
  K k{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), k);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    throw DecodeError("map key \"" + s + "\" is not a decimal integer");
  return k;
}

}  // namespace detail

template <class T>
void DecodeValue(const Json& j, T& out) {
  if constexpr (std::same_as<T, Json>) {
    out = j;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
    } else {
      typename T::value_type v{};
      DecodeValue(j, v);
      out = std::move(v);
    }
  } else if (j.is_null()) {
    out = T{};
  } else if constexpr (std::same_as<T, bool>) {
    if (!j.is_boolean()) detail::Mismatch("a boolean", j);
    out = j.get<bool>();
  } else if constexpr (detail::Integer<T>) {
    out = detail::DecodeInteger<T>(j);
  } else if constexpr (std::floating_point<T>) {
    if (!j.is_number()) detail::Mismatch("a number", j);
    out = j.get<T>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!j.is_string()) detail::Mismatch("a string", j);
    out = j.get<std::string>();
  } else if constexpr (detail::IsVector<T>::value) {
    if (!j.is_array()) detail::Mismatch("an array", j);
    T v;
    v.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      typename T::value_type e{};
      try {
        DecodeValue(j[i], e);
      } catch (const DecodeError& err) {
        throw DecodeError("element " + std::to_string(i) + ": " + err.what());
      }
      v.push_back(std::move(e));
    }
    out = std::move(v);
  } else if constexpr (detail::IsMap<T>::value) {
    using K = typename T::key_type;
    if (!j.is_object()) detail::Mismatch("an object", j);
    T m;
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type v{};
      try {
        DecodeValue(it.value(), v);
      } catch (const DecodeError& err) {
        throw DecodeError("member " + it.key() + ": " + err.what());
      }
      if constexpr (detail::Integer<K>) {
        m.insert_or_assign(detail::DecodeKey<K>(it.key()), std::move(v));
      } else {
        static_assert(std::same_as<K, std::string>, "map keys are integers or strings");
        m.insert_or_assign(it.key(), std::move(v));
      }
    }
    out = std::move(m);
  } else {
    // A record with its own from_json (which uses ReadField for its fields).
    if (!j.is_object()) detail::Mismatch("an object", j);
    T v{};
    try {
      from_json(j, v);
    } catch (const Json::exception& e) {
      throw DecodeError(e.what());
    }
    out = std::move(v);
  }
}

// Decodes the positional arguments (an array, or null for none) into a tuple.
// Missing trailing arguments keep their zero values; extra ones are refused.
template <class... A>
utilx::Result<std::tuple<A...>> DecodeArgs(const Json& args) {
  if (!args.is_null() && !args.is_array())
    return utilx::Fail(utilx::Error::New(std::string("arguments: expected an array, got ") + args.type_name()));
  const size_t n = args.is_array() ? args.size() : 0;
  if (n > sizeof...(A))
    return utilx::Fail(
        utilx::Error::New("too many arguments: got " + std::to_string(n) + ", takes " + std::to_string(sizeof...(A))));
  std::tuple<A...> out{};
  std::string failure;
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t Idx>(std::integral_constant<size_t, Idx>) {
      if (!failure.empty() || Idx >= n) return;
      try {
        DecodeValue(args[Idx], std::get<Idx>(out));
      } catch (const DecodeError& e) {
        failure = "argument " + std::to_string(Idx + 1) + ": " + e.what();
      }
    };
    (one(std::integral_constant<size_t, I>{}), ...);
    (void)one;
  }
  (std::index_sequence_for<A...>{});
  if (!failure.empty()) return utilx::Fail(utilx::Error::New(failure));
  return out;
}

namespace detail {

template <class T>
concept HasToJson = requires(const T& v) {
  { ToJson(v) } -> std::convertible_to<Json>;
};

}  // namespace detail

// A value as the page sees it: through its ToJson (the reply record) when it
// has one, else through to_json.
template <class V>
Json AsJson(V&& v) {
  if constexpr (detail::HasToJson<std::remove_cvref_t<V>>) {
    return ToJson(v);
  } else {
    return Json(std::forward<V>(v));
  }
}

// The page's answer for an operation's return value: void and an empty Status
// give nothing, an error rejects with its text, an empty optional gives null,
// a value with a ToJson (the reply record) or a to_json gives that JSON.
template <class R>
Outcome ToOutcome(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::same_as<T, Outcome>) {
    return std::forward<R>(r);
  } else if constexpr (std::same_as<T, utilx::Status>) {
    return r ? Outcome::None() : Outcome::Reject(r.error().Text());
  } else if constexpr (detail::IsResult<T>::value) {
    if (!r) return Outcome::Reject(r.error().Text());
    return ToOutcome(std::move(*r));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!r) return Outcome::Of(nullptr);
    return ToOutcome(std::move(*r));
  } else {
    return Outcome::Of(AsJson(std::forward<R>(r)));
  }
}

}  // namespace tunivo::shell
