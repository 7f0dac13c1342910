/*
 * Finds newer and earlier versions of the running program in an object store, downloads one and
 * starts its installation. GetNewApp compares the MD5 of the program on disk with the store's and
 * reports an object key and MD5, the values DownloadNewApp takes. DownloadNewApp leaves the
 * verified program, its signature and the hand-over script beside the running program;
 * InstallNewApp works from those files, so it needs a completed download before it. These two
 * steps share one mutex, and the surroundings of each step come in through UpdateEnv.
 */
#include "tunivo/sdk/newsdk/newapp.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tunivo/sdk/newsdk/carried.h"
#include "tunivo/sdk/newsdk/yaml_json.h"
#include "utilx/file.h"
#include "utilx/text.h"

// POSIX leaves this declaration to the program; StartHandOverScript passes the variable on to the
// script.
extern char** environ;

namespace tunivo::newsdk {

namespace fs = std::filesystem;
using utilx::logx::Args;

// The texts are codes. Where one of these errors is wrapped below, the new text starts with the
// same code, as in "NG_SIGN: no trusted key".
const utilx::Error ErrOssEnv = utilx::Error::New("NG_OSS_ENV");
const utilx::Error ErrOssPrefix = utilx::Error::New("NG_OSS_PREFIX");
const utilx::Error ErrMD5 = utilx::Error::New("NG_MD5");
const utilx::Error ErrSignature = utilx::Error::New("NG_SIGN");
const utilx::Error ErrNotOwned = utilx::Error::New("NG_PKG_MANAGED");

void to_json(nlohmann::ordered_json& j, const NewApp& a) {
  j = {{"md5", a.MD5}, {"app_name", a.AppName}, {"new_app_name", a.NewAppName}, {"release_note", a.ReleaseNote}};
}

void to_json(nlohmann::ordered_json& j, const HistoryApps& a) {
  // Made an array explicitly so that an empty history is written as [] and not as null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& h : a.History) list.push_back({{"version", h.Version}, {"app_name", h.AppName}, {"md5", h.MD5}});
  j = {{"app_name", a.AppName}, {"history", std::move(list)}};
}

namespace {

// An unset variable and one set to nothing both give an empty string. The null test is needed
// because a std::string must not be built from a null pointer.
std::string envOr(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

// Returns a view of the carried bytes without copying them. An unknown name gives an empty view,
// which callers have to test for, as DownloadNewApp does with the script.
std::string_view carriedText(std::string_view name) {
  auto f = carried::ShippedFile(name);
  if (!f) return {};
  return {reinterpret_cast<const char*>(f->data()), f->size()};
}

// A signature is small; anything larger is no signature.
constexpr size_t kMaxSignature = 4096;

// The one lock of downloads and installs: two at once would write the same
// files beside the program.
std::mutex gUpdateMu;

// Reads errno, so it has to be called before anything else that may change it, close() included.
utilx::Error osError(std::string_view what, const std::string& path) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

// The program may replace itself only where the user owns it; a program the
// system's packages installed is updated by them.
utilx::Status checkOwned(const AppPaths& p) {
  struct stat dir {
  }, exe{};
  if (::stat(p.Dir.c_str(), &dir) != 0) return utilx::Fail(osError("stat", p.Dir));
  if (::stat(p.Exe.c_str(), &exe) != 0) return utilx::Fail(osError("stat", p.Exe));
  const uid_t me = ::geteuid();
  // Both the folder and the program must belong to the effective user, since an update replaces
  // files in the folder. With uid 1000, a program in a folder owned by root is refused. A folder
  // of mode 0777 is refused as well, because other users could change the files in it; 0755 passes
  // this part.
  if (dir.st_uid != me || exe.st_uid != me || ::access(p.Dir.c_str(), W_OK) != 0 || (dir.st_mode & S_IWOTH) != 0)
    return utilx::Fail(utilx::Wrap(
        ErrNotOwned,
        "NG_PKG_MANAGED: this program is installed by the system; updates come through the package manager"));
  return utilx::Ok();
}

// Two digits per byte, high half first: 0xAF gives "AF". Upper case matters, as the result is
// compared as text with what ETagMD5 returns.
std::string hexUpper(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 15]);
  }
  return s;
}

