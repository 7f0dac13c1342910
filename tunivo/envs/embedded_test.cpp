/*
 * Checks the settings file really built into the program, not a sample, and the environment meant
 * for child programs. The file must parse, hold the expected keys and contain none that is or
 * looks secret. The child test changes the real process environment and clears its variables at
 * the end.
 */
#include "tunivo/envs/embedded.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/envs/envfile.h"

namespace tunivo::envs {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;

TEST(CarriedEnvFile, ParsesWholeWithTheInstallationDefaults) {
  auto text = EmbeddedEnvFile();
  ASSERT_TRUE(text.has_value());
  auto entries = Parse(*text);
  ASSERT_TRUE(entries.has_value()) << entries.error().Text();
  std::set<std::string> keys;
  for (const auto& e : *entries) keys.insert(e.Key);
  // A superset, so adding a key needs no change here while losing one fails.
  EXPECT_THAT(keys,
              IsSupersetOf({"OSS_BUCKET", "OSS_PREFIX", "SMTP_HOST", "SMTP_USER", "VELOR_ZH_SITE", "VELOR_EN_SITE"}));
}

// Secrets come from the installation's environment only; a key that merely
// looks like one is refused here too, before it ships.
TEST(CarriedEnvFile, HoldsNoSecret) {
  // A missing file reads as empty text and passes here; the test above catches that case.
  auto entries = Parse(EmbeddedEnvFile().value_or(""));
  ASSERT_TRUE(entries.has_value());
  for (const auto& e : *entries) {
    EXPECT_FALSE(IsSecretKey(e.Key)) << e.Key;
    // Upper case lets a key such as "smtp_password" match "PASS".
    std::string upper = e.Key;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const char* word : {"PASS", "SECRET", "TOKEN", "ACCESS_KEY", "PRIVATE"})
      EXPECT_EQ(upper.find(word), std::string::npos) << e.Key << " looks like a secret";
  }
}

TEST(ChildEnvironment, LeavesOutSecretKeys) {
  ::setenv("SMTP_PASS", "hunter2", 1);
  ::setenv("OSS_ACCESS_KEY_ID", "id", 1);
  ::setenv("OSS_ACCESS_KEY_SECRET", "secret", 1);
  ::setenv("TUNIVO_CHILD_ENV_PLAIN", "kept=with equals", 1);
  auto env = ChildEnvironment();
  // Only the first '=' ends the key, so the one inside the value must survive.
  EXPECT_THAT(env, Contains("TUNIVO_CHILD_ENV_PLAIN=kept=with equals"));
  for (const auto& e : env) {
    EXPECT_FALSE(e.starts_with("SMTP_PASS=")) << e;
    EXPECT_FALSE(e.starts_with("OSS_ACCESS_KEY_ID=")) << e;
    EXPECT_FALSE(e.starts_with("OSS_ACCESS_KEY_SECRET=")) << e;
  }
  ::unsetenv("SMTP_PASS");
  ::unsetenv("OSS_ACCESS_KEY_ID");
  ::unsetenv("OSS_ACCESS_KEY_SECRET");
  ::unsetenv("TUNIVO_CHILD_ENV_PLAIN");
}

}  // namespace
}  // namespace tunivo::envs
