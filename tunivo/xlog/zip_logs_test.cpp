/*
 * Packs real log files in a temporary folder and inspects the result with the unzip command, so
 * that an independent reader judges the format. The fixture cuts the settling pause to one
 * millisecond and captures the lines logged during packing. The cases cover a mixed folder,
 * loggers that have only just started, a context canceled beforehand and an archive path that
 * cannot be opened.
 */
#include "tunivo/xlog/zip_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "tunivo/xlog/testing/test_support.h"
#include "utilx/settings.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/command.h"

namespace tunivo::xlog {
namespace {

using namespace testing;
using ::testing::UnorderedElementsAre;
using utilx::testing::IsErr;
namespace fs = std::filesystem;

std::string run(const std::string& cmd, int* status) { return utilx::testing::CommandOutput(cmd, status); }

class ZipLogsTest : public ::testing::Test {
 protected:
  ZipLogsTest()
      : settings_([] {
          // Starts from the current settings, so that only the pause differs.
          utilx::Settings s = utilx::GetSettings();
          s.ZipLogsSettle = std::chrono::milliseconds(1);
          return s;
        }()) {}

  utilx::logx::SlogPtr captured() { return log_.Slog(); }

  utilx::ScopedSettings settings_;
  TempDir dir_;
  utilx::testing::SlogLines log_;
};

TEST_F(ZipLogsTest, ArchiveHoldsEveryClosedLogAndNoOpenOne) {
  Registry reg;
  fs::path logs = dir_.path() / "logs";
  auto app = NamedLogger(reg, dir_.path(), "app");
  auto gui = NamedLogger(reg, dir_.path(), "gui");
  NamedLogger(reg, dir_.path(), "serv_w");  // never written: no file, no backup
  app->Info("before zip");
  // Non-ASCII text shows that its bytes come through both the log and the archive unchanged.
  gui->Info("界面");
  WriteFile(logs / "crash.log", "segfault report\n");
  WriteFile(logs / "upgrade.log", "upgraded\n");
  // Lies one folder down, yet is expected in the archive under its bare file name.
  WriteFile(logs / "old" / "serv_err-2024-01-01T00-00-00.000.log", "old failure\n");
  WriteFile(logs / "notes.txt", "not a log\n");
  // An earlier archive with wider permissions, so the mode check further down also covers a file
  // that already exists.
  WriteFile(logs / "logs.zip", "stale archive");
  ::chmod((logs / "logs.zip").c_str(), 0644);

  ZipOutcome z = ZipLogs(utilx::Context::Background(), reg, dir_.path(), *captured());
  ASSERT_FALSE(z.err) << z.err.Text();
  EXPECT_EQ(z.path, logs / "logs.zip");

  int status = -1;
  // With -t unzip reads each entry and compares its checksum; status 0 means that it found no
  // error.
  std::string tested = run("unzip -t '" + z.path.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << tested;

  std::string listing = run("unzip -Z1 '" + z.path.string() + "'", &status);
  std::vector<std::string> names = Lines(listing);
  // Backup names carry the time of the run, so they are found by prefix. If one is missing, its
  // variable stays empty and the comparison below fails, because no entry has an empty name.
  std::string appBackup, guiBackup;
  for (const auto& n : names) {
    if (n.starts_with("app-")) appBackup = n;
    if (n.starts_with("gui-")) guiBackup = n;
  }
  // Exactly these five names may appear, in any order, which rules out app.log, gui.log, notes.txt
  // and the old archive.
  EXPECT_THAT(names, UnorderedElementsAre(appBackup, guiBackup, "crash.log", "upgrade.log",
                                          "serv_err-2024-01-01T00-00-00.000.log"));
  EXPECT_NE(run("unzip -p '" + z.path.string() + "' " + appBackup, &status).find("msg=\"before zip\""),
            std::string::npos);
  // This message has no space and is logged without quotes, unlike the one above.
  EXPECT_NE(run("unzip -p '" + z.path.string() + "' " + guiBackup, &status).find("msg=界面"), std::string::npos);
  EXPECT_EQ(run("unzip -p '" + z.path.string() + "' crash.log", &status), "segfault report\n");

  struct stat st;
  ASSERT_EQ(::stat(z.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);

  ASSERT_FALSE(log_.lines.empty());
  // The list is logged before any file is read, so it is the first line captured.
  EXPECT_TRUE(log_.lines[0].starts_with("level=INFO msg=\"zip app logs\" logs=\"map[")) << log_.lines[0];
  EXPECT_NE(log_.lines[0].find((logs / "crash.log").string() + ":crash.log"), std::string::npos) << log_.lines[0];
}

TEST_F(ZipLogsTest, RightAfterStartTheArchiveHoldsTheFreshBackupsAndCrashLog) {
  Registry reg;
  fs::path logs = dir_.path() / "logs";
  for (const char* name : {"app", "gui", "serv_w", "serv_err"}) NamedLogger(reg, dir_.path(), name)->Info("start");
  // An empty file is packed too, as an entry of length zero.
  WriteFile(logs / "crash.log", "");

  ZipOutcome z = ZipLogs(utilx::Context::Background(), reg, dir_.path(), *captured());
  ASSERT_FALSE(z.err) << z.err.Text();
  int status = -1;
  std::vector<std::string> names = Lines(run("unzip -Z1 '" + z.path.string() + "'", &status));
  // Four loggers with one line each leave four backups, and crash.log makes five.
  EXPECT_EQ(names.size(), 5u);
  for (const auto& n : names) {
    // A dash marks a backup, since live names such as serv_w.log have none.
    EXPECT_TRUE(n == "crash.log" || n.find('-') != std::string::npos) << n;
  }
  // The open files are fresh and empty after the forced rotation.
  for (const char* name : {"app.log", "gui.log", "serv_w.log", "serv_err.log"})
    EXPECT_EQ(fs::file_size(logs / name), 0u) << name;
}

TEST_F(ZipLogsTest, CanceledContextStopsBeforeAnArchive) {
  Registry reg;
  NamedLogger(reg, dir_.path(), "app")->Info("x");
  auto [ctx, cancel] = utilx::WithCancel(utilx::Context::Background());
  // Canceled before the call: the writers are still rotated, but the pause then ends with the
  // error and no file is collected.
  cancel();
  ZipOutcome z = ZipLogs(ctx, reg, dir_.path(), *captured());
  EXPECT_THAT(z.err, IsErr(utilx::ErrCanceled));
  EXPECT_TRUE(z.path.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "logs" / "logs.zip"));
}

TEST_F(ZipLogsTest, UncreatableArchiveIsLoggedAndAnsweredWithItsPath) {
  Registry reg;
  fs::path logs = dir_.path() / "logs";
  WriteFile(logs / "crash.log", "x\n");
  // Opening a folder for writing fails even for root, so the result does not depend on who runs
  // the test.
  fs::create_directories(logs / "logs.zip");  // a folder where the archive goes
  ZipOutcome z = ZipLogs(utilx::Context::Background(), reg, dir_.path(), *captured());
  EXPECT_TRUE(z.err);
  EXPECT_EQ(z.path, logs / "logs.zip");
  // One line lists the files and the other reports the failure.
  ASSERT_EQ(log_.lines.size(), 2u);
  EXPECT_TRUE(log_.lines[1].starts_with("level=ERROR msg=\"OpenFile error\" err=")) << log_.lines[1];
}

}  // namespace
}  // namespace tunivo::xlog