// Streams a file through fn in blocks.
utilx::Status streamFile(const std::string& path, const std::function<bool(const unsigned char*, size_t)>& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utilx::Fail(osError("open", path));
  // One 64 KiB block is reused, so memory use does not grow with the size of the program.
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal may interrupt the read before any data arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before close(), which may overwrite errno.
      auto err = osError("read", path);
      ::close(fd);
      return utilx::Fail(err);
    }
    // End of file. For an empty file fn is never called, and the digest is that of empty input.
    if (n == 0) break;
    if (!fn(buf.data(), static_cast<size_t>(n))) {
      ::close(fd);
      return utilx::Fail(utilx::Error::New("digest failed"));
    }
  }
  if (::close(fd) != 0) return utilx::Fail(osError("close", path));
  return utilx::Ok();
}

}  // namespace

utilx::Result<std::shared_ptr<OssBucket>> GetOssBucket(utilx::logx::Logger& log) {
  static std::once_flag once;
  static std::shared_ptr<OssBucket> bucket;
  // Tested outside call_once on purpose: a call made while OSS_BUCKET is unset fails without using
  // up the one initialisation, and a later call can still succeed.
  std::string name = envOr("OSS_BUCKET");
  if (name.empty()) {
    log.Error("lack env bucket_name.");
    return std::unexpected(ErrOssEnv);
  }
  // Concurrent first callers wait here until the bucket exists. Name and settings are fixed from
  // then on; a later change of the variables does not reach the client.
  std::call_once(once, [&] {
    log.Debug("new oss bucket.", Args("bucket_name", name));
    OssConfig cfg{envOr("OSS_REGION"), envOr("OSS_ENDPOINT"), envOr("OSS_ACCESS_KEY_ID"),
                  envOr("OSS_ACCESS_KEY_SECRET")};
    bucket = std::make_shared<OssBucket>(OssBucket{std::make_shared<OssClient>(std::move(cfg)), name});
  });
  return bucket;
}

utilx::Result<AppPaths> ResolveAppPaths(const std::string& exe) {
  std::error_code ec;
  // Resolves links so that the update lands beside the real file. If /home/u/bin/app links to
  // /home/u/opt/app, Dir becomes /home/u/opt and Download /home/u/opt/update.exe. The file has to
  // exist, or canonical reports an error.
  fs::path real = fs::canonical(exe, ec);
  if (ec) return std::unexpected(utilx::Error::New(fmt::format("resolve {}: {}", exe, ec.message())));
  AppPaths p;
  p.Exe = real.string();
  p.Base = real.filename().string();
  p.Dir = real.parent_path().string();
  p.Download = (real.parent_path() / "update.exe").string();
  p.Sig = (real.parent_path() / "update.exe.sig").string();
  p.Script = (real.parent_path() / "update.sh").string();
  return p;
}

utilx::Result<std::string> FileMD5(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1)
    return std::unexpected(utilx::Error::New("md5: cannot start"));
  auto st = streamFile(path, [&](const unsigned char* p, size_t n) { return EVP_DigestUpdate(md.get(), p, n) == 1; });
  if (!st) return std::unexpected(st.error());
  // Sized for the largest digest the library has; len receives the real size, 16 bytes for MD5,
  // which makes 32 hex digits.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), out, &len) != 1) return std::unexpected(utilx::Error::New("md5: cannot finish"));
  return hexUpper(out, len);
}

utilx::Status VerifyFileSignature(const std::string& path, std::string_view sigDer, std::string_view publicKeyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
  // A PEM text that is empty or does not parse leaves key null, and the check then fails with
  // ErrSignature instead of being skipped.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return utilx::Fail(utilx::Wrap(ErrSignature, "NG_SIGN: no trusted key"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return utilx::Fail(utilx::Wrap(ErrSignature, "NG_SIGN: cannot start the check"));
  auto st =
      streamFile(path, [&](const unsigned char* p, size_t n) { return EVP_DigestVerifyUpdate(md.get(), p, n) == 1; });
  // A file that cannot be read is reported with its own error, not as ErrSignature, so callers can
  // tell the two apart.
  if (!st) return st;
  // Only 1 means that the signature matches. The call returns 0 for a mismatch and may return
  // other values for errors, so the result must not be tested as a plain boolean.
  if (sigDer.empty() ||
      EVP_DigestVerifyFinal(md.get(), reinterpret_cast<const unsigned char*>(sigDer.data()), sigDer.size()) != 1)
    return utilx::Fail(ErrSignature);
  return utilx::Ok();
}

