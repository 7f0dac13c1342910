// Projects, scans and wave records called through the bridge as the page
// calls them: a real database file and packages in a temporary working
// folder, scripted save dialogs, the in-process simulated drive behind the
// project sessions and the simulated drive's program on a pseudo-terminal
// for scans.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/driver/rs232/sim_process.h"
#include "serialx/handler/adapter.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/app.h"
#include "tunivo/app_events.h"
#include "tunivo/app_test_rig.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/dpjfile/dpjfile.h"
#include "tunivo/repo/repo.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/sdk/dpjsdk/testing/sim_project.h"
#include "tunivo/sdk/pjcfgsdk/testing/dat_store.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/shell/scripted_dialogs.h"
#include "tunivo/uart/session.h"
#include "utilx/chan.h"
#include "utilx/settings.h"
#include "utilx/testing/command.h"

namespace tunivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using serialx::driver::rs232::testing::SimProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

utilx::Settings quick() {
  utilx::Settings s;
  s.ReadTimeout = 60ms;
  s.FlushShortTimeout = 5ms;
  s.FlushMaxTime = 100ms;
  s.WriteBound = 500ms;
  s.ResultFlushEvery = 5ms;
  s.QualityEvery = 1000ms;
  s.DebugLogEvery = 1000ms;
  s.CloseSettle = 0ms;
  s.NoChangeDelay = 10ms;
  return s;
}

std::string run(const std::string& cmd) { return utilx::testing::CommandOutput(cmd); }

