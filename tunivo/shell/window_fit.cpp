/*
 * Caps each wanted size at the screen's, axis by axis: a 1440 by 779 minimum on a 1280 by 760 area
 * becomes 1280 by 760.
 */
#include "tunivo/shell/window_fit.h"

#include <algorithm>

namespace tunivo::shell {

WindowSizes FitToScreen(WindowSizes want, int screenWidth, int screenHeight) {
  if (screenWidth > 0) {
    want.width = std::min(want.width, screenWidth);
    want.minWidth = std::min(want.minWidth, screenWidth);
  }
  if (screenHeight > 0) {
    want.height = std::min(want.height, screenHeight);
    want.minHeight = std::min(want.minHeight, screenHeight);
  }
  return want;
}

}  // namespace tunivo::shell
