#pragma once
// The user's folders as a freedesktop session names them: the configuration
// folder and the desktop folder, which the user may have renamed or moved
// (a localised desktop is "Schreibtisch" or "桌面", not "Desktop").

#include <filesystem>
#include <optional>
#include <string_view>

#include "utilx/error.h"

namespace tunivo::osx {

// $HOME, else the home folder of the effective user; fails when neither is
// an absolute path.
utilx::Result<std::filesystem::path> HomeDir();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
utilx::Result<std::filesystem::path> XdgConfigHome();

// XDG_DESKTOP_DIR of a user-dirs.dirs text: "$HOME/..." (home put in) or an
// absolute path, in double quotes; none when the line is missing or its
// value is neither.
std::optional<std::filesystem::path> DesktopDirFromUserDirs(std::string_view text, const std::filesystem::path& home);

// The desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in the configuration
// folder, else $HOME/Desktop. Whether it exists is the caller's to check.
utilx::Result<std::filesystem::path> UserDesktopDir();

}  // namespace tunivo::osx
