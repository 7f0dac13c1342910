/*
 * Checks the embedding from both ends. The EmbeddedTree tests look up names and bytes in a fixture
 * tree compiled into the test, while the RenderSource tests call the generator directly and
 * inspect its error or its text.
 */
#include "tools/embed/embed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/embed/testdata/fixture.h"

namespace {

using ::testing::ElementsAre;

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The fixture tree was embedded at build time by the real tool.
TEST(EmbeddedTree, NamesAreRelativeSortedAndComplete) {
  EXPECT_THAT(embed_fixture::ShippedNames(), ElementsAre("empty.bin", "nested/dir/bytes.bin", "plain.txt", "名前.txt"));
}

TEST(EmbeddedTree, BytesComeBackExactly) {
  auto bytes = embed_fixture::ShippedFile("nested/dir/bytes.bin");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 256u);
  // Each byte value sits at its own index, so a value the generated array got wrong is reported by
  // its position.
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*bytes)[i], i) << "byte " << i;

  // An empty file is found and gives an empty span, which differs from the nullopt of an unknown
  // name.
  auto empty = embed_fixture::ShippedFile("empty.bin");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto plain = embed_fixture::ShippedFile("plain.txt");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(Text(*plain), "plain text\n");

  auto utf8 = embed_fixture::ShippedFile("名前.txt");
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(Text(*utf8), "中文\n");
}

TEST(EmbeddedTree, LookupIsByExactNameOnly) {
  // Near misses of real names. The last one needs its explicit length: 9 characters plus the NUL
  // make 10, and without it the view would end at the NUL and match.
  const std::vector<std::string_view> names = {"",
                                               "plain",
                                               "plain.txt ",
                                               "PLAIN.TXT",
                                               "./plain.txt",
                                               "/plain.txt",
                                               "nested",
                                               "nested/dir",
                                               "nested/dir/../dir/bytes.bin",
                                               "nested\\dir\\bytes.bin",
                                               "bytes.bin",
                                               std::string_view("plain.txt\0", 10)};
  for (std::string_view name : names) {
    EXPECT_FALSE(embed_fixture::ShippedFile(name).has_value()) << "name '" << name << "'";
  }
}

// The two "a" entries are not neighbours in the input, so comparing adjacent entries before
// sorting would miss them.
TEST(RenderSource, RefusesDuplicateNames) {
  std::vector<embed::EmbedFile> files{{"a", {1}}, {"b", {2}}, {"a", {3}}};
  auto out = embed::RenderSource("ns", "h.h", files);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "duplicate name a");
}

// The quote, backslash and question mark become the octal escapes 042, 134 and 077. An octal
// escape ends after three digits, so a digit that follows in a name cannot be drawn into it.
TEST(RenderSource, EscapesNamesThatWouldBreakTheLiteral) {
  auto out = embed::RenderSource("ns", "h.h", {{"q\"u\\o?te", {}}});
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find(R"("q\042u\134o\077te")"), std::string::npos) << *out;
}

}  // namespace