std::string_view TrustedUpdateKey() { return carriedText("keys/update.pem"); }
std::string_view HandOverScript() { return carriedText("bat/update.sh"); }

// Brings the store's form into that of FileMD5, so that the two can be compared with ==: "ab12" in
// quotes becomes AB12 without them.
std::string ETagMD5(std::string_view etag) {
  std::string s;
  for (char c : etag)
    if (c != '"') s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return s;
}

std::optional<ObjectInfo> HistoryAppFromObjects(const std::vector<ObjectInfo>& objs) {
  std::optional<ObjectInfo> found;
  int n = 0;
  for (const auto& o : objs) {
    // Objects of size 0, such as folder placeholders, do not count as programs.
    if (o.Size == 0) continue;
    std::string_view key = o.Key;
    // The folder part is cut off before the search for the dot. In "history/1.2/readme" the last
    // dot would otherwise be the one in the version folder.
    size_t slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !utilx::EqualFold(name.substr(dot), ".exe")) continue;
    ++n;
    found = o;
  }
  // With two programs in a folder there is no telling which one is meant, so the folder counts as
  // invalid, just like one with none.
  if (n != 1) return std::nullopt;
  return found;
}

// Success does not mean that there is an update: MD5 stays empty when the listing has no objects
// with content, when none of them ends in ".exe", or when the store's program equals the running
// one.
utilx::Result<NewApp> GetNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& lang) {
  auto paths = env.paths();
  if (!paths) return std::unexpected(paths.error());
  auto appMD5 = FileMD5(paths->Exe);
  if (!appMD5) return std::unexpected(appMD5.error());
  auto bucket = env.bucket();
  if (!bucket) {
    env.log->Error("pull  app err.", Args("err", bucket.error().Text()));
    return std::unexpected(bucket.error());
  }
  const std::string prefix = env.prefix();
  if (prefix.empty()) return std::unexpected(ErrOssPrefix);
  NewApp out;
  out.AppName = paths->Base;
  auto listing = (*bucket)->client->ListObjects(ctx, (*bucket)->bucketName, prefix, "/");
  if (!listing) return std::unexpected(listing.error());
  std::vector<ObjectInfo> objs;
  for (auto& o : listing->Objects)
    if (o.Size != 0) objs.push_back(std::move(o));
  if (objs.empty()) return out;
  // Points into objs, so the vector must not grow or be reordered while exe is in use.
  const ObjectInfo* exe = nullptr;
  // The first match in listing order wins. Unlike in HistoryAppFromObjects, the comparison is
  // case-sensitive and several matches are accepted.
  for (const auto& o : objs)
    if (o.Key.size() >= 4 && o.Key.ends_with(".exe")) {
      exe = &o;
      break;
    }
  if (!exe) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& o : objs) keys.push_back(o.Key);
    env.log->Error("find new app err. no exe file", Args("objs", keys.dump()));
    return out;
  }
  const std::string ossMD5 = ETagMD5(exe->ETag);
  if (ossMD5 == *appMD5) return out;
  out.MD5 = ossMD5;
  out.NewAppName = exe->Key;
  // Release notes are optional: without a matching key ReleaseNote stays empty. Once a key
  // matches, however, a failed fetch or conversion fails the whole call. With lang "en", a key
  // ending in "en.yml" matches.
  for (const auto& o : objs) {
    if (!o.Key.ends_with(lang + ".yml")) continue;
    auto body = (*bucket)->client->GetObject(ctx, (*bucket)->bucketName, o.Key);
    if (!body) return std::unexpected(body.error());
    auto json = YamlToJsonText(*body);
    if (!json) return std::unexpected(json.error());
    out.ReleaseNote = std::move(*json);
    break;
  }
  env.log->Debug("find new app", Args("ossMD5", ossMD5, "appMD5", *appMD5, "name", exe->Key));
  return out;
}

