/*
 * Checks how UseDB prepares the data folder, opens the database and purges project records, and
 * what callers see when it fails. The fixture test saves records and restarts the store, because
 * the purge runs while the database is being opened. The other tests call UseDB on a temporary
 * root of their own and run the closer it returns. They share process-wide state, namely the open
 * database, the statement log writer and the default system, so they put the writer and the system
 * back before ending.
 */
#include "tunivo/repo/dbm/usedb.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/osx/testing/fake_system.h"
#include "tunivo/repo/repo.h"
#include "tunivo/repo/testing/store_fixture.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::repo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using utilx::Context;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

class UseDBTest : public testing::StoreFixture {};

// Keeps only the permission bits, dropping the file type, so the result compares directly with an
// octal mode.
int modeOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

std::vector<std::string> paths() {
  auto all = ListDPJRecords(Context());
  EXPECT_THAT(all, IsOk());
  std::vector<std::string> out;
  for (const auto& r : *all) out.push_back(r.FilePath);
  return out;
}

TEST_F(UseDBTest, PrivateFolderTablesAndThePurgeOnRestart) {
  EXPECT_EQ(modeOf(root_ + "/data"), 0700);
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ + "/data/data.db"));
  // One path per purge rule: old.zip and a.tnprj.bak fail the ending, my_sample.tnprj matches
  // %sample.tnprj, and /w/demo_app.tnprj matches %/demo_app.tnprj. The other three stay.
  for (const char* p : {"/w/a.tnprj", "/w/B.TNPRJ", "/w/my_sample.tnprj", "/w/old.zip", "C:\\w\\demo_app.tnprj",
                        "/w/demo_app.tnprj", "/w/a.tnprj.bak"}) {
    // All share the name "n", which the table allows because the paths differ.
    ASSERT_THAT(SaveDPJ(Context(), DPJRecord{"", "n", p, 0}), IsOk()) << p;
  }
  ASSERT_THAT(PutPjCFG(Context(), PJCfg{"lang", "en-US", 0}), IsOk());

  Restart();
  // Upper-case .TNPRJ stays (LIKE ignores ASCII case); a demo_app.tnprj
  // after a backslash is not the shipped demo.
  EXPECT_THAT(paths(), UnorderedElementsAre("/w/a.tnprj", "/w/B.TNPRJ", "C:\\w\\demo_app.tnprj"));
  // The purge deletes from the project table alone, so configuration texts survive a restart.
  EXPECT_THAT(GetPjCFG(Context(), "lang"), utilx::testing::HasValue(std::string("en-US")));
}

TEST(UseDB, WorldWritableDataFolderIsTightened) {
  utilx::testing::TempDir tmp("tunivo_store");
  ASSERT_FALSE(tmp.path().empty());
  const std::string root = tmp.path().string();
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
  // mkdir's mode is cut by the umask; chmod sets 0777 exactly.
  ASSERT_EQ(::chmod((root + "/data").c_str(), 0777), 0);
  dbx::SetStatementLogWriter([](std::string_view) {});
  auto close = dbm::UseDB(root);
  // Only the write bit for others has to go: 0777 becomes 0775, not 0700.
  EXPECT_EQ(modeOf(root + "/data") & 0002, 0);
  close();
  dbx::SetStatementLogWriter(nullptr);
}

TEST(UseDB, NoDatabaseWhenTheFolderOrFileCannotBeMade) {
  xlog::testing::AppLogFile logs;
  utilx::testing::TempDir tmp("tunivo_store");
  ASSERT_FALSE(tmp.path().empty());
  const std::string root = tmp.path().string();
  dbx::SetStatementLogWriter([](std::string_view) {});

  // "data" is a file: the folder cannot be made; nothing is logged.
  std::ofstream(root + "/data") << "x";
  // mkdir reports EEXIST for the file, which makePrivateDir tolerates; its later S_ISDIR check is
  // what refuses it.
  auto close = dbm::UseDB(root);
  close();  // does nothing
  EXPECT_EQ(dbm::DB(), nullptr);
  EXPECT_THAT(logs.Lines(), ::testing::IsEmpty());
  EXPECT_THAT(GetPjCFG(Context(), "lang"), IsErr(ErrNoDB));
  EXPECT_THAT(SaveGrpIXs(Context(), "g", {1}), IsErr(ErrNoDB));
  EXPECT_THAT(ListGrpIxs(Context(), {"g"}), IsErr(ErrNoDB));

  // "data.db" is a folder: the tables cannot be made; the error is logged.
  std::filesystem::remove(root + "/data");
  // The folder check passes this time, so UseDB gets as far as CreateTable and fails there.
  std::filesystem::create_directories(root + "/data/data.db");
  close = dbm::UseDB(root);
  EXPECT_EQ(dbm::DB(), nullptr);
  EXPECT_THAT(logs.Lines(),
              Contains(HasSubstr("level=ERROR msg=\"init db tables error\" err=\"unable to open database file\"")));
  EXPECT_THAT(ListDPJRecords(Context()), IsErr(ErrNoDB));
  close();
  dbx::SetStatementLogWriter(nullptr);
}

// The lines land in the program log at their own levels, debug included.
TEST(UseDB, HideFailureIsLoggedAndStartGoesOn) {
  xlog::testing::AppLogFile logs;
  utilx::testing::TempDir tmp("tunivo_store");
  ASSERT_FALSE(tmp.path().empty());
  const std::string root = tmp.path().string();
  auto fake = std::make_shared<osx::FakeSystem>();
  fake->hideError = utilx::Error::New("attrib failed");
  osx::SetDefault(fake);
  std::vector<std::string> statements;
  dbx::SetStatementLogWriter([&](std::string_view l) { statements.emplace_back(l); });
  auto close = dbm::UseDB(root);
  // Only UseDB needs the fake. It is removed before the ASSERT below, which would leave the test
  // early on failure.
  osx::SetDefault(nullptr);
  ASSERT_NE(dbm::DB(), nullptr);
  close();
  dbx::SetStatementLogWriter(nullptr);

  // The folder is expected in the list although hiding it failed.
  EXPECT_THAT(fake->hidden, ::testing::ElementsAre(std::filesystem::path(root + "/data")));
  auto lines = logs.Lines();
  EXPECT_THAT(lines, Contains("level=WARN msg=\"hide folder error\" err=\"attrib failed\""));
  EXPECT_THAT(lines, Contains("level=DEBUG msg=\"sqlite data\" path=" + root + "/data/data.db"));
  EXPECT_THAT(lines, Contains("level=INFO msg=\"db is ready:\" log=true"));
  // The statement log is on: the table creation and the purge are in it.
  EXPECT_THAT(statements, Contains(HasSubstr("CREATE TABLE IF NOT EXISTS \"pj_grp_ixs\"")));
  EXPECT_THAT(statements,
              Contains(HasSubstr("DELETE FROM \"dpj_record\" AS \"dr\" WHERE (file_path NOT LIKE '%.tnprj'")));
}

}  // namespace
}  // namespace tunivo::repo
