// The text and binary forms of addresses and UUIDs.

#include <gtest/gtest.h>

#include "bluetooth/address.h"
#include "bluetooth/errors.h"
#include "bluetooth/uuid.h"

namespace bluetooth {
namespace {

// The accepted texts all spell one address. Colons count for nothing wherever they stand, so
// "1:122:3344:5566" is valid, but there must be exactly twelve digits, and lower-case letters,
// dashes and spaces are refused.
TEST(MACForms, TextRules) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"11:22:33:44:55:66", true},     {"112233445566", true},       {"1:122:3344:5566", true},
      {"::11:22:33:44:55:66::", true}, {"11:22:33:44:55:6", false},  {"11:22:33:44:55:66:77", false},
      {"aa:bb:cc:dd:ee:ff", false},    {"AA-BB-CC-DD-EE-FF", false}, {"", false},
      {"11:22:33:44:55:6G", false},    {"11 22 33 44 55 66", false},
  };
  for (const auto& c : cases) {
    auto m = ParseMAC(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    if (!m) {
      EXPECT_EQ(m.error(), ErrParseMAC) << c.text;
      continue;
    }
    EXPECT_EQ(m->String(), "11:22:33:44:55:66") << c.text;
    EXPECT_EQ(m->Uint64(), 0x112233445566u);
    // The binary form starts with the lowest byte, the reverse of the text.
    EXPECT_EQ(m->MarshalBinary(), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  }
}

TEST(MACForms, SetKeepsTheOldAddressOnBadText) {
  MACAddress a;
  // Set before any address, so the later check shows that neither a good nor a failed Set clears
  // the flag.
  a.SetRandom(true);
  ASSERT_TRUE(a.Set("AABBCCDDEEFF"));
  EXPECT_EQ(a.Set("aabbccddeeff").error(), ErrParseMAC);
  EXPECT_EQ(a.String(), "AA:BB:CC:DD:EE:FF");
  EXPECT_TRUE(a.IsRandom());
  ASSERT_TRUE(a.Set("01:02:03:04:05:06"));
  EXPECT_EQ(a.String(), "01:02:03:04:05:06");
}

// Five bytes are one short of an address; the six from MarshalBinary must give the same address
// back.
TEST(MACForms, Binary) {
  MAC m;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(m.UnmarshalBinary(five).error(), ErrUnmarshalMAC);
  auto orig = *ParseMAC("DE:AD:BE:EF:00:01");
  auto bin = orig.MarshalBinary();
  ASSERT_TRUE(m.UnmarshalBinary(bin));
  EXPECT_EQ(m, orig);
}

// Every accepted text means the same UUID: four or eight digits are completed with the Bluetooth
// base UUID. Both letter cases pass, unlike in addresses. The refused texts include a wrong
// length, a non-hex digit, a byte outside ASCII and a dash in a digit's place.
TEST(UUIDForms, TextRules) {
  const UUID abf0 = UUID::New16Bit(0xABF0);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"abf0", true},
      {"0000abf0", true},
      {"0000ABF0", true},
      {"0000ABF0-0000-1000-8000-00805F9B34FB", true},
      {"0000abf0-0000-1000-8000-00805f9b34fbXX", false},  // 38 characters
      {"0000abf0000010008000-00805f9b34fb---", true},     // dashes only where a group of four may start
      {"abf00", false},
      {"abg0", false},
      {"", false},
      {"0000ABF0-0000-1000-8000-00805F9B34FZ", false},
      {std::string("0000ABF0-0000-1000-8000-00805F9B34F") + "\xC3", false},
      {"0000ABF0--000-1000-8000-00805F9B34FB", false},
  };
  for (const auto& c : cases) {
    auto u = ParseUUID(c.text);
    EXPECT_EQ(u.has_value(), c.ok) << c.text;
    if (!u) {
      EXPECT_EQ(u.error(), ErrParseUUID) << c.text;
      continue;
    }
    EXPECT_EQ(*u, abf0) << c.text;
  }
  EXPECT_EQ(abf0.String(), "0000abf0-0000-1000-8000-00805f9b34fb");
  // Words run from the low end: word 0 holds the last eight hex digits of the text and word 3 the
  // first eight, where the short form sits.
  EXPECT_EQ(abf0.Words(), (std::array<uint32_t, 4>{0x5F9B34FB, 0x80000080, 0x00001000, 0x0000ABF0}));
}

TEST(UUIDForms, WidthsAndBinary) {
  auto wide = *ParseUUID("12345678-0000-1000-8000-00805F9B34FB");
  EXPECT_TRUE(wide.Is32Bit());
  // The upper half, 0x1234, is not zero, so this fits the 32-bit form but not the 16-bit one.
  EXPECT_FALSE(wide.Is16Bit());
  EXPECT_NE(wide, UUID::New16Bit(0x5678));
  // Takes the low half even of a wider UUID, so equal results do not mean equal UUIDs, as the line
  // above shows.
  EXPECT_EQ(wide.Get16Bit(), 0x5678);
  // Only the low half changes: 12345678 becomes 1234abf1.
  EXPECT_EQ(wide.Replace16BitComponent(0xABF1), *ParseUUID("1234abf1-0000-1000-8000-00805f9b34fb"));
  // One different bit at the end of the base part is enough to lose the short form.
  EXPECT_FALSE(ParseUUID("0000abf0-0000-1000-8000-00805f9b34fc")->Is32Bit());

  const auto bytes = UUID::New16Bit(0xABF0).Bytes();
  // Lowest byte first, so 0xABF0 appears as F0 AB at indexes 12 and 13.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0xF0,
                                         0xAB, 0x00, 0x00}));
  UUID back;
  ASSERT_TRUE(back.UnmarshalBinary(bytes));
  EXPECT_EQ(back, UUID::New16Bit(0xABF0));
  EXPECT_EQ(back.UnmarshalBinary(std::span(bytes).first(15)).error(), ErrUnmarshalUUID);

  std::array<uint8_t, 16> textOrder{};
  // UUID::New takes the bytes in text order, the reverse of Bytes(): AB moves from index 13 to
  // index 2.
  for (size_t i = 0; i < 16; ++i) textOrder[i] = bytes[15 - i];
  EXPECT_EQ(UUID::New(textOrder), UUID::New16Bit(0xABF0));
}

}  // namespace
}  // namespace bluetooth
