/*
 * Runs the default sizes of WindowOptions through FitToScreen for a table of work areas and
 * compares all four results. The expected numbers repeat those defaults, so a change to the
 * defaults needs a change here.
 */
#include "tunivo/shell/window_fit.h"

#include <gtest/gtest.h>

#include "tunivo/shell/window.h"

namespace tunivo::shell {
namespace {

struct Case {
  const char* name;
  int screenW, screenH;
  WindowSizes want;
};

TEST(WindowFitTest, TheProgramsSizesFitTheScreen) {
  const WindowOptions o;
  const WindowSizes given{o.width, o.height, o.minWidth, o.minHeight};
  const Case cases[] = {
      {"a large screen keeps them", 2560, 1400, {1920, 1032, 1440, 779}},
      {"the 1280x800 screen", 1280, 760, {1280, 760, 1280, 760}},
      {"a 1366-wide laptop", 1366, 728, {1366, 728, 1366, 728}},
      {"a full HD work area", 1920, 1050, {1920, 1032, 1440, 779}},
      {"an unknown work area keeps them", 0, 0, {1920, 1032, 1440, 779}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowSizes got = FitToScreen(given, c.screenW, c.screenH);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.minWidth, c.want.minWidth);
    EXPECT_EQ(got.minHeight, c.want.minHeight);
    // Holds for each row apart from its numbers: a minimum above the first size would contradict
    // the window's own geometry hints.
    EXPECT_LE(got.minWidth, got.width);
    EXPECT_LE(got.minHeight, got.height);
  }
}

}  // namespace
}  // namespace tunivo::shell
