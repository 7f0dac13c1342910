// Projects over a real database file, real packages and the in-process
// simulated drive: creating, packing, listing, staging, and opening with
// the drives identified again.
#include <stdio.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/repo/repo.h"
#include "tunivo/repo/testing/store_fixture.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/testing/sim_project.h"
#include "tunivo/sdk/dpjsdk/wave.h"
#include "utilx/json.h"
#include "utilx/settings.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/command.h"

namespace tunivo::dpjsdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using utilx::testing::IsErr;

// Shortens the waits so that silent drives and closing sessions cost milliseconds. The 10 ms
// NoChangeDelay is the figure the 30 ms pause in OpeningIdentifiesDrivesAgain relies on.
utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 20ms;
  s.FlushShortTimeout = 1ms;
  s.FlushMaxTime = 5ms;
  s.WriteBound = 500ms;
  s.ResultFlushEvery = 5ms;
  s.QualityEvery = 1000ms;
  s.DebugLogEvery = 1000ms;
  s.CloseSettle = 0ms;
  s.NoChangeDelay = 10ms;
  return s;
}

std::string run(const std::string& cmd) { return utilx::testing::CommandOutput(cmd); }

// One simulated drive: the station it listens at, the station it reports,
// its serial number, whether it runs its boot loader or is silent.
struct SimDrive {
  int listen = 1;
  int reports = 0;  // 0: the station it listens at
  std::string sn;
  bool boot = false;
  bool silent = false;
};

class ProjectTest : public repo::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Shared by pointer with the session dependencies that Line builds. A test that replaces dat_
    // must do so before it calls Line.
    dat_ = std::make_shared<datx::DatXLS>();
    pkgDir_ = root_ + "/packages";
  }
  void TearDown() override {
    // The order matters: the project is dropped, waiting notices are ended, and the session is
    // closed before the dependencies and the store go away. The settings are a member of the
    // fixture, so they outlast this method.
    ClearDevDPJ();
    StopProjectTasks();
    if (auto u = uart::Instance()) u->Close(true);
    SetProjectDeps({});
    StoreFixture::TearDown();
  }

  // The line the sessions open, with these drives on it.
  void Line(const std::vector<SimDrive>& drives) {
    std::vector<std::shared_ptr<drivesim::Drive>> ds;
    for (const auto& d : drives) {
      drivesim::DriveOptions o;
      o.station = static_cast<uint8_t>(d.listen);
      o.bootTime = 1ms;
      auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
      // A zero means the drive reports the station it listens at, so nothing is written and the
      // simulated drive keeps its own value.
      if (d.reports) (void)drive->SetInt(0x100B00, d.reports);
      (void)drive->SetBytes(0x2FF800, std::vector<uint8_t>(d.sn.begin(), d.sn.end()));
      drive->SetBootLoader(d.boot);
      drive->SetSilent(d.silent);
      ds.push_back(drive);
    }
    auto line = std::make_shared<drivesim::InProcessLine>(ds);
    auto deps = testing::SimProjectDeps(line, dat_);
    // The sink goes into the session dependencies, which is where OpenDPJ takes it from for the
    // renumbering notices.
    deps.session.events = sink_;
    SetProjectDeps(deps);
  }

  // A recorded package holding cfg; the working folder is left empty.
  std::string Record(const std::string& name, const std::string& cfg) {
    // Packing with cfg puts it into the working folder too. The folder is cleared afterwards, so a
    // later opening has to get its files from the package.
    auto p = dpjfile::ZipDPJ(ctx_, root_, pkgDir_, name, cfg);
    EXPECT_FALSE(p.err) << p.err.Text();
    repo::DPJRecord r;
    r.Name = name;
    r.FilePath = p.path;
    auto key = repo::SaveDPJ(ctx_, r);
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(dpjfile::ClearWorkDir(ctx_, root_).has_value());
    return key.value_or("");
  }

  // Reduces the recorded events to pairs of device id and new station, in the order they were
  // emitted.
  std::vector<std::pair<int, int>> NoChanges() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : sink_->Named(uart::kEventNoChange))
      out.emplace_back(e.args[0].get<int>(), e.args[1].get<int>());
    return out;
  }

  // Declared ahead of the other members, so it is in force before a test body runs and is undone
  // after they are destroyed.
  utilx::ScopedSettings settings_{quick()};
  utilx::Context ctx_ = utilx::Context::Background();
  std::shared_ptr<uart::RecordingSink> sink_ = std::make_shared<uart::RecordingSink>();
  std::shared_ptr<datx::DatXLS> dat_;
  std::string pkgDir_;
};

