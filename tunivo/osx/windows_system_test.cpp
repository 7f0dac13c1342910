// The Windows System over the real registry, files and processes of a Wine
// prefix (run by scripts/windows/test.sh).
#include "tunivo/osx/windows_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/osx/run_tool.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/matchers.h"

namespace tunivo::osx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Captured = utilx::testing::SlogLines;

// A fresh temporary folder, removed with its contents at the end of its scope. The process id and
// a counter keep names apart: process 120 gets "tunivo-osx-120-0", then "tunivo-osx-120-1".
class Folder {
 public:
  Folder() {
    path_ = fs::temp_directory_path() /
            ("tunivo-osx-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_++));
    fs::create_directories(path_);
  }
  ~Folder() {
    // With an error code remove_all reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

fs::path system32() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return fs::path(std::wstring(buf, n));
}

std::wstring defaultValue(const std::wstring& sub) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + sub).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return L"<none>";
  return buf;
}

// Works on the real classes of the account that runs the test: an association already there is
// deleted and not put back. Results are ignored because the keys may not exist.
void removeClasses() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.tnprj");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\Tunivo");
}

TEST(WindowsSystem, AdministratorIsWhoTheFilterManagerToolRunsFor) {
  // fltmc refuses ordinary users with a status other than 0; stand-ins from
  // the system folder play both answers, and its absence reads as "no".
  struct Case {
    const char* name;
    const wchar_t* standIn;  // copied as fltmc.exe; none: no such file
    bool admin;
  } cases[] = {
      {"runs", L"hostname.exe", true},
      {"refuses", L"find.exe", false},
      {"missing", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder sys;
    if (c.standIn) fs::copy_file(system32() / c.standIn, sys.path() / "fltmc.exe");
    EXPECT_EQ(WindowsSystem({.systemFolder = sys.path()}).IsAdmin(), c.admin);
  }
  {
    // One planted in the working folder is never run.
    Folder work, sys;
    fs::copy_file(system32() / L"hostname.exe", work.path() / "fltmc.exe");
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    const bool admin = WindowsSystem({.systemFolder = sys.path()}).IsAdmin();
    // The working folder is put back before the check and before work is removed, because Windows
    // does not remove a folder that is a process's current one.
    fs::current_path(before);
    EXPECT_FALSE(admin);
  }
  // The temporary Folder lives until the end of this statement, so the folder exists during the
  // call and only the file is missing.
  auto missing = RunSystemTool(Folder().path() / "fltmc.exe", std::chrono::seconds(10));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(utilx::Is(missing.error(), ErrToolNotFound));
}

TEST(WindowsSystem, RightsCheckOnlyLooks) {
  Folder work, emptySys;
  Captured cap;
  // An empty system folder makes isAdmin=false whichever account runs the test, which keeps the
  // expected log line fixed.
  WindowsSystem sys({.systemFolder = emptySys.path(), .log = cap.Slog()});
  auto has = sys.GrantModifyAclToUser(work.path());
  ASSERT_TRUE(has) << has.error().Text();
  EXPECT_TRUE(*has);
  EXPECT_THAT(cap.lines, ElementsAre("level=INFO msg=\"check modify permission\" has=true isAdmin=false"));
  // The probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(work.path()));

  cap.lines.clear();
  // This tests the Result itself, so it asks for an error; a Result holding false would not pass.
  // The error returns before the log call, hence no lines.
  EXPECT_FALSE(sys.GrantModifyAclToUser(work.path() / "absent"));
  EXPECT_THAT(cap.lines, IsEmpty());
}

TEST(WindowsSystem, HideFolderSetsTheAttribute) {
  Folder f;
  const fs::path dir = f.path() / "db";
  fs::create_directories(dir);
  WindowsSystem sys;
  ASSERT_TRUE(sys.HideFolder(dir));
  EXPECT_TRUE(GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(sys.HideFolder(dir));  // already hidden
  EXPECT_TRUE(fs::is_directory(dir));
  // A missing path already fails when its attributes are read.
  EXPECT_FALSE(sys.HideFolder(f.path() / "absent"));
}

TEST(WindowsSystem, AssociationUnderTheCurrentUsersClasses) {
  removeClasses();
  // Removes the keys however the test is left, so later runs do not start with them.
  struct Cleanup {
    ~Cleanup() { removeClasses(); }
  } cleanup;
  {
    Captured cap;
    WindowsSystem sys(
        {.appMain =
             [] {
               return utilx::Result<appx::AppMain>(appx::AppMain{"Tunivo.exe", L"C:\\Apps\\Tunivo\\Tunivo.exe"});
             },
         .log = cap.Slog()});
    sys.SetExtAssociation();
    // The two values form a chain: the extension leads to "Tunivo", and the command under that
    // name leads to the program file.
    EXPECT_EQ(defaultValue(L".tnprj"), L"Tunivo");
    EXPECT_EQ(defaultValue(L"Tunivo\\shell\\open\\command"), L"\"C:\\Apps\\Tunivo\\Tunivo.exe\" \"%1\"");
    EXPECT_THAT(cap.lines, ElementsAre("level=INFO msg=\"[EXT]set ext association\" ext=.tnprj",
                                       "level=INFO msg=\"[EXT]app exe name\" appExeName=Tunivo.exe appName=Tunivo",
                                       "level=INFO msg=\"[EXT]file association success\""));
  }
  removeClasses();
  {
    Captured cap;
    WindowsSystem sys({.appMain = [] { return utilx::Result<appx::AppMain>(utilx::Fail(appx::ErrAppFileNotExist)); },
                       .log = cap.Slog()});
    sys.SetExtAssociation();
    // The failure comes after the extension's key is created but before the command's key, so only
    // the latter is sure to be absent.
    EXPECT_EQ(defaultValue(L"Tunivo\\shell\\open\\command"), L"<none>");
    EXPECT_THAT(cap.lines, ElementsAre("level=INFO msg=\"[EXT]set ext association\" ext=.tnprj",
                                       "level=ERROR msg=\"[EXT]get exe path error\" err=\"app file not exist\""));
  }
}

TEST(WindowsSystem, RunMeAsAdminStartsTheProgramFile) {
  // A harmless program stands for the program's own file.
  WindowsSystem runs({.appMain = [] {
    return utilx::Result<appx::AppMain>(appx::AppMain{"hostname.exe", system32() / "hostname.exe"});
  }});
  // This only shows that the launch was accepted; the test does not wait for the started program
  // or look at its exit status.
  EXPECT_TRUE(runs.RunMeAsAdmin());
  WindowsSystem none({.appMain = [] { return utilx::Result<appx::AppMain>(utilx::Fail(appx::ErrAppFileNotExist)); }});
  auto st = none.RunMeAsAdmin();
  ASSERT_FALSE(st);
  // The error of appMain must come through still recognisable, not replaced by a launch error.
  EXPECT_TRUE(utilx::Is(st.error(), appx::ErrAppFileNotExist));
}

TEST(WindowsSystem, TheProgramFileIsTheRunningModule) {
  auto m = appx::GetAppMain();
  ASSERT_TRUE(m);
  // This is the file name of the test's own executable, so renaming that build target means
  // changing it here.
  EXPECT_EQ(m->name, "tunivo_osx_win32_test.exe");
  EXPECT_TRUE(m->path.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(m->path));
}

}  // namespace
}  // namespace tunivo::osx
