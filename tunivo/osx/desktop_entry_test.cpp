/*
 * Checks the association texts both literally and by meaning. Generated Exec values are read back
 * by a small imitation of a launcher, so a path counts as correct when it comes out of quoting and
 * escaping unchanged. Other cases compare whole entries and defaults lists, or look for the lines
 * that matter in the mime package. The data folder case changes the process environment and puts
 * it back at the end.
 */
#include "tunivo/osx/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "utilx/testing/matchers.h"

namespace tunivo::osx {
namespace {

using utilx::testing::IsErr;

// Reads an Exec value the way a launcher does: string escapes first, then
// quoted arguments and field codes ("%f" becomes <FILE>).
std::vector<std::string> launcherArgs(std::string_view value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      s += value[i];
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // inArg is kept apart from cur so that an empty quoted argument still counts as an argument.
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"') {
        // The closing quote does not end the argument; a blank or the end of the text does.
        quoted = false;
      } else if (c == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) {
        // Within quotes a backslash is removed only before the four characters that quoting
        // protects. Before anything else it is kept as text.
        cur += s[++i];
      } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
        cur += '%';
        ++i;
      } else {
        // A lone percent passes as itself here, so it is the pinned Exec texts that hold the
        // doubling of percent signs.
        cur += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == '%' && i + 1 < s.size()) {
      // Field codes count only outside quotes. Any code but %f and %% leaves <BAD> in the
      // argument, which makes the comparison fail.
      cur += s[i + 1] == 'f' ? "<FILE>" : s[i + 1] == '%' ? "%" : "<BAD>";
      ++i;
      inArg = true;
    } else {
      cur += c;
      inArg = true;
    }
  }
  // The last argument has no blank after it to push it.
  if (inArg) args.push_back(cur);
  return args;
}

// Returns the value still escaped, as launcherArgs expects it. Reading by lines works even for a
// path with a line feed, since that is written as backslash and n. An entry without the key gives
// an empty text.
std::string execValue(const std::string& entry) {
  std::istringstream in(entry);
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("Exec=")) return l.substr(5);
  return "";
}

TEST(DesktopEntry, AwkwardProgramPathsReachTheLauncherUnchanged) {
  struct Case {
    std::string path;
    std::string exec;  // expected Exec value, when pinned
  } cases[] = {
      {"/opt/Tunivo Studio/tunivo", R"("/opt/Tunivo Studio/tunivo" %f)"},
      {"/home/a\"b/tunivo", R"("/home/a\\"b/tunivo" %f)"},
      {"/srv/back\\slash/tunivo", R"("/srv/back\\\\slash/tunivo" %f)"},
      {"/srv/100%/tunivo", R"("/srv/100%%/tunivo" %f)"},
      {"/srv/%f/tunivo", R"("/srv/%%f/tunivo" %f)"},
      {"/srv/$HOME/`id`/tunivo", R"("/srv/\\$HOME/\\`id\\`/tunivo" %f)"},
      {"/srv/'single'/tunivo", R"("/srv/'single'/tunivo" %f)"},
      {"/srv/伺服 调试/tunivo", R"("/srv/伺服 调试/tunivo" %f)"},
      {"/srv/tab\there/new\nline", R"("/srv/tab\there/new\nline" %f)"},
      {"/srv/ a;b|c&d/tunivo", ""},
  };
  // One backslash in the path shows both layers: quoting makes it two and escaping four, then the
  // reader's passes bring it back to two and to one. Where exec is empty, only the arguments are
  // compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto entry = DesktopEntryText("tunivo", c.path);
    ASSERT_TRUE(entry.has_value()) << entry.error().Text();
    std::string exec = execValue(*entry);
    if (!c.exec.empty()) {
      EXPECT_EQ(exec, c.exec);
    }
    // Comparing the whole list also catches a path split at its blanks and a %f that was swallowed
    // by the quotes.
    EXPECT_EQ(launcherArgs(exec), (std::vector<std::string>{c.path, "<FILE>"}));
  }
}

TEST(DesktopEntry, EntryNamesTheProjectMimeType) {
  // The leading blank in the name must appear as \s, or a reader would drop it.
  auto entry = DesktopEntryText(" Tunivo", "/opt/tunivo");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry,
            "[Desktop Entry]\nType=Application\nName=\\sTunivo\nExec=\"/opt/tunivo\" %f\n"
            "MimeType=application/x-tnprj;\nNoDisplay=true\nTerminal=false\n");
}