// Answers and events as the page receives them.
class PageRecorder : public tunivo::testing::AnswerRecorder {
 public:
  void Emit(const std::string& name, const Json& args) override {
    std::lock_guard lk(mu_);
    events_.push_back({name, args});
    cv_.notify_all();
  }
  // The scan reports so far, once pred holds (or the bound passes).
  std::vector<Json> ScanReports(const std::function<bool(const std::vector<Json>&)>& pred, std::chrono::seconds bound) {
    std::unique_lock lk(mu_);
    std::vector<Json> out;
    cv_.wait_for(lk, bound, [&] {
      out = reportsLocked();
      return pred(out);
    });
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  std::vector<Json> reportsLocked() const {
    std::vector<Json> out;
    for (const auto& [name, args] : events_)
      if (name == "event:scan_devices") out.push_back(args[0]);
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

size_t doneCount(const std::vector<Json>& reports) {
  return std::count_if(reports.begin(), reports.end(), [](const Json& r) { return r["done"] == true; });
}

std::string driveJson(int no, int mcNo, const std::string& sn) {
  return Json{
      {"uuid", "u" + std::to_string(no)}, {"no", no}, {"mc_no", mcNo}, {"name", "TS400"}, {"sn", sn}, {"dat", "demo"}}
      .dump();
}

class AppDpj : public pjcfgsdk::testing::DatStore {
 protected:
  void SetUp() override {
    DatStore::SetUp();
    if (const char* h = getenv("HOME")) savedHome_ = h;
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/Desktop");
    setenv("HOME", home_.c_str(), 1);
    Line({});

    AppDeps deps;
    deps.openDB = [](const utilx::Context&, const std::string&) { return utilx::Ok(); };
    deps.dialogs = dialogs;
    app = std::make_unique<App>(deps);
    bridge = std::make_unique<shell::Bridge>();
    bridge->SetTransport(page);
    app->Bind(*bridge);
    bridge->Start([this](const utilx::Context& ctx) { ASSERT_TRUE(app->startup(ctx).has_value()); });
  }
  void TearDown() override {
    bridge->Shutdown();
    app->StopScanTasks();
    dpjsdk::ClearDevDPJ();
    dpjsdk::StopProjectTasks();
    if (auto u = uart::Instance()) u->Close(true);
    dpjsdk::SetProjectDeps({});
    if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
    DatStore::TearDown();
  }

  // A package of name in out holding the configuration text, and its record
  // in the store: the package's path and the record's key (empty paths on
  // failure, which the caller asserts).
  struct Stored {
    std::string path;
    std::string key;
  };
  Stored StorePackage(const std::string& out, const std::string& name, const std::string& cfgText) {
    auto pkg = dpjfile::ZipDPJ(utilx::Context::Background(), root_ + "/scratch", out, name, cfgText);
    EXPECT_FALSE(pkg.err) << pkg.err.Text();
    if (pkg.err) return {};
    repo::DPJRecord rec;
    rec.Name = name;
    rec.FilePath = pkg.path;
    return {pkg.path, repo::SaveDPJ(utilx::Context::Background(), rec).value_or("")};
  }

  // The line the project sessions open: one simulated drive per entry
  // (station it listens at, station it reports, serial number).
  struct SimDrive {
    int listen;
    int reports;
    std::string sn;
  };
  // With events, the drives also have a scope (control object and a
  // 30-byte buffer counting 0, 1, 2 ...) and the sessions report to them.
  void Line(const std::vector<SimDrive>& drives, std::shared_ptr<uart::EventSink> events = nullptr) {
    std::vector<std::shared_ptr<drivesim::Drive>> ds;
    for (const auto& d : drives) {
      drivesim::DriveOptions o;
      o.station = static_cast<uint8_t>(d.listen);
      o.bootTime = 1ms;
      auto drive = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
      if (d.reports) (void)drive->SetInt(0x100B00, d.reports);
      (void)drive->SetBytes(0x2FF800, std::vector<uint8_t>(d.sn.begin(), d.sn.end()));
      if (events)
        drive->WithDictionary([](drivesim::Dictionary& dict) {
          drivesim::Object control;
          control.index = 0x2300;
          control.sub = 0x07;
          control.type = drivesim::DataType::Unsigned8;
          control.max = 3;
          EXPECT_TRUE(dict.Add(control).has_value());
          drivesim::Object buffer;
          buffer.index = 0x2300;
          buffer.sub = 0x10;
          buffer.kind = drivesim::ObjectKind::Block;
          buffer.access = drivesim::Access::ReadOnly;
          for (int i = 0; i < 30; ++i) buffer.bytes.push_back(uint8_t(i));
          EXPECT_TRUE(dict.Add(buffer).has_value());
        });
      ds.push_back(drive);
    }
    auto line = std::make_shared<drivesim::InProcessLine>(ds);
    drives_ = ds;
    auto deps = dpjsdk::testing::SimProjectDeps(line, dat_);
    deps.session.events = std::move(events);
    dpjsdk::SetProjectDeps(deps);
  }

  Json Answer(const std::string& name, const Json& args = Json::array()) {
    bridge->Call("c", name, args);
    auto out = page->Next();
    if (out.kind == shell::Outcome::Kind::Nothing) return "<nothing>";
    if (out.kind == shell::Outcome::Kind::Rejected) return "<rejected: " + out.error + ">";
    return out.value;
  }
  // A project with one drive at station 3 over the simulated line.
  static Json ProjectCfg() {
    Json cfg = Json::parse(R"({"dtxs":[],"conn":{"com":"sim","baud_rate":115200,"conn_type":"RS232"}})");
    cfg["dtxs"].push_back(Json::parse(driveJson(3, 3, "SN3")));
    return cfg;
  }
  Json NewProject() { return Answer("NewDPJ", Json::array({ProjectCfg()})); }
  std::string Workdir() const { return root_ + "/dpj"; }

  std::vector<std::shared_ptr<drivesim::Drive>> drives_;  // of the last Line
  utilx::ScopedSettings settings_{quick()};
  std::shared_ptr<shell::ScriptedDialogs> dialogs = std::make_shared<shell::ScriptedDialogs>();
  std::shared_ptr<PageRecorder> page = std::make_shared<PageRecorder>();
  std::shared_ptr<datx::DatXLS> dat_ = std::make_shared<datx::DatXLS>();
  std::unique_ptr<App> app;
  std::unique_ptr<shell::Bridge> bridge;
  std::string home_;
  std::optional<std::string> savedHome_;
};

const Json kOkNull = Json::parse(R"({"ok":true,"data":null})");

TEST_F(AppDpj, NewPackListStopOpen) {
  Line({{3, 0, "SN3"}});
  EXPECT_EQ(Answer("GetDevDPJ"), Json::parse(R"({"ok":false,"data":"NG_DEV_DPJ","data_":null})"));
  EXPECT_EQ(Answer("PkgDPJ", Json::array({"{}", false})), Json::parse(R"({"ok":false,"data":"NG_DEV_DPJ"})"));

  ASSERT_EQ(NewProject(), kOkNull);
  Json cur = Answer("GetDevDPJ");
  ASSERT_EQ(cur["ok"], true);
  EXPECT_EQ(cur["data"]["drk"], "");

  // Never saved, no records: the dialog proposes the Desktop folder; a
  // chosen name that ends in the package extension is not doubled.
  const std::string out = root_ + "/out";
  dialogs->Push(out + "/mine.tnprj");
  ASSERT_EQ(Answer("PkgDPJ", Json::array({R"({"dtxs":[]})", false})), kOkNull);
  const std::string projCfg = ProjectCfg().dump();
  ASSERT_EQ(dialogs->Requests().size(), 1u);
  {
    const auto reqs = dialogs->Requests();
    const auto& o = reqs[0].options;
    EXPECT_EQ(o.Title, "保存工程");
    EXPECT_EQ(o.DefaultDirectory, home_ + "/Desktop");
    EXPECT_THAT(o.Filters, ElementsAre(shell::FileFilter{"工程文件", "*.tnprj"}));
    EXPECT_TRUE(std::regex_match(o.DefaultFilename, std::regex("tnProject_[0-9]{8}_[a-zA-Z]{6}"))) << o.DefaultFilename;
  }
  ASSERT_TRUE(fs::exists(out + "/mine.tnprj"));
  cur = Answer("GetDevDPJ")["data"];
  const std::string drk = cur["drk"];
  ASSERT_FALSE(drk.empty());
  EXPECT_EQ(cur["file_path"], out + "/mine.tnprj");

  // Saved: packing again writes its own file without asking.
  ASSERT_EQ(Answer("PkgDPJ", Json::array({projCfg, false})), kOkNull);
  EXPECT_EQ(dialogs->Requests().size(), 1u);
  EXPECT_EQ(run("tar -xzOf '" + out + "/mine.tnprj' cfg"), projCfg);

  // Save as, cancelled: ok without value, nothing written; the dialog
  // starts in the folder of the newest record.
  const auto before = fs::last_write_time(out + "/mine.tnprj");
  ASSERT_EQ(Answer("PkgDPJ", Json::array({R"({"v":3})", true})), kOkNull);
  ASSERT_EQ(dialogs->Requests().size(), 2u);
  EXPECT_EQ(dialogs->Requests()[1].options.Title, "另存工程");
  EXPECT_EQ(dialogs->Requests()[1].options.DefaultDirectory, out);
  EXPECT_EQ(fs::last_write_time(out + "/mine.tnprj"), before);
  EXPECT_EQ(fs::directory_iterator(out)->path().filename(), "mine.tnprj");

  // Save as a dialog failure: its text.
  dialogs->Push(utilx::Error::New("dialog broke"));
  EXPECT_EQ(Answer("PkgDPJ", Json::array({"{}", true})), Json::parse(R"({"ok":false,"data":"dialog broke"})"));

  // A second record, then the list: the open project first.
  const Stored other = StorePackage(out, "other", "{}");
  const std::string& otherKey = other.key;
  ASSERT_FALSE(otherKey.empty());
  Json list = Answer("ListDPJ");
  ASSERT_EQ(list["ok"], true);
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][0]["drk"], drk);
  EXPECT_EQ(list["data"][0]["active"], true);
  EXPECT_EQ(list["data"][1]["name"], "other");

  // Deleting a record, with its file when asked.
  EXPECT_EQ(Answer("DelDPJ", Json::array({otherKey, true})), kOkNull);
  EXPECT_FALSE(fs::exists(other.path));
  EXPECT_EQ(Answer("ListDPJ")["data"].size(), 1u);

  // Stop twice: both ok, the second finds nothing to do.
  EXPECT_EQ(Answer("StopDPJ"), kOkNull);
  EXPECT_EQ(uart::Instance(), nullptr);
  EXPECT_EQ(Answer("GetDevDPJ")["data"], "NG_DEV_DPJ");
  EXPECT_EQ(Answer("StopDPJ"), kOkNull);

  // Opening identifies the drive again: it now answers at station 5.
  Line({{3, 5, "SN3"}});
  Json opened = Answer("OpenDPJ", Json::array({drk}));
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(Json::parse(opened["data"].get<std::string>())["dtxs"][0]["mc_no"], 5);
  EXPECT_EQ(Answer("GetDevDPJ")["data"]["drk"], drk);
  EXPECT_NE(uart::Instance(), nullptr);
}

TEST_F(AppDpj, OpenFileDirAsksForAPackage) {
  dialogs->Push(root_ + "/p.tnprj");
  EXPECT_EQ(Answer("OpenFileDir", Json::array({"/start/here"})),
            Json::parse(R"({"ok":true,"data":")" + root_ + R"(/p.tnprj"})"));
  dialogs->Push(std::string());  // cancelled
  EXPECT_EQ(Answer("OpenFileDir", Json::array({""})), Json::parse(R"({"ok":true,"data":""})"));
  dialogs->Push(utilx::Error::New("dialog broke"));
  EXPECT_EQ(Answer("OpenFileDir", Json::array({""})), Json::parse(R"({"ok":false,"data":"dialog broke","data_":""})"));
  const auto reqs = dialogs->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].kind, shell::ScriptedDialogs::Kind::OpenFile);
  EXPECT_EQ(reqs[0].options.DefaultDirectory, "/start/here");
  EXPECT_THAT(reqs[0].options.Filters, ElementsAre(shell::FileFilter{"servo(*.tnprj)", "*.tnprj"}));
  EXPECT_EQ(reqs[1].options.DefaultDirectory, "");
}

