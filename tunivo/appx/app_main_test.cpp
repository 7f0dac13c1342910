/*
 * Checks the lookup of the program's own file, first on the test binary itself and then through
 * links made in a temporary folder. The link cases cover existing, replaced and missing targets
 * and a folder.
 */
#include "tunivo/appx/app_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::appx {
namespace {

namespace fs = std::filesystem;
using utilx::testing::IsErr;

using utilx::testing::TempDir;

TEST(GetAppMain, IsTheRunningExecutable) {
  auto m = GetAppMain();
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->path, fs::canonical("/proc/self/exe"));
  EXPECT_EQ(m->name, "tunivo_appx_test");
}

TEST(AppMainFromLink, FollowsTheLinkAndAReplacedProgramFile) {
  TempDir dir;
  fs::path prog = dir.path() / "Tunivo Studio";
  std::ofstream(prog) << "binary";
  struct Case {
    std::string name;
    fs::path target;
    bool found;
  } cases[] = {
      {"plain target", prog, true},
      {"replaced while running", prog.string() + " (deleted)", true},
      {"gone", dir.path() / "missing", false},
      {"gone and replaced by nothing", (dir.path() / "missing").string() + " (deleted)", false},
      {"a folder", dir.path(), false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a link name of its own, since create_symlink fails on an existing path.
    fs::path link = dir.path() / ("link" + std::to_string(i++));
    // A link may name a target that does not exist, which the deleted and missing cases rely on.
    fs::create_symlink(c.target, link);
    auto m = AppMainFromLink(link);
    if (c.found) {
      ASSERT_TRUE(m.has_value()) << m.error().Text();
      EXPECT_EQ(m->path, prog);
      EXPECT_EQ(m->name, "Tunivo Studio");
    } else {
      EXPECT_THAT(m, IsErr(ErrAppFileNotExist));
    }
  }
}

}  // namespace
}  // namespace tunivo::appx