TEST(DesktopEntry, TextThatCannotBeAValueIsRefused) {
  // One text for each reason to refuse: a control character, bytes that are not UTF-8, a zero byte
  // and 0x7F. The length 10 keeps the zero byte and the x behind it in the string.
  for (std::string bad : {std::string("/srv/bell\x07"), std::string("/srv/\xff\xfe"), std::string("/srv/nul\0x", 10),
                          std::string("/srv/\x7f")}) {
    EXPECT_THAT(QuoteExecArg(bad), IsErr(ErrUnwritableInEntry)) << bad;
    EXPECT_THAT(DesktopEntryText("tunivo", bad), IsErr(ErrUnwritableInEntry));
  }
  // The path is fine here, so the error must come from the check of the name.
  EXPECT_THAT(DesktopEntryText("bad\x01name", "/opt/tunivo"), IsErr(ErrUnwritableInEntry));
}

TEST(DesktopEntry, MimePackageEscapesTheNameAndGlobsTheExtension) {
  // The name has characters that would otherwise read as markup, and must appear escaped inside
  // the comment element.
  std::string xml = MimePackageText("A&B <x>");
  EXPECT_NE(xml.find("<mime-type type=\"application/x-tnprj\">"), std::string::npos);
  EXPECT_NE(xml.find("<comment>A&amp;B &lt;x&gt; project</comment>"), std::string::npos);
  EXPECT_NE(xml.find("<glob pattern=\"*.tnprj\"/>"), std::string::npos);
  EXPECT_EQ(DesktopId("Tunivo Studio.v2"), "Tunivo_Studio_v2");
  EXPECT_EQ(DesktopId(""), "tunivo");
}

// The cases cover replacing, removing repeats, adding to a present group and appending a missing
// one. The replaced line keeps the place of the first match, and "application/x-tnprj = a.desktop"
// matches despite the blanks around its equals sign.
TEST(MimeApps, MakesTheProgramTheTypesDefaultAndKeepsEveryOtherLine) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"no file yet", "", "[Default Applications]\napplication/x-tnprj=tunivo.desktop\n"},
      {"another program was the default",
       "[Default Applications]\ntext/plain=gedit.desktop\napplication/x-tnprj=other.desktop;\n",
       "[Default Applications]\ntext/plain=gedit.desktop\napplication/x-tnprj=tunivo.desktop\n"},
      {"repeated lines of the type leave one",
       "[Default Applications]\napplication/x-tnprj = "
       "a.desktop\ntext/plain=gedit.desktop\napplication/x-tnprj=b.desktop\n",
       "[Default Applications]\napplication/x-tnprj=tunivo.desktop\ntext/plain=gedit.desktop\n"},
      {"the group without the type: added at the group's end, before the next group",
       "# mine\n[Default Applications]\ntext/plain=gedit.desktop\n\n[Added "
       "Associations]\napplication/x-tnprj=other.desktop;\n",
       "# mine\n[Default Applications]\ntext/plain=gedit.desktop\napplication/x-tnprj=tunivo.desktop\n\n"
       "[Added Associations]\napplication/x-tnprj=other.desktop;\n"},
      {"no such group: appended", "[Added Associations]\ntext/plain=gedit.desktop;",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default "
       "Applications]\napplication/x-tnprj=tunivo.desktop\n"},
      {"a type that only starts alike is another type", "[Default Applications]\napplication/x-tnprj2=x.desktop\n",
       "[Default Applications]\napplication/x-tnprj2=x.desktop\napplication/x-tnprj=tunivo.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = MimeAppsWithDefault(c.text, kProjectMimeType, "tunivo.desktop");
    EXPECT_EQ(got, c.want);
    // Setting it again changes nothing.
    EXPECT_EQ(MimeAppsWithDefault(got, kProjectMimeType, "tunivo.desktop"), got);
  }
}

TEST(XdgDataHome, UsesAnAbsoluteSettingElseTheHomeDefault) {
  const char* savedX = std::getenv("XDG_DATA_HOME");
  const char* savedH = std::getenv("HOME");
  // The values are copied before the environment changes, because setenv may invalidate what
  // getenv returned. After this the two pointers serve only to tell set from unset.
  std::string sx = savedX ? savedX : "", sh = savedH ? savedH : "";
  struct Case {
    const char* xdg;
    std::string want;
  } cases[] = {
      {"/data/share", "/data/share"},
      {"relative/share", "/home/eng/.local/share"},
      {"", "/home/eng/.local/share"},
      {nullptr, "/home/eng/.local/share"},
  };
  ::setenv("HOME", "/home/eng", 1);
  for (const auto& c : cases) {
    // A null pointer stands for an unset variable, which is tested apart from one set to an empty
    // text.
    if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else ::unsetenv("XDG_DATA_HOME");
    auto got = XdgDataHome();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->string(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  // A variable that was unset before is removed again and not left behind as an empty one.
  if (savedX) ::setenv("XDG_DATA_HOME", sx.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  if (savedH) ::setenv("HOME", sh.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace tunivo::osx
