#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it at the end, also when the test took the owner's
// rights to it away.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace utilx::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tunivo") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace utilx::testing