TEST_F(AppDpj, OpeningAnUnknownRecordEmptiesTheWorkingFolder) {
  Line({{3, 0, "SN3"}});
  ASSERT_EQ(NewProject(), kOkNull);
  ASSERT_EQ(Answer("SaveWaveRecord", Json::array({"w", R"({"id":"w"})"}))["data"], "NG_DEV_DPJ");
  ASSERT_TRUE(fs::exists(Workdir() + "/wave/w"));
  auto session = uart::Instance();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->IsCONN());

  Json got = Answer("OpenDPJ", Json::array({"no-such-key"}));
  EXPECT_EQ(got["ok"], false);
  EXPECT_TRUE(got.contains("data_"));
  EXPECT_FALSE(fs::exists(Workdir()));
  // The session stays, without its link.
  EXPECT_EQ(uart::Instance(), session);
  EXPECT_FALSE(session->IsCONN());
}

// A failed OpenDPJ drops the link of the session it leaves; a failed
// OpenNewDPJ leaves the session as the opening left it. Failures that come
// with the stored configuration hand it back in data_.
TEST_F(AppDpj, FailedOpenings) {
  const std::string out = root_ + "/out";
  const std::string storedText = ProjectCfg().dump();
  const Stored pkg = StorePackage(out, "moved", storedText);
  const std::string& drk = pkg.key;
  ASSERT_FALSE(drk.empty());
  fs::copy_file(pkg.path, out + "/upper.TNPRJ");
  fs::copy_file(pkg.path, out + "/fresh.tnprj");

  struct Case {
    const char* label;
    const char* op;
    std::string arg;
    std::string want;  // the reply's data
    Json wantData;     // its data_
    bool linkAfter;
  };
  const Case cases[] = {
      {"another serial number", "OpenDPJ", drk, "SN_NOT_MATCH", storedText, false},
      {"upper-case ending", "OpenNewDPJ", out + "/upper.TNPRJ", "NG_DPJ_EXT", "", true},
      {"missing package", "OpenNewDPJ", out + "/gone.tnprj", "NG_PATH", "", true},
      {"unknown package, another serial number", "OpenNewDPJ", out + "/fresh.tnprj", "SN_NOT_MATCH", storedText, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The drive at station 3 now answers at 5 with another serial number.
    Line({{3, 5, "OTHER"}});
    ASSERT_EQ(NewProject(), kOkNull);
    ASSERT_TRUE(uart::Instance()->IsCONN());
    Json got = Answer(c.op, Json::array({c.arg}));
    EXPECT_EQ(got["ok"], false);
    EXPECT_EQ(got["data"], c.want);
    EXPECT_EQ(got["data_"], c.wantData);
    auto session = uart::Instance();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->IsCONN(), c.linkAfter);
  }
}

