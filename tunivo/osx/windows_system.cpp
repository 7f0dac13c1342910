/*
 * Carries out the operating system operations through Win32 calls and turns their error codes into
 * readable errors. The write check tries a throw-away file, and the administrator answer it logs
 * comes from running a tool in the system folder and reading its exit status. The file association
 * is two registry keys: the extension names a class, and that class holds the open command. The
 * program's path, the system folder and the logger come through deps_, which is how a caller puts
 * in its own.
 */
#include "tunivo/osx/windows_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>

#include "tunivo/osx/desktop_entry.h"
#include "tunivo/osx/run_tool.h"
#include "utilx/settings.h"
#include "utilx/win32_text.h"

namespace tunivo::osx {

namespace fs = std::filesystem;

namespace {

// Trailing line ends, blanks and full stops are cut so the text can stand inside a longer message.
// A code the system has no text for, say 99999, gives "winapi error #99999", so the result is
// never empty.
std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast, and the caller must release it with LocalFree. Ignoring inserts matters
  // because no arguments are passed for a "%1" in the message.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n > 0 && buf != nullptr ? utilx::win32::Utf8(buf, n) : std::string();
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}

std::string text(const fs::path& p) {
  const std::wstring w = p.wstring();
  return utilx::win32::Utf8(w.data(), w.size());
}

// The registry calls return their code while the other calls leave it in GetLastError, so the
// caller passes it in.
utilx::Error systemError(std::string_view what, DWORD code) {
  return utilx::Errorf("%s: %s", std::string(what), systemText(code));
}

// Owns one registry handle and closes it on every way out, which the early returns of
// SetExtAssociation rely on. Copies are forbidden because two of them would close the same handle.
// out() does not close a handle already held, so fill a Key only once.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_ != nullptr) ::RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Creates or opens HKEY_CURRENT_USER\Software\Classes\<sub> for setting values.
utilx::Status createClassKey(const std::wstring& sub, Key& key) {
  const std::wstring path = L"Software\\Classes\\" + sub;
  // Missing keys along the path are created too, so "Tunivo\shell\open\command" takes one call.
  // The handle may only set values; reading through it would need more rights here.
  LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS)
    return utilx::Fail(systemError("create key " + utilx::win32::Utf8(path.data(), path.size()), rc));
  return utilx::Ok();
}

utilx::Status setDefaultValue(const Key& key, const std::wstring& text) {
  // A null name means the key's default value. The size is in bytes and counts the ending zero:
  // "Tunivo" gives (6 + 1) * 2 = 14.
  LONG rc = ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return utilx::Fail(systemError("set value", rc));
  return utilx::Ok();
}

}  // namespace

utilx::Result<bool> ProbeWritableWin32(const fs::path& folder) {
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path probe =
        folder / (L".write-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    // CREATE_NEW fails on a name that exists instead of opening it, so delete-on-close can only
    // remove the file made here.
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    const DWORD err = ::GetLastError();
    // A taken name says nothing about rights, so the next number is tried. Attempts 0 to 15 may go
    // on; if attempt 16 is taken as well, the error is returned.
    if ((err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) && attempt < 16) continue;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) return false;
    return utilx::Fail(systemError("check folder " + text(folder), err));
  }
}

utilx::Status RunSystemTool(const fs::path& exe, std::chrono::milliseconds bound) {
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return utilx::Fail(utilx::Errorf("%s: %w", text(exe), ErrToolNotFound));
  // The TRUE makes the NUL handle inheritable; without it the child could not use it as its
  // standard streams.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  // The full path both as the file to start and as the command line, so
  // nothing is looked up in the working folder or the search path.
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  BOOL started = ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Read before CloseHandle, which may replace the last error.
  const DWORD startErr = ::GetLastError();
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    // The file can vanish between the check above and the start, so this case gives the same error
    // as the check.
    if (startErr == ERROR_FILE_NOT_FOUND || startErr == ERROR_PATH_NOT_FOUND)
      return utilx::Fail(utilx::Errorf("%s: %w", text(exe), ErrToolNotFound));
    return utilx::Fail(systemError("start " + text(exe), startErr));
  }
  ::CloseHandle(pi.hThread);
  utilx::Status out = utilx::Ok();
  // Every outcome but a finished process, a failed wait included, ends the tool and reports
  // ErrToolTimeout. TerminateProcess only begins the ending, so the second wait holds the return
  // until the process is gone.
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    out = utilx::Fail(utilx::Errorf("%s: %w", text(exe), ErrToolTimeout));
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    if (code != 0) out = utilx::Fail(utilx::Errorf("%s: exit status %d", text(exe), static_cast<unsigned>(code)));
  }
  ::CloseHandle(pi.hProcess);
  return out;
}

