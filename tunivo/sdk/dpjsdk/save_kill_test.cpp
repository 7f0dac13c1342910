// Saves that survive a kill: a child process saves a project (its package
// and its record in the local database) and is killed with SIGKILL at every
// system call by which it changes a file. After each kill the package opens
// as the old or the new one, every record names a package that opens, no
// half-written file shows in the folder, and the database passes its
// integrity check.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbx/db.h"
#include "tunivo/dpjfile/dpjfile.h"
#include "tunivo/repo/dbm/usedb.h"
#include "tunivo/repo/repo.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/wave.h"
#include "utilx/logx/logger.h"
#include "utilx/testing/kill_points.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::dpjsdk {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;  // member name -> content
using utilx::testing::KillRun;
using utilx::testing::RunToKillPoint;

// Every point is tried up to this many (a save here has some 15 to 35); beyond it
// the points are spread evenly, the first and the last always among them, so
// the suite stays within seconds.
constexpr int kMaxPointsPerCase = 16;

// Text that compresses poorly, so the package takes several writes.
std::string noise(size_t n, unsigned seed) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (auto& c : s) c = kChars[rng() % 64];
  return s;
}

const std::string kOldCfg = R"({"dtxs":[],"simulated_devices":[],"old":")" + noise(20000, 1) + R"("})";
const std::string kNewCfg = R"({"dtxs":[],"simulated_devices":[],"new":")" + noise(20000, 2) + R"("})";
const std::string kWave1 = R"({"id":"w1","name":"one","ts":"2026-01-02 03-04-05","d":")" + noise(12000, 3) + R"("})";
const std::string kWave2 = R"({"id":"w2","name":"two","ts":"2026-01-02 03-04-06","d":")" + noise(12000, 4) + R"("})";

void quietLogs() {
  utilx::logx::TextHandler::Options o{utilx::logx::Level::Error, false, false};
  auto h = std::make_shared<utilx::logx::TextHandler>([](std::string_view) {}, o);
  utilx::logx::SetDefault(utilx::logx::NewLogger(std::make_shared<utilx::logx::Slog>(h)));
  dbx::SetStatementLogWriter([](std::string_view) {});
}

// The folders of one installation: the working folder (database, project
// working folder) and the folder the packages are saved in.
struct Install {
  fs::path root, pkgs;
  std::string rootS() const { return root.string(); }
  std::string package(const std::string& rel) const { return (pkgs / rel).string(); }
};

enum class Start { Recorded, Unrecorded };

struct SaveCase {
  const char* name;
  Start start;
  std::function<utilx::Status(const utilx::Context&, const Install&)> save;
  std::string package;            // the package the save writes, under pkgs
  std::optional<Members> before;  // none: there is no such package before
  Members after;
};

// The installation's one recorded project "proj", saved with kOldCfg and
// the wave record w1, the working folder left empty.
int prepare(const Install& in) {
  quietLogs();
  const utilx::Context ctx = utilx::Context::Background();
  auto closeDB = repo::dbm::UseDB(in.rootS());
  if (!repo::dbm::DB()) return 10;
  if (!NewDPJ(ctx, {}, std::vector<uart::SimulatedDevice>{}, std::nullopt, {}, {}, {}, std::nullopt)) return 11;
  if (!SaveWaveRecord(ctx, in.rootS(), "w1", kWave1)) return 12;
  if (!PkgDPJ(ctx, in.rootS(), in.pkgs.string(), "proj", kOldCfg)) return 13;
  if (!dpjfile::ClearWorkDir(ctx, in.rootS())) return 14;
  return 0;
}

// The child of one run: the program as it stands before the save (the
// database open, the project current), then the save itself.
int saveInChild(const Install& in, const SaveCase& c, const std::function<void()>& arm) {
  quietLogs();
  const utilx::Context ctx = utilx::Context::Background();
  auto closeDB = repo::dbm::UseDB(in.rootS());
  if (!repo::dbm::DB()) return 20;
  if (c.start == Start::Recorded) {
    auto recs = repo::ListDPJRecords(ctx);
    if (!recs || recs->size() != 1) return 21;
    if (OpenDPJ(ctx, in.rootS(), recs->front().DRK).err) return 22;
  } else if (!dpjfile::ClearWorkDir(ctx, in.rootS()) ||
             !NewDPJ(ctx, {}, std::vector<uart::SimulatedDevice>{}, std::nullopt, {}, {}, {}, std::nullopt)) {
    return 23;
  }
  arm();
  return c.save(ctx, in) ? 0 : 30;
}

// The members of a package as the program's own reader unpacks them; none
// when there is no file.
std::optional<Members> openPackage(const fs::path& path, std::string& err) {
  if (!fs::exists(path)) return std::nullopt;
  utilx::testing::TempDir scratch("tunivo_kill_open");
  const utilx::Context ctx = utilx::Context::Background();
  auto cfg = dpjfile::UnZipZPJ(ctx, scratch.path().string(), path.string());
  if (!cfg) {
    err = path.string() + " does not open: " + cfg.error().Text();
    return Members{};
  }
  Members m;
  const fs::path dir = dpjfile::WorkDir(scratch.path());
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto text = dpjfile::ReadFile(e.path());
    m[e.path().lexically_relative(dir).generic_string()] = text.value_or("<unreadable>");
  }
  return m;
}

std::string describe(const std::optional<Members>& m) {
  if (!m) return "no package";
  std::string s;
  for (const auto& [k, v] : *m) s += k + "(" + std::to_string(v.size()) + " bytes) ";
  return s;
}

struct Record {
  std::string name, path;
};

