// The tool as a user runs it on Windows: the real program file started as a
// process, over the system's own device setup. Ports devices and their test
// INF files are made here, so the run needs no adapter. Installing a driver
// is left to the fake system's tests: Wine's driver selection cannot do it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "portmend/inf.h"

namespace {

// The setup class the test devices are created in.
const GUID kPorts = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::wstring wide(const std::string& s) {
  auto u = portmend::UTF8ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}

// The tool is expected beside the test program, so the current folder does not matter. Either kind
// of slash ends the folder part.
std::wstring ownFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// The starting code differs from the 0, 1 and 2 the tests expect, so a tool that never started
// cannot look like a pass.
struct Outcome {
  DWORD code = 0xFFFF;
  std::string out;
};

// Runs the tool with the command line given after its name.
Outcome runTool(const std::wstring& args, const std::wstring& exe = ownFolder() + L"\\portmend.exe") {
  // TRUE makes both pipe ends inheritable, which the child needs to write to its end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  EXPECT_TRUE(CreatePipe(&rd, &wr, &sa, 0));
  // The read end stays with the test; only the write end is meant for the child.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // Output and errors share one pipe, so a message on either stream shows up in Outcome.out.
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // The quotes keep a path with spaces in one piece. The program name has to come first because
  // the tool skips argv[0]. CreateProcessW may write to this buffer, so it must be a modifiable
  // string.
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  Outcome o;
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "start portmend.exe: " << GetLastError();
    CloseHandle(rd);
    CloseHandle(wr);
    return o;
  }
  // The test's own copy of the write end must go before reading starts. While it is open the pipe
  // never reports its end, and the read loop would hang after the child exits.
  CloseHandle(wr);
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) o.out.append(buf, n);
  CloseHandle(rd);
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &o.code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The console runtime may write line ends as CR LF.
  std::string clean;
  for (char c : o.out)
    if (c != '\r') clean += c;
  o.out = clean;
  return o;
}

// Usage errors exit with 2 and a missing port with 1. The quoted " com97 " reaches the tool as one
// argument with its spaces, and the expected message shows it trimmed and in upper case.
TEST(PortmendUnderWine, CommandLinesAndMissingPort) {
  struct Case {
    const wchar_t* args;
    DWORD code;
    std::string out;
  } cases[] = {
      {L"", 2, "Usage: portmend COM3\n"},
      {L"COM3 COM4 COM5", 2, "Usage: portmend COM3\n"},
      {L"LPT1", 2, "Usage: portmend COM3\n"},
      {L"--list X", 2, "Usage: portmend --list COM3\n"},
      {L"\" com97 \"", 1, "Failed: COM port COM97 was not found\n"},
      {L"--list com97", 1, "Failed: COM port COM97 was not found\n"},
  };
  for (const auto& c : cases) {
    Outcome o = runTool(c.args);
    EXPECT_EQ(o.code, c.code) << std::string(c.args, c.args + wcslen(c.args));
    EXPECT_EQ(o.out, c.out);
  }
}

