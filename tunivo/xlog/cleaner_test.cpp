/*
 * Checks the family rule and the deletion pass against real files in a temporary folder. makeLog
 * creates files of a chosen size and age, CleanPass runs over them with a capturing logger, and
 * the captured lines then tell which files were deleted and in which order. Sizes are whole MiB,
 * so the default limit of 6 MiB is easy to follow in each case.
 */
#include "tunivo/xlog/cleaner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tunivo/xlog/testing/test_support.h"
#include "utilx/testing/log_lines.h"

namespace tunivo::xlog {
namespace {

using namespace testing;
namespace fs = std::filesystem;
constexpr uint64_t MiB = 1024 * 1024;

using Captured = utilx::testing::SlogLines;

// A sparse file of the size, aged by the given minutes.
void makeLog(const fs::path& p, uint64_t size, int ageMinutes) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending an empty file reserves a length without writing data, so many MiB cost next to
  // nothing.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  // Set last, because creating and resizing the file update its modification time.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
}

TEST(LogFamily, IsTheNameBeforeTheFirstDashOrWithoutLog) {
  struct Case {
    std::string name, family;
  } cases[] = {
      {"app.log", "app"},
      {"app-2024-01-02T03-04-05.000.log", "app"},
      {"app-2024-01-02T03-04-05.000-1.log", "app"},
      {"serv_err.log", "serv_err"},
      {"crash.log", "crash"},
      {"upgrade.log", "upgrade"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFamily(c.name), c.family) << c.name;
}

// Each case lists the files and the deletions expected. With an active 7 MiB app.log and a 1 MiB
// backup, the total falls from 8 to 7 and the pass ends still above 6, since the active file is
// skipped. With 3 + 3 MiB the total equals the limit and nothing goes, because the loop needs
// total > limit.
TEST(CleanPass, DeletesOldestInactiveFilesOfEachFamilyUntilWithinTheLimit) {
  struct File {
    std::string path;
    uint64_t size;
    int age;
  };
  struct Case {
    std::string name;
    std::vector<File> files;
    std::vector<std::string> deleted;  // in deletion order
  } cases[] = {
      {"oldest backups go first, stopping at 5 MiB",
       {{"app.log", 3 * MiB, 0}, {"app-b.log", 2 * MiB, 10}, {"app-c.log", 2 * MiB, 20}, {"app-d.log", 1 * MiB, 30}},
       {"app-d.log", "app-c.log"}},
      {"the active file stays even when it alone is too big",
       {{"app.log", 7 * MiB, 0}, {"app-b.log", 1 * MiB, 10}},
       {"app-b.log"}},
      {"crash.log is not registered and is deleted like a backup", {{"crash.log", 7 * MiB, 0}}, {"crash.log"}},
      {"families are counted apart; exactly the limit is kept",
       {{"app.log", 3 * MiB, 0}, {"app-b.log", 3 * MiB, 5}, {"gui.log", 4 * MiB, 0}, {"gui-b.log", 1 * MiB, 9}},
       {}},
      {"sub-folders belong to the walk", {{"gui.log", 1 * MiB, 0}, {"old/gui-x.log", 6 * MiB, 50}}, {"old/gui-x.log"}},
      {"short names, other endings and folders are left alone",
       {{"a.lo", 7 * MiB, 9}, {"logs.zip", 7 * MiB, 9}, {"x.txt", 7 * MiB, 9}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    for (const auto& f : c.files) makeLog(logs / f.path, f.size, f.age);
    // A folder whose name ends in ".log" is present in every case: it must not be taken for a log
    // file, yet the walk still enters it and must leave inner.txt alone.
    fs::create_directories(logs / "big.log");
    makeLog(logs / "big.log" / "inner.txt", 7 * MiB, 100);
    Captured cap;
    CleanPass(dir.path(), {"app.log", "gui.log", "serv_w.log", "serv_err.log"}, *cap.Slog());

    std::vector<std::string> deleted;
    for (const auto& l : cap.lines) {
      auto at = l.find("filePath=");
      ASSERT_NE(at, std::string::npos) << l;
      // "filePath=" is 9 characters long; the value runs to the next space, which relies on a
      // temporary path without spaces.
      std::string p = l.substr(at + 9, l.find(' ', at) - at - 9);
      deleted.push_back(fs::path(p).lexically_relative(logs).string());
    }
    EXPECT_EQ(deleted, c.deleted);
    for (const auto& f : c.files) {
      bool gone = std::find(c.deleted.begin(), c.deleted.end(), f.path) != c.deleted.end();
      // Checked on disk as well, since a deletion is logged even when it fails.
      EXPECT_EQ(fs::exists(logs / f.path), !gone) << f.path;
    }
    EXPECT_TRUE(fs::exists(logs / "big.log" / "inner.txt"));
  }
}

TEST(CleanPass, LogsEachDeletionWithTheTotalBeforeIt) {
  TempDir dir;
  fs::path logs = dir.path() / "logs";
  makeLog(logs / "app.log", 3 * MiB, 0);
  makeLog(logs / "app-b.log", 2 * MiB, 10);
  makeLog(logs / "app-c.log", 2 * MiB, 20);
  makeLog(logs / "app-d.log", 1 * MiB, 30);
  Captured cap;
  CleanPass(dir.path(), {"app.log"}, *cap.Slog());
  // The files add up to 8 MiB. Deleting app-d.log (1 MiB) leaves 7, deleting app-c.log (2 MiB)
  // leaves 5, and the pass stops. The logged totals are therefore 8388608 and 7340032, each taken
  // before its own deletion is subtracted.
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0], "level=INFO msg=\"auto clear logs\" filePath=" + (logs / "app-d.log").string() +
                              " baseName=app totalSize=8388608 fileSize=1048576 err=<nil>");
  EXPECT_EQ(cap.lines[1], "level=INFO msg=\"auto clear logs\" filePath=" + (logs / "app-c.log").string() +
                              " baseName=app totalSize=7340032 fileSize=2097152 err=<nil>");
}

TEST(CleanPass, MissingLogsFolderIsNoFault) {
  TempDir dir;
  Captured cap;
  CleanPass(dir.path(), {}, *cap.Slog());
  EXPECT_TRUE(cap.lines.empty());
}

}  // namespace
}  // namespace tunivo::xlog
