/*
 * Checks that texts and lists are shared, mostly by comparing addresses: equal addresses prove one
 * shared block, which equal contents would not. It also checks that assigning or clearing one
 * handle leaves the others alone, that bytes and sizes are kept, and how cells are split. Two
 * tests close the scope of their pool first, so the results must live on by their own reference
 * counts.
 */
#include "tunivo/datx/params/text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tunivo::datx::params {
namespace {

TEST(Text, CopiesShareAndNewTextsLeaveThemAlone) {
  Text a = std::string("Parameter 1 of group 0");
  Text b = a;
  EXPECT_EQ(a.view().data(), b.view().data());
  b = "other";
  EXPECT_EQ(a, "Parameter 1 of group 0");
  EXPECT_EQ(b, "other");

  Text& self = a;
  // Assigns the text to itself. The operator takes its own copy before letting go of the block, so
  // the count never drops to zero on the way.
  a = self;
  EXPECT_EQ(a, "Parameter 1 of group 0");
  Text moved = std::move(a);
  EXPECT_EQ(moved, "Parameter 1 of group 0");
  a = moved;  // a moved-from text can be given a new one
  EXPECT_EQ(a, moved);
}

TEST(Text, KeepsEveryByte) {
  // The text with a zero byte is given its length, as a literal alone would end there. The last
  // one has characters of several bytes, and size counts bytes.
  const std::string cases[] = {"", "N", std::string("a\0b", 3), "0:Off\n1:On\n2:Automatic", "单位公式"};
  for (const auto& s : cases) {
    Text t(s);
    EXPECT_EQ(t.str(), s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
  }
}

TEST(TextPool, EqualTextsShareOneCopyThatOutlivesThePool) {
  std::vector<Text> rows;
  {
    TextPool pool;
    std::string word = "RWS";
    rows.push_back(pool.Get(word));
    word[2] = 'X';  // the pool keeps its own bytes
    rows.push_back(pool.Get("RWX"));
    rows.push_back(pool.Get("RWS"));
    rows.push_back(pool.Get(""));
  }
  EXPECT_EQ(rows[0], "RWS");
  EXPECT_EQ(rows[1], "RWX");
  EXPECT_EQ(rows[0].view().data(), rows[2].view().data());
  EXPECT_NE(rows[0].view().data(), rows[1].view().data());
  EXPECT_TRUE(rows[3].empty());
}

TEST(TextListPool, SplitsOnceAndSharesListsAndItems) {
  TextPool texts;
  std::vector<TextList> rows;
  {
    TextListPool pool;
    rows.push_back(pool.Get("2A1100,2A1003", ',', texts));
    rows.push_back(pool.Get("2A1100,2A1003", ',', texts));
    rows.push_back(pool.Get("2A1100,2A1003", '/', texts));  // another separator, another list
    rows.push_back(pool.Get("", ',', texts));
    rows.push_back(pool.Get("HEX/Bit/", '/', texts));
  }
  EXPECT_EQ(rows[0].begin(), rows[1].begin());
  EXPECT_EQ(rows[0], (TextList{"2A1100", "2A1003"}));
  EXPECT_EQ(rows[2], (TextList{"2A1100,2A1003"}));
  EXPECT_EQ(rows[3], (TextList{""}));  // an empty cell splits into one empty item
  EXPECT_EQ(rows[4], (TextList{"HEX", "Bit", ""}));
  // The items came from texts, so asking that pool again gives the very same block.
  EXPECT_EQ(rows[0][0].view().data(), texts.Get("2A1100").view().data());

  TextList copy = rows[0];
  // Only this handle lets go of the block; copy and rows[1] still hold it.
  rows[0].clear();
  EXPECT_TRUE(rows[0].empty());
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_FALSE(copy == rows[0]);
}

}  // namespace
}  // namespace tunivo::datx::params