// Opening the open project again (a page reload sends the command-line
// package once more) answers "NG_IN_DEV" and touches nothing: the working
// folder, the session's link and later saves all survive it.
TEST_F(AppDpj, ReopeningTheOpenProjectLeavesItWhole) {
  const std::string out = root_ + "/out";
  const Stored pkg = StorePackage(out, "open", ProjectCfg().dump());
  ASSERT_FALSE(pkg.key.empty());
  Line({{3, 0, "SN3"}});
  ASSERT_EQ(Answer("OpenDPJ", Json::array({pkg.key}))["ok"], true);
  ASSERT_EQ(Answer("SaveWaveRecord", Json::array({"w1", R"({"id":"w1"})"})), kOkNull);
  auto session = uart::Instance();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->IsCONN());

  const std::pair<const char*, std::string> again[] = {{"OpenDPJ", pkg.key}, {"OpenNewDPJ", pkg.path}};
  for (const auto& [op, arg] : again) {
    SCOPED_TRACE(op);
    EXPECT_EQ(Answer(op, Json::array({arg})), Json::parse(R"({"ok":false,"data":"NG_IN_DEV","data_":""})"));
    EXPECT_TRUE(fs::exists(Workdir() + "/cfg"));
    EXPECT_TRUE(fs::exists(Workdir() + "/wave/w1"));
    EXPECT_EQ(uart::Instance(), session);
    EXPECT_TRUE(session->IsCONN());
    EXPECT_EQ(Answer("GetDevDPJ")["data"]["drk"], pkg.key);
    EXPECT_EQ(Answer("SaveWaveRecord", Json::array({"w2", R"({"id":"w2"})"})), kOkNull);
  }
  EXPECT_EQ(run("tar -tzf '" + pkg.path + "' | sort"), "cfg\nwave/w1\nwave/w2\n");
}