utilx::Result<HistoryApps> GetHistoryApp(const utilx::Context& ctx, const UpdateEnv& env) {
  auto paths = env.paths();
  if (!paths) return std::unexpected(paths.error());
  auto bucket = env.bucket();
  if (!bucket) return std::unexpected(bucket.error());
  std::string prefix = env.prefix();
  if (prefix.empty()) return std::unexpected(ErrOssPrefix);
  HistoryApps out;
  out.AppName = paths->Base;
  // Lets the setting end with a slash or not: "app/" and "app" both lead to "app/history/".
  if (prefix.ends_with('/')) prefix.pop_back();
  auto folders = (*bucket)->client->ListObjects(ctx, (*bucket)->bucketName, prefix + "/history/", "/");
  if (!folders) return std::unexpected(folders.error());
  // Each version folder takes a listing of its own. A failed listing ends the call, while a folder
  // without exactly one program is logged and skipped.
  for (const std::string& folder : folders->Prefixes) {
    auto objs = (*bucket)->client->ListObjects(ctx, (*bucket)->bucketName, folder, "/");
    if (!objs) return std::unexpected(objs.error());
    auto app = HistoryAppFromObjects(objs->Objects);
    if (!app) {
      env.log->Warn("ignore invalid history app directory", Args("prefix", folder));
      continue;
    }
    // Takes the last path part as the version: "app/history/1.2.0/" loses its trailing slash and
    // then yields "1.2.0".
    std::string_view f = folder;
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    std::string version(f.substr(f.rfind('/') == std::string_view::npos ? 0 : f.rfind('/') + 1));
    out.History.push_back({std::move(version), app->Key, ETagMD5(app->ETag)});
  }
  // Uses the same JSON form as the result itself, but logs just the list.
  nlohmann::ordered_json h;
  to_json(h, out);
  env.log->Info("GetHistoryApp", Args("history", h["history"].dump()));
  return out;
}

utilx::Status DownloadNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& key,
                             const std::string& md5) {
  // Held for the whole download, so an install that starts meanwhile waits and does not see
  // half-replaced files.
  std::lock_guard lk(gUpdateMu);
  env.log->Info("DownloadNewApp", Args("name", key, "appMd5", md5));
  auto paths = env.paths();
  if (!paths) return utilx::Fail(paths.error());
  auto bucket = env.bucket();
  if (!bucket) {
    env.log->Error("pull  app err.", Args("err", bucket.error().Text()));
    return utilx::Fail(bucket.error());
  }
  // Comes before the first change on disk, so a program that is not the user's own keeps its
  // folder untouched.
  if (auto st = checkOwned(*paths); !st) return st;
  // What an earlier download left goes first, so that a failure leaves none.
  std::error_code ec;
  fs::remove(paths->Download, ec);
  fs::remove(paths->Sig, ec);

  // The download lands in a fresh folder of the user's own beside the
  // program and moves into place only once it is verified.
  std::string tmpl = paths->Dir + "/.update-XXXXXX";
  // mkdtemp replaces the X characters in place and creates the folder with mode 0700. The path may
  // be copied only after the call.
  if (::mkdtemp(tmpl.data()) == nullptr) return utilx::Fail(osError("mkdtemp", tmpl));
  const std::string tmpDir = tmpl;
  // Removes the temporary folder on every return below. After a success the program has already
  // been renamed out of it, so what goes is the empty folder.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{tmpDir};
  const std::string part = tmpDir + "/update.exe";

  auto progress = [&](int64_t done, int64_t total) {
    // A call with a negative total is not passed on, nor is one made while no progress callback is
    // set.
    if (total >= 0 && env.progress) env.progress(done, total);
  };
  if (auto st = (*bucket)->client->GetObjectToFile(ctx, (*bucket)->bucketName, key, part, progress); !st) return st;
  auto got = FileMD5(part);
  if (!got) return utilx::Fail(got.error());
  // An exact text comparison, so md5 must be upper-case hex as GetNewApp reports it; the same
  // digits in lower case would count as a mismatch.
  if (*got != md5) {
    env.log->Error("download app md5 not match", Args("downloadAAppMD5", *got, "appMd5", md5));
    // remove returns false with ec clear if the file is already gone, so just a real error
    // replaces ErrMD5 as the result.
    if (!fs::remove(part, ec) && ec)
      return utilx::Fail(utilx::Errorf("remove invalid update file: %w", utilx::Error::New(ec.message())));
    return utilx::Fail(ErrMD5);
  }
  // The signature lies beside the program in the store: key "app/tool.exe" has "app/tool.exe.sig".
  // A failed fetch becomes ErrSignature, so a program without a signature is not accepted.
  auto sig = (*bucket)->client->GetObject(ctx, (*bucket)->bucketName, key + ".sig", kMaxSignature);
  if (!sig) {
    env.log->Error("download app signature missing", Args("err", sig.error().Text()));
    return utilx::Fail(utilx::Wrap(ErrSignature, "NG_SIGN: " + sig.error().Text()));
  }
  if (auto st = VerifyFileSignature(part, *sig, env.publicKeyPem); !st) {
    env.log->Error("download app signature not valid", Args("name", key));
    return st;
  }
  // Done before the rename, so that a new update.exe does not appear under its final name without
  // its signature, which InstallNewApp needs.
  if (auto st = utilx::ReplaceFile(paths->Sig, 0600, *sig); !st) return st;
  // The temporary folder lies inside the target folder, which keeps the rename on one file system,
  // where it replaces the name in a single step.
  if (::rename(part.c_str(), paths->Download.c_str()) != 0) return utilx::Fail(osError("rename", paths->Download));
  if (::chmod(paths->Download.c_str(), 0700) != 0) return utilx::Fail(osError("chmod", paths->Download));
  std::string_view script = HandOverScript();
  if (script.empty()) return utilx::Fail(utilx::Error::New("the hand-over script is not in this build"));
  if (auto st = utilx::ReplaceFile(paths->Script, 0700, script); !st) return st;
  // Called once the program, signature and script are in place. The mutex is still held here, as
  // it is for the progress callback; neither may call DownloadNewApp or InstallNewApp on the same
  // thread, since std::mutex is not recursive.
  if (env.downloaded) env.downloaded();
  return utilx::Ok();
}

