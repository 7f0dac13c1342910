// Wave-record files in a real working folder.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/dpjfile/dpjfile.h"
#include "tunivo/sdk/dpjsdk/wave.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::dpjsdk {
namespace {

namespace fs = std::filesystem;
using utilx::testing::IsErr;

// Gives each test a fresh temporary folder. The project root lies one level below it, so a file
// that escaped to base_ would still be inside the temporary folder, where a test can look for it.
class WaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    base_ = tmp_.path().string();
    root_ = (fs::path(base_) / "root").string();
  }
  fs::path wave() const { return dpjfile::WorkDir(root_) / "wave"; }
  // Writes straight to disk, past the functions under test, so that a test can plant content of
  // its own, broken records included.
  void put(const std::string& id, const std::string& text) {
    fs::create_directories(wave());
    std::ofstream(wave() / id, std::ios::binary) << text;
  }
  std::set<std::string> ids() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(wave())) out.insert(e.path().filename().string());
    return out;
  }
  // A file that is missing reads as an empty string, so check ids() as well where existence
  // matters.
  std::string text(const std::string& id) const {
    std::ifstream in(wave() / id, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  utilx::testing::TempDir tmp_{"tunivo_wave"};
  std::string base_, root_;
  utilx::Context ctx_ = utilx::Context::Background();
};

// Builds a record as JSON: id "b" gets the name "nb". The "samples" member stands for the rest of
// a record, which the head reader has to ignore.
std::string head(const std::string& id, const std::string& ts) {
  return R"({"id":")" + id + R"(","name":"n)" + id + R"(","ts":")" + ts + R"(","samples":[1,2,3]})";
}

TEST_F(WaveTest, SaveGetDelete) {
  ASSERT_TRUE(SaveWaveRecord(ctx_, root_, "w1", "one"));
  // The second save of the same id must replace the text, not append to it or fail.
  ASSERT_TRUE(SaveWaveRecord(ctx_, root_, "w1", "uno"));
  EXPECT_EQ(GetWaveRecord(ctx_, root_, "w1").value_or("?"), "uno");
  ASSERT_TRUE(DeleteWaveRecord(ctx_, root_, "w1"));
  EXPECT_FALSE(GetWaveRecord(ctx_, root_, "w1").has_value());
  // Deleting a record that is already gone is an error, not a silent success.
  EXPECT_FALSE(DeleteWaveRecord(ctx_, root_, "w1").has_value());
}

TEST_F(WaveTest, SaveManyMakesFolderMatchTheMap) {
  put("a", "old a");
  put("c", "old c");
  // Covers the three cases at once: "a" has empty text and keeps its old content, "b" is new, and
  // "c" is not in the map and goes.
  ASSERT_TRUE(SaveWaveRecords(ctx_, root_, {{"a", ""}, {"b", "new b"}}));
  EXPECT_EQ(ids(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(text("a"), "old a");
  EXPECT_EQ(text("b"), "new b");
}

TEST_F(WaveTest, IdsArePlainFileNames) {
  put("keep", "k");
  // An absolute id: joining it to the wave folder with operator/ would yield this very path.
  const std::string outside = (fs::path(base_) / "x").string();
  // The last id is built with an explicit length; from a plain literal the string would end at the
  // NUL and become the valid id "a".
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "../x", "../../x", "a/b", "a\\b", outside, std::string("a\0b", 3)}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(SaveWaveRecord(ctx_, root_, id, "t"), IsErr(ErrBadWaveID));
    EXPECT_THAT(GetWaveRecord(ctx_, root_, id), IsErr(ErrBadWaveID));
    EXPECT_THAT(DeleteWaveRecord(ctx_, root_, id), IsErr(ErrBadWaveID));
    // One bad id refuses the whole map, before anything is deleted.
    EXPECT_THAT(SaveWaveRecords(ctx_, root_, {{id, "t"}, {"new", "n"}}), IsErr(ErrBadWaveID));
  }
  // Shows that the refused maps neither deleted "keep" nor wrote their valid entry "new".
  EXPECT_EQ(ids(), std::set<std::string>{"keep"});
  EXPECT_FALSE(fs::exists(outside));
  // This is where "../x" would land, seen from the wave folder.
  EXPECT_FALSE(fs::exists(dpjfile::WorkDir(root_) / "x"));
}

TEST_F(WaveTest, AllRecordsOldestFirstUnreadableTimesLast) {
  EXPECT_FALSE(GetAllWaveRecords(ctx_, root_).has_value());  // no wave folder yet

  put("a", head("a", "2026-03-01 08-00-00"));
  put("b", head("b", "2025-12-31 23-59-59"));
  put("c", head("c", "yesterday"));
  put("d", head("d", "2026-02-30 00-00-00"));  // no such day
  put("e", head("e", "2026-03-01 07-59-59"));
  put("f", "not json");
  put("g", R"({"id":7})");
  put("h", head("h", "2026-3-01 08-00-00"));
  // A subfolder is listed like a file but cannot be read as one, so it has to be skipped.
  fs::create_directories(wave() / "folder");
  auto all = GetAllWaveRecords(ctx_, root_);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  std::vector<std::string> got;
  for (const auto& w : *all) got.push_back(w.ID);
  // Nine entries less three: "f" is not JSON, "g" has a number as its id, and "folder" is no file.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3), (std::vector<std::string>{"b", "e", "a"}));
  // Compared as a set because the order among records without a readable time is not fixed.
  EXPECT_EQ(std::set<std::string>(got.begin() + 3, got.end()), (std::set<std::string>{"c", "d", "h"}));
  EXPECT_EQ((*all)[0].Name, "nb");
  EXPECT_EQ((*all)[0].Ts, "2025-12-31 23-59-59");
}

}  // namespace
}  // namespace tunivo::dpjsdk
