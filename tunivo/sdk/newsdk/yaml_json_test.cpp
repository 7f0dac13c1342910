/*
 * Checks the conversion from YAML to JSON in three steps: how single scalars are typed, how key
 * order and nesting come through in the dumped text, and which documents are refused.
 */
#include "tunivo/sdk/newsdk/yaml_json.h"

#include <gtest/gtest.h>

namespace tunivo::newsdk {
namespace {

using nlohmann::ordered_json;

TEST(YamlToJson, ScalarsAreTypedByTheCoreSchema) {
  struct Case {
    const char* yaml;
    ordered_json want;
  };
  // The prefixed numbers work out as 16 + 15 = 31 and 8 + 7 = 15. Signed literals here match the
  // unsigned values YamlToJson stores, since the JSON type compares numbers by value.
  const Case cases[] = {
      {"v: \"2024-01-02\"", "2024-01-02"},  // quoted: a text
      {"v: 2024-01-02", "2024-01-02"},      // dates are texts too
      {"v: '12'", "12"},
      {"v: 12", 12},
      {"v: -7", -7},
      {"v: 0x1F", 31},
      {"v: 0o17", 15},
      {"v: 1.5", 1.5},
      {"v: 1e3", 1000.0},
      {"v: true", true},
      {"v: False", false},
      {"v: yes", "yes"},  // YAML 1.1's booleans are texts
      {"v: ~", nullptr},
      {"v:", nullptr},
      {"v: .inf", ".inf"},                // no JSON form
      {"v: 99999999999999999999", 1e20},  // beyond 64 bits: the nearest double
      {"v: 1.4.14", "1.4.14"},
      {"v: a<br>b", "a<br>b"},
  };
  for (const Case& c : cases) {
    auto j = YamlToJson(c.yaml);
    ASSERT_TRUE(j) << c.yaml << ": " << j.error().Text();
    EXPECT_EQ((*j)["v"], c.want) << c.yaml;
  }
}

TEST(YamlToJson, KeysKeepTheirOrderAndNestingIsKept) {
  auto j = YamlToJsonText(
      "\"1.4.8\":\n  created_at: \"2024-03-01\"\n  feat: [a, b]\n\"1.4.14\":\n  fix:\n    - c\n1.2.0: x\n");
  // "1.2.0" stays last although it sorts first, which a JSON type with sorted keys would not keep.
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(*j, R"({"1.4.8":{"created_at":"2024-03-01","feat":["a","b"]},"1.4.14":{"fix":["c"]},"1.2.0":"x"})");
}

TEST(YamlToJson, BadDocumentsAreRefused) {
  // The first text never closes its list; the other two use an alias.
  for (const char* bad : {"a: [1, 2", "a: &x [1]\nb: *x\n", "- &a [*a]"}) {
    EXPECT_FALSE(YamlToJson(bad)) << bad;
  }
  std::string deep;
  // 200 nested lists go far beyond the 64 levels the conversion will walk.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  EXPECT_FALSE(YamlToJson(deep));
}

}  // namespace
}  // namespace tunivo::newsdk
