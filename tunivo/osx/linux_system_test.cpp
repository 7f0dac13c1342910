/*
 * Exercises LinuxSystem on real temporary folders while its Deps stand in for the rights probe,
 * the program lookup, the XDG folders and the tools. Captured log lines are the main evidence for
 * SetExtAssociation, which returns nothing and reports each failure through the log. One test lets
 * the default Deps run by pointing the XDG variables at a temporary folder, and the last one
 * replaces the process-wide System with a fake. Both change process state and put it back before
 * they end.
 */
#include "tunivo/osx/linux_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tunivo/osx/testing/fake_system.h"
#include "tunivo/osx/run_tool.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::osx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using utilx::testing::IsOk;

using utilx::testing::TempDir;

// A file that is missing or cannot be opened reads as an empty string, so a test sees a failed
// text comparison and not an exception.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Captured = utilx::testing::SlogLines;

// Each case feeds one probe answer through GrantModifyAclToUser and compares the whole log. A
// refused folder adds the warning whether or not the user is root, while a probe error returns
// before anything is logged, hence the empty list in the last case.
TEST(RightsCheck, ReportsTheFolderAndNeverActsOnIt) {
  struct Case {
    std::string name;
    utilx::Result<bool> probe;
    bool admin;
    std::vector<std::string> lines;
  } cases[] = {
      {"writable", true, false, {"level=INFO msg=\"check modify permission\" has=true isAdmin=false"}},
      {"read-only, ordinary user",
       false,
       false,
       {"level=INFO msg=\"check modify permission\" has=false isAdmin=false",
        "level=WARN msg=\"working folder is not writable\" path=/work/folder"}},
      {"read-only, root",
       false,
       true,
       {"level=INFO msg=\"check modify permission\" has=false isAdmin=true",
        "level=WARN msg=\"working folder is not writable\" path=/work/folder"}},
      {"cannot be looked at", utilx::Fail(utilx::Error::New("check folder: No such file or directory")), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap;
    std::vector<fs::path> probed;
    // Members not named here keep their defaults from Deps. The lambdas capture by reference,
    // which holds because sys lives no longer than the loop body.
    LinuxSystem sys({.folderWritable =
                         [&](const fs::path& p) {
                           probed.push_back(p);
                           return c.probe;
                         },
                     .isAdmin = [&] { return c.admin; },
                     .log = cap.Slog()});
    auto got = sys.GrantModifyAclToUser("/work/folder");
    // Exactly one probe is expected, of the folder as it was passed in.
    EXPECT_THAT(probed, ElementsAre(fs::path("/work/folder")));
    if (c.probe) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.probe);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.probe.error());
    }
    EXPECT_EQ(cap.lines, c.lines);
  }
  // Needs no Deps: the answer is the same fixed error for any LinuxSystem.
  EXPECT_THAT(LinuxSystem().RunMeAsAdmin(), utilx::testing::IsErr(ErrElevationUnsupported));
}

// Covers the three answers of ProbeWritable: true for the temporary folder, false for one that
// refuses new files, and an error for one that does not exist.
TEST(RightsCheck, ProbeTellsAWritableFolderFromARefusingOne) {
  TempDir dir;
  EXPECT_EQ(ProbeWritable(dir.path()), utilx::Result<bool>(true));
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the probe file is removed";
  fs::path refusing = dir.path() / "ro";
  if (::geteuid() == 0) {
    // Modes do not stop root; sysfs refuses new files to anyone.
    refusing = "/sys";
    // Tries the refusal directly first, since it depends on where the test runs. Only EACCES,
    // EPERM and EROFS make ProbeWritable answer false; with any other errno it returns an error,
    // so the expectation below would not hold and the test is skipped.
    int fd = ::open("/sys/.tunivo-probe", O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink("/sys/.tunivo-probe");
      GTEST_SKIP() << "no folder here refuses writes to root";
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) GTEST_SKIP() << "sysfs answers " << errno;
  } else {
    fs::create_directory(refusing);
    // Mode 0555 lets the folder be listed and entered but has no write bit, so mkstemp fails with
    // EACCES for an ordinary user.
    fs::permissions(refusing, fs::perms(0555));
  }
  EXPECT_EQ(ProbeWritable(refusing), utilx::Result<bool>(false));
  // ENOENT is not one of the refusals, so a missing folder gives an error and not false.
  EXPECT_FALSE(ProbeWritable(dir.path() / "missing").has_value());
}

TEST(HideFolder, SucceedsAndLeavesTheFolderWhereItIs) {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::create_directory(data);
  std::ofstream(data / "data.db") << "db";
  LinuxSystem sys;
  EXPECT_THAT(sys.HideFolder(data), IsOk());
  // Listing the parent shows both that the name is unchanged and that no dot-named twin appeared
  // beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ElementsAre("data"));
  EXPECT_EQ(readFile(data / "data.db"), "db");
  // The lstat in HideFolder is what makes a missing path fail.
  EXPECT_FALSE(sys.HideFolder(dir.path() / "missing").has_value());
}