utilx::logx::SlogPtr WindowsSystem::log() const { return deps_.log ? deps_.log : utilx::logx::DefaultSlog(); }

fs::path WindowsSystem::systemFolder() const {
  if (!deps_.systemFolder.empty()) return deps_.systemFolder;
  wchar_t buf[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  // A length of MAX_PATH or more is the size needed, not text in buf, so it gives an empty path
  // just as a failure does.
  return n > 0 && n < MAX_PATH ? fs::path(std::wstring(buf, n)) : fs::path();
}

bool WindowsSystem::IsAdmin() {
  const fs::path folder = systemFolder();
  // An empty folder would leave the bare name "fltmc.exe", which would be looked for in the
  // working folder.
  if (folder.empty()) return false;
  return RunSystemTool(folder / "fltmc.exe", utilx::GetSettings().SystemToolBound).has_value();
}

utilx::Result<bool> WindowsSystem::GrantModifyAclToUser(const fs::path& folder) {
  auto has = ProbeWritableWin32(folder);
  // A folder that cannot be checked returns here, before the tool is run or anything is logged.
  if (!has) return has;
  bool admin = IsAdmin();
  log()->Info("check modify permission", "has", *has, "isAdmin", admin);
  // Nothing is granted and nothing relaunched: opening the program's folder
  // to every user would let any of them replace what runs elevated from it.
  if (!*has) log()->Warn("working folder is not writable", "path", text(folder));
  return has;
}

utilx::Status WindowsSystem::RunMeAsAdmin() {
  auto app = deps_.appMain();
  if (!app) return utilx::Fail(app.error());
  // The running program's own file by its full path: a bare name would be
  // looked up in the working folder.
  const std::wstring file = app->path.wstring();
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // Makes the call finish its launch work before returning, so the caller may end right
  // afterwards.
  sei.fMask = SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = file.c_str();
  sei.lpParameters = nullptr;
  sei.lpDirectory = nullptr;
  sei.nShow = SW_HIDE;
  // Success means the launch was accepted; this process goes on running. A user who declines the
  // elevation prompt makes the call fail.
  if (!::ShellExecuteExW(&sei)) return utilx::Fail(systemError("run as administrator", ::GetLastError()));
  return utilx::Ok();
}

utilx::Status WindowsSystem::HideFolder(const fs::path& path) {
  // Set through the attributes, not through a tool's command line, so no
  // path can read as a switch.
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return utilx::Fail(systemError("hide " + text(path), ::GetLastError()));
  if (attrs & FILE_ATTRIBUTE_HIDDEN) return utilx::Ok();
  // The flag is added to the attributes just read, so the others, such as read-only, are kept.
  if (!::SetFileAttributesW(path.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN))
    return utilx::Fail(systemError("hide " + text(path), ::GetLastError()));
  return utilx::Ok();
}

// Each step logs its failure and returns, and keys written by earlier steps stay. The extension's
// key is created before the program's path is asked for, so a failure there leaves that key
// without a new value.
void WindowsSystem::SetExtAssociation() {
  auto l = log();
  l->Info("[EXT]set ext association", "ext", kProjectExt);
  Key ext;
  if (auto st = createClassKey(utilx::win32::Wide(kProjectExt), ext); !st) {
    l->Error("[EXT]create key error", "err", st.error());
    return;
  }
  auto app = deps_.appMain();
  if (!app) {
    l->Error("[EXT]get exe path error", "err", app.error());
    return;
  }
  const std::wstring exeName = utilx::win32::Wide(app->name);
  // The file name without its extension becomes the class name that links both keys: "Tunivo.exe"
  // gives "Tunivo".
  const std::wstring appName = fs::path(exeName).stem().wstring();
  l->Info("[EXT]app exe name", "appExeName", app->name, "appName", utilx::win32::Utf8(appName.data(), appName.size()));
  if (auto st = setDefaultValue(ext, appName); !st) {
    l->Error("[EXT]set exe name error", "err", st.error());
    return;
  }
  Key command;
  if (auto st = createClassKey(appName + L"\\shell\\open\\command", command); !st) {
    l->Error("[EXT]create key error", "err", st.error());
    return;
  }
  // Both parts are quoted so that paths with blanks stay single arguments; the shell puts the
  // opened file in place of %1.
  if (auto st = setDefaultValue(command, L"\"" + app->path.wstring() + L"\" \"%1\""); !st) {
    l->Error("[EXT]set command error", "err", st.error());
    return;
  }
  l->Info("[EXT]file association success");
}

}  // namespace tunivo::osx
