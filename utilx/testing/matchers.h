#pragma once
// Test matchers for errors and results. There is deliberately no "any error"
// matcher: a test names the error it expects.

#include <gmock/gmock.h>

#include "utilx/error.h"

namespace utilx::testing {

// Matches an Error, Status or Result whose error is (or wraps) the sentinel.
MATCHER_P(IsErr, sentinel, "fails with \"" + sentinel.Text() + "\"") {
  utilx::Error e;
  if constexpr (std::is_same_v<std::remove_cvref_t<arg_type>, utilx::Error>) {
    e = arg;
  } else {
    if (arg.has_value()) {
      *result_listener << "succeeded";
      return false;
    }
    e = arg.error();
  }
  if (!e) {
    *result_listener << "no error";
    return false;
  }
  *result_listener << "error \"" << e.Text() << "\"";
  return utilx::Is(e, sentinel);
}

// Matches an Error, Status or Result whose error text is exactly text.
MATCHER_P(ErrText, text, std::string("fails with text \"") + text + "\"") {
  utilx::Error e;
  if constexpr (std::is_same_v<std::remove_cvref_t<arg_type>, utilx::Error>) {
    e = arg;
  } else {
    if (arg.has_value()) {
      *result_listener << "succeeded";
      return false;
    }
    e = arg.error();
  }
  *result_listener << "error \"" << e.Text() << "\"";
  return e && e.Text() == std::string(text);
}

// Matches a Status or Result that succeeded; with a value matcher, its value.
MATCHER(IsOk, "succeeds") {
  if (!arg.has_value()) {
    *result_listener << "error \"" << arg.error().Text() << "\"";
    return false;
  }
  return true;
}

MATCHER_P(HasValue, m, "succeeds with a matching value") {
  if (!arg.has_value()) {
    *result_listener << "error \"" << arg.error().Text() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(m, *arg, result_listener);
}

}  // namespace utilx::testing