// Follows SetExtAssociation through to its success line with each outside dependency replaced,
// then checks the three written files, the tool calls and the file mode.
TEST(Association, WritesTheEntryAndMimePackageAndRunsTheToolsByArgumentVector) {
  TempDir dir;
  fs::path home = dir.path() / "share";
  Captured cap;
  std::vector<std::vector<std::string>> ran;
  fs::path config = dir.path() / "config";
  fs::create_directories(config);
  // The list starts with another program as the opener, so the check further down proves a
  // replacement and not just an added line.
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\napplication/x-tnprj=other.desktop\n";
  // The path holds a space, a percent sign and double quotes, the characters that need care in an
  // Exec line.
  const fs::path program = "/opt/Tunivo Studio/100% \"new\"/tunivo";
  LinuxSystem sys({.appMain =
                       [&] {
                         return utilx::Result<appx::AppMain>(appx::AppMain{"tunivo", program});
                       },
                   .dataHome = [&] { return utilx::Result<fs::path>(home); },
                   .configHome = [&] { return utilx::Result<fs::path>(config); },
                   .runTool =
                       [&](const std::vector<std::string>& argv) {
                         // ErrToolNotFound is the one tool error that is not logged as a warning,
                         // so the exact three-line log below also proves that absent tools stay
                         // silent.
                         ran.push_back(argv);
                         return utilx::Status(utilx::Fail(ErrToolNotFound));  // absent tools are fine
                       },
                   .log = cap.Slog()});
  sys.SetExtAssociation();

  EXPECT_THAT(cap.lines, ElementsAre("level=INFO msg=\"[EXT]set ext association\" ext=.tnprj",
                                     "level=INFO msg=\"[EXT]app exe name\" appExeName=tunivo appName=tunivo",
                                     "level=INFO msg=\"[EXT]file association success\""));
  std::string entry = readFile(home / "applications" / "tunivo.desktop");
  // Two layers of escaping meet here. A percent sign is doubled because a single one starts a
  // field code such as %f. A quote inside the quoted argument takes a backslash, and that
  // backslash is doubled again by the escaping of string values, so the file holds two backslashes
  // before each quote.
  EXPECT_THAT(entry, HasSubstr("\nExec=\"/opt/Tunivo Studio/100%% \\\\\"new\\\\\"/tunivo\" %f\n"));
  EXPECT_THAT(entry, HasSubstr("\nMimeType=application/x-tnprj;\n"));
  EXPECT_THAT(readFile(home / "mime" / "packages" / "tunivo.xml"), HasSubstr("<glob pattern=\"*.tnprj\"/>"));
  // The program is the type's default opener, in place of the earlier one.
  EXPECT_EQ(readFile(config / "mimeapps.list"), "[Default Applications]\napplication/x-tnprj=tunivo.desktop\n");
  // The order is fixed, and each tool gets the folder above the file written for it: mime, not
  // mime/packages.
  EXPECT_THAT(ran, ElementsAre(ElementsAre("update-mime-database", (home / "mime").string()),
                               ElementsAre("update-desktop-database", (home / "applications").string())));

  struct stat st;
  ASSERT_EQ(::stat((home / "applications" / "tunivo.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The cases follow the order of steps in SetExtAssociation, each failing one step later than the
// one before. The mime package is therefore present from the third case on, and the default opener
// is set only in the last, where just the desktop entry is left to write.
TEST(Association, StopsAtTheFirstFailureAndKeepsWhatItWrote) {
  enum class Config { Fine, IsAFile, ListUnreadable };
  struct Case {
    std::string name;
    bool homeIsFile;
    Config config;
    // A failed Result here acts as the program lookup failing.
    utilx::Result<appx::AppMain> app;
    std::string lastLine;
    bool mimeWritten;
    bool defaultSet;
  } cases[] = {
      {"data folder unusable", true, Config::Fine, appx::AppMain{"tunivo", "/opt/tunivo"},
       "level=ERROR msg=\"[EXT]create key error\"", false, false},
      {"program file unknown", false, Config::Fine, utilx::Fail(appx::ErrAppFileNotExist),
       "level=ERROR msg=\"[EXT]get exe path error\" err=\"app file not exist\"", false, false},
      {"configuration folder unusable", false, Config::IsAFile, appx::AppMain{"tunivo", "/opt/tunivo"},
       "level=ERROR msg=\"[EXT]create key error\"", true, false},
      {"the user's list cannot be read: it is left as it is", false, Config::ListUnreadable,
       appx::AppMain{"tunivo", "/opt/tunivo"}, "level=ERROR msg=\"[EXT]set exe name error\"", true, false},
      {"program path unwritable in an entry", false, Config::Fine, appx::AppMain{"tunivo", "/opt/bell\x07/tunivo"},
       "level=ERROR msg=\"[EXT]set command error\" err=\"text cannot be written in a desktop entry\"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path home = dir.path() / "share";
    fs::path config = dir.path() / "config";
    // A regular file where the folder should be makes mkdir fail with EEXIST, which makeDirs turns
    // into ENOTDIR.
    if (c.homeIsFile) std::ofstream(home) << "x";
    if (c.config == Config::IsAFile) std::ofstream(config) << "x";
    if (c.config == Config::ListUnreadable) {
      // A folder where the list should be: it exists and cannot be read as a file.
      fs::create_directories(config / "mimeapps.list");
    }
    Captured cap;
    int ran = 0;
    LinuxSystem sys({.appMain = [&] { return c.app; },
                     .dataHome = [&] { return utilx::Result<fs::path>(home); },
                     .configHome = [&] { return utilx::Result<fs::path>(config); },
                     .runTool =
                         [&](const std::vector<std::string>&) {
                           ++ran;
                           return utilx::Ok();
                         },
                     .log = cap.Slog()});
    sys.SetExtAssociation();
    ASSERT_FALSE(cap.lines.empty());
    // Only the start is compared, as some of the error texts contain the temporary path.
    EXPECT_THAT(cap.lines.back(), ::testing::StartsWith(c.lastLine));
    EXPECT_EQ(fs::exists(home / "mime" / "packages" / "tunivo.xml"), c.mimeWritten);
    // Asks for a regular file and not mere existence, because one case puts a folder under this
    // very name.
    EXPECT_EQ(fs::is_regular_file(config / "mimeapps.list"), c.defaultSet);
    EXPECT_FALSE(fs::exists(home / "applications" / "tunivo.desktop"));
    // The tools run only after all the files are written, so no failing case may reach them.
    EXPECT_EQ(ran, 0);
  }
}

// The real program file, the real tools where installed, and a temporary
// XDG_DATA_HOME.
TEST(Association, RealSystemUnderATemporaryDataHome) {
  TempDir dir;
  fs::path home = dir.path() / "xdg data";
  fs::path config = dir.path() / "xdg config";
  const char* saved = std::getenv("XDG_DATA_HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied before the setenv calls below, which may invalidate the pointers that getenv returned.
  std::string savedText = saved ? saved : "", savedConfigText = savedConfig ? savedConfig : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  Captured cap;
  LinuxSystem sys({.log = cap.Slog()});
  sys.SetExtAssociation();
  // A variable that was unset is removed again and not left as an empty string.
  if (saved) ::setenv("XDG_DATA_HOME", savedText.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", savedConfigText.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");

  // A tool that is installed but fails would log a warning, so this also requires the real tools
  // to accept the files.
  for (const auto& l : cap.lines) EXPECT_THAT(l, ::testing::StartsWith("level=INFO")) << l;
  EXPECT_EQ(cap.lines.back(), "level=INFO msg=\"[EXT]file association success\"");
  // The entry is named after the running program, so this check needs the test binary to be called
  // tunivo_osx_test.
  std::string entry = readFile(home / "applications" / "tunivo_osx_test.desktop");
  EXPECT_THAT(entry, HasSubstr("Exec=\"" + fs::canonical("/proc/self/exe").string() + "\" %f\n"));
  EXPECT_THAT(readFile(config / "mimeapps.list"), HasSubstr("application/x-tnprj=tunivo_osx_test.desktop\n"));
  if (::access("/usr/bin/update-mime-database", X_OK) == 0) {
    // The mime database accepted the package.
    EXPECT_THAT(readFile(home / "mime" / "globs2"), HasSubstr("application/x-tnprj:*.tnprj"));
  }
}

// Goes through the free functions to show that they reach whichever System is installed at the
// time of the call.
TEST(FakeSystem, RecordsCallsThroughTheProcessDefault) {
  auto fake = std::make_shared<FakeSystem>();
  fake->writable = false;
  SetDefault(fake);
  EXPECT_EQ(GrantModifyAclToUser("/w"), utilx::Result<bool>(false));
  EXPECT_THAT(HideFolder("/w/data"), IsOk());
  SetExtAssociation();
  // Null brings back a platform System, so later tests in this process do not run on the fake. The
  // local pointer keeps the fake alive for the checks below.
  SetDefault(nullptr);
  EXPECT_THAT(fake->hidden, ElementsAre(fs::path("/w/data")));
  EXPECT_EQ(fake->associations, 1);
  EXPECT_NE(Default(), fake);
}

}  // namespace
}  // namespace tunivo::osx
