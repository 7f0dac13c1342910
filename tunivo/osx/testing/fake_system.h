#pragma once
// A System for tests: answers what it is told and records what it was asked.

#include <mutex>
#include <vector>

#include "tunivo/osx/system.h"

namespace tunivo::osx {

class FakeSystem final : public System {
 public:
  utilx::Result<bool> GrantModifyAclToUser(const std::filesystem::path& folder) override {
    std::lock_guard lk(mu_);
    checked.push_back(folder);
    return writable;
  }
  bool IsAdmin() override { return admin; }
  utilx::Status RunMeAsAdmin() override {
    std::lock_guard lk(mu_);
    ++relaunches;
    return utilx::Fail(ErrElevationUnsupported);
  }
  utilx::Status HideFolder(const std::filesystem::path& path) override {
    std::lock_guard lk(mu_);
    hidden.push_back(path);
    if (hideError) return utilx::Fail(hideError);
    return utilx::Ok();
  }
  void SetExtAssociation() override {
    std::lock_guard lk(mu_);
    ++associations;
  }

  // Answers (set before use).
  utilx::Result<bool> writable = true;
  bool admin = false;
  utilx::Error hideError;

  // Calls seen (read after use).
  std::vector<std::filesystem::path> checked;
  std::vector<std::filesystem::path> hidden;
  int relaunches = 0;
  int associations = 0;

 private:
  std::mutex mu_;
};

}  // namespace tunivo::osx
