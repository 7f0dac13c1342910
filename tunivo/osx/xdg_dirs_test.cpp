/*
 * Checks the search for the desktop folder, first on texts alone and then through real variables
 * and files. The second test lays out two configuration folders and moves between them by changing
 * XDG_CONFIG_HOME. Those changes reach the whole process, so Env restores them at the end of the
 * test.
 */
#include "tunivo/osx/xdg_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "utilx/testing/temp_dir.h"

namespace tunivo::osx {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, DesktopLineOfTheFile) {
  const fs::path home = "/home/eng";
  struct Case {
    std::string name, text;
    std::optional<std::string> want;
  } cases[] = {
      {"renamed under home", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "/home/eng/Schreibtisch"},
      {"localised with a blank", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/我的 桌面\"\n",
       "/home/eng/我的 桌面"},
      {"absolute elsewhere", "XDG_DESKTOP_DIR=\"/data/desk/\"", "/data/desk"},
      {"home itself (no desktop of its own)", "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/eng"},
      {"shell escapes", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/eng/a\"b"},
      {"the last line counts", "XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/New\"\n", "/home/eng/New"},
      {"relative values are not allowed", "XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
      {"unquoted values are not allowed", "XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
      {"commented out", "#XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", std::nullopt},
      {"another folder's line", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt},
      {"no file text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DesktopDirFromUserDirs(c.text, home);
    // Stops at the first case where only one side has a value, so *c.want below is never read
    // while empty.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->string() : "(none)");
    if (got) {
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

// The environment of one test, put back on every way out.
class Env {
 public:
  void Set(const char* key, const std::optional<std::string>& value) {
    // Only the first Set of a key saves the old value. The test below sets XDG_CONFIG_HOME four
    // times, and saving again would keep one of its own values as the original.
    if (!saved_.contains(key)) {
      const char* v = std::getenv(key);
      // An empty optional records that the variable was not set, so the destructor unsets it
      // rather than leaving it as an empty string.
      saved_[key] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (value) ::setenv(key, value->c_str(), 1);
    else ::unsetenv(key);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserDirs, DesktopFolderFromTheConfigurationFolderElseHomeDesktop) {
  utilx::testing::TempDir tmp("xdg");
  const fs::path root = tmp.path();
  const fs::path home = root / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(root / "cfg");
  // The unnamed stream closes at the end of the statement, so the text is written before anything
  // reads it.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  std::ofstream(root / "cfg" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";

  // Declared after tmp and so destroyed first: the variables stop pointing into the temporary
  // folder before tmp goes.
  Env env;
  env.Set("HOME", home.string());
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  // value_or turns a failure into a path that cannot match, so the check fails with a message
  // instead of reading an absent value.
  EXPECT_EQ(UserDesktopDir().value_or("(failed)"), home / "Bureau");
  env.Set("XDG_CONFIG_HOME", (root / "cfg").string());
  EXPECT_EQ(UserDesktopDir().value_or("(failed)"), fs::path("/srv/desk"));
  env.Set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: the default folder
  EXPECT_EQ(UserDesktopDir().value_or("(failed)"), home / "Bureau");
  // An absolute folder that does not exist is still the one used: the file under home/.config is
  // not tried, and the result is the plain "Desktop".
  env.Set("XDG_CONFIG_HOME", (root / "none").string());
  EXPECT_EQ(UserDesktopDir().value_or("(failed)"), home / "Desktop");
}

}  // namespace
}  // namespace tunivo::osx
