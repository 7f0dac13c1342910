#pragma once
// A fresh local database in a temporary working folder that is also the
// current folder, so the DAT catalog looks for user DATs in its `dat`
// folder; the DAT cache is emptied before and after each test.

#include <filesystem>

#include <gtest/gtest.h>

#include "tunivo/datx/catalog.h"
#include "tunivo/repo/testing/store_fixture.h"

namespace tunivo::pjcfgsdk::testing {

class DatStore : public repo::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    datx::ReleaseLoadedDAT();
  }
  void TearDown() override {
    datx::ReleaseLoadedDAT();
    std::filesystem::current_path(saved_);
    StoreFixture::TearDown();
  }
  std::filesystem::path saved_;
};

}  // namespace tunivo::pjcfgsdk::testing