TEST_F(AppDpj, NamesFromThePageArePlainBaseNames) {
  ASSERT_EQ(Answer("NewDPJ", Json::array({Json::parse(R"({"dtxs":[],"simulated_devices":[]})")})), kOkNull);
  const std::string out = root_ + "/out";
  struct Case {
    const char* op;
    Json args;
  };
  const Case refused[] = {
      {"PkgAsDPJ", Json::array({out, "../escape", "{}"})}, {"PkgAsDPJ", Json::array({out, "a/b", "{}"})},
      {"PkgAsDPJ", Json::array({out, "", "{}"})},          {"SaveWaveRecord", Json::array({"../w", "{}"})},
      {"SaveWaveRecord", Json::array({"a/b", "{}"})},      {"GetWaveRecord", Json::array({"../../cfg"})},
      {"DeleteWaveRecord", Json::array({".."})},           {"SaveWaveRecords", Json::array({Json{{"../x", "{}"}}})},
  };
  for (const auto& c : refused) {
    Json got = Answer(c.op, c.args);
    EXPECT_EQ(got["ok"], false) << c.op << " " << c.args.dump();
    EXPECT_THAT(got["data"].get<std::string>(),
                ::testing::AnyOf(HasSubstr("invalid package name"), HasSubstr("invalid wave record id")))
        << c.op << " " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(root_ + "/escape.tnprj"));
  EXPECT_FALSE(fs::exists(root_ + "/x"));

  // Packing elsewhere keeps the project unrecorded; an upper-case ending is
  // part of the name.
  EXPECT_EQ(Answer("PkgAsDPJ", Json::array({out, "copy", "{}"})), kOkNull);
  EXPECT_TRUE(fs::exists(out + "/copy.tnprj"));
  EXPECT_EQ(Answer("GetDevDPJ")["data"]["drk"], "");
  dialogs->Push(out + "/Big.TNPRJ");
  ASSERT_EQ(Answer("PkgDPJ", Json::array({"{}", false})), kOkNull);
  EXPECT_TRUE(fs::exists(out + "/Big.TNPRJ.tnprj"));
}

