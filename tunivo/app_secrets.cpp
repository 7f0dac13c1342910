// The expert passphrase and the factory password: the two secrets the page
// asks the program to check. Both are settings of the installation's
// environment and never reach the page; an entry is compared in constant
// time and never logged. "Remember" hands the page an opaque token derived
// from the passphrase setting and a per-install salt, which only this
// program can check and which stops working when the setting changes.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tunivo/app.h"
#include "tunivo/app_secrets.h"
#include "utilx/file.h"

namespace tunivo {

namespace {

using utilx::logx::Args;

constexpr const char* kExpertKey = "EXPERT_PASSPHRASE";
constexpr const char* kFactoryKey = "FACTORY_PASSWORD";
constexpr const char* kSaltFile = "secrets.salt";
constexpr size_t kSaltSize = 32;
// The one failure text: a wrong entry, a stale token and an unset setting
// look the same to the page.
constexpr const char* kRefused = "NG_PWD";

using Digest = std::array<unsigned char, 32>;

// An unset or empty setting is no secret: nothing matches it.
std::optional<std::string> setting(const char* key) {
  const char* v = std::getenv(key);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

Digest hmac(std::string_view key, std::string_view msg) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out.data(), &len);
  return out;
}

std::string hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(d.size() * 2);
  for (unsigned char c : d) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  return s;
}

// The salt of this working folder, made on first use. No salt, no token.
std::optional<std::string> installSalt(const std::string& root) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  const auto path = std::filesystem::path(root) / kSaltFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    auto bytes = utilx::ReadAll(fd, path);
    ::close(fd);
    if (bytes && bytes->size() == kSaltSize) return *bytes;
  }
  std::string fresh(kSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1)
    return std::nullopt;
  if (!utilx::ReplaceFile(path, 0600, fresh)) return std::nullopt;
  return fresh;
}

}  // namespace

// Both sides are reduced to digests of one length under a fresh random key
// before the constant-time comparison, so neither the contents nor the
// length of the secret show in how long the answer takes.
bool SameSecret(std::string_view entry, std::string_view secret) {
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) return false;
  const std::string_view k(reinterpret_cast<const char*>(key), sizeof key);
  const Digest a = hmac(k, entry), b = hmac(k, secret);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The remembered confirmation for a passphrase under a salt.
std::string ExpertToken(std::string_view passphrase, std::string_view salt) {
  std::string msg = "expert-mode:";
  msg += passphrase;
  const std::string t = hex(hmac(salt, msg));
  OPENSSL_cleanse(msg.data(), msg.size());
  return t;
}

ACK App::VerifyExpertPass(const std::string& entry, const std::string& token) {
  const auto pass = setting(kExpertKey);
  bool ok = false;
  std::string issued;
  if (pass) {
    const auto salt = installSalt(rootPath_.empty() ? "." : rootPath_);
    if (!entry.empty()) {
      ok = SameSecret(entry, *pass);
      if (ok && salt) issued = ExpertToken(*pass, *salt);
    } else if (!token.empty() && salt) {
      const std::string want = ExpertToken(*pass, *salt);
      ok = SameSecret(token, want);
      if (ok) issued = want;
    }
  }
  // Only the outcome: never the entry, the token or the setting.
  log_->Info("[APP] verify expert passphrase", Args("ok", ok, "by_token", entry.empty()));
  if (!ok) return ACK::Fail(kRefused);
  return ACK::Ok(issued);
}

ACK App::VerifyFactoryPass(const std::string& entry) {
  const auto pass = setting(kFactoryKey);
  const bool ok = pass && !entry.empty() && SameSecret(entry, *pass);
  log_->Info("[APP] verify factory password", Args("ok", ok));
  if (!ok) return ACK::Fail(kRefused);
  return ACK::Ok(nullptr);
}

void App::bindSecrets(shell::Bridge& b) {
  b.Register("VerifyExpertPass",
             [this](std::string entry, std::string token) { return VerifyExpertPass(entry, token); });
  b.Register("VerifyFactoryPass", [this](std::string entry) { return VerifyFactoryPass(entry); });
}

}  // namespace tunivo
