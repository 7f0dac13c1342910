#include "tunivo/appx/app_main.h"

#include "utilx/logx/slog.h"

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
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return fail();
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (!fs::exists(target, ec) && text.ends_with(kDeleted)) target = text.substr(0, text.size() - kDeleted.size());
  if (!target.is_absolute() || !fs::is_regular_file(target, ec)) return fail();
  AppMain m{target.filename().string(), target};
  utilx::logx::DefaultSlog()->Debug("GetAppMain", "mainEXE", m.name);
  return m;
}

utilx::Result<AppMain> GetAppMain() { return AppMainFromLink("/proc/self/exe"); }

}  // namespace tunivo::appx
