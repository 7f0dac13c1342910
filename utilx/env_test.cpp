/*
 * Checks that a set value is returned and that a missing or empty one ends the process.
 */
#include "utilx/env.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace utilx {
namespace {

using ::testing::ExitedWithCode;

TEST(GetEnv, ReturnsValue) {
  ::setenv("TUNIVO_TEST_SETTING", "smtp.example.org", 1);
  EXPECT_EQ(GetEnv("TUNIVO_TEST_SETTING"), "smtp.example.org");
}

TEST(GetEnvDeathTest, UnsetOrEmptyEndsTheProcess) {
  // In this style the child process runs the test again from its start, including the environment
  // changes below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::unsetenv("TUNIVO_TEST_UNSET");
  ::setenv("TUNIVO_TEST_EMPTY", "", 1);
  for (const char* key : {"TUNIVO_TEST_UNSET", "TUNIVO_TEST_EMPTY"}) {
    EXPECT_EXIT(GetEnv(key), ExitedWithCode(1),
                std::string("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} \\[ENV\\] env:") + key + " is unset\\.\n$")
        << key;
  }
}

}  // namespace
}  // namespace utilx
