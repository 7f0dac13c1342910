/*
 * Holds the UI language in memory and resolves it when first asked for. Get calls resolve, which
 * tries the store, then lang.txt, and otherwise keeps the current value. Set writes to the store
 * and only clears the resolved mark, so the new choice is read back by the next Get. The free
 * functions at the end share one process-wide AppLang over the database.
 */
#include "tunivo/sdk/appsdk/lang.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "tunivo/repo/repo.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::appsdk {

namespace {

using utilx::logx::Args;

const std::map<std::string, std::string, std::less<>>& windowsLangIds() {
  static const std::map<std::string, std::string, std::less<>> ids{{"2052", "zh-CN"}, {"1033", "en-US"}};
  return ids;
}

// Binary mode keeps line ends as they are, so the caller trims "1033\r\n" itself. An empty file
// gives an empty text, not an error.
utilx::Result<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return utilx::Fail(utilx::Error::New("open " + p.string() + ": " + ec.message()));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lambdas reach the database only when called, so an AppLang may be built before it is open.
AppLang::Store dbStore() {
  return AppLang::Store{
      [](const utilx::Context& ctx) { return repo::GetPjCFG(ctx, "lang"); },
      [](const utilx::Context& ctx, const std::string& lang) {
        return repo::PutPjCFG(ctx, repo::PJCfg{"lang", lang, 0});
      },
  };
}

AppLang& processLang() {
  static AppLang l;
  return l;
}

}  // namespace

// Without a "-", find gives npos, and substr then takes the whole text.
std::string SimpleLang(std::string_view lang) { return utilx::ToUpper(lang.substr(0, lang.find('-'))); }

AppLang::AppLang() : store_(dbStore()) {}
AppLang::AppLang(Store store) : store_(std::move(store)) {}

// The lock is held during the store read, so other callers wait for the result. A store function
// must not call back into the same AppLang: the mutex is not recursive.
std::string AppLang::Get(const utilx::Context& ctx) {
  std::lock_guard lk(mu_);
  if (!resolved_) resolve(ctx);
  return current_;
}

// The caller must hold mu_. A failed store read counts as nothing stored.
void AppLang::resolve(const utilx::Context& ctx) {
  auto log = utilx::logx::Structured();
  std::string stored;
  if (auto r = store_.get(ctx); r) {
    stored = *r;
  } else {
    log->Error("[APP] Get dat lang", Args("err", r.error()));
  }

  std::string candidate;
  if (stored.empty()) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) log->Error("[APP] Get current dir", Args("err", utilx::Error::New("getwd: " + ec.message())));
    if (auto text = readFile(dir / "lang.txt"); text) {
      std::string id(utilx::Trim(*text));
      if (auto it = windowsLangIds().find(id); it != windowsLangIds().end()) candidate = it->second;
      log->Info("[APP] Get lang.txt", Args("lang", candidate, "langCode", id));
    } else {
      log->Error("[APP] Get lang.txt", Args("err", text.error()));
    }
  }

  // With neither source, current_ stays: "zh-CN" at first, later the language in use.
  if (!stored.empty()) current_ = stored;
  else if (!candidate.empty()) current_ = candidate;
  // Set after failures too, so a broken store is not asked again until the next Set.
  resolved_ = true;
  log->Info("[APP] Get dat lang", Args("lang", current_));
}

utilx::Status AppLang::Set(const utilx::Context& ctx, std::string_view lang) {
  auto log = utilx::logx::Structured();
  log->Info("[APP] Set dat lang", Args("lang", lang));
  // Must come before the mark is cleared; otherwise a Get in between could read the old text and
  // mark it as resolved.
  auto s = store_.put(ctx, std::string(lang));
  if (!s) log->Error("[APP] Set dat lang", Args("err", s.error()));
  {
    std::lock_guard lk(mu_);
    // Cleared even when the write failed; the next Get then reads what is really stored.
    resolved_ = false;
  }
  return s;
}

std::string GetAppLang(const utilx::Context& ctx) { return processLang().Get(ctx); }
std::string GetAppSimpleLang(const utilx::Context& ctx) { return processLang().GetSimple(ctx); }
utilx::Status SetAppLang(const utilx::Context& ctx, std::string_view lang) { return processLang().Set(ctx, lang); }

}  // namespace tunivo::appsdk