// The database's integrity check and its project records.
std::string checkDatabase(const Install& in, std::vector<Record>& records) {
  auto conn = dbx::Conn::Open((in.root / "data" / "data.db").string(), false);
  if (!conn) return "database does not open: " + conn.error().Text();
  const utilx::Context ctx = utilx::Context::Background();
  std::vector<std::string> verdict;
  auto ran = (*conn)->Run(ctx, "PRAGMA integrity_check", {}, [&](const dbx::Row& r) {
    verdict.push_back(dbx::AsText(r.values.at(0)));
    return utilx::Ok();
  });
  if (!ran) return "integrity check failed to run: " + ran.error().Text();
  if (verdict != std::vector<std::string>{"ok"}) return "integrity check: " + verdict.front();
  ran = (*conn)->Run(ctx, "SELECT name, file_path FROM dpj_record", {}, [&](const dbx::Row& r) {
    records.push_back({dbx::AsText(r.values.at(0)), dbx::AsText(r.values.at(1))});
    return utilx::Ok();
  });
  if (!ran) return "records do not read: " + ran.error().Text();
  return "";
}

// Everything a kill may leave, checked against the old and the new state.
void checkAfter(const Install& in, const SaveCase& c, const Members& old, const std::string& at) {
  SCOPED_TRACE(at);
  std::string err;
  const auto got = openPackage(in.package(c.package), err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(got == c.before || got == c.after) << describe(got);

  // The recorded project's package is whole whatever was saved.
  if (c.package != "proj.tnprj") {
    const auto proj = openPackage(in.package("proj.tnprj"), err);
    EXPECT_TRUE(proj == old) << describe(proj) << err;
  }

  std::vector<Record> records;
  EXPECT_EQ(checkDatabase(in, records), "");
  EXPECT_FALSE(records.empty());
  for (const auto& r : records) {
    const auto m = openPackage(r.path, err);
    EXPECT_TRUE(m.has_value()) << "the record " << r.name << " names a package that is gone: " << r.path;
    EXPECT_EQ(err, "");
  }

  // A half-written file may stay behind, but never under a name a user or
  // the package chooser would take for a package.
  for (const auto& e : fs::recursive_directory_iterator(in.pkgs)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.starts_with(".")) continue;
    const std::string rel = e.path().lexically_relative(in.pkgs).generic_string();
    EXPECT_TRUE(rel == "proj.tnprj" || rel == c.package) << "unexpected file " << rel;
  }
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::vector<int> pointsToTry(int total) {
  std::vector<int> out;
  if (total <= kMaxPointsPerCase) {
    for (int i = 1; i <= total; ++i) out.push_back(i);
    return out;
  }
  for (int i = 0; i < kMaxPointsPerCase; ++i)
    out.push_back(1 + static_cast<int>(static_cast<int64_t>(i) * (total - 1) / (kMaxPointsPerCase - 1)));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(SaveKill, EveryKillLeavesTheOldOrTheNewProject) {
  quietLogs();
  utilx::testing::TempDir tmp("tunivo_kill");
  ASSERT_FALSE(tmp.path().empty());
  // The records hold absolute paths, so every run works in the same folder,
  // restored from the prepared copy.
  const Install live{tmp.path() / "live" / "root", tmp.path() / "live" / "pkgs"};
  const fs::path golden = tmp.path() / "golden";
  fs::create_directories(live.root);
  fs::create_directories(live.pkgs);
  {
    KillRun prep = RunToKillPoint([&](const std::function<void()>&) { return prepare(live); }, std::nullopt);
    ASSERT_EQ(prep.err, "");
    ASSERT_EQ(prep.exitCode, 0);
  }
  copyTree(tmp.path() / "live", golden);
  const Members old{{"cfg", kOldCfg}, {"wave/w1", kWave1}};

  const std::vector<SaveCase> cases = {
      {"save over the recorded package", Start::Recorded,
       [](const utilx::Context& ctx, const Install& in) { return PkgDPJ(ctx, in.rootS(), "", "", kNewCfg); },
       "proj.tnprj", old, Members{{"cfg", kNewCfg}, {"wave/w1", kWave1}}},
      {"first save of a new project", Start::Unrecorded,
       [](const utilx::Context& ctx, const Install& in) {
         return PkgDPJ(ctx, in.rootS(), in.pkgs.string(), "fresh", kNewCfg);
       },
       "fresh.tnprj", std::nullopt, Members{{"cfg", kNewCfg}}},
      {"wave record saved and staged", Start::Recorded,
       [](const utilx::Context& ctx, const Install& in) -> utilx::Status {
         if (auto st = SaveWaveRecord(ctx, in.rootS(), "w2", kWave2); !st) return st;
         return StageDpj(ctx, in.rootS());
       },
       "proj.tnprj", old, Members{{"cfg", kOldCfg}, {"wave/w1", kWave1}, {"wave/w2", kWave2}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    copyTree(golden, tmp.path() / "live");
    KillRun whole =
        RunToKillPoint([&](const std::function<void()>& arm) { return saveInChild(live, c, arm); }, std::nullopt);
    ASSERT_EQ(whole.err, "");
    ASSERT_EQ(whole.exitCode, 0);
    // The package, its sync and rename, and the database's journal at least.
    ASSERT_GE(whole.points, 8);
    checkAfter(live, c, old, "run to its end");
    std::string err;
    EXPECT_EQ(openPackage(live.package(c.package), err), c.after);

    for (int at : pointsToTry(whole.points)) {
      copyTree(golden, tmp.path() / "live");
      KillRun run = RunToKillPoint([&](const std::function<void()>& arm) { return saveInChild(live, c, arm); }, at);
      ASSERT_EQ(run.err, "");
      ASSERT_TRUE(run.killed) << "point " << at << " of " << whole.points;
      checkAfter(live, c, old, "killed at point " + std::to_string(at) + " of " + std::to_string(whole.points));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tunivo::dpjsdk
