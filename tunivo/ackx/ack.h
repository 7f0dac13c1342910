#pragma once
// The reply record of every front-end call and every drive command, and the
// builder that makes one of an operation's value and error.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::ackx {

struct ACK {
  bool OK = false;
  nlohmann::ordered_json DATA;   // the value, or on failure the error's text
  nlohmann::ordered_json DATA_;  // a value that came with a failure
  nlohmann::ordered_json Od;     // the OD key a command reply answers; null when none
  // DATA_ was put in: written even when it is null. A non-null DATA_ is
  // written either way.
  bool HasDATA_ = false;

  static ACK Ok(nlohmann::ordered_json data) { return ACK{true, std::move(data), nullptr, nullptr}; }
  static ACK Fail(std::string text) { return ACK{false, std::move(text), nullptr, nullptr}; }
  friend bool operator==(const ACK&, const ACK&) = default;
};

// {"ok", "data"[, "data_"][, "od"]}: the last two only when present.
nlohmann::ordered_json ToJson(const ACK& a);

namespace detail {
template <class T>
concept HasToJson = requires(const T& v) {
  { ToJson(v) } -> std::convertible_to<nlohmann::ordered_json>;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// A value as the page sees it: through its ToJson when it has one, else
// through to_json; an empty optional or pointer is null, and lists take
// their elements the same way.
template <class T>
nlohmann::ordered_json ValueJson(const T& v) {
  if constexpr (std::same_as<T, nlohmann::ordered_json>) {
    return v;
  } else if constexpr (detail::HasToJson<T>) {
    return ToJson(v);
  } else if constexpr (detail::IsOptional<T>::value || detail::IsShared<T>::value) {
    if (!v) return nullptr;
    return ValueJson(*v);
  } else if constexpr (detail::IsVector<T>::value) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& e : v) a.push_back(ValueJson(typename T::value_type(e)));
    return a;
  } else {
    return nlohmann::ordered_json(v);
  }
}

// The reply of an operation that has a value: ok with the value, or ok false
// with the error's text and the value beside it (null when it is empty).
ACK ToACK(nlohmann::ordered_json value, const utilx::Error& err);
// The reply of an operation without a value: ok with null, or ok false with
// the error's text and no "data_".
ACK ToACK(const utilx::Error& err);
inline ACK ToACK(const utilx::Status& st) { return ToACK(st ? utilx::Error() : st.error()); }

// A result that failed had no value to carry: its "data_" is null.
template <class T>
ACK ToACK(const utilx::Result<T>& r) {
  if (!r) return ToACK(nlohmann::ordered_json(nullptr), r.error());
  return ToACK(ValueJson(*r), utilx::Error());
}

}  // namespace tunivo::ackx
