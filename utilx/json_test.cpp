/*
 * Tests the depth check alone, then parsing and writing through the helpers. The depth cases sit
 * on both sides of the limit, and the very deep texts are well-formed, so that only their nesting
 * can get them refused. Bad UTF-8 is covered in both directions: parsing refuses it, while writing
 * replaces it.
 */
#include "utilx/json.h"

#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace utilx {
namespace {

using utilx::testing::IsErr;

// nested(2) gives "[[]]", whose depth equals the argument.
std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(Json, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    bool within;
  };
  // In the escaped backslash case the second backslash uses up the escape, so the next quote
  // closes the string and the brackets after it count: one open plus two more makes 3, over the
  // limit of 2. Siblings peak at 2 because each closes before the next opens.
  const Case cases[] = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"one too deep", R"({"a":[[1]]})", 2, false},
      {"objects count", "{\"a\":{\"b\":{}}}", 2, false},
      {"brackets in strings", R"(["[[[[{{{{", "\"[[[["])", 1, true},
      {"escaped backslash ends the string", R"(["\\", [[]]])", 2, false},
      {"siblings do not add up", "[[],[],[],[]]", 2, true},
      {"exactly the bound", nested(kMaxJsonDepth), kMaxJsonDepth, true},
      {"one past the bound", nested(kMaxJsonDepth + 1), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonDepthWithin(c.text, c.max), c.within) << c.name;
}

// Deep enough that a copy or a write of the parsed value would overflow any
// thread's stack.
TEST(Json, DeepNestingIsRefusedBeforeParsing) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    std::string text = open == '[' ? nested(200000) : std::string();
    if (open == '{') {
      // Unlike arrays, objects need a key at each level to stay valid JSON, so this text is built
      // by hand.
      for (int i = 0; i < 100000; ++i) text += "{\"a\":";
      text += "1" + std::string(100000, '}');
    }
    EXPECT_THAT(ParseJson<nlohmann::json>(text), IsErr(ErrJsonTooDeep)) << open;
    EXPECT_THAT(ParseJson<nlohmann::ordered_json>(text), IsErr(ErrJsonTooDeep)) << open;
  }
  // The deepest permitted text must also survive parsing and writing unchanged.
  auto ok = ParseJson<nlohmann::ordered_json>(nested(kMaxJsonDepth));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(DumpJson(*ok), nested(kMaxJsonDepth));
}

TEST(Json, SyntaxErrorsAnswerTheParsersMessage) {
  for (const char* text : {"", "[1,", "{\"a\" 1}", "nul", "\"\xff\""}) {
    auto r = ParseJson(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().Text().find("parse error"), std::string::npos) << r.error().Text();
  }
}

TEST(Json, InvalidUtf8IsReplacedWhenWritten) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The first literals are split because a hex escape takes in all hex digits that follow, so
  // "400" would become part of it. A sequence cut short gives one U+FFFD, but the surrogate gives
  // three, one for each byte, as its second byte cannot follow 0xED.
  const Case cases[] = {
      {"TS\xff"
       "400",
       "\"TS\xEF\xBF\xBD"
       "400\""},
      {"\xc3", "\"\xEF\xBF\xBD\""},                                  // cut short at the end
      {"\xe6\x9c", "\"\xEF\xBF\xBD\""},                              // a cut three-byte sequence
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate half
      {"伺服", "\"伺服\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DumpJson(nlohmann::json(c.in)), c.out);
    EXPECT_EQ(DumpJson(nlohmann::ordered_json::array({c.in})), "[" + c.out + "]");
  }
  EXPECT_EQ(DumpJson(nlohmann::json{{"k", "\xff"}}, 1), "{\n \"k\": \"\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace utilx
