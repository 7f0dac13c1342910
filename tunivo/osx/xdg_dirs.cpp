/*
 * Works out the home, configuration and desktop folders from the environment, the user database
 * and the text of user-dirs.dirs. UserDesktopDir joins the other functions: it finds the file
 * through the configuration folder and has its text parsed against the home folder. Nothing is
 * cached, so a changed environment counts at the next call.
 */
#include "tunivo/osx/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tunivo::osx {

namespace fs = std::filesystem;

utilx::Result<fs::path> HomeDir() {
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(16384, '\0');
    // pw_dir points into buf, so it is copied into h before buf goes out of scope.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir) h = pw.pw_dir;
  }
  // A relative HOME such as "eng" fails here; the user database is asked only when HOME is unset
  // or empty.
  if (h.empty() || h[0] != '/') return utilx::Fail(utilx::Error::New("no home folder"));
  return fs::path(h);
}

utilx::Result<fs::path> XdgConfigHome() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') return fs::path(x);
  auto home = HomeDir();
  if (!home) return utilx::Fail(home.error());
  return *home / ".config";
}

std::optional<fs::path> DesktopDirFromUserDirs(std::string_view text, const fs::path& home) {
  // Each valid line overwrites this, so the last one wins, and a later malformed line leaves the
  // earlier result standing.
  std::optional<fs::path> found;
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    std::string_view v = line.substr(kKey.size());
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // The file is written for a shell: a backslash escapes the next byte.
    std::string value;
    for (size_t i = 0; i < v.size(); ++i) {
      // For a\"b the backslash is skipped and a"b remains; a backslash at the very end is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      value += v[i];
    }
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      found = home / value.substr(6);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    } else {
      continue;  // not a form the file may hold: ignored as the session ignores it
    }
  }
  if (found) *found = found->lexically_normal();
  // "/data/desk/" has an empty file name and becomes "/data/desk"; the length check leaves the
  // root "/" alone.
  if (found && found->has_filename() == false && found->string().size() > 1)
    *found = found->parent_path();  // no trailing "/"
  return found;
}

utilx::Result<fs::path> UserDesktopDir() {
  auto home = HomeDir();
  if (!home) return utilx::Fail(home.error());
  if (auto config = XdgConfigHome()) {
    std::ifstream in(*config / "user-dirs.dirs");
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (auto d = DesktopDirFromUserDirs(ss.str(), *home)) return *d;
    }
  }
  return *home / "Desktop";
}

}  // namespace tunivo::osx