// What the oscilloscope does with a capture, with the real capture timing:
// take a one-shot waveform, receive its data, save it as a wave record of
// the project and read it back.
TEST_F(AppDpj, ACapturedWaveformIsSavedAsARecordAndReadBack) {
  auto sink = std::make_shared<uart::RecordingSink>();
  Line({{3, 0, "SN3"}}, sink);
  for (auto [od, type] : {std::pair{0x230007u, "Unsigned8"}, std::pair{0x230010u, "Visible String"}}) {
    datx::params::DatIX ix;
    ix.Index = od;
    ix.DataType = type;
    ix.R = ix.W = true;
    dat_->IXs[od] = ix;
  }
  ASSERT_EQ(NewProject(), kOkNull);
  const std::string pkg = root_ + "/out/w.tnprj";
  dialogs->Push(pkg);
  ASSERT_EQ(Answer("PkgDPJ", Json::array({"{}", false})), kOkNull);

  ASSERT_EQ(Answer("TakeWave", Json::array({3, 1, false})), kOkNull);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (drives_[0]->GetInt(0x230007) != 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(drives_[0]->GetInt(0x230007), 1) << "the trigger";
  ASSERT_TRUE(drives_[0]->SetInt(0x230007, 0).has_value());  // the buffer is full
  Json wave;
  ASSERT_TRUE(sink->WaitUntil(
      [&](const std::vector<uart::Event>& evs) {
        for (const auto& e : evs)
          if (e.name == "event:uart:wave" && e.args[1]["status"] == 4) wave = e.args[1];
        return !wave.is_null();
      },
      5000ms));
  std::vector<int> want(30);
  for (int i = 0; i < 30; ++i) want[size_t(i)] = i;
  ASSERT_EQ(wave["data"].get<std::vector<int>>(), want);

  const std::string id = wave["data_id"];
  const std::string text =
      Json{{"id", id}, {"name", "capture"}, {"ts", "2026-12-17 08-00-00"}, {"data", wave["data"]}}.dump();
  EXPECT_EQ(Answer("SaveWaveRecord", Json::array({id, text})), kOkNull);
  EXPECT_EQ(Answer("GetWaveRecord", Json::array({id})), (Json{{"ok", true}, {"data", text}}));
  EXPECT_EQ(run("tar -tzf '" + pkg + "' | sort"), "cfg\nwave/" + id + "\n");
}

TEST_F(AppDpj, WaveRecordsRoundTrip) {
  ASSERT_EQ(Answer("NewDPJ", Json::array({Json::parse(R"({"dtxs":[],"simulated_devices":[]})")})), kOkNull);
  // Never saved: the write happens, staging answers that there is no package.
  EXPECT_EQ(Answer("StageDpj"), Json::parse(R"({"ok":false,"data":"NG_DEV_DPJ"})"));
  dialogs->Push(root_ + "/out/p.tnprj");
  ASSERT_EQ(Answer("PkgDPJ", Json::array({"{}", false})), kOkNull);
  const std::string pkg = root_ + "/out/p.tnprj";

  const std::string w1 = R"({"id":"w1","name":"first","ts":"2026-12-16 01-00-00","data":[1,2]})";
  const std::string w2 = R"({"id":"w2","name":"second","ts":"2026-12-16 02-00-00"})";
  EXPECT_EQ(Answer("SaveWaveRecord", Json::array({"w1", w1})), kOkNull);
  EXPECT_EQ(Answer("SaveWaveRecord", Json::array({"w2", w2})), kOkNull);
  // Each write is staged into the package.
  EXPECT_EQ(run("tar -tzf '" + pkg + "' | sort"), "cfg\nwave/w1\nwave/w2\n");
  EXPECT_EQ(Answer("GetWaveRecord", Json::array({"w1"})), (Json{{"ok", true}, {"data", w1}}));
  EXPECT_EQ(Answer("GetAllWaveRecords"), Json::parse(R"({"ok":true,"data":[
      {"name":"first","ts":"2026-12-16 01-00-00","id":"w1"},{"name":"second","ts":"2026-12-16 02-00-00","id":"w2"}]})"));

  EXPECT_EQ(Answer("DeleteWaveRecord", Json::array({"w1"})), kOkNull);
  EXPECT_EQ(run("tar -tzf '" + pkg + "' | sort"), "cfg\nwave/w2\n");
  Json gone = Answer("GetWaveRecord", Json::array({"w1"}));
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone["data_"], "");

  // The whole set at once; not staged.
  EXPECT_EQ(Answer("SaveWaveRecords", Json::array({Json{{"w3", R"({"id":"w3"})"}}})), kOkNull);
  EXPECT_EQ(Answer("GetAllWaveRecords")["data"].size(), 1u);
  EXPECT_EQ(run("tar -tzf '" + pkg + "' | sort"), "cfg\nwave/w2\n");

  // No wave folder: no failure, no records.
  ASSERT_TRUE(dpjfile::ClearWorkDir(utilx::Context::Background(), root_).has_value());
  EXPECT_EQ(Answer("GetAllWaveRecords"), kOkNull);
  EXPECT_EQ(Answer("DeleteWaveRecord", Json::array({"w3"}))["ok"], false);
}

