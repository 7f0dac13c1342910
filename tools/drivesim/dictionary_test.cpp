/*
 * Checks the type table, the text parser and the built-in dictionary. The parser tests pass short
 * texts to ParseDictionary and look at the stored objects, or at the whole error text with its
 * line number. Objects are looked up by key, so 6041:00 is written 0x604100. The remaining tests
 * pin down what the default dictionary has to contain and what a missing file reports.
 */
#include "tools/drivesim/dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace drivesim {
namespace {

using ::testing::HasSubstr;

TEST(DataType, RangesOfTheSixTypes) {
  struct Case {
    const char* name;
    int width;
    // 64 bits wide because 4294967295, the top of Unsigned32, does not fit a signed 32-bit
    // integer.
    int64_t min, max;
  };
  const Case cases[] = {
      {"Integer8", 1, -128, 127}, {"Integer16", 2, -32768, 32767}, {"Integer32", 4, INT32_MIN, INT32_MAX},
      {"Unsigned8", 1, 0, 255},   {"Unsigned16", 2, 0, 65535},     {"Unsigned32", 4, 0, 4294967295},
  };
  for (const auto& c : cases) {
    auto t = ParseDataType(c.name);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(DataTypeName(*t), c.name);
    EXPECT_EQ(DataTypeWidth(*t), c.width);
    EXPECT_EQ(DataTypeMin(*t), c.min);
    EXPECT_EQ(DataTypeMax(*t), c.max);
  }
  EXPECT_FALSE(ParseDataType("integer8"));
}

TEST(ParseDictionary, ReadsEveryKindOfLine) {
  // A raw string, so \" and \x21 reach the parser as written and it is the parser that resolves
  // them; \x21 is '!'.
  auto d = ParseDictionary(R"(# a comment
6041:00 Unsigned16 ro 0x0237 "Statusword"
2001:01 Integer8   rw -5 -100 100    # limits
1008:00 VisibleString rw "say \"hi\"\x21" "Device name"
2FE0:00 Block ro ramp:300
2FE0:01 Block wo hex:DEADbeef

)");
  // Stops here on a parse error, as the lines below dereference d.
  ASSERT_TRUE(d) << d.error().Text();
  const Object* sw = d->Find(0x604100);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->value, 0x237);
  EXPECT_EQ(sw->access, Access::ReadOnly);
  // The line gives no limits, so they are the full range of Unsigned16.
  EXPECT_EQ(sw->min, 0);
  EXPECT_EQ(sw->max, 65535);
  EXPECT_EQ(sw->name, "Statusword");
  const Object* i8 = d->Find(0x200101);
  ASSERT_NE(i8, nullptr);
  EXPECT_EQ(i8->value, -5);
  EXPECT_EQ(i8->min, -100);
  EXPECT_EQ(i8->max, 100);
  EXPECT_EQ(d->GetBytes(0x100800), std::vector<uint8_t>({'s', 'a', 'y', ' ', '"', 'h', 'i', '"', '!'}));
  auto ramp = d->GetBytes(0x2FE000);
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->size(), 300u);
  // The ramp counts modulo 256, so byte 257 is 1.
  EXPECT_EQ((*ramp)[257], 1);
  EXPECT_EQ(d->GetBytes(0x2FE001), std::vector<uint8_t>({0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(d->Find(0x2FE001)->access, Access::WriteOnly);
}

TEST(ParseDictionary, RejectsBadLinesNamingTheLine) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The leading newline in the second case shows that empty lines are counted. Limits -200..0 fail
  // on the type's range, 5..1 on their order.
  const Case cases[] = {
      {"6041 Unsigned16 ro 1", "line 1: bad address '6041'"},
      {"\n6041:00 Unsigned12 ro 1", "line 2: unknown type 'Unsigned12'"},
      {"6041:00 Unsigned16 rx 1", "line 1: bad access 'rx'"},
      {"6041:00 Unsigned8 ro 256", "line 1: value 256 does not fit Unsigned8"},
      {"6041:00 Integer8 rw 0 -200 0", "line 1: limits -200..0 do not fit Integer8"},
      {"6041:00 Integer8 rw 0 5 1", "line 1: limits 5..1 do not fit Integer8"},
      {"1008:00 VisibleString rw abc", "line 1: a text value is quoted"},
      {"1008:00 VisibleString rw \"abc", "line 1: unterminated quote"},
      {"2FE0:00 Block ro hex:ABC", "line 1: odd number of hex digits"},
      {"6041:00 Unsigned16 ro 1\n6041:00 Unsigned16 ro 2", "line 2: object 6041:00 listed twice"},
      {"6041:00 Unsigned16 ro", "line 1: want address, type, access and value"},
      {"6041:00 Unsigned16 ro 1 \"a\" extra", "line 1: unexpected 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ParseDictionary(c.text), utilx::testing::ErrText(c.want));
  }
}

TEST(DefaultDictionary, HoldsTheObjectsTheLinkTestsUse) {
  Dictionary d = DefaultDictionary();
  for (uint32_t key : {0x100800u, 0x100A00u, 0x2FF800u, 0x2FFF00u, 0x604100u, 0x100B00u, 0x1F5601u})
    EXPECT_NE(d.Find(key), nullptr) << std::hex << key;
  bool types[6] = {};
  bool block = false;
  for (const auto& [key, o] : d.Objects()) {
    // Uses the enum value as array position, which works while DataType has its six enumerators
    // numbered from 0.
    if (o.kind == ObjectKind::Integer) types[int(o.type)] = true;
    if (o.kind == ObjectKind::Block) block = true;
  }
  for (bool t : types) EXPECT_TRUE(t);
  EXPECT_TRUE(block);
}

TEST(LoadDictionaryFile, MissingFileNamesThePath) {
  auto d = LoadDictionaryFile("/nonexistent/x.dict");
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Text(), HasSubstr("/nonexistent/x.dict"));
}

}  // namespace
}  // namespace drivesim
