/*
 * Checks the comparison and token functions directly, then the two operations as the page reaches
 * them, through the rig's bridge with JSON arguments. The program reads its settings from the
 * environment at every call, so an EnvSetting guard must stay in scope for as long as a test makes
 * calls. The salt file lands in the rig's temporary working folder, which is also the current
 * folder, so tests can look for it by bare name.
 */
#include "tunivo/app_secrets.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/app_test_rig.h"

namespace tunivo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPass = "correct horse battery";
constexpr const char* kFactory = "20240615";

// Sets or unsets an environment setting for one test, restoring it after.
class EnvSetting {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not survive
  // the change.
  EnvSetting(const char* key, std::optional<std::string> v) : key_(key) {
    if (const char* old = std::getenv(key)) old_ = old;
    if (v) ::setenv(key, v->c_str(), 1);
    else ::unsetenv(key);
  }
  // Guards on one key nest: the inner one is destroyed first and puts back what the outer one had
  // set.
  ~EnvSetting() {
    if (old_) ::setenv(key_, old_->c_str(), 1);
    else ::unsetenv(key_);
  }
  void Set(const std::string& v) { ::setenv(key_, v.c_str(), 1); }

 private:
  const char* key_;
  std::optional<std::string> old_;
};

class Secrets : public testing::AppRig {
 protected:
  // ok and data of the reply.
  std::pair<bool, Json> Verify(const std::string& op, const Json& args) {
    auto out = Call(op, args.dump());
    EXPECT_EQ(out.kind, shell::Outcome::Kind::Value) << out.error;
    return {out.value.value("ok", false), out.value.value("data", Json())};
  }
  // A non-empty entry decides the check alone; the token counts only when the entry is empty.
  std::pair<bool, Json> Expert(const std::string& entry, const std::string& token = "") {
    return Verify("VerifyExpertPass", Json::array({entry, token}));
  }
  bool LoggedAnywhere(const std::string& secret) { return Logged(secret); }
};

TEST(SameSecret, HoldsOnlyForTheSameText) {
  struct Case {
    const char* entry;
    const char* secret;
    bool same;
  };
  // Texts of unequal length are fair input, since both sides become 32-byte digests before they
  // are compared.
  const Case cases[] = {
      {"abc", "abc", true}, {"abc", "abd", false}, {"ab", "abc", false},   {"abcd", "abc", false},
      {"", "abc", false},   {"ABC", "abc", false}, {"密码", "密码", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameSecret(c.entry, c.secret), c.same) << c.entry << " / " << c.secret;
}

TEST(ExpertToken, DependsOnPassphraseAndSaltAndHidesThePassphrase) {
  const std::string t = ExpertToken(kPass, "salt-a");
  EXPECT_EQ(t, ExpertToken(kPass, "salt-a"));
  EXPECT_NE(t, ExpertToken(kPass, "salt-b"));
  EXPECT_NE(t, ExpertToken("another passphrase", "salt-a"));
  EXPECT_THAT(t, Not(HasSubstr(kPass)));
  // The digest has 32 bytes, written as two hex digits each.
  EXPECT_EQ(t.size(), 64u);
}

TEST_F(Secrets, TheExpertPassphraseIsCheckedAndItsTokenRemembered) {
  EnvSetting env("EXPERT_PASSPHRASE", kPass);
  auto [wrongOk, wrongData] = Expert("correct horse");
  EXPECT_FALSE(wrongOk);
  EXPECT_EQ(wrongData, "NG_PWD");

  auto [ok, token] = Expert(kPass);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(token.is_string());
  const std::string t = token.get<std::string>();
  EXPECT_FALSE(t.empty());
  EXPECT_NE(t, kPass);
  EXPECT_THAT(t, Not(HasSubstr(kPass)));

  // The token alone lets the next switch through, and nothing else does.
  EXPECT_EQ(Expert("", t), std::make_pair(true, Json(t)));
  EXPECT_FALSE(Expert("", t + "0").first);
  // A token is compared with the derived hex text, not with the setting itself.
  EXPECT_FALSE(Expert("", kPass).first) << "the passphrase is not a token";
  EXPECT_FALSE(Expert("", "").first);

  // The salt that makes the token is this installation's, for the user only.
  struct stat st {};
  // The salt already exists after the first call, even though that entry was wrong: it is loaded
  // or made before the entry is compared.
  ASSERT_EQ(::stat("secrets.salt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A changed passphrase setting retires the remembered token.
  env.Set("a new passphrase");
  // The salt is unchanged here; the new setting alone makes the expected token differ.
  EXPECT_FALSE(Expert("", t).first);
  EXPECT_FALSE(Expert(kPass).first);
  EXPECT_TRUE(Expert("a new passphrase").first);

  for (const std::string& s : {std::string(kPass), t, std::string("correct horse"), std::string("a new passphrase")})
    EXPECT_FALSE(LoggedAnywhere(s)) << "logged: " << s;
  EXPECT_TRUE(Logged("verify expert passphrase"));
}

TEST_F(Secrets, AnUnsetSettingRefusesEveryEntryAndMakesNoSalt) {
  EnvSetting expert("EXPERT_PASSPHRASE", std::nullopt);
  EnvSetting factory("FACTORY_PASSWORD", std::nullopt);
  for (const char* entry : {"", "x", kPass}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(Expert(entry), std::make_pair(false, Json("NG_PWD")));
    EXPECT_EQ(Verify("VerifyFactoryPass", Json::array({entry})), std::make_pair(false, Json("NG_PWD")));
  }
  // A well-formed token is refused as well: without a setting neither the entry nor the token is
  // looked at, and installSalt is not called.
  EXPECT_FALSE(Expert("", ExpertToken("", "")).first);
  EXPECT_FALSE(std::filesystem::exists("secrets.salt"));
  // An empty setting is no secret either.
  EnvSetting empty("EXPERT_PASSPHRASE", "");
  EXPECT_FALSE(Expert("").first);
}

TEST_F(Secrets, TheFactoryPasswordIsCheckedAndNeverLogged) {
  EnvSetting env("FACTORY_PASSWORD", kFactory);
  struct Case {
    const char* entry;
    bool ok;
  };
  for (const Case& c : {Case{kFactory, true}, Case{"2024061", false}, Case{"202406150", false}, Case{"", false}}) {
    SCOPED_TRACE(c.entry);
    auto [ok, data] = Verify("VerifyFactoryPass", Json::array({c.entry}));
    EXPECT_EQ(ok, c.ok);
    // Success carries null here, as this check has no token to remember.
    EXPECT_EQ(data, c.ok ? Json(nullptr) : Json("NG_PWD"));
  }
  // The log search is by substring, and "2024061" begins all three non-empty entries, so its
  // absence rules out each of them.
  for (const char* s : {kFactory, "2024061"}) EXPECT_FALSE(LoggedAnywhere(s)) << s;
  EXPECT_TRUE(Logged("verify factory password"));
}

}  // namespace
}  // namespace tunivo