TEST_F(AppDpj, ANewerScanCancelsTheOlderAndStopScanTheNewer) {
  SimProcess sim(DRIVESIM_EXE, {"--station", "3"});
  ASSERT_FALSE(sim.Path().empty());
  // Stations 10 to 60 are silent: the first scan is still searching.
  const Json slow = Json::array({"RS232", "RS232", sim.Path(), 115200, Json::array({10, 60}), nullptr});
  const Json quick = Json::array({"RS232", "RS232", sim.Path(), 115200, Json::array({3, 3}), nullptr});

  ASSERT_EQ(Answer("ScanDTXs", slow), kOkNull);
  page->ScanReports([](const auto& r) { return !r.empty(); }, 10s);
  ASSERT_EQ(Answer("ScanDTXs", quick), kOkNull);
  auto reports = page->ScanReports([](const auto& r) { return doneCount(r) >= 2; }, 20s);
  ASSERT_EQ(doneCount(reports), 2u);
  // The older scan's final report (cancelled: an error) comes before
  // anything of the newer one, which runs to its end.
  size_t firstDone = 0;
  while (reports[firstDone]["done"] != true) ++firstDone;
  EXPECT_EQ(reports[firstDone]["err"], Json::object());
  EXPECT_EQ(reports.back()["err"], nullptr);
  EXPECT_EQ(reports.back()["dtxs"][0]["no"], 3);

  // StopScan cancels the scan that runs now.
  page->Clear();
  ASSERT_EQ(Answer("ScanDTXs", slow), kOkNull);
  page->ScanReports([](const auto& r) { return !r.empty(); }, 10s);
  EXPECT_EQ(Answer("StopScan"), "<nothing>");
  reports = page->ScanReports([](const auto& r) { return doneCount(r) >= 1; }, 10s);
  ASSERT_EQ(doneCount(reports), 1u);
  EXPECT_EQ(reports.back()["err"], Json::object());
  EXPECT_EQ(Answer("StopScan"), "<nothing>");
}

