#pragma once
// Errors are values: a cheap shared handle with a fixed text. Sentinels are
// made once with New and compared by identity; Wrap keeps a cause so that Is
// finds a sentinel through any number of wrappings; Join holds several.

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace utilx {

class [[nodiscard]] Error {
 public:
  // The empty handle: no error.
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // The full text ("" for no error).
  const std::string& Text() const noexcept;
  std::string What() const { return Text(); }

  // The wrapped cause, or no error.
  Error Unwrap() const;
  // The members of a joined error (empty for any other).
  const std::vector<Error>& Joined() const noexcept;

  // Identity, not text: two errors with the same text are different errors.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.impl_ == b.impl_; }

  struct Impl;

 private:
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;

  friend Error Wrap(const Error& cause, std::string text);
  friend Error Join(std::vector<Error> errs);
};

// An error with the given full text that wraps cause (Is walks through it).
Error Wrap(const Error& cause, std::string text);

// Joins the present errors; texts one per line. No error when all are absent.
Error Join(std::vector<Error> errs);

// True when err is target or wraps or joins it, at any depth.
bool Is(const Error& err, const Error& target);

namespace detail {
inline std::string ArgText(const Error& e) { return e.Text(); }
template <class T>
const T& ArgText(const T& v) {
  return v;
}
template <class T>
void CollectWrapped(std::vector<Error>&, const T&) {}
inline void CollectWrapped(std::vector<Error>& out, const Error& e) {
  if (e) out.push_back(e);
}
std::string ConvertWrapVerbs(std::string_view format, std::vector<size_t>& wrapArgs);
}  // namespace detail

// A printf-style error: "%w" formats an error argument like "%s" and makes it
// a wrapped cause (several %w join their causes for Is).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::vector<size_t> wrapIdx;
  std::string fmtText = detail::ConvertWrapVerbs(format, wrapIdx);
  std::string text = fmt::sprintf(fmtText, detail::ArgText(args)...);
  [[maybe_unused]] size_t i = 0;  // unused when there are no arguments
  std::vector<Error> causes;
  (
      [&] {
        std::vector<Error> one;
        detail::CollectWrapped(one, args);
        for (size_t w : wrapIdx)
          if (w == i && !one.empty()) causes.push_back(one.front());
        ++i;
      }(),
      ...);
  if (causes.empty()) return Error::New(std::move(text));
  if (causes.size() == 1) return Wrap(causes.front(), std::move(text));
  return Wrap(Join(std::move(causes)), std::move(text));
}

// A value or an error; must be read. (An alias of std::expected cannot carry
// [[nodiscard]] — the compiler ignores it there — so this is a thin class.)
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  // Without this, std::expected's value comparison would take the other
  // Result as a value of T and recurse.
  template <class L, class R>
  requires std::same_as<L, Result> && std::same_as<R, Result>
  friend bool operator==(const L& a, const R& b) { return static_cast<const Base&>(a) == static_cast<const Base&>(b); }
};
using Status = Result<void>;

// The failure side of a Result: `return utilx::Fail(ErrX);`
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

// The error of a Status or Result, or no error.
template <class T>
Error ErrOf(const std::expected<T, Error>& r) {
  return r.has_value() ? Error() : r.error();
}

}  // namespace utilx

template <>
struct fmt::formatter<utilx::Error> : fmt::formatter<std::string_view> {
  auto format(const utilx::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Text()) : std::string_view("<nil>"), ctx);
  }
};
