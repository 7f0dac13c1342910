/*
 * Checks Error through two sentinels that the tests wrap, format and join, then look for again
 * with Is. Text and identity are checked apart, since a wrapper's text is whatever its caller gave
 * and proves nothing about its cause.
 */
#include "utilx/error.h"

#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace utilx {
namespace {

using utilx::testing::IsErr;

const Error ErrA = Error::New("a failed");
const Error ErrB = Error::New("b failed");

TEST(Error, SentinelsCompareByIdentityNotText) {
  Error same = Error::New("a failed");
  EXPECT_EQ(same.Text(), ErrA.Text());
  EXPECT_FALSE(same == ErrA);
  EXPECT_FALSE(Is(same, ErrA));
  EXPECT_TRUE(Is(ErrA, ErrA));
  EXPECT_FALSE(static_cast<bool>(Error()));
  // Two empty handles hold the same null pointer, so they count as identical.
  EXPECT_TRUE(Is(Error(), Error()));
}

TEST(Error, WrapChainsAreWalkedByIs) {
  Error once = Wrap(ErrA, "ctx: a failed");
  // The %w is argument index 1, so once becomes the cause and 7 only text; Is reaches ErrA in two
  // steps, from twice to once to ErrA.
  Error twice = Errorf("outer %d: %w", 7, once);
  EXPECT_EQ(twice.Text(), "outer 7: ctx: a failed");
  EXPECT_TRUE(Is(twice, ErrA));
  EXPECT_TRUE(Is(twice, once));
  EXPECT_FALSE(Is(twice, ErrB));
  EXPECT_EQ(twice.Unwrap(), once);
}

TEST(Error, ErrorfWithoutWrapVerbMakesAFreshError) {
  // %s prints ErrA's text but records no cause, so Errorf ends in Error::New.
  Error e = Errorf("%s and %v", ErrA, std::string("x"));
  EXPECT_EQ(e.Text(), "a failed and x");
  EXPECT_FALSE(Is(e, ErrA));
  EXPECT_EQ(Errorf("100%% of %d", 3).Text(), "100% of 3");
}

TEST(Error, ErrorfWithTwoWrapVerbsFindsBoth) {
  Error e = Errorf("%w; %w", ErrA, ErrB);
  EXPECT_EQ(e.Text(), "a failed; b failed");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_TRUE(Is(e, ErrB));
}

TEST(Error, JoinSkipsAbsentAndJoinsTextsPerLine) {
  EXPECT_FALSE(static_cast<bool>(Join({Error(), Error()})));
  // The empty handle in the middle adds neither a member nor a blank line.
  Error j = Join({ErrA, Error(), Wrap(ErrB, "ctx: b failed")});
  EXPECT_EQ(j.Text(), "a failed\nctx: b failed");
  EXPECT_TRUE(Is(j, ErrA));
  EXPECT_TRUE(Is(j, ErrB));
  EXPECT_TRUE(Is(Wrap(j, "outer"), ErrB));
}

TEST(Error, ResultMatchers) {
  Result<int> bad = Fail(Wrap(ErrA, "x"));
  Result<int> good = 5;
  EXPECT_THAT(bad, IsErr(ErrA));
  EXPECT_THAT(good, utilx::testing::HasValue(5));
  EXPECT_THAT(Status(Fail(ErrB)), utilx::testing::ErrText("b failed"));
  EXPECT_EQ(ErrOf(bad).Text(), "x");
  EXPECT_FALSE(static_cast<bool>(ErrOf(good)));
}

}  // namespace
}  // namespace utilx