size_t countNoChange(const std::vector<uart::Event>& evs) {
  return std::count_if(evs.begin(), evs.end(), [](const uart::Event& e) { return e.name == uart::kEventNoChange; });
}

// Writes one stored drive as JSON. Without mcNo the "mc_no" key is null, the form of a drive whose
// station was never stored.
std::string drive(int no, std::optional<int> mcNo, const std::string& sn) {
  Json j = {{"uuid", "u" + std::to_string(no)},
            {"no", no},
            {"mc_no", mcNo ? Json(*mcNo) : Json(nullptr)},
            {"name", "TS400"},
            {"sn", sn},
            {"dat", "demo"}};
  return j.dump();
}

std::string project(const std::vector<std::string>& drives) {
  std::string list;
  for (const auto& d : drives) list += (list.empty() ? "" : ",") + d;
  // The "ui" key is unknown to the configuration. It survives when an opening answers the member's
  // bytes and disappears when the configuration is written again, which tells the two answers
  // apart.
  return R"({"dtxs":[)" + list + R"(],"conn":{"com":"sim","baud_rate":115200,"conn_type":"RS232"},"ui":{"x":1}})";
}

TEST_F(ProjectTest, OpeningIdentifiesDrivesAgain) {
  struct Case {
    std::string label;
    std::vector<SimDrive> line;
    std::vector<std::string> stored;
    utilx::Error want;                       // none: opened
    std::vector<int> stations;               // "mc_no" of the returned drives; empty: bytes as stored
    std::vector<std::pair<int, int>> notes;  // "event:uart:no_change"
  };
  // In the renumbered case the drive is read at 3 and answers 5 with the same SN, so 5 is stored
  // and the notice {3, 5} follows. A drive in its boot loader reports -1. Stored at 1 with "SN1"
  // it fails the serial comparison, with no serial it passes and ends in ErrFirmware, and stored
  // at -1 the stations agree, so no serial is compared and no notice is sent.
  std::vector<Case> cases = {
      {"same drives", {{1, 0, "SN1"}, {2, 0, "SN2"}}, {drive(1, 1, "SN1"), drive(2, 2, "SN2")}, {}, {1, 2}, {}},
      {"station not stored", {{2, 0, "SN2"}}, {drive(2, std::nullopt, "SN2")}, {}, {2}, {}},
      {"renumbered drive", {{3, 5, "SN3"}}, {drive(3, 3, "SN3")}, {}, {5}, {{3, 5}}},
      {"other serial number", {{3, 5, "OTHER"}}, {drive(3, 3, "SN3")}, ErrSNNotMatch, {}, {}},
      {"boot loader, serial stored", {{1, 0, "SN1", true}}, {drive(1, 1, "SN1")}, ErrSNNotMatch, {}, {}},
      {"boot loader, no serial stored", {{1, 0, "", true}}, {drive(1, 1, "")}, ErrFirmware, {-1}, {{1, -1}}},
      {"boot loader, stored as such", {{1, 0, "SN1", true}}, {drive(1, -1, "SN1")}, ErrFirmware, {-1}, {}},
      {"silent drive", {{1, 0, "SN1", false, true}}, {drive(1, 1, "SN1")}, ErrNGDTX, {}, {}},
      {"stops at the first failure",
       {{1, 4, "SN1"}, {7, 0, "SN7"}},
       {drive(1, 1, "SN1"), drive(2, 2, "SN2")},
       ErrNGDTX,
       {},
       {{1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Forgets the project of the case before, so each case starts with none current.
    ClearDevDPJ();
    sink_->Clear();
    Line(c.line);
    const std::string stored = project(c.stored);
    // The position in the table makes the name, p_0, p_1 and so on, which gives each case its own
    // package and record.
    const std::string drk = Record("p_" + std::to_string(&c - cases.data()), stored);

    Opened o = OpenDPJ(ctx_, root_, drk);
    if (c.want) {
      EXPECT_THAT(o.err, IsErr(c.want));
    } else {
      EXPECT_FALSE(o.err) << o.err.Text();
    }
    // An empty list stands for the failures that answer the member as it was stored, so the text
    // has to match byte for byte.
    if (c.stations.empty()) {
      EXPECT_EQ(o.cfg, stored);
    } else {
      Json got = Json::parse(o.cfg);
      ASSERT_EQ(got["dtxs"].size(), c.stations.size());
      for (size_t i = 0; i < c.stations.size(); ++i) EXPECT_EQ(got["dtxs"][i]["mc_no"], c.stations[i]) << i;
      // Only the configuration's own keys come back.
      EXPECT_FALSE(got.contains("ui"));
      // The returned text and the published snapshot are checked separately, because OpenDPJ
      // writes the stations to each of them in its own step.
      auto cur = GetDevDPJ();
      ASSERT_TRUE(cur);
      for (size_t i = 0; i < c.stations.size(); ++i) EXPECT_EQ(cur->DTXs[i].McNO, c.stations[i]);
    }
    if (!c.want) {
      // The session's table carries the stations the drives answered.
      auto devs = uart::Instance()->Devices();
      for (size_t i = 0; i < c.stations.size(); ++i) {
        const int id = Json::parse(c.stored[i])["no"].get<int>();
        EXPECT_EQ(devs->at(id).McNo, c.stations[i]);
      }
    }
    // Waits for as many notices as the case expects and not a fixed time. The last case expects
    // one although it fails: drive 1 was renumbered to 4 before station 2 gave no answer.
    if (!c.notes.empty())
      sink_->WaitUntil([&](const std::vector<uart::Event>& evs) { return countNoChange(evs) >= c.notes.size(); },
                       2000ms);
    std::this_thread::sleep_for(30ms);  // a stray notice would be due by now
    EXPECT_EQ(NoChanges(), c.notes);
    // The project is current from the unpacking on, failed or not.
    EXPECT_THAT(OpenDPJ(ctx_, root_, drk).err, IsErr(ErrInDev));
  }
}

TEST_F(ProjectTest, RenumberingNoticeWaitsTwoSeconds) {
  utilx::Settings s = quick();
  // Takes the default delay in place of the 10 ms from quick and keeps the other times short, so
  // the wait measured below is the notice's alone.
  s.NoChangeDelay = utilx::Settings{}.NoChangeDelay;
  utilx::ScopedSettings real(s);
  // The session reads the settings on threads of its own: it ends before
  // they are put back, on every way out of the test.
  struct EndSession {
    ~EndSession() {
      ClearDevDPJ();
      StopProjectTasks();
      if (auto u = uart::Instance()) u->Close(true);
    }
  } endSession;
  Line({{3, 5, "SN3"}});
  Opened o = OpenDPJ(ctx_, root_, Record("r", project({drive(3, 3, "SN3")})));
  ASSERT_FALSE(o.err) << o.err.Text();
  // The opening has returned and the notice has not been sent: it runs as a task and does not
  // delay the answer.
  EXPECT_TRUE(NoChanges().empty());
  // After one second the notice must still be pending. The wait that follows allows three more,
  // and ends as soon as it arrives.
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(NoChanges().empty());
  sink_->WaitUntil([&](const std::vector<uart::Event>& evs) { return countNoChange(evs) > 0; }, 3000ms);
  EXPECT_EQ(NoChanges(), (std::vector<std::pair<int, int>>{{3, 5}}));
}

TEST_F(ProjectTest, OpeningWithoutConnection) {
  // The line has no drives, which is enough here because these openings end before any identity
  // read.
  Line({});
  struct Case {
    std::string cfg;
    utilx::Error want;
  };
  // A default error means that no particular one is checked. For the first text that is a success,
  // and for the two undecodable ones it leaves the message open.
  for (const auto& c : std::vector<Case>{
           {R"({"dtxs":[],"simulated_devices":[],"conn":null})", {}},
           {R"({"dtxs":[],"simulated_devices":null,"conn":null})", ErrConnParamNil},
           {R"({"dtxs":[],"conn":null})", ErrConnParamNil},
           {R"({"dtxs":"not a list"})", {}},
           {R"(not json)", {}},
       }) {
    SCOPED_TRACE(c.cfg);
    ClearDevDPJ();
    Opened o = OpenDPJ(ctx_, root_, Record("n", c.cfg));
    // Picks out the one text that opens: its list is empty but present. The other texts must fail
    // and give back the member unchanged.
    if (c.cfg.find("simulated_devices\":[]") != std::string::npos) {
      EXPECT_FALSE(o.err) << o.err.Text();
      EXPECT_EQ(Json::parse(o.cfg)["simulated_devices"], Json::array());
    } else {
      EXPECT_TRUE(o.err);
      if (c.want) {
        EXPECT_THAT(o.err, IsErr(c.want));
      }
      // Decoding failures and a missing connection carry the member.
      EXPECT_EQ(o.cfg, c.cfg);
    }
  }
}

TEST_F(ProjectTest, OpeningMakesProjectUnitsActive) {
  Line({});
  const std::string withUnits =
      R"({"dtxs":[],"simulated_devices":[],"unitSettingCFG":{"enable":true,"position_unit":"mm","feed_constant":10,"load_axis_rotation":2}})";
  // With a feed constant of 10 and a load axis rotation of 2 the feed is 10 / 2 = 5, the value
  // expected below.
  ASSERT_FALSE(OpenDPJ(ctx_, root_, Record("u", withUnits)).err);
  auto active = datx::DefaultUnitSetting()->Get();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->PositionUnit, "mm");
  EXPECT_FLOAT_EQ(active->GetFeed().value_or(0), 5);

  // The second project has no unit setting. Opening it must remove the first one's, or values
  // would go on being shown in the units of a project no longer open.
  ClearDevDPJ();
  ASSERT_FALSE(OpenDPJ(ctx_, root_, Record("v", R"({"dtxs":[],"simulated_devices":[]})")).err);
  EXPECT_FALSE(datx::DefaultUnitSetting()->Get());
}

// Each stored drive's DAT is switched to the project's user units when the
// setting is enabled, and left in raw units otherwise; a DAT that does not
// load does not stop the opening.
TEST_F(ProjectTest, OpeningSwitchesDatsToProjectUnits) {
  struct Case {
    std::string label;
    std::string units;  // the "unitSettingCFG" value
    bool wantUserUnits;
  };
  // The second drive names a DAT that does not load. The opening has to succeed anyway, as
  // prepareDat logs the failure and returns.
  const std::string sim = R"("simulated_devices":[],"dtxs":[{"no":1,"dat":"demo"},{"no":2,"dat":"missing"}])";
  for (const auto& c : std::vector<Case>{
           {"enabled", R"({"enable":true,"position_unit":"mm","feed_constant":10,"load_axis_rotation":2})", true},
           {"disabled", R"({"enable":false,"position_unit":"mm","feed_constant":10,"load_axis_rotation":2})", false},
           {"none", "null", false},
       }) {
    SCOPED_TRACE(c.label);
    ClearDevDPJ();
    // SetUnitMode changes the DAT itself, so a fresh one per case keeps the "enabled" case from
    // leaking into those after it. Line comes later because it passes this pointer on.
    dat_ = std::make_shared<datx::DatXLS>();
    dat_->DatCfg = {{"User_Unit", R"({"position":["607A00"]})", ""}};
    Line({});
    Opened o = OpenDPJ(ctx_, root_, Record("units_" + c.label, "{" + sim + R"(,"unitSettingCFG":)" + c.units + "}"));
    ASSERT_FALSE(o.err) << o.err.Text();
    EXPECT_EQ(dat_->IsUserUnitMode(), c.wantUserUnits);
    if (c.wantUserUnits) {
      auto active = datx::DefaultUnitSetting()->Get();
      ASSERT_TRUE(active);
      EXPECT_EQ(active->PositionUnit, "mm");
      EXPECT_FLOAT_EQ(active->GetFeed().value_or(0), 5);
    }
  }
}

TEST_F(ProjectTest, OpeningByPath) {
  Line({});
  const std::string cfg = R"({"dtxs":[],"simulated_devices":[]})";
  // An unknown package is recorded under its base name.
  auto p = dpjfile::ZipDPJ(ctx_, root_, pkgDir_, "line 4.v2", cfg);
  ASSERT_FALSE(p.err);
  ASSERT_TRUE(dpjfile::ClearWorkDir(ctx_, root_));
  Opened o = OpenNewDPJ(ctx_, root_, p.path);
  ASSERT_FALSE(o.err) << o.err.Text();
  auto rec = repo::GetDPJByPath(ctx_, p.path);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->Name, "line 4.v2");
  EXPECT_EQ(GetDevDPJ()->DRK, rec->DRK);
  // The same package is refused by its path and by its key, the two checks made by OpenNewDPJ and
  // OpenDPJ.
  EXPECT_THAT(OpenNewDPJ(ctx_, root_, p.path).err, IsErr(ErrInDev));
  EXPECT_THAT(OpenDPJ(ctx_, root_, rec->DRK).err, IsErr(ErrInDev));

  // Another extension is recorded first, then refused by the unpacking.
  const std::string upper = pkgDir_ + "/other.TNPRJ";
  fs::copy_file(p.path, upper);
  // The order of steps shows here: OpenNewDPJ saves the record first, and the extension is
  // rejected in the unpacking, so the record exists although the opening failed.
  EXPECT_THAT(OpenNewDPJ(ctx_, root_, upper).err, IsErr(ErrDPJExt));
  EXPECT_TRUE(repo::GetDPJByPath(ctx_, upper).has_value());
  EXPECT_THAT(OpenNewDPJ(ctx_, root_, pkgDir_ + "/gone.tnprj").err, IsErr(ErrPath));
}

TEST_F(ProjectTest, PackListStage) {
  Line({});
  // Without a current project both operations are refused before any package is written.
  EXPECT_THAT(PkgDPJ(ctx_, root_, pkgDir_, "x", std::string("{}")), IsErr(ErrNoDevDPJ));
  EXPECT_THAT(StageDpj(ctx_, root_), IsErr(ErrNoDevDPJ));

  const std::string older = Record("older", "{}");
  const std::string newer = Record("newer", "{}");
  // An empty list of simulated devices and no connection: a project that needs no port and has no
  // record yet.
  ASSERT_TRUE(NewDPJ(ctx_, {}, std::vector<uart::SimulatedDevice>{}, std::nullopt, {}, {}, {}, std::nullopt));

  // An unrecorded project comes first, every record after it.
  auto list = ListDPJ(ctx_);
  ASSERT_TRUE(list.has_value());
  // Two records and the unsaved project make three entries. The project comes first with an empty
  // "drk", then the records by falling time stamp.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["drk"], "");
  EXPECT_EQ((*list)[0]["active"], true);
  EXPECT_EQ((*list)[1]["drk"], newer);
  EXPECT_EQ((*list)[2]["drk"], older);
  // A plain record has its four own keys and no "active"; that key is written for the current
  // project alone.
  EXPECT_EQ((*list)[1].size(), 4u);

  // Never saved: staging packs nothing.
  ASSERT_TRUE(SaveWaveRecord(ctx_, root_, "w1", R"({"id":"w1"})"));
  EXPECT_THAT(StageDpj(ctx_, root_), IsErr(ErrNoDevDPJ));
  // The name is rejected by the packing itself, so the project stays unsaved and the next packing
  // still creates its first record.
  EXPECT_THAT(PkgDPJ(ctx_, root_, pkgDir_, "../escape", std::string("{}")), IsErr(dpjfile::ErrBadName));

  // Packing records the project under the chosen name.
  ASSERT_TRUE(PkgDPJ(ctx_, root_, pkgDir_, "mine", std::string(R"({"dtxs":[]})")));
  // Fetched again after packing: PkgDPJ publishes a new snapshot with the key, name and path, and
  // a pointer taken earlier would still show them empty.
  auto cur = GetDevDPJ();
  ASSERT_FALSE(cur->DRK.empty());
  EXPECT_EQ(cur->Name, "mine");
  EXPECT_EQ(cur->FilePath, pkgDir_ + "/mine.tnprj");
  EXPECT_EQ(run("tar -tzf '" + cur->FilePath + "' | sort"), "cfg\nwave/w1\n");

  list = ListDPJ(ctx_);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["drk"], cur->DRK);
  EXPECT_EQ((*list)[0]["active"], true);
  // The project now has a row in the store as well, and it must not turn up a second time among
  // the others.
  for (size_t i = 1; i < list->size(); ++i) EXPECT_NE((*list)[i]["drk"], cur->DRK);

  // Packing a recorded project elsewhere writes the file but keeps the
  // record; staging goes on writing the recorded package.
  auto before = repo::GetDPJRecord(ctx_, cur->DRK);
  // Puts some distance between the two time stamps, so that the strict comparison below can tell
  // them apart.
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(PkgDPJ(ctx_, root_, root_ + "/elsewhere", "copy", std::string(R"({"copy":1})")));
  EXPECT_TRUE(fs::exists(root_ + "/elsewhere/copy.tnprj"));
  auto after = repo::GetDPJRecord(ctx_, cur->DRK);
  EXPECT_EQ(after->Name, "mine");
  EXPECT_EQ(after->FilePath, cur->FilePath);
  EXPECT_GT(after->UpdatedTs, before->UpdatedTs);
  EXPECT_EQ(GetDevDPJ()->FilePath, cur->FilePath);

  ASSERT_TRUE(SaveWaveRecord(ctx_, root_, "w2", R"({"id":"w2"})"));
  ASSERT_TRUE(StageDpj(ctx_, root_));
  EXPECT_EQ(run("tar -tzf '" + cur->FilePath + "' | sort"), "cfg\nwave/w1\nwave/w2\n");
  // Staging keeps the member cfg of the working folder.
  EXPECT_EQ(run("tar -xzOf '" + cur->FilePath + "' cfg"), R"({"copy":1})");
  // The listing copies the record's time stamp into the current project.
  list = ListDPJ(ctx_);
  // PkgDPJ updated the stamp in the store but not in the snapshot. ListDPJ reads it from the row
  // and puts it into the current project.
  EXPECT_EQ((*list)[0]["updated_ts"], after->UpdatedTs);
}

