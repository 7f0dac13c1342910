/*
 * Runs trimming, caseless comparison and case conversion over tables of literal inputs and
 * expected results. Each table also holds bytes outside ASCII, since a function that changed one
 * byte of a UTF-8 sequence would break the character.
 */
#include "utilx/text.h"

#include <gtest/gtest.h>

#include <string>

namespace utilx {
namespace {

TEST(Text, TrimRemovesOnlyTheGivenCharactersAtBothEnds) {
  struct Case {
    std::string in;
    std::string_view chars;
    std::string want;
  };
  // chars is a set, not a sequence, and trimming stops at the first character outside it: with
  // blank and tab as the set, the carriage returns around k stay, and an empty set takes nothing
  // off.
  const Case cases[] = {
      {"", kSpaces, ""},
      {" \t\n\v\f\r", kSpaces, ""},
      {"\t a b \r\n", kSpaces, "a b"},
      {"a", kSpaces, "a"},
      {"\xc2\xa0x\xc2\xa0", kSpaces, "\xc2\xa0x\xc2\xa0"},  // a no-break space is not ASCII space
      {" \tk v\t ", " \t", "k v"},
      {"\rk\r\n", " \t", "\rk\r\n"},
      {"\r\tline\t\r", "\r", "\tline\t"},
      {"  x  ", " ", "x"},
      {"x", "", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in, c.chars), c.want) << "[" << c.in << "]";
}

TEST(Text, EqualFoldIgnoresTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Factor_Group", "factor_group", true},
      {"NONE", "none", true},
      {"none", "non", false},
      {"a", "b", false},
      {"[", "{", false},  // 'A'..'Z' shifted by 32 only, not the punctuation beside them
      {"@", "`", false},
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: bytes beyond ASCII compare exactly
      {"\xc3\x84", "\xc3\x84", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
  struct Case {
    std::string in, upper, lower;
  };
  // @ and [ stand just outside A to Z, ` and { just outside a to z, so a range bound that is off
  // by one shows here.
  const Case cases[] = {
      {"", "", ""},
      {"zh-cn", "ZH-CN", "zh-cn"},
      {"mm/S", "MM/S", "mm/s"},
      {"[@`{]", "[@`{]", "[@`{]"},
      {"\xc3\xa4\xc3\x84", "\xc3\xa4\xc3\x84", "\xc3\xa4\xc3\x84"},  // UTF-8 bytes stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
  }
}

}  // namespace
}  // namespace utilx
