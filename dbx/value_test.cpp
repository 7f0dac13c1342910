/*
 * Checks the SQL and binds that Expand produces, its error when the argument count differs, and
 * the literals written for the log. The expansion cases are a table of inputs and expected
 * outputs. No database is needed, as only strings and values are compared.
 */
#include "dbx/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace dbx {
namespace {

using utilx::testing::IsErr;

TEST(Expand, PlaceholdersBecomeBindsAndInLists) {
  struct Case {
    std::string text;
    std::vector<Arg> args;
    std::string sql;
    std::vector<Value> binds;
  } cases[] = {
      {"key = ?", {ToArg("a")}, "key = ?", {Value("a")}},
      {"key IN (?)",
       {In(std::vector<std::string>{"a", "b", "c"})},
       "key IN (?, ?, ?)",
       {Value("a"), Value("b"), Value("c")}},
      // An empty list matches no row.
      {"key IN (?)", {In(std::vector<int64_t>{})}, "key IN (NULL)", {}},
      {"(key = ? OR key LIKE ?) AND ix IN (?)",
       {ToArg("g"), ToArg("g%"), In(std::vector<int64_t>{1, 2})},
       "(key = ? OR key LIKE ?) AND ix IN (?, ?)",
       {Value("g"), Value("g%"), Value(int64_t{1}), Value(int64_t{2})}},
      // A question mark inside a quoted literal or identifier is not a placeholder.
      {"name = '?' AND \"a?\" = ?", {ToArg(7)}, "name = '?' AND \"a?\" = ?", {Value(int64_t{7})}},
  };
  for (const auto& c : cases) {
    // Expand appends to both outputs, so leftovers from an earlier case would break the
    // comparison.
    std::string sql;
    std::vector<Value> binds;
    ASSERT_TRUE(Expand(c.text, c.args, sql, binds).has_value()) << c.text;
    EXPECT_EQ(sql, c.sql);
    EXPECT_EQ(binds, c.binds) << c.text;
  }
}

TEST(Expand, CountMismatch) {
  std::string sql;
  std::vector<Value> binds;
  // One argument short, then one too many. The outputs carry over between the calls, as only the
  // error is compared.
  EXPECT_THAT(Expand("a = ? AND b = ?", {ToArg(1)}, sql, binds), IsErr(ErrArgCount));
  EXPECT_THAT(Expand("a = ?", {ToArg(1), ToArg(2)}, sql, binds), IsErr(ErrArgCount));
}

TEST(InlineForLog, QuotesTexts) {
  // Value() holds the first alternative, monostate, and so prints as NULL.
  EXPECT_EQ(InlineForLog("INSERT INTO t VALUES (?, ?, ?)", {Value("it's"), Value(int64_t{-3}), Value()}),
            "INSERT INTO t VALUES ('it''s', -3, NULL)");
}

}  // namespace
}  // namespace dbx
