// The tool runs elevated, so what is started must be exactly the file this
// build ships: it sits beside the program (a folder only installers write),
// and it is opened denying writes and deletes, hashed and started while that
// handle is held, so nobody can swap it between the check and the start.
#include "tunivo/driver_tool/launch.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <vector>

#include "utilx/logx/logger.h"
#include "utilx/win32_text.h"

namespace tunivo::driver_tool {
namespace {

// Gives the system's message for code in UTF-8 without its trailing line end. When Windows has no
// text for it, the number is given instead: code 5 would become "Windows error 5".
std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    // The first call has no output buffer and only returns the byte count, the second fills the
    // string. Passing n instead of -1 keeps a terminating zero out of the count.
    int len = ::WideCharToMultiByte(CP_UTF8, 0, buf, int(n), nullptr, 0, nullptr, nullptr);
    text.resize(len);
    ::WideCharToMultiByte(CP_UTF8, 0, buf, int(n), text.data(), len, nullptr, nullptr);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER takes the buffer from the local heap, so LocalFree has to
  // release it.
  if (buf) ::LocalFree(buf);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

utilx::Error systemError(const std::string& what, DWORD code) {
  return utilx::Error::New(what + ": " + systemText(code));
}

// Looks in System32 only, so a DLL of the same name beside the program or in the current folder is
// not loaded.
HMODULE systemLibrary(const wchar_t* name) { return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

// Null when the library or the function is missing. The library is not released here, which keeps
// the returned pointer valid.
template <typename Fn>
Fn systemCall(const wchar_t* dll, const char* name) {
  HMODULE m = systemLibrary(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

// SHA-256 of the whole file behind h, read from its start, in lower-case hex.
utilx::Result<std::string> fileDigest(HANDLE h) {
  using OpenFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
  using CreateFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using HashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using FinishFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using DestroyFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);
  using CloseFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
  auto open = systemCall<OpenFn>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
  auto create = systemCall<CreateFn>(L"bcrypt.dll", "BCryptCreateHash");
  auto hash = systemCall<HashFn>(L"bcrypt.dll", "BCryptHashData");
  auto finish = systemCall<FinishFn>(L"bcrypt.dll", "BCryptFinishHash");
  auto destroy = systemCall<DestroyFn>(L"bcrypt.dll", "BCryptDestroyHash");
  auto close = systemCall<CloseFn>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
  if (!open || !create || !hash || !finish || !destroy || !close)
    return utilx::Fail(systemError("load bcrypt.dll", ::GetLastError()));
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (open(&alg, L"SHA256", nullptr, 0) != 0) return utilx::Fail(utilx::Error::New("SHA-256 is not available"));
  BCRYPT_HASH_HANDLE hh = nullptr;
  // Only the provider exists at this point, so it alone is closed.
  if (create(alg, &hh, nullptr, 0, nullptr, 0, 0) != 0) {
    close(alg, 0);
    return utilx::Fail(utilx::Error::New("SHA-256 is not available"));
  }
  // A read failure is kept here, so that the hash and the provider are released before it is
  // returned.
  utilx::Status st;
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
  // Reading in pieces of 65536 bytes keeps memory use the same for any file size.
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf.data(), DWORD(buf.size()), &n, nullptr)) {
      st = utilx::Fail(systemError("read serial driver tool", ::GetLastError()));
      break;
    }
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    hash(hh, buf.data(), n, 0);
  }
  unsigned char digest[32] = {};
  finish(hh, digest, sizeof digest, 0);
  destroy(hh);
  close(alg, 0);
  if (!st) return utilx::Fail(st.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first: 0xA7 gives "a7", and 32 bytes give 64 characters. LaunchToolAt compares text
  // exactly, so the lower-case digits matter.
  for (unsigned char b : digest) hex += kHex[b >> 4], hex += kHex[b & 15];
  return hex;
}

}  // namespace

std::wstring ToolPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A truncated path returns the full buffer size, so only a smaller n means the whole path
    // fitted. Otherwise the buffer grows from 260 to 520, 1040 and so on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The + 1 keeps the separator: C:\App\main.exe gives C:\App\portmend.exe.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"portmend.exe";
}

utilx::Status StartElevated(const std::wstring& path, const std::string& com) {
  using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
  auto run = systemCall<ShellExecuteExFn>(L"shell32.dll", "ShellExecuteExW");
  if (!run) return utilx::Fail(systemError("load shell32.dll", ::GetLastError()));
  const std::wstring dir = path.substr(0, path.find_last_of(L"\\/"));
  const std::wstring args = utilx::win32::Wide(com);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC makes the shell finish the start before it returns, which LaunchToolAt needs because
  // it closes its file handle right afterwards. NO_UI leaves errors to the returned status instead
  // of a dialog.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  // The structure holds bare pointers, so path, args and dir must stay alive until the call
  // returns.
  info.lpFile = path.c_str();
  info.lpParameters = args.c_str();
  info.lpDirectory = dir.c_str();
  info.nShow = SW_HIDE;
  // Success means that the tool was started; its exit result is not seen here.
  if (!run(&info)) return utilx::Fail(utilx::Error::New(systemText(::GetLastError())));
  return utilx::Ok();
}

utilx::Status LaunchToolAt(const std::wstring& path, const std::string& com, const std::string& digest,
                           const Starter& start) {
  // Sharing works both ways: the open itself fails while another process has the file open for
  // writing. Reading stays shared because the start has to read the file too.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The error code is taken before logging, which could overwrite it.
    auto err = systemError("open serial driver tool", ::GetLastError());
    utilx::logx::Error("check serial driver tool error", "error", err, "com", com);
    return utilx::Fail(err);
  }
  auto got = fileDigest(h);
  // Read failures and a wrong digest both end up in st, so one branch closes the handle and logs.
  utilx::Status st;
  if (!got) {
    st = utilx::Fail(got.error());
  } else if (*got != digest) {
    st = utilx::Fail(ErrToolDigest);
  }
  if (!st) {
    ::CloseHandle(h);
    utilx::logx::Error("check serial driver tool error", "error", st.error(), "com", com);
    return st;
  }
  // The handle must still be open here; closing it earlier would let the file change after its
  // digest was taken.
  st = start(path, com);
  ::CloseHandle(h);
  if (!st) utilx::logx::Error("run serial driver tool error", "error", st.error(), "com", com);
  return st;
}

// Tests call LaunchToolAt with their own path, digest and starter; this binds the real ones. com
// is not checked here and becomes the command line as it stands.
utilx::Status LaunchTool(const std::string& com) { return LaunchToolAt(ToolPath(), com, kToolDigest, StartElevated); }

}  // namespace tunivo::driver_tool
