/*
 * Checks the version rules from the bottom up: digit groups, whole keys, the choice among several
 * keys, and last the notes the program really carries. YamlToJson supplies the JSON, so a fault in
 * the YAML conversion can fail these tests as well.
 */
#include "tunivo/sdk/newsdk/release.h"

#include <gtest/gtest.h>

#include "tunivo/sdk/newsdk/yaml_json.h"

namespace tunivo::newsdk {
namespace {

TEST(ReleaseVersion, PartsCompareAsNumbersOfAnyLength) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The 21-digit group does not fit in 64 bits, so a comparison through integers would not pass.
  const Case cases[] = {
      {"14", "8", 1},   {"8", "14", -1}, {"007", "7", 0},
      {"000", "0", 0},  {"10", "9", 1},  {"123456789012345678901", "99", 1},
      {"12", "13", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionPartCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ReleaseVersion, OnlyThreeGroupsOfDigitsAreVersions) {
  for (const char* ok : {"1.4.14", "0.0.0", "01.2.3"}) EXPECT_TRUE(ParseReleaseVersion(ok)) << ok;
  for (const char* no : {"1.4", "1.4.8.2", "v1.2.3", "1.2.3 ", "1..3", ".1.2", "1.2.", "1.-2.3", ""})
    EXPECT_FALSE(ParseReleaseVersion(no)) << no;
  // As text "1.9.9" would come after "1.10.0"; as numbers 10 beats 9.
  EXPECT_TRUE(ReleaseVersionGreater(*ParseReleaseVersion("1.10.0"), *ParseReleaseVersion("1.9.9")));
  EXPECT_FALSE(ReleaseVersionGreater(*ParseReleaseVersion("1.2.3"), *ParseReleaseVersion("1.02.3")));
}

TEST(ReleaseVersion, TheGreatestKeyIsTheVersion) {
  auto notes = YamlToJson("1.4.8: {}\n1.4.14: {}\n1.4.8.2: {}\n1.4.12: {}\n");
  ASSERT_TRUE(notes);
  auto v = LatestReleaseVersion(*notes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->raw, "1.4.14");

  // Of two that compare equal, the first met stays.
  auto same = LatestReleaseVersion(*YamlToJson("\"1.02.3\": {}\n\"1.2.3\": {}\n"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->raw, "1.02.3");

  auto none = LatestReleaseVersion(*YamlToJson("1.4.8.2: {}\nnotes: {}\n"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "release log has no valid version");
}

// Fails when either language's notes are not carried, do not parse or have no valid version key.
TEST(ReleaseVersion, TheCarriedNotesOfBothLanguagesHoldAVersion) {
  for (const char* lang : {"en", "zh"}) {
    auto raw = LocalReleaseLogRaw(lang);
    ASSERT_TRUE(raw) << lang;
    auto notes = YamlToJson(*raw);
    ASSERT_TRUE(notes) << lang << ": " << notes.error().Text();
    EXPECT_TRUE(LatestReleaseVersion(*notes)) << lang;
  }
  EXPECT_EQ(ReleaseNotesName("fr"), "release_notes_zh.yml");
}

}  // namespace
}  // namespace tunivo::newsdk
