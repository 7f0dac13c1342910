/*
 * Runs the parser over tables of texts and the loader against the real process environment. The
 * parse tests compare pairs in file order, or the exact error text with its line number. The load
 * tests first set or clear variables, load a text with a logger whose output is collected, then
 * read the variables back. They do not restore them, so a new test must prepare each variable it
 * looks at.
 */
#include "tunivo/envs/envfile.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/logx/handler.h"
#include "utilx/logx/slog.h"
#include "utilx/testing/log_lines.h"

namespace tunivo::envs {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Lines = utilx::testing::LogLines;

// want is a list rather than a map, so order and repeated keys count in the comparison.
struct Case {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::string>> want;
};

TEST(EnvFileParse, AcceptedForms) {
  const std::vector<Case> cases = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"comments and blanks", "# head\n\n  # indented\nA=1\n\n", {{"A", "1"}}},
      {"export prefix", "export A=1\nexport\tB = 2", {{"A", "1"}, {"B", "2"}}},
      {"crlf and bom",
       "\xEF\xBB\xBF"
       "A=1\r\nB=2\r\n",
       {{"A", "1"}, {"B", "2"}}},
      {"double quotes keep blanks and '#'", "A=\" x # y \"", {{"A", " x # y "}}},
      {"double-quote escapes", R"(A="l1\nl2 \"q\" \\")", {{"A", "l1\nl2 \"q\" \\"}}},
      {"single quotes are literal", R"(A='a\nb "c"' # note)", {{"A", R"(a\nb "c")"}}},
      {"inline comment after blank", "A=v # note\nB=v#not-a-comment", {{"A", "v"}, {"B", "v#not-a-comment"}}},
      {"empty value and '=' in value", "A=\nB=x=y", {{"A", ""}, {"B", "x=y"}}},
      {"url value", "SITE=https://example.com/a?b=c", {{"SITE", "https://example.com/a?b=c"}}},
      {"empty file", "", {}},
  };
  // ASSERT ends the whole test at the first text that fails to parse, and c.name tells which one
  // it was.
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    std::vector<std::pair<std::string, std::string>> kv;
    // The entries' line numbers are left out; the error cases below cover line counting.
    for (const auto& e : *got) kv.emplace_back(e.Key, e.Value);
    EXPECT_EQ(kv, c.want) << c.name;
  }
}

TEST(EnvFileParse, ErrorsNameTheLine) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"A=1\n\nnot a setting\n", "line 3: missing '='"},
      {"A=1\n=2\n", "line 2: invalid key \"\""},
      {"1A=2\n", "line 1: invalid key \"1A\""},
      {"A B=2\n", "line 1: invalid key \"A B\""},
      {"# c\nA=\"open\nB=2\n", "line 2: unterminated quoted value"},
      {"A='x' y\n", "line 1: unexpected text after quoted value"},
  };
  for (const auto& [text, want] : cases) {
    auto got = Parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), want);
  }
}

TEST(EnvFileLoad, ReplacesSetValuesAndKeepsOthers) {
  ::setenv("TV_ENV_BOTH", "from-env", 1);
  ::setenv("TV_ENV_ONLY", "kept", 1);
  ::unsetenv("TV_ENV_NEW");
  Lines lines;
  auto log = lines.Logger();
  ASSERT_TRUE(Load("TV_ENV_BOTH=from-file\nTV_ENV_NEW=new\n", *log).has_value());
  // The file wins over a value that was already set.
  EXPECT_STREQ(std::getenv("TV_ENV_BOTH"), "from-file");
  // A variable the file does not mention must keep its value.
  EXPECT_STREQ(std::getenv("TV_ENV_ONLY"), "kept");
  EXPECT_STREQ(std::getenv("TV_ENV_NEW"), "new");
}

TEST(EnvFileLoad, MalformedFileChangesNothing) {
  ::setenv("TV_ENV_A", "before", 1);
  ::unsetenv("TV_ENV_B");
  Lines lines;
  auto log = lines.Logger();
  // The bad line comes after settings that would otherwise have been applied.
  auto st = Load("TV_ENV_A=after\nTV_ENV_B=x\nbroken\n", *log);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "line 3: missing '='");
  EXPECT_STREQ(std::getenv("TV_ENV_A"), "before");
  // Null shows that the second setting was not created either.
  EXPECT_EQ(std::getenv("TV_ENV_B"), nullptr);
}

// Covers both starting states: a secret already set keeps its value, and one that is unset stays
// unset. The third line uses export and quotes, because the check works on the parsed key and not
// on the raw line.
TEST(EnvFileLoad, SecretKeysAreNeverTakenFromTheFile) {
  ::setenv("SMTP_PASS", "installed-secret", 1);
  ::unsetenv("OSS_ACCESS_KEY_ID");
  ::unsetenv("OSS_ACCESS_KEY_SECRET");
  Lines lines;
  auto log = lines.Logger();
  ASSERT_TRUE(Load("SMTP_PASS=file-pw-123\nOSS_ACCESS_KEY_ID=file-id-456\n"
                   "export OSS_ACCESS_KEY_SECRET=\"file-sec-789\"\nTV_ENV_PLAIN=ok\n",
                   *log)
                  .has_value());
  EXPECT_STREQ(std::getenv("SMTP_PASS"), "installed-secret");
  EXPECT_EQ(std::getenv("OSS_ACCESS_KEY_ID"), nullptr);
  EXPECT_EQ(std::getenv("OSS_ACCESS_KEY_SECRET"), nullptr);
  // This entry follows three skipped ones, so it shows that skipping neither ends the loop nor
  // fails the load.
  EXPECT_STREQ(std::getenv("TV_ENV_PLAIN"), "ok");
  // The warning has to name the key, so that whoever wrote the file can see why it had no effect.
  EXPECT_THAT(lines.all, HasSubstr("key=SMTP_PASS"));
  EXPECT_THAT(lines.all, HasSubstr("key=OSS_ACCESS_KEY_ID"));
  EXPECT_THAT(lines.all, HasSubstr("key=OSS_ACCESS_KEY_SECRET"));
  // The values themselves must not reach the log.
  for (const char* v : {"file-pw-123", "file-id-456", "file-sec-789"}) EXPECT_THAT(lines.all, Not(HasSubstr(v)));
}

// These are the other two names in IsSecretKey, so the two tests together cover its five keys.
TEST(EnvFileLoad, ThePassphraseAndTheFactoryPasswordAreNeverTakenFromTheFile) {
  ::unsetenv("EXPERT_PASSPHRASE");
  ::unsetenv("FACTORY_PASSWORD");
  Lines lines;
  auto log = lines.Logger();
  ASSERT_TRUE(Load("EXPERT_PASSPHRASE=file-expert\nFACTORY_PASSWORD=file-factory\n", *log).has_value());
  EXPECT_EQ(std::getenv("EXPERT_PASSPHRASE"), nullptr);
  EXPECT_EQ(std::getenv("FACTORY_PASSWORD"), nullptr);
  for (const char* v : {"file-expert", "file-factory"}) EXPECT_THAT(lines.all, Not(HasSubstr(v)));
}

}  // namespace
}  // namespace tunivo::envs
