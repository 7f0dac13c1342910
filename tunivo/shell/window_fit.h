#pragma once
// The window's sizes fitted to the screen it opens on.

namespace tunivo::shell {

struct WindowSizes {
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
};

// Neither the first size nor the minimum may exceed the screen's work area
// (a minimum wider than the screen leaves the window's edge off screen and
// unreachable). A work area of unknown size leaves the sizes as they are.
WindowSizes FitToScreen(WindowSizes want, int screenWidth, int screenHeight);

}  // namespace tunivo::shell
