#pragma once
// The texts of the project file association on a freedesktop system: a
// shared-mime-info package for "*.tnprj" and a desktop entry that opens such
// a file with the program.

#include <filesystem>
#include <string>
#include <string_view>

#include "utilx/error.h"

namespace tunivo::osx {

inline constexpr std::string_view kProjectExt = ".tnprj";
inline constexpr std::string_view kProjectMimeType = "application/x-tnprj";

inline const utilx::Error ErrUnwritableInEntry = utilx::Error::New("text cannot be written in a desktop entry");

// One argument of an Exec line, quoted by the Desktop Entry rules and
// escaped as a string value: "a b" stays one argument, and ", `, $, \ and %
// reach the program as themselves. Fails for text that is not UTF-8 or holds
// a control character other than tab, line feed and carriage return.
utilx::Result<std::string> QuoteExecArg(std::string_view arg);

// The desktop entry that opens one project file with program.
utilx::Result<std::string> DesktopEntryText(std::string_view appName, const std::filesystem::path& program);

// The mime package that names "*.tnprj" files.
std::string MimePackageText(std::string_view appName);

// A mimeapps.list text in which desktopFile is the default application of
// mimeType: the type's line in [Default Applications] replaced (or added,
// with the group when it is missing); every other line kept as it was.
std::string MimeAppsWithDefault(std::string_view text, std::string_view mimeType, std::string_view desktopFile);

// A file name part made of appName: letters, digits, "-" and "_" kept, any
// other character as "_".
std::string DesktopId(std::string_view appName);

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
utilx::Result<std::filesystem::path> XdgDataHome();

}  // namespace tunivo::osx
