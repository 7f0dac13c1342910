/*
 * Finds the file of the running executable and returns its name and absolute path. On Windows it
 * asks for the module's file name; elsewhere it resolves the /proc/self/exe link and checks that
 * the target is a regular file. Failures on both routes end in one helper, which logs the working
 * folder and returns the same error.
 */
#include "tunivo/appx/app_main.h"

#include "utilx/logx/slog.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>
#endif

namespace tunivo::appx {

namespace fs = std::filesystem;

namespace {

utilx::Result<AppMain> fail() {
  std::error_code ec;
  fs::path wd = fs::current_path(ec);
  utilx::logx::DefaultSlog()->Error("GetAppMain err. file node exist", "path", wd.string());
  return utilx::Fail(ErrAppFileNotExist);
}

}  // namespace

utilx::Result<AppMain> AppMainFromLink(const fs::path& link) {
  std::error_code ec;
  // Reads the link's text without requiring the target to exist, which keeps the " (deleted)"
  // suffix available below.
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return fail();
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is cut only when no such file exists, so a program really named "x (deleted)" keeps
  // its name.
  if (!fs::exists(target, ec) && text.ends_with(kDeleted)) target = text.substr(0, text.size() - kDeleted.size());
  if (!target.is_absolute() || !fs::is_regular_file(target, ec)) return fail();
  AppMain m{target.filename().string(), target};
  utilx::logx::DefaultSlog()->Debug("GetAppMain", "mainEXE", m.name);
  return m;
}

#ifdef _WIN32
utilx::Result<AppMain> GetAppMain() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail();
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, 260 to
    // 520, and the call repeats.
    if (n < buf.size()) {
      fs::path p(std::wstring(buf.data(), n));
      const std::wstring name = p.filename().wstring();
      std::string utf8(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                                                 nullptr, 0, nullptr, nullptr)),
                       '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
      AppMain m{utf8, p};
      utilx::logx::DefaultSlog()->Debug("GetAppMain", "mainEXE", m.name);
      return m;
    }
    buf.resize(buf.size() * 2);
  }
}
#else
utilx::Result<AppMain> GetAppMain() { return AppMainFromLink("/proc/self/exe"); }
#endif

}  // namespace tunivo::appx
