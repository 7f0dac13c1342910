#pragma once
// The UI language: "zh-CN" or "en-US". Stored under the configuration domain
// "lang"; on a first run a Windows language id in lang.txt of the working
// folder chooses it; "zh-CN" otherwise. Resolved once, and again after each
// SetAppLang, under one lock, so concurrent first callers share one result.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::appsdk {

// The full language text, resolved first when needed. Never fails.
std::string GetAppLang(const utilx::Context& ctx);
// The upper-case short form: "ZH" or "EN" (the part before the first "-").
std::string GetAppSimpleLang(const utilx::Context& ctx);
// Stores the choice; the current language changes at the next resolution.
[[nodiscard]] utilx::Status SetAppLang(const utilx::Context& ctx, std::string_view lang);

// The short form of a language text: "zh-CN" gives "ZH"; a text without "-"
// is upper-cased whole.
std::string SimpleLang(std::string_view lang);

// The state behind the functions above. The process has one; tests make
// their own over a store of their choice.
class AppLang {
 public:
  struct Store {
    // The stored text ("" when nothing is stored).
    std::function<utilx::Result<std::string>(const utilx::Context&)> get;
    std::function<utilx::Status(const utilx::Context&, const std::string&)> put;
  };
  // The default store is the local database.
  AppLang();
  explicit AppLang(Store store);

  std::string Get(const utilx::Context& ctx);
  std::string GetSimple(const utilx::Context& ctx) { return SimpleLang(Get(ctx)); }
  [[nodiscard]] utilx::Status Set(const utilx::Context& ctx, std::string_view lang);

 private:
  void resolve(const utilx::Context& ctx);

  Store store_;
  std::mutex mu_;
  std::string current_ = "zh-CN";
  bool resolved_ = false;
};

}  // namespace tunivo::appsdk