// The open project's link keeps its port: a scan of it is refused with a
// message while the session holds it, and the session goes on reading its
// own replies; another port, or the same one once the session let go of it,
// is scanned as usual.
TEST_F(AppDpj, AScanOfThePortTheOpenProjectHoldsIsRefused) {
  dpjsdk::SetProjectDeps({});  // the session opens the real line
  SimProcess held(DRIVESIM_EXE, {"--station", "3"});
  SimProcess other(DRIVESIM_EXE, {"--station", "4"});
  ASSERT_FALSE(held.Path().empty());
  ASSERT_FALSE(other.Path().empty());
  Json cfg = Json::parse(R"({"dtxs":[],"conn":{"baud_rate":115200,"conn_type":"RS232"}})");
  cfg["conn"]["com"] = held.Path();
  cfg["dtxs"].push_back(Json::parse(driveJson(3, 3, "SN3")));
  ASSERT_EQ(Answer("NewDPJ", Json::array({cfg})), kOkNull);

  struct Case {
    const char* name;
    const SimProcess& line;
    int station;
    bool stopSessionFirst;
    bool refused;
  };
  const Case cases[] = {
      {"the port the session holds", held, 3, false, true},
      {"another port", other, 4, false, false},
      {"the session's port after it was stopped", held, 3, true, false},
  };
  size_t scans = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopSessionFirst) ASSERT_EQ(Answer("StopUART", Json::array({nullptr})), kOkNull);
    const Json args =
        Json::array({"RS232", "RS232", c.line.Path(), 115200, Json::array({c.station, c.station}), nullptr});
    const Json got = Answer("ScanDTXs", args);
    if (c.refused) {
      EXPECT_EQ(got, Json::parse(R"({"ok":false,"data":"port in use by the open project"})"));
      // The session still has its line and its drive's replies.
      auto hold = uart::Instance()->GetSession();
      ASSERT_NE(hold.client, nullptr);
      EXPECT_TRUE(hold.client->RInt(utilx::Context::Background(), 3, "Unsigned16", 0x604100).has_value());
      continue;
    }
    ASSERT_EQ(got, kOkNull);
    ++scans;
    auto reports = page->ScanReports([&](const auto& r) { return doneCount(r) >= scans; }, 20s);
    // A refused scan sent no report: each final report is a scan that ran.
    ASSERT_EQ(doneCount(reports), scans);
    EXPECT_EQ(reports.back()["err"], nullptr);
    EXPECT_EQ(reports.back()["dtxs"][0]["no"], c.station);
    EXPECT_EQ(reports.back()["dtxs"][0]["name"], "TD3-2R8");
  }
}

TEST_F(AppDpj, StoppingNoBluetoothScanAndTheCommandLinePackage) {
  Json got = Answer("StopScanBlueDevices", Json::array());
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(got["data"], "bluetooth: there is no scan in progress");
  SetOsDpj("");
  EXPECT_EQ(Answer("GetOsDpj"), "");
  SetOsDpj("/tmp/x.tnprj");
  EXPECT_EQ(Answer("GetOsDpj"), "/tmp/x.tnprj");
  SetOsDpj("");
}

}  // namespace
}  // namespace tunivo
