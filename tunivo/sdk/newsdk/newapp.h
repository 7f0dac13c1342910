#pragma once
// Update check, earlier versions, download and hand-over. The store keeps
// the newest program directly under its prefix, its release notes beside it
// ("<lang>.yml"), and earlier versions under "<prefix>/history/<version>/".
// A program is only ever run after its detached signature ("<key>.sig",
// ECDSA P-256 over SHA-256, DER) checks against the public key the program
// carries; the store's MD5 guards against transport errors only.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/sdk/newsdk/oss.h"
#include "utilx/context.h"
#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo::newsdk {

struct NewApp {
  std::string MD5;          // the store's program's MD5, upper-case hex; empty: nothing new
  std::string AppName;      // the running program's file name
  std::string NewAppName;   // the object key of the program found
  std::string ReleaseNote;  // its release notes as JSON text, or empty
};
void to_json(nlohmann::ordered_json& j, const NewApp& a);

struct HistoryApp {
  std::string Version;  // the version folder's name
  std::string AppName;  // the object key of its program
  std::string MD5;
};
struct HistoryApps {
  std::string AppName;
  std::vector<HistoryApp> History;
};
void to_json(nlohmann::ordered_json& j, const HistoryApps& a);

struct OssBucket {
  std::shared_ptr<OssClient> client;
  std::string bucketName;
};

// The one store client of the process, made from the settings at the first
// call that finds OSS_BUCKET set ("NG_OSS_ENV" until then).
utilx::Result<std::shared_ptr<OssBucket>> GetOssBucket(utilx::logx::Logger& log);

extern const utilx::Error ErrOssEnv;     // "NG_OSS_ENV"
extern const utilx::Error ErrOssPrefix;  // "NG_OSS_PREFIX"
extern const utilx::Error ErrMD5;        // "NG_MD5"
extern const utilx::Error ErrSignature;  // "NG_SIGN"
extern const utilx::Error ErrNotOwned;   // "NG_PKG_MANAGED"

// Where the running program lives and where its update goes.
struct AppPaths {
  std::string Exe;       // absolute, links resolved
  std::string Base;      // file name
  std::string Dir;       // folder
  std::string Download;  // "update.exe" in the folder
  std::string Sig;       // "update.exe.sig" in the folder
  std::string Script;    // the hand-over script in the folder
};
utilx::Result<AppPaths> ResolveAppPaths(const std::string& exe);

// 32 upper-case hex digits of a file's MD5, streamed.
utilx::Result<std::string> FileMD5(const std::string& path);

// Checks a detached signature of a file (streamed) against a PEM public key.
utilx::Status VerifyFileSignature(const std::string& path, std::string_view sigDer, std::string_view publicKeyPem);

// The public key this build trusts for program updates.
std::string_view TrustedUpdateKey();

// What the steps need of their surroundings; tests give their own.
struct UpdateEnv {
  utilx::logx::Logger* log = nullptr;
  std::function<utilx::Result<std::shared_ptr<OssBucket>>()> bucket;
  std::function<utilx::Result<AppPaths>()> paths;
  std::function<std::string()> prefix;             // OSS_PREFIX
  std::string publicKeyPem;                        // the trusted key
  std::function<void(int64_t, int64_t)> progress;  // "app:download"
  std::function<void()> downloaded;                // "app:download:end"
  // Starts the hand-over: the script with the program's process id and
  // target file; answers once the script runs on its own.
  std::function<utilx::Status(const AppPaths&)> startHandOver;
};

utilx::Result<NewApp> GetNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& lang);
utilx::Result<HistoryApps> GetHistoryApp(const utilx::Context& ctx, const UpdateEnv& env);
// Downloads and installs are serialised by the one lock of the process.
utilx::Status DownloadNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& key,
                             const std::string& md5);
utilx::Status InstallNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& key);

// The history folders' program: exactly one object whose name ends ".exe"
// in any case and whose size is not 0; otherwise none.
std::optional<ObjectInfo> HistoryAppFromObjects(const std::vector<ObjectInfo>& objs);
// An ETag as the store reports it, as an MD5 text: quotes gone, upper case.
std::string ETagMD5(std::string_view etag);

// The hand-over script (POSIX shell): waits for the given process to end,
// ends only that process after a grace period, moves the download over the
// program, starts it and deletes itself.
std::string_view HandOverScript();
// Runs the script detached: /bin/sh <script> <pid> <target>.
utilx::Status StartHandOverScript(const AppPaths& paths, int pid);

}  // namespace tunivo::newsdk
