#pragma once
// A fresh local database under a temporary working folder, and a capture of
// the log lines, for tests of the store and its users.

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbx/db.h"
#include "tunivo/repo/dbm/usedb.h"
#include "utilx/logx/logger.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::repo::testing {

// Log lines as "LEVEL msg k=v", debug included.
class LogCapture {
 public:
  LogCapture() {
    saved_ = utilx::logx::Default();
    utilx::logx::TextHandler::Options o{utilx::logx::Level::Debug, false, false};
    auto h = std::make_shared<utilx::logx::TextHandler>(
        [this](std::string_view l) {
          std::lock_guard lk(mu_);
          if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
          lines_.emplace_back(l);
        },
        o);
    utilx::logx::SetDefault(utilx::logx::NewLogger(std::make_shared<utilx::logx::Slog>(h)));
  }
  ~LogCapture() { utilx::logx::SetDefault(saved_); }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::shared_ptr<utilx::logx::Logger> saved_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path().string();
    dbx::SetStatementLogWriter([](std::string_view) {});
    close_ = dbm::UseDB(root_);
    ASSERT_NE(dbm::DB(), nullptr);
  }
  void TearDown() override {
    if (close_) close_();
    dbx::SetStatementLogWriter(nullptr);
  }
  // Closes and opens the store again over the same folder.
  void Restart() {
    close_();
    close_ = dbm::UseDB(root_);
  }

  utilx::testing::TempDir tmp_{"tunivo_store"};
  std::string root_;
  dbm::Closer close_;
  LogCapture logs_;
};

}  // namespace tunivo::repo::testing
