/*
 * Checks the data types with tables of rows: what the known names return, that other names are
 * refused, and how reply bytes become integers. The name streamed into an expectation tells which
 * row failed.
 */
#include "serialx/types/data_type.h"

#include <gtest/gtest.h>

#include "serialx/types/errors.h"
#include "utilx/testing/matchers.h"

namespace serialx::types {
namespace {

using utilx::testing::HasValue;
using utilx::testing::IsErr;

TEST(DataTypeTest, TableOfTheSixNames) {
  struct Row {
    const char* name;
    int size, fn, usdo;
  };
  // The numbers are written out here instead of taken from the code's own table, so a change made
  // there by accident fails this test.
  for (const Row& r : std::vector<Row>{{"Integer8", 2, 0x2F, 2},
                                       {"Integer16", 2, 0x2B, 3},
                                       {"Integer32", 4, 0x23, 4},
                                       {"Unsigned8", 2, 0x2F, 5},
                                       {"Unsigned16", 2, 0x2B, 6},
                                       {"Unsigned32", 4, 0x23, 7}}) {
    DataType t(r.name);
    EXPECT_TRUE(t.IsValid()) << r.name;
    EXPECT_EQ(t.Size(), r.size) << r.name;
    EXPECT_EQ(t.GetFn(), r.fn) << r.name;
    EXPECT_EQ(t.USDOType(), r.usdo) << r.name;
    EXPECT_EQ(t.String(), r.name);
  }
}

TEST(DataTypeTest, UnknownNamesAreCaseSensitive) {
  for (const char* name : {"integer8", "", "Integer64", "UNSIGNED16", "Visible String"}) {
    DataType t(name);
    EXPECT_FALSE(t.IsValid()) << name;
    EXPECT_EQ(t.Size(), 0) << name;
    EXPECT_EQ(t.GetFn(), 0) << name;
    // Two bytes are a valid length for several types, so the error has to come from the name,
    // which ToInt checks before the length.
    const uint8_t two[2] = {1, 2};
    EXPECT_THAT(t.ToInt(two), IsErr(ErrInvalidDataType)) << name;
  }
}

TEST(DataTypeTest, ToIntDecodesLittleEndianBySign) {
  struct Row {
    const char* type;
    std::vector<uint8_t> bytes;
    int64_t want;
  };
  // Some rows give the same bytes to a signed and an unsigned type: FE FF is -2 or 65534. The
  // 8-bit types differ in more than sign: Unsigned8 keeps both bytes, so 34 12 is 0x1234, while
  // Integer8 drops the upper one, so FF 12 is -1.
  for (const Row& r : std::vector<Row>{
           {"Unsigned8", {0x34, 0x12}, 0x1234},
           {"Unsigned8", {0x7F, 0x00}, 127},
           {"Integer8", {0xFF, 0x12}, -1},
           {"Integer8", {0x80, 0x00}, -128},
           {"Integer16", {0xFE, 0xFF}, -2},
           {"Unsigned16", {0xFE, 0xFF}, 65534},
           {"Unsigned32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL},
           {"Integer32", {0xFF, 0xFF, 0xFF, 0xFF}, -1},
           {"Integer32", {0x00, 0x00, 0x00, 0x80}, INT32_MIN},
           {"Unsigned32", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
       }) {
    EXPECT_THAT(DataType(r.type).ToInt(r.bytes), HasValue(r.want)) << r.type;
  }
}

TEST(DataTypeTest, ToIntRejectsAnyOtherLength) {
  struct Row {
    const char* type;
    size_t n;
  };
  // Covers lengths that are too short, too long and zero; a single byte is too short even for
  // Integer8.
  for (const Row& r :
       std::vector<Row>{{"Integer8", 1}, {"Integer32", 2}, {"Integer16", 4}, {"Unsigned32", 0}, {"Unsigned8", 3}}) {
    std::vector<uint8_t> b(r.n, 1);
    auto v = DataType(r.type).ToInt(b);
    EXPECT_THAT(v, IsErr(ErrInvalidDataLength)) << r.type << " " << r.n;
  }
}

}  // namespace
}  // namespace serialx::types
