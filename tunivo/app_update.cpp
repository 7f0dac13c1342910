// The running version from the carried release notes, and the update from
// the store: check, earlier versions, download with progress, hand-over.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tunivo/app.h"
#include "tunivo/sdk/appsdk/lang.h"
#include "tunivo/sdk/newsdk/newapp.h"
#include "tunivo/sdk/newsdk/release.h"
#include "tunivo/sdk/newsdk/yaml_json.h"

namespace tunivo {

namespace {

using utilx::logx::Args;

// Changes ASCII letters only, so "zh-CN" gives "zh-cn" and other bytes pass through untouched. The
// notes lookups and the store check both use this spelling.
std::string lowerLang(const utilx::Context& ctx) {
  std::string s = appsdk::GetAppSimpleLang(ctx);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A failure with the value that comes with it (data_).
ACK fail(const utilx::Error& err, Json data) {
  ACK a = ACK::Fail(err.Text());
  a.DATA_ = std::move(data);
  // Set beside the value because callers pass "" and null, which could not mark their own
  // presence.
  a.HasDATA_ = true;
  return a;
}

}  // namespace

// Builds a new environment for each operation. Its callbacks capture this, so it must not outlive
// the App.
newsdk::UpdateEnv App::updateEnv() {
  newsdk::UpdateEnv env;
  env.log = log_.get();
  env.bucket = [this] { return newsdk::GetOssBucket(*log_); };
  env.paths = [] { return newsdk::ResolveAppPaths("/proc/self/exe"); };
  env.prefix = [] {
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset becomes an empty prefix.
    const char* p = std::getenv("OSS_PREFIX");
    return std::string(p ? p : "");
  };
  env.publicKeyPem = std::string(newsdk::TrustedUpdateKey());
  // The pair travels as one argument: the page's argument list is [[done,total]], not
  // [done,total].
  env.progress = [this](int64_t done, int64_t total) { Emit("app:download", Json::array({done, total})); };
  env.downloaded = [this] { Emit("app:download:end"); };
  env.startHandOver = [](const newsdk::AppPaths& p) { return newsdk::StartHandOverScript(p, ::getpid()); };
  // Runs last so that the hook can replace any default set above; what it leaves alone, such as
  // the key, stays in force.
  if (deps_.updateEnv) deps_.updateEnv(env);
  return env;
}

void App::bindUpdate(shell::Bridge& b) {
  b.Register("GetVersionNow", [this]() -> ACK {
    const std::string lang = lowerLang(Ctx());
    log_->Info("get local release log", Args("releaseFile", newsdk::ReleaseNotesName(lang)));
    auto raw = newsdk::LocalReleaseLogRaw(lang);
    if (!raw) return fail(utilx::Error::New("release notes are not in this build"), "");
    auto notes = newsdk::YamlToJson(*raw);
    if (!notes) return fail(notes.error(), "");
    auto v = newsdk::LatestReleaseVersion(*notes);
    if (!v) return fail(v.error(), "");
    return ACK::Ok(v->raw);
  });
  b.Register("GetLocalReleaseLog", [this]() -> ACK {
    const std::string lang = lowerLang(Ctx());
    log_->Info("get local release log", Args("releaseFile", newsdk::ReleaseNotesName(lang)));
    auto raw = newsdk::LocalReleaseLogRaw(lang);
    if (!raw) return fail(utilx::Error::New("release notes are not in this build"), "");
    // The answer is JSON text inside a string, so the page has to parse data a second time.
    auto json = newsdk::YamlToJsonText(*raw);
    if (!json) return fail(json.error(), "");
    return ACK::Ok(*json);
  });
  b.Register("GetNewApp", [this]() -> ACK {
    const std::string lang = lowerLang(Ctx());
    log_->Info("get new app", Args("simpleLang", lang));
    auto app = newsdk::GetNewApp(Ctx(), updateEnv(), lang);
    if (!app) return fail(app.error(), nullptr);
    // Finding nothing newer is also a success: the answer then has an empty new_app_name.
    return ACK::Ok(Json(*app));
  });
  b.Register("GetHistoryApp", [this]() -> ACK {
    auto h = newsdk::GetHistoryApp(Ctx(), updateEnv());
    if (!h) return fail(h.error(), nullptr);
    return ACK::Ok(Json(*h));
  });
  b.Register("DownloadNewApp", [this](std::string name, std::string md5) -> ACK {
    log_->Info("download new app", Args("appName", name));
    // The md5 comes from the page, which got it from GetNewApp or GetHistoryApp. Progress events
    // go out while this call is still running.
    if (auto st = newsdk::DownloadNewApp(Ctx(), updateEnv(), name, md5); !st) return ACK::Fail(st.error().Text());
    return ACK::Ok(nullptr);
  });
  b.Register("InstallNewApp", [this](std::string name) -> ACK {
    log_->Info("install new app", Args("appName", name));
    if (auto st = newsdk::InstallNewApp(Ctx(), updateEnv(), name); !st) return ACK::Fail(st.error().Text());
    // Reached only once InstallNewApp has succeeded, so a refused install leaves the program
    // running. The answer is returned after this call, so quit has to return for the page to
    // receive it.
    if (deps_.quit) deps_.quit();
    return ACK::Ok(nullptr);
  });
}

}  // namespace tunivo
