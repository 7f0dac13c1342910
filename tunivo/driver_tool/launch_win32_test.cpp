#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/driver_tool/driver_tool.h"
#include "tunivo/driver_tool/launch.h"
#include "utilx/testing/matchers.h"

namespace tunivo::driver_tool {
namespace {

using utilx::testing::IsErr;

// The tool of this build, two folders up from this test.
std::wstring builtTool() {
  std::wstring own = ToolPath();
  own = own.substr(0, own.find_last_of(L"\\/"));  // .../tunivo/driver_tool
  own = own.substr(0, own.find_last_of(L"\\/"));
  own = own.substr(0, own.find_last_of(L"\\/"));
  return own + L"\\portmend\\portmend.exe";
}

TEST(LaunchTool, NamesAreCheckedBeforeAnythingStarts) {
  for (const char* com : {"COM3 & calc", "COM", "\\\\.\\COM3", "COM3\"", "LPT1"})
    EXPECT_THAT(UpdateDriver(com), IsErr(ErrInvalidCom)) << com;
  EXPECT_THAT(UpdateDriver(""), IsErr(ErrComEmpty));
  EXPECT_TRUE(IsCOMName("com12"));
}

TEST(LaunchTool, StartsOnlyTheCarriedToolWhileItCannotBeChanged) {
  const std::wstring tool = builtTool();
  int started = 0;
  Starter probe = [&](const std::wstring& path, const std::string& com) -> utilx::Status {
    ++started;
    EXPECT_EQ(path, tool);
    EXPECT_EQ(com, "COM97");
    // While the launcher holds the file, nobody can write, replace or delete it.
    HANDLE w = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    return utilx::Ok();
  };
  EXPECT_TRUE(LaunchToolAt(tool, "COM97", kToolDigest, probe));
  EXPECT_EQ(started, 1);

  // Another file, or the tool with another digest, is never started.
  EXPECT_THAT(LaunchToolAt(tool, "COM97", std::string(64, '0'), probe), IsErr(ErrToolDigest));
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_THAT(LaunchToolAt(self, "COM97", kToolDigest, probe), IsErr(ErrToolDigest));
  EXPECT_FALSE(LaunchToolAt(tool + L".missing", "COM97", kToolDigest, probe));
  EXPECT_EQ(started, 1);
}

TEST(LaunchTool, ShellStartsTheTool) {
  // Wine's shell starts it without asking; the tool finds no COM97 and ends.
  EXPECT_TRUE(StartElevated(builtTool(), "COM97"));
}

}  // namespace
}  // namespace tunivo::driver_tool