// A present Ports device with a hardware id, a port name and a friendly name.
class TestDevice {
 public:
  // Each early return leaves ok_ false, which the tests check first. The device is registered
  // before its registry key is created, because the key belongs to a registered device.
  TestDevice(const std::wstring& hardwareID, const wchar_t* portName, const wchar_t* friendly) {
    set_ = SetupDiCreateDeviceInfoList(&kPorts, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    // The system checks this size before it fills the structure in, so it is set ahead of the
    // first call.
    dev_.cbSize = sizeof dev_;
    if (!SetupDiCreateDeviceInfoW(set_, L"TUNIVOPORTMEND", &kPorts, nullptr, nullptr, DICD_GENERATE_ID, &dev_)) return;
    // A hardware id list ends with two terminators. One is appended here and the other is the
    // string's own, counted by the + 1 below: an id of 2 characters is stored as 4, or 8 bytes.
    std::wstring ids = hardwareID + L'\0';
    SetupDiSetDeviceRegistryPropertyW(set_, &dev_, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.c_str()),
                                      DWORD((ids.size() + 1) * sizeof(wchar_t)));
    if (friendly)
      SetupDiSetDeviceRegistryPropertyW(set_, &dev_, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(friendly),
                                        DWORD((wcslen(friendly) + 1) * sizeof(wchar_t)));
    if (!SetupDiRegisterDeviceInfo(set_, &dev_, 0, nullptr, nullptr, nullptr)) return;
    // Without a port name no value is written, so the tool has to find the device by its friendly
    // name.
    if (portName) {
      HKEY key = SetupDiCreateDevRegKeyW(set_, &dev_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
      if (key == INVALID_HANDLE_VALUE) return;
      RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                     DWORD((wcslen(portName) + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    ok_ = true;
  }
  // Destroying the set alone would leave the registered device in the system, where later runs
  // could find it, so it is removed first while the set is still open.
  ~TestDevice() {
    if (set_ == INVALID_HANDLE_VALUE) return;
    SetupDiRemoveDevice(set_, &dev_);
    SetupDiDestroyDeviceInfoList(set_);
  }
  bool ok() const { return ok_; }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA dev_{};
  bool ok_ = false;
};

// Puts the test INF files in the Windows inf folder before each test and deletes them afterwards,
// so the tool finds them through the ordinary driver search.
class PortmendDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("PORTMEND_TESTDATA");
    ASSERT_NE(data, nullptr) << "PORTMEND_TESTDATA names the folder of the test INF files";
    wchar_t windir[MAX_PATH];
    GetWindowsDirectoryW(windir, MAX_PATH);
    infDir_ = std::wstring(windir) + L"\\inf";
    // FALSE allows overwriting, so copies left by an interrupted run do not make the next one
    // fail.
    for (const wchar_t* name : {L"tunivo_pm_usb.inf", L"tunivo_pm_base.inf", L"tunivo_pm_other.inf"})
      ASSERT_TRUE(CopyFileW((wide(data) + L"\\" + name).c_str(), (infDir_ + L"\\" + name).c_str(), FALSE))
          << "copy the test INF files: " << GetLastError();
  }
  void TearDown() override {
    for (const wchar_t* name : {L"tunivo_pm_usb.inf", L"tunivo_pm_base.inf", L"tunivo_pm_other.inf"})
      DeleteFileW((infDir_ + L"\\" + name).c_str());
  }
  std::string infPath(const char* name) {
    std::u16string u(infDir_.begin(), infDir_.end());
    return portmend::UTF16ToUTF8(u) + "\\" + name;
  }
  std::wstring infDir_;
};

// The device has a port name but no friendly name, so it can be found only through its PortName
// value. The lower-case argument also checks that letter case is ignored.
TEST_F(PortmendDevices, ListModeFollowsIncludes) {
  TestDevice dev(L"TUNIVO\\PORTMEND_USB", L"COM42", nullptr);
  ASSERT_TRUE(dev.ok()) << GetLastError();
  Outcome o = runTool(L"--list com42");
  EXPECT_EQ(o.code, 0u) << o.out;
  EXPECT_NE(o.out.find("] Tunivo Test USB Serial\n    Manufacturer: Tunivo Test\n    Provider: Tunivo Test\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("    References usbser.sys: true\n"), std::string::npos) << o.out;
  // Wine answers "C:/windows/inf\\name.inf"; the same file either way.
  const size_t at = o.out.find("    INF: ");
  // Stops here when the line is absent, as the offset arithmetic below needs a real position.
  ASSERT_NE(at, std::string::npos) << o.out;
  // 9 is the length of "    INF: ", so this takes the rest of that line.
  const std::string inf = o.out.substr(at + 9, o.out.find('\n', at) - at - 9);
  EXPECT_EQ(portmend::LowerASCII(portmend::CleanWindowsPath(inf)),
            portmend::LowerASCII(portmend::CleanWindowsPath(infPath("tunivo_pm_usb.inf"))));
}

// The listing comes first to show that a candidate exists but does not reference usbser.sys.
// Updating then reports that nothing was done and still exits with 0.
TEST_F(PortmendDevices, NoCandidateChangesNothing) {
  // Found through its friendly name: the device has no port name value.
  TestDevice dev(L"TUNIVO\\PORTMEND_OTHER", nullptr, L"Tunivo Vendor Serial (COM43)");
  ASSERT_TRUE(dev.ok()) << GetLastError();
  Outcome list = runTool(L"--list COM43");
  EXPECT_EQ(list.code, 0u);
  EXPECT_NE(list.out.find("    References usbser.sys: false\n"), std::string::npos) << list.out;
  Outcome o = runTool(L"COM43");
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.out, "No compatible driver referencing \"usbser.sys\" was found for COM43. No update was performed.\n");
}

}  // namespace
