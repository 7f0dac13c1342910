/*
 * Checks the INF helpers one by one with tables of inputs and expected results, then the whole
 * reference check over an in-memory file map. utf16() produces the little-endian bytes that the
 * decoding, detail-buffer and reference tests feed in. The last test also counts reads per path,
 * which shows that circular includes end and that an include pointing outside the folder is not
 * opened.
 */
#include "portmend/inf.h"

#include <gtest/gtest.h>

#include <map>

namespace portmend {
namespace {

// Low byte first. The mark is built with an explicit length of two bytes.
std::string utf16(const std::u16string& s, bool mark) {
  std::string b = mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : s) b += char(c & 0xFF), b += char(c >> 8);
  return b;
}

TEST(Inf, BytesToString) {
  struct Case {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"UTF-16 with mark", utf16(u"CopyFiles=usbser.sys", true), "CopyFiles=usbser.sys"},
      {"UTF-16 without mark", utf16(u"usbser.sys", false), "usbser.sys"},
      {"single-byte text", "usbser.sys", "usbser.sys"},
      {"unpaired surrogate", utf16(u"a\xD800", true) + "x", "a\xEF\xBF\xBD"},
      {"mark only", "\xFF\xFE", ""},
  };
  // In the surrogate case the added "x" is an odd last byte and vanishes, while the lone D800
  // becomes EF BF BD.
  for (const auto& c : cases) EXPECT_EQ(InfBytesToString(c.bytes), c.text) << c.name;
}

TEST(Inf, Includes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"blanks and quotes", "include = \"a.inf\" , b.inf ; c.inf\n", {"a.inf", "b.inf"}},
      {"not an inf", "include=a.sys,b.inf", {"b.inf"}},
      {"commented line", "; include=a.inf", {}},
      {"other key", "needs=a.inf", {}},
      {"repeats kept, CR line ends", "include=a.inf\r\ninclude=a.inf\r\n", {"a.inf", "a.inf"}},
      {"only bare file names", "include=..\\evil.inf, c:\\x\\y.inf, sub/z.inf, \\\\host\\s\\w.inf, ok.inf", {"ok.inf"}},
  };
  // The texts are already in lower case, as IncludedINFs requires.
  for (const auto& c : cases) EXPECT_EQ(IncludedINFs(c.text), c.names) << c.name;
}

TEST(Inf, WindowsPaths) {
  struct Case {
    std::string in, clean, dir;
  } cases[] = {
      {"C:/Windows//INF/./x.inf", "C:\\Windows\\INF\\x.inf", "C:\\Windows\\INF"},
      {"C:\\Windows\\INF\\..\\..\\..\\x.inf", "C:\\x.inf", "C:\\"},
      {"\\\\host\\share\\..\\a.inf", "\\\\host\\share\\a.inf", "\\\\host\\share"},
      {"a\\..\\..\\b.inf", "..\\b.inf", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanWindowsPath(c.in), c.clean) << c.in;
    // WindowsDir gets the raw input, since it cleans the path itself. In the second row two ".."
    // use up Windows and INF, and the third is dropped at the drive root.
    EXPECT_EQ(WindowsDir(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(JoinWindowsPath("C:\\Windows\\INF", "b.inf"), "C:\\Windows\\INF\\b.inf");
}

TEST(Inf, DetailBuffer) {
  auto buf = [](const std::u16string& before, const std::u16string& path, const std::u16string& after) {
    // The eight 0x01 bytes decode to four units of 0x0101, which are not printable ASCII and so
    // stay out of the run. Every filler has an even length, which keeps the text aligned to
    // two-byte units.
    return std::string(8, '\x01') + utf16(before, false) + std::string(2, '\0') + utf16(path, false) +
           std::string(2, '\0') + utf16(after, false);
  };
  EXPECT_EQ(ExtractINFPathFromDetailBuffer(buf(u"Section", u"C:\\Windows\\INF\\OEM12.INF", u"desc")),
            "C:\\Windows\\INF\\OEM12.INF");
  // A word with ".inf" inside that does not end so is skipped.
  EXPECT_EQ(ExtractINFPathFromDetailBuffer(buf(u"x.info", u"c:\\a.inf", u"")), "c:\\a.inf");
  EXPECT_EQ(ExtractINFPathFromDetailBuffer(buf(u"none", u"here", u"")), "");
  EXPECT_EQ(ExtractINFPathFromDetailBuffer(utf16(u"a.inf", false) + "x"), "a.inf");  // odd byte dropped
}

TEST(Inf, ReferencesTarget) {
  // The keys are matched exactly. Included names arrive lowered while the folder keeps its
  // spelling, so an included file needs a lower-case name under "C:\INF".
  std::map<std::string, std::string> files = {
      {"C:\\INF\\upper.inf", "[Files]\nUSBSER.SYS\n"},
      {"C:\\INF\\top.inf", "Include = none.inf , side.inf\n"},
      {"C:\\INF\\side.inf", utf16(u"CopyFiles=usbser.sys", true)},
      {"C:\\INF\\a.inf", "include=b.inf"},
      {"C:\\INF\\b.inf", "include=a.inf"},
      {"C:\\INF\\out.inf", "include=..\\usb.inf"},
      {"C:\\usb.inf", "usbser.sys"},
  };
  std::map<std::string, int> reads;
  FileReader read = [&](const std::string& p) -> std::optional<std::string> {
    ++reads[p];
    auto it = files.find(p);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_TRUE(InfReferencesTargetDriverFile("C:\\INF\\upper.inf", read));
  EXPECT_TRUE(InfReferencesTargetDriverFile("C:\\INF\\top.inf", read));
  // The unreadable first include was tried and did not stop the search from reaching side.inf.
  EXPECT_EQ(reads["C:\\INF\\none.inf"], 1);
  EXPECT_FALSE(InfReferencesTargetDriverFile("C:\\INF\\a.inf", read));
  // a.inf and b.inf include each other, yet each is read once.
  EXPECT_EQ(reads["C:\\INF\\a.inf"], 1);
  EXPECT_EQ(reads["C:\\INF\\b.inf"], 1);
  EXPECT_FALSE(InfReferencesTargetDriverFile("C:\\INF\\out.inf", read));
  EXPECT_EQ(reads.count("C:\\usb.inf"), 0u);
  EXPECT_FALSE(InfReferencesTargetDriverFile("C:\\INF\\missing.inf", read));
}

}  // namespace
}  // namespace portmend