TEST_F(ProjectTest, NewProjectKeepsCurrentOnFailure) {
  Line({});
  ASSERT_TRUE(NewDPJ(ctx_, {}, std::nullopt, std::nullopt, {}, {}, {}, std::nullopt));
  auto first = GetDevDPJ();
  auto deps = GetProjectDeps();
  // Makes opening the port fail, so that uart::New returns an error before NewDPJ gets to publish
  // anything.
  deps.session.newClient = [](const uart::ConnectParam&) -> utilx::Result<uart::SessionClientPtr> {
    return utilx::Fail(utilx::Error::New("no such port"));
  };
  SetProjectDeps(deps);
  EXPECT_FALSE(NewDPJ(ctx_, {}, std::nullopt, uart::ConnectParam{}, {}, {}, {}, std::nullopt).has_value());
  // Compares pointers: the very same snapshot must still be current, not an equal copy.
  EXPECT_EQ(GetDevDPJ(), first);
}

TEST(CfgDPJ, JsonForm) {
  struct Case {
    std::string in;
    std::string out;  // empty: decoding fails
  };
  // The three keys that are written as null when unset; most expected texts end with them.
  const std::string nulls = R"("simulated_devices":null,"conn":null,"unitSettingCFG":null)";
  for (
      const auto& c : std::vector<Case>{
          {R"({})", R"({"dtxs":[],)" + nulls + "}"},
          {R"({"dtxs":null,"watchIXs":{},"waveCFGs":{},"dtxDatCFGs":{},"extra":[1]})", R"({"dtxs":[],)" + nulls + "}"},
          {R"({"unitSettingCFG":{"enable":true,"feed":2.5},"dtxDatCFGs":{"1":{"b":1,"a":2}},"watchIXs":{"1":[6291712]}})",
           R"({"dtxs":[],"simulated_devices":null,"conn":null,"watchIXs":{"1":[6291712]},"dtxDatCFGs":{"1":{"b":1,"a":2}},)"
           R"("unitSettingCFG":{"enable":true,"position_unit":"","speed_unit":"","acceleration_unit":"","feed":2.5,)"
           R"("feed_constant":0.0,"load_axis_rotation":0.0}})"},
          {R"({"dtxs":[{"no":2,"mc_no":null,"sn":"S"}]})",
           R"({"dtxs":[{"uuid":"","no":2,"mc_no":null,"ble_name":"","name":"","sn":"S","version":"","mach":0,"sc":0,)"
           R"("baud_rate":0,"dat":"","ng":"","hi_boot":""}],)" +
               nulls + "}"},
          {R"({"dtxs":[{"no":"2"}]})", ""},
          {R"({"dtxs":[{"no":2.5}]})", ""},
          {R"({"conn":{"baud_rate":"fast"}})", ""},
          {R"({"watchIXs":{"1":["x"]}})", ""},
          {R"([])", ""},
          {R"({"dtxs":[)", ""},
      }) {
    // Each accepted text is decoded and written again. This fixes the key order, drops unknown
    // keys and empty maps, and shows that "b" stays ahead of "a" inside a free-form value.
    auto cfg = CfgDPJFromJson(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(cfg.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(cfg.has_value()) << c.in << ": " << cfg.error().Text();
    EXPECT_EQ(ToJson(*cfg).dump(), c.out) << c.in;
  }
}

// A package member or wave record nested deep enough to overflow the stack
// when its value is copied is refused as such.
TEST(CfgDPJ, DeeplyNestedFilesAreRefused) {
  // Two hundred thousand open brackets with their closing ones form valid JSON, so the refusal
  // comes from the depth and not from the syntax.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THAT(CfgDPJFromJson(R"({"waveCFGs":{"a":)" + deep + "}}"), IsErr(utilx::ErrJsonTooDeep));
  EXPECT_THAT(WaveCfgFromJson(R"({"id":"w","data":)" + deep + "}"), IsErr(utilx::ErrJsonTooDeep));
}

TEST(DevDPJ, DatNameAndJsonForm) {
  CfgDPJ cfg;
  uart::UartDTX a, b, c;
  // Drives a and c share id 1 on purpose, to show which DAT name a repeated id answers.
  a.McId = 1, a.Dat = "first";
  b.McId = 2, b.Dat = "two";
  c.McId = 1, c.Dat = "later";
  cfg.DTXs = {a, b, c};
  repo::DPJRecord rec;
  rec.DRK = "k", rec.Name = "n", rec.FilePath = "/p/n.tnprj", rec.UpdatedTs = 7;
  DevDPJ d(rec, cfg);
  EXPECT_EQ(d.GetDatName(1).value_or("?"), "later");
  EXPECT_EQ(d.GetDatName(2).value_or("?"), "two");
  EXPECT_THAT(d.GetDatName(3), IsErr(ErrNoDat));
  Json j = ToJson(d);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Checks the order as well as the names: the record's keys, the configuration's, then "active".
  // The three maps are empty here and therefore missing.
  EXPECT_EQ(keys, (std::vector<std::string>{"drk", "name", "file_path", "updated_ts", "dtxs", "simulated_devices",
                                            "conn", "unitSettingCFG", "active"}));
}

}  // namespace
}  // namespace tunivo::dpjsdk