// Works from the fixed file names beside the program, not from key, so it installs whatever the
// last completed download left there.
utilx::Status InstallNewApp(const utilx::Context& ctx, const UpdateEnv& env, const std::string& key) {
  (void)ctx;
  (void)key;
  std::lock_guard lk(gUpdateMu);
  auto paths = env.paths();
  if (!paths) return utilx::Fail(paths.error());
  if (auto st = checkOwned(*paths); !st) return st;
  // Checked again right before it replaces the program: the files beside the
  // program may have changed since the download.
  int fd = ::open(paths->Sig.c_str(), O_RDONLY | O_CLOEXEC);
  // Whatever keeps the signature from being opened is reported as ErrSignature, which also covers
  // an install without an earlier download.
  if (fd < 0) return utilx::Fail(utilx::Wrap(ErrSignature, "NG_SIGN: no signature beside the download"));
  auto sig = utilx::ReadAll(fd, paths->Sig);
  ::close(fd);
  if (!sig) return utilx::Fail(sig.error());
  if (auto st = VerifyFileSignature(paths->Download, *sig, env.publicKeyPem); !st) return st;
  // Runs with the mutex held, so startHandOver must not call back into a download or install.
  return env.startHandOver(*paths);
}

utilx::Status StartHandOverScript(const AppPaths& paths, int pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the script outlives the program and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // argv keeps a pointer into this string, so it has to live until posix_spawn has returned.
  std::string pidText = std::to_string(pid);
  // The list must end with a null pointer. The casts just fit the parameter type; posix_spawn does
  // not modify the strings.
  std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>(paths.Script.c_str()), pidText.data(),
                             const_cast<char*>(paths.Exe.c_str()), nullptr};
  pid_t child = 0;
  // The script starts the new program, which needs the installation's whole
  // environment (its settings among them), so it gets this process's.
  int rc = posix_spawn(&child, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and need not set errno, hence strerror(rc) and not
  // osError. Zero says that the child was started, not that the script succeeded.
  if (rc != 0) return utilx::Fail(utilx::Error::New(fmt::format("start the hand-over: {}", std::strerror(rc))));
  return utilx::Ok();
}

}  // namespace tunivo::newsdk
