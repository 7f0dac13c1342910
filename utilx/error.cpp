/*
 * Builds immutable error values on shared Impl records, where an Error without an Impl means no
 * error. An Impl links to other errors through a single cause, set by Wrap, or a list, set by
 * Join, and Is searches both. ConvertWrapVerbs prepares format strings in which %w marks the
 * arguments to wrap.
 */
#include "utilx/error.h"

namespace utilx {

struct Error::Impl {
  std::string text;
  Error cause;
  std::vector<Error> joined;
};

namespace {
// Returned by reference for an empty Error, so they have to outlive the call.
const std::string kEmpty;
const std::vector<Error> kNoErrors;
}  // namespace

Error Error::New(std::string text) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::move(text);
  return Error(std::move(impl));
}

const std::string& Error::Text() const noexcept { return impl_ ? impl_->text : kEmpty; }

Error Error::Unwrap() const { return impl_ ? impl_->cause : Error(); }

const std::vector<Error>& Error::Joined() const noexcept { return impl_ ? impl_->joined : kNoErrors; }

Error Wrap(const Error& cause, std::string text) {
  auto impl = std::make_shared<Error::Impl>();
  impl->text = std::move(text);
  impl->cause = cause;
  return Error(std::move(impl));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> present;
  for (auto& e : errs)
    if (e) present.push_back(std::move(e));
  // Nothing but empty errors joins to no error, so callers can pass results on unfiltered.
  if (present.empty()) return Error();
  auto impl = std::make_shared<Error::Impl>();
  for (size_t i = 0; i < present.size(); ++i) {
    if (i) impl->text += '\n';
    impl->text += present[i].Text();
  }
  impl->joined = std::move(present);
  return Error(std::move(impl));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err.
  if (!target) return !err;
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
    for (const Error& j : e.Joined())
      if (Is(j, target)) return true;
  }
  return false;
}

namespace detail {
// Turns "read %s: %w" into "read %s: %s" and records index 1 in wrapArgs.
std::string ConvertWrapVerbs(std::string_view format, std::vector<size_t>& wrapArgs) {
  std::string out;
  out.reserve(format.size());
  size_t argIndex = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    out += c;
    if (c != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Copy flags, width, precision and length up to the conversion letter.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(format[j]) != std::string_view::npos) {
      // A * takes an argument of its own: in "%*d %w" the width is 0, the number 1 and the wrapped
      // error 2.
      if (format[j] == '*') ++argIndex;
      ++j;
    }
    if (j >= format.size()) break;
    out.append(format.substr(i + 1, j - i - 1));
    if (format[j] == 'w') {
      wrapArgs.push_back(argIndex);
      out += 's';
    } else if (format[j] == 'v') {
      out += 's';  // the default format of any argument
    } else {
      out += format[j];
    }
    ++argIndex;
    i = j;
  }
  return out;
}
}  // namespace detail

}  // namespace utilx
