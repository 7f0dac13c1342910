// Object reads, writes, watch lists and waveform operations through the
// bridge, against a real session over three simulated drives on one RS485
// line, with a DAT of our own in the working folder.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/handler/adapter.h"
#include "serialx/testing/log_capture.h"
#include "serialx/testing/sim_driver.h"
#include "tunivo/app.h"
#include "tunivo/datx/testing/fixture.h"
#include "tunivo/uart/session.h"
#include "utilx/settings.h"
#include "xlsx/writer.h"

namespace tunivo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace lg = utilx::logx;
using Clock = std::chrono::steady_clock;

// Objects of the test DAT (all in the simulated drive's dictionary).
constexpr uint32_t kStatus = 0x604100, kVersion = 0x100A00;
// A key packs the index above an 8-bit subindex: 0x230001 is index 0x2300, subindex 0x01. Reply
// maps and some log attributes print the same key in decimal, others in hex without a prefix, so
// the tests below expect both spellings.
constexpr uint32_t kX = 0x230001;                                   // depends on A (L) and C (R only)
constexpr uint32_t kA = 0x230002;                                   // L, depends on B
constexpr uint32_t kB = 0x230003;                                   // L
constexpr uint32_t kC = 0x230004;                                   // R only
constexpr uint32_t kP = 0x230005;                                   // L, depends on Q
constexpr uint32_t kQ = 0x230006;                                   // L, depends on P
constexpr uint32_t kBadRef = 0x23000C;                              // a dependency text that is no OD key
constexpr uint32_t kNoRowRef = 0x23000E;                            // depends on an object the DAT lacks
constexpr uint32_t kY = 0x23000D;                                   // depends on D
constexpr uint32_t kD = 0x230009;                                   // L, its own dependency text is bad
constexpr uint32_t kW1 = 0x230008, kW2 = 0x23000A, kW3 = 0x23000B;  // plain writable objects
constexpr uint32_t kMissing = 0x123400;                             // in neither the DAT nor the drive

// The objects of the test DAT that the drive's dictionary lacks: 0x2300 subindex and type.
constexpr std::pair<uint8_t, drivesim::DataType> kDriveObjects[] = {
    {0x1, drivesim::DataType::Unsigned32}, {0x2, drivesim::DataType::Unsigned32}, {0x3, drivesim::DataType::Unsigned32},
    {0x4, drivesim::DataType::Unsigned32}, {0x5, drivesim::DataType::Unsigned32}, {0x6, drivesim::DataType::Unsigned32},
    {0x8, drivesim::DataType::Unsigned16}, {0x9, drivesim::DataType::Integer32},  {0xA, drivesim::DataType::Unsigned16},
    {0xB, drivesim::DataType::Unsigned16}, {0xC, drivesim::DataType::Unsigned32}, {0xD, drivesim::DataType::Integer32},
    {0xE, drivesim::DataType::Integer32},  {0x7, drivesim::DataType::Unsigned8},
};
// The capture test watches the control object for the trigger value 1 and clears it to 0 itself;
// the buffer object is a block of 30 bytes that the rig adds to the dictionary.
constexpr uint32_t kScopeControl = 0x230007, kScopeBuffer = 0x230010;

using Row = datx::testing::Row;
// Fills the columns that differ between the test rows. Index, subindex and the keys in ref are
// hexadecimal text, so sub "10" is subindex 0x10; ref may hold several keys separated by commas.
// The L in attr decides whether a dependency joins a watch list.
Row obj(const char* index, const char* sub, const char* attr, const char* ref, const char* type) {
  return {index, sub, "obj", attr, "", "", "N", "", "DEC", ref, "Common", type, "", ""};
}

// A working folder holding the test DAT, made once per program; the program
// runs in it (the catalog and the application object use the current folder).
void useWorkDir() {
  // The initializer of a function-local static runs once however many rigs are built, so later
  // calls cost nothing and do not change the folder again.
  static bool done = [] {
    // mkdtemp replaces the X characters in place, so this must be a writable array; dir points
    // into it and is valid only inside the lambda.
    char tmpl[] = "/tmp/appcmd-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    EXPECT_NE(dir, nullptr);
    std::filesystem::create_directories(std::filesystem::path(dir) / "dat");
    // The ref and attr columns here are the dependency graph the watch tests walk: X to A to B,
    // the circle P and Q, and the "zz" and 123400 references that cannot be resolved. Changing one
    // means changing the expected read orders there too.
    auto sheets = datx::testing::MinimalDat({
        obj("6041", "0", "R", "", "Unsigned16"),
        obj("100A", "0", "R", "", "Visible String"),
        obj("2300", "1", "RW", "230002,230004", "Unsigned32"),
        obj("2300", "2", "RWL", "230003", "Unsigned32"),
        obj("2300", "3", "RWL", "", "Unsigned32"),
        obj("2300", "4", "RW", "230003", "Unsigned32"),
        obj("2300", "5", "RWL", "230006", "Unsigned32"),
        obj("2300", "6", "RWL", "230005", "Unsigned32"),
        obj("2300", "C", "RW", "zz", "Unsigned32"),
        obj("2300", "E", "RW", "123400", "Integer32"),
        obj("2300", "D", "RW", "230009", "Integer32"),
        obj("2300", "9", "RWL", "zz", "Integer32"),
        obj("2300", "8", "RW", "", "Unsigned16"),
        obj("2300", "A", "RW", "", "Unsigned16"),
        obj("2300", "B", "RW", "", "Unsigned16"),
        obj("2300", "7", "RW", "", "Unsigned8"),
        obj("2300", "10", "R", "", "Visible String"),
        obj("2FFE", "0", "W", "", "Unsigned32"),
    });
    // The file name matches the "demo" that the rig's DatMap gives for all three stations.
    auto st = xlsx::WriteWorkbook((std::filesystem::path(dir) / "dat" / "demo.dat").string(), sheets);
    EXPECT_TRUE(st.has_value());
    // The current folder belongs to the whole process, so every rig built afterwards works on this
    // same DAT.
    std::filesystem::current_path(dir);
    return true;
  }();
  (void)done;
}

// ---- recorders

struct LogLine {
  // One recorded call. Attribute values are kept as text, and a key given twice in one call keeps
  // its last value.
  lg::Level level;
  std::string msg;
  std::map<std::string, std::string> attrs;
};

// Turns any log value into text, so a test can compare attributes without knowing which type the
// program logged.
std::string Text(const lg::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // The bool branch has to come before the final one, where std::to_string would turn true
        // into "1". Durations are written in nanoseconds: 5 ms becomes "5000000ns".
        if constexpr (std::is_same_v<T, lg::Nil>) return "<nil>";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, utilx::Error>) return x.Text();
        else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) return std::to_string(x.count()) + "ns";
        else return std::to_string(x);
      },
      v);
}

// Keeps each log call in memory for the tests to query. It must be owned by a shared_ptr, as the
// rig does, because With and WithGroup hand out shared_from_this().
class LogRecorder : public lg::Logger, public std::enable_shared_from_this<LogRecorder> {
 public:
  void Debug(std::string_view m, std::vector<lg::Arg> a) override { add(lg::Level::Debug, m, a); }
  void Error(std::string_view m, std::vector<lg::Arg> a) override { add(lg::Level::Error, m, a); }
  // The override may not return, so it records the test failure first and then ends the process.
  [[noreturn]] void Fatal(std::string_view m, std::vector<lg::Arg>) override {
    ADD_FAILURE() << "fatal: " << m;
    std::abort();
  }
  void Info(std::string_view m, std::vector<lg::Arg> a) override { add(lg::Level::Info, m, a); }
  void Warn(std::string_view m, std::vector<lg::Arg> a) override { add(lg::Level::Warn, m, a); }
  // Attributes bound through With are dropped and the same recorder comes back, so derived loggers
  // write to the one list and Named finds their lines too.
  std::shared_ptr<lg::Logger> With(std::vector<lg::Arg>) override { return shared_from_this(); }
  std::shared_ptr<lg::Logger> WithGroup(std::string) override { return shared_from_this(); }
  void WithScope(std::string) override {}

  // Returns copies in the order they were logged. The lock is needed because program threads may
  // still be logging while a test looks.
  std::vector<LogLine> Named(const std::string& msg) const {
    std::lock_guard lk(mu_);
    std::vector<LogLine> out;
    for (const auto& l : lines_)
      if (l.msg == msg) out.push_back(l);
    return out;
  }

 private:
  // Accepts both argument styles mixed: a ready attribute, or a key followed by its value. With
  // "od", 5, attr(k, v) the first two become od="5" and the third k=v; a lone value at the end is
  // dropped. The text is built before the lock is taken, so the lock covers just the append.
  void add(lg::Level level, std::string_view m, const std::vector<lg::Arg>& args) {
    LogLine l{level, std::string(m), {}};
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].isAttr) {
        l.attrs[args[i].attr.key] = Text(args[i].attr.value);
      } else if (i + 1 < args.size()) {
        l.attrs[Text(args[i].value)] = Text(args[i + 1].value);
        // The value was consumed together with its key, so skip it or it would be read as the next
        // key.
        ++i;
      }
    }
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(l));
  }
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

// Stands in for the page: the bridge pushes answers and events into it, and the test thread waits
// on the condition variable for them. Nothing is ever removed, so a wait also finds what arrived
// before it began.
class Page : public shell::Transport {
 public:
  void Deliver(const std::string& id, const shell::Outcome& out) override {
    std::lock_guard lk(mu_);
    answers_[id] = out;
    cv_.notify_all();
  }
  void Emit(const std::string& name, const Json& args) override {
    std::lock_guard lk(mu_);
    events_.push_back({name, args});
    cv_.notify_all();
  }
  // Waits until the call with this id is answered, or gives nullopt after the bound. The default
  // of 10 s is well above the longest answer expected here, a little over 3 s.
  std::optional<shell::Outcome> Answer(const std::string& id, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, bound, [&] { return answers_.contains(id); })) return std::nullopt;
    return answers_[id];
  }
  // The arguments of every event of that name so far.
  std::vector<Json> Events(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& [n, a] : events_)
      if (n == name) out.push_back(a);
    return out;
  }
  // Gives the arguments of the latest event of that name, since the loop goes on overwriting got,
  // or nullopt when none came within the bound.
  std::optional<Json> WaitEvent(const std::string& name, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lk(mu_);
    std::optional<Json> got;
    cv_.wait_for(lk, bound, [&] {
      for (const auto& [n, a] : events_)
        if (n == name) got = a;
      return got.has_value();
    });
    return got;
  }
  // Event names in order of arrival across all kinds, which lets a test check that one event came
  // after the others.
  std::vector<std::string> Names() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [n, a] : events_) out.push_back(n);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, shell::Outcome> answers_;
  // A list and not a map: order and repeats both matter to the progress tests.
  std::vector<std::pair<std::string, Json>> events_;
};

// ---- the rig

utilx::Settings quick() {
  // Shortens the program's waits so the suite runs fast. Tests that are about one of these times
  // set it again on the copy they get.
  utilx::Settings s;
  s.ReadTimeout = 5ms;
  s.FlushShortTimeout = 1ms;
  s.FlushMaxTime = 5ms;
  s.WriteBound = 500ms;
  s.ResultFlushEvery = 5ms;
  s.QualityEvery = 50ms;
  s.DebugLogEvery = 1000ms;
  s.MissingRowPause = 1ms;
  s.CloseSettle = 0ms;
  // The default is 200 ms, which RealReadBoundAndBatchTail puts back.
  s.BatchTail = 30ms;
  // This one keeps its default value; BatchReadProgressIsThrottled asserts that and depends on it.
  s.BatchProgressThrottle = 140ms;
  return s;
}

// A delayed reply holds the runner without failing the exchange.
utilx::Settings patient(utilx::Settings s = quick()) {
  // Longer than the longest injected delay, 3300 ms, so the delayed reply still counts as a good
  // exchange. With the 5 ms of quick() the read would time out on the line first.
  s.ReadTimeout = 5000ms;
  return s;
}

// Everything one test needs: drives, line, page, bridge, application and, if asked for, a session.
// The constructor builds from the bottom up and the destructor takes it down again, so a test
// needs no cleanup of its own.
struct Rig {
  // Without a session u stays null, and the operations find none to work with.
  explicit Rig(utilx::Settings s = quick(), bool withSession = true) {
    // Has to come before the App is made, because the catalog looks in the current folder.
    useWorkDir();
    // In force before the application and the session start, so that what they start already runs
    // with the test's times.
    settings.emplace(s);
    std::vector<std::shared_ptr<drivesim::Drive>> all;
    for (uint8_t st = 1; st <= 3; ++st) {
      drivesim::DriveOptions o;
      o.station = st;
      auto d = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
      // Adds the 0x2300 objects on top of the default dictionary; each drive gets its own objects,
      // so a value set on one station does not show on another.
      d->WithDictionary([](drivesim::Dictionary& dict) {
        for (auto [sub, type] : kDriveObjects) {
          drivesim::Object ob;
          ob.index = 0x2300;
          ob.sub = sub;
          ob.type = type;
          // The full range of the type, so no test value is refused for its size.
          ob.min = drivesim::DataTypeMin(type);
          ob.max = drivesim::DataTypeMax(type);
          EXPECT_TRUE(dict.Add(ob).has_value());
        }
        drivesim::Object buffer;
        buffer.index = 0x2300;
        buffer.sub = 0x10;
        buffer.kind = drivesim::ObjectKind::Block;
        buffer.access = drivesim::Access::ReadOnly;
        // Byte i holds i, so a lost, repeated or swapped segment shows in the capture test, which
        // expects 0 to 29 in order.
        for (int i = 0; i < 30; ++i) buffer.bytes.push_back(uint8_t(i));
        EXPECT_TRUE(dict.Add(buffer).has_value());
      });
      drives.push_back(d);
    }
    line = std::make_shared<drivesim::InProcessLine>(drives);
    // The page is attached and the operations are bound before Start runs the application's
    // startup.
    bridge.SetTransport(page);
    AppDeps deps;
    deps.log = log;
    // A stub that reports success, so startup opens no database.
    deps.openDB = [](const utilx::Context&, const std::string&) { return utilx::Ok(); };
    app = std::make_unique<App>(deps);
    app->Bind(bridge);
    bridge.Start([this](const utilx::Context& c) { EXPECT_TRUE(app->startup(c).has_value()); });
    if (withSession) {
      uart::SessionDeps sd;
      sd.events = sink;
      // Makes a new client over the same simulated line on each call and ignores the connect
      // parameters. The lambda holds its own reference to the line, so it does not depend on the
      // rig's member.
      sd.newClient = [l = line](const uart::ConnectParam&) -> utilx::Result<uart::SessionClientPtr> {
        serialx::testing::SimDriver::Options o;
        o.rs485 = true;
        auto c = std::make_shared<serialx::Client>(
            serialx::handler::NewAdapter(std::make_shared<serialx::testing::SimDriver>(l, o)), serialx::Params{});
        return std::make_shared<uart::SessionClient>(c);
      };
      // The keys are the stations the session knows. Station 9 is left out, which the watch test
      // for an unknown device uses.
      auto st = uart::New(utilx::Context::Background(), uart::ConnectParam{},
                          uart::DatMap{{1, {"demo", 1}}, {2, {"demo", 2}}, {3, {"demo", 3}}}, sd);
      EXPECT_TRUE(st.has_value());
      // New leaves the session where Instance finds it; the rig keeps a reference so that tests
      // can stop it and the destructor can close it.
      u = uart::Instance();
    }
  }
  // The bridge goes first so no new calls come in, then the application's command tasks, and the
  // session last because those tasks work through it.
  ~Rig() {
    bridge.Shutdown();
    app->StopCmdTasks();
    if (u) u->Close(true);
  }

  // One page call, to its answer.
  shell::Outcome Call(const std::string& name, Json args) {
    // Ids count up from "1", so no two calls of a rig share an entry in the page's answer map. The
    // counter has no lock: call this from the test thread only.
    std::string id = std::to_string(++calls);
    bridge.Call(id, name, std::move(args));
    auto a = page->Answer(id);
    EXPECT_TRUE(a.has_value()) << name << ": no answer";
    // A missing answer becomes a rejection with a telling text, so the caller's comparison fails
    // readably instead of reading an empty optional.
    return a ? *a : shell::Outcome::Reject("<no answer>");
  }
  // A batch operation's request key.
  std::string Key(const std::string& name, Json args) {
    auto out = Call(name, std::move(args));
    EXPECT_EQ(out.value["ok"], true) << out.value.dump();
    // A refused operation gives an empty key after the failed check above, and the test then fails
    // at its wait for the end event.
    return out.value["data"].is_string() ? out.value["data"].get<std::string>() : std::string();
  }
  // The requests of one kind that drive (station) took, as OD keys in order.
  std::vector<uint32_t> Taken(int station, drivesim::RequestKind kind) const {
    // Stations count from 1 and the vector from 0. The result is a snapshot of the write log, so a
    // request still on its way is not in it.
    std::vector<uint32_t> ods;
    for (const auto& e : drives[station - 1]->WriteLog())
      if (e.kind == kind) ods.push_back(e.od);
    return ods;
  }
  // Polls until the drive has taken the object n times. This shows that the request reached the
  // drive, not that its reply came back, which is what lets a test act while a delayed exchange is
  // under way. After 5 s it records a failure and returns, so the test goes on.
  void WaitTaken(int station, drivesim::RequestKind kind, uint32_t od, size_t n = 1) const {
    auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
      auto t = Taken(station, kind);
      if (std::count(t.begin(), t.end(), od) >= static_cast<long>(n)) return;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "drive " << station << " never took " << std::hex << od;
  }

  // Declared first so it is destroyed last: the test's settings stay in force until the members
  // below are gone.
  std::optional<utilx::ScopedSettings> settings;
  std::shared_ptr<uart::RecordingSink> sink = std::make_shared<uart::RecordingSink>();
  std::vector<std::shared_ptr<drivesim::Drive>> drives;
  std::shared_ptr<drivesim::InProcessLine> line;
  std::shared_ptr<Page> page = std::make_shared<Page>();
  std::shared_ptr<LogRecorder> log = std::make_shared<LogRecorder>();
  shell::Bridge bridge;
  std::unique_ptr<App> app;
  std::shared_ptr<uart::Uart> u;
  int calls = 0;
};

// The form without od is a separate shape, not a shortcut. JSON comparison is exact, so ack(false,
// "NG_TIMEOUT") also checks that a give-up answer carries no od, while a drive's refusal does.
Json ack(bool ok, Json data) { return Json{{"ok", ok}, {"data", std::move(data)}}; }
// The flag is Json here so that a field picked out of a reply can be passed as it is, even if it
// is missing or of another type.
Json ack(Json ok, Json data, Json od) {
  return Json{{"ok", std::move(ok)}, {"data", std::move(data)}, {"od", std::move(od)}};
}

using drivesim::Fault;
using drivesim::FaultKind;
using drivesim::RequestKind;

// ---- no session

TEST(AppCmdNoSession, OperationsThatNeedTheSessionDoNotAct) {
  Rig r(quick(), false);
  struct Case {
    const char* name;
    Json args;
    shell::Outcome want;
  };
  // The two WriteODVal rows differ on purpose: a null value is answered before the session
  // matters, so it gets the same answer as with a session. The watch operations answer with no
  // value at all, unlike the null of the others.
  const Case cases[] = {
      {"GetOdVal", {1, kStatus}, shell::Outcome::Of(nullptr)},
      {"WriteODVal", {1, kW1, 5}, shell::Outcome::Of(nullptr)},
      {"WriteODVal", {1, kW1, nullptr}, shell::Outcome::Of(ack(true, nullptr))},
      {"TakeWave", {1, 1, false}, shell::Outcome::Of(nullptr)},
      {"StopTakeWave", {1}, shell::Outcome::Of(nullptr)},
      {"SetTakeWave", {1, 3}, shell::Outcome::Of(nullptr)},
      {"StartWaveing", {1}, shell::Outcome::Of(nullptr)},
      {"StopWaveing", {1}, shell::Outcome::Of(nullptr)},
      {"WatchODs", {"k", 1, {1}, {kStatus}}, shell::Outcome::None()},
      {"LeaveWatch", {"k"}, shell::Outcome::None()},
      // No reply is no match: it polls to its deadline (2 s at least).
      {"ExpectODVal", {1, kStatus, 0, 0}, shell::Outcome::Of(ack(false, "timeout"))},
  };
  for (const auto& c : cases) EXPECT_EQ(r.Call(c.name, c.args), c.want) << c.name << " " << c.args.dump();
  EXPECT_THAT(r.log->Named("[APP] Join Watch Ods"), IsEmpty());

  // The batch read records a null reply per object; the batch write ends
  // false at once, without waiting for replies that cannot come.
  std::string rk = r.Key("GetOdsVal", {{1}, {kStatus, kVersion}, true});
  std::string wk = r.Key("BatchWriteODVal", {1, {{{"no", 0}, {"index", kW1}, {"data", 1}}}});
  auto end = r.page->WaitEvent("load_end_" + rk);
  ASSERT_TRUE(end.has_value());
  // The map's keys are the decimal text of the OD keys: 0x100A00 is 1051136 and 0x604100 is
  // 6308096. Comparing the dumps fixes the order as well, smaller text first, although the request
  // named them the other way round.
  EXPECT_EQ(end->dump(),
            Json::array({Json{{std::to_string(kVersion), nullptr}, {std::to_string(kStatus), nullptr}}}).dump());
  auto wend = r.page->WaitEvent("w_end_" + wk);
  ASSERT_TRUE(wend.has_value());
  EXPECT_EQ(*wend, Json::array({false}));
  EXPECT_THAT(r.page->Events("w_" + wk), IsEmpty());
}

// ---- single read and write

TEST(AppCmd, SingleReadAnswersTheSessionsReply) {
  Rig r;
  // Set on station 2 alone, so the 77 in the answer also shows that the read went to the station
  // asked for.
  ASSERT_TRUE(r.drives[1]->SetInt(kA, 77).has_value());
  struct Case {
    Json args;
    Json want;
  };
  const Case cases[] = {
      {{2, kA}, ack(true, 77, kA)},
      {{1, kVersion}, ack(true, "1.12.0.2", kVersion)},
      {{1, kMissing}, ack(false, "NO_IX", kMissing)},
  };
  for (const auto& c : cases) {
    Json got = r.Call("GetOdVal", c.args).value;
    // Compares just these three fields, so other fields in the session's reply do not matter here.
    EXPECT_EQ(ack(got["ok"], got["data"], got["od"]), c.want) << c.args.dump();
  }
  auto logged = r.log->Named("[APP] load  iv");
  ASSERT_FALSE(logged.empty());
  // The log shows keys as a list in hex; the first line belongs to the first case, kA.
  EXPECT_EQ(logged[0].attrs["od"], "[230002]");

  // A stopped link answers at once, without a read.
  r.u->Stop();
  // Earlier cases already read from this drive, so compare the count before and after instead of
  // expecting none.
  auto before = r.Taken(1, RequestKind::Read).size();
  EXPECT_EQ(r.Call("GetOdVal", {1, kStatus}).value["data"], "DISCONNECTED");
  EXPECT_EQ(r.Taken(1, RequestKind::Read).size(), before);
}

TEST(AppCmd, SingleReadGivesUpAfterItsBound) {
  auto s = patient();
  // The order of the times matters: the 50 ms bound passes first, the reply comes at 300 ms, and
  // the line's own timeout of 5000 ms is never reached. So it is the operation that gives up, not
  // the exchange.
  s.ReadReplyBound = 50ms;
  Rig r(s);
  r.drives[0]->InjectFault(Fault{FaultKind::Delay, 1, kA, 300ms});
  EXPECT_EQ(r.Call("GetOdVal", {1, kA}).value, ack(false, "NG_TIMEOUT"));
  // The late reply goes with its queue; the next read gets its own.
  ASSERT_TRUE(r.sink->WaitUntil(
      [](const std::vector<uart::Event>& evs) {
        // Wait until the session has published the late reply for kA. Only then does the next read
        // show that it was not handed the leftover.
        for (const auto& e : evs)
          if (e.name == uart::kEventIVs)
            for (const auto& it : e.args[0])
              if (it["ident"] == uart::MakeIdent(1, kA)) return true;
        return false;
      },
      5000ms));
  ASSERT_TRUE(r.drives[0]->SetInt(kB, 9).has_value());
  EXPECT_EQ(r.Call("GetOdVal", {1, kB}).value, ack(true, 9, kB));
}

TEST(AppCmd, RealReadBoundAndBatchTail) {
  utilx::Settings s = patient();
  s.ReadReplyBound = utilx::Settings{}.ReadReplyBound;
  s.BatchTail = utilx::Settings{}.BatchTail;
  // Pins the defaults, since the time checks below are written against these numbers. patient()
  // starts from quick(), which shortens the tail, so it is put back above.
  ASSERT_EQ(s.ReadReplyBound, 3000ms);
  ASSERT_EQ(s.BatchTail, 200ms);
  Rig r(s);

  // An empty device list reads nothing and ends after the tail.
  auto t0 = Clock::now();
  std::string key = r.Key("GetOdsVal", {Json::array(), {kStatus}, true});
  auto end = r.page->WaitEvent("load_end_" + key);
  ASSERT_TRUE(end.has_value());
  EXPECT_GE(Clock::now() - t0, 200ms);
  EXPECT_EQ(*end, Json::array({Json::object()}));

  // 3300 ms lies past the 3000 ms bound but within the 5000 ms line timeout, so the bound is what
  // ends the call.
  r.drives[0]->InjectFault(Fault{FaultKind::Delay, 1, kA, 3300ms});
  t0 = Clock::now();
  EXPECT_EQ(r.Call("GetOdVal", {1, kA}).value, ack(false, "NG_TIMEOUT"));
  EXPECT_GE(Clock::now() - t0, 3000ms);
}

TEST(AppCmd, SingleWrite) {
  Rig r;
  // A null value is no error for the page, and nothing is written.
  EXPECT_EQ(r.Call("WriteODVal", {1, kW1, nullptr}).value, ack(true, nullptr));
  // The page sees success, so the log line is the one trace of a missing value.
  auto nil = r.log->Named("[APP] WriteODVal iv is nil");
  ASSERT_EQ(nil.size(), 1u);
  EXPECT_EQ(nil[0].level, lg::Level::Error);
  EXPECT_EQ(nil[0].attrs["hexOD"], "230008");

  EXPECT_EQ(r.Call("WriteODVal", {3, kW1, 321}).value, ack(true, 321, kW1)) << "answered with the value read back";
  // Checks both sides: the addressed drive took one write, and station 1 took none.
  EXPECT_THAT(r.Taken(3, RequestKind::Write), ElementsAre(kW1));
  EXPECT_THAT(r.Taken(1, RequestKind::Write), IsEmpty());
  EXPECT_EQ(r.drives[2]->GetInt(kW1).value_or(-1), 321);
}

// ---- batch read

TEST(AppCmd, BatchReadGoesDeviceByDevice) {
  auto s = quick();
  s.BatchProgressThrottle = 0ms;  // every read reports
  Rig r(s);
  // A different value for each device and object, so the expected progress shows which drive
  // answered at which step.
  for (auto [st, a, b] : {std::tuple{1, 11, 12}, std::tuple{2, 21, 22}}) {
    ASSERT_TRUE(r.drives[st - 1]->SetInt(kA, a).has_value());
    ASSERT_TRUE(r.drives[st - 1]->SetInt(kB, b).has_value());
  }
  std::string key = r.Key("GetOdsVal", {{1, 2}, {kA, kB}, true});
  // The key is six letters; the page builds the batch's event names from it, such as "load_",
  // "load_end_" and "leave_" plus the key.
  EXPECT_EQ(key.size(), 6u);
  EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
  auto end = r.page->WaitEvent("load_end_" + key);
  ASSERT_TRUE(end.has_value());

  std::vector<Json> progress;
  // Progress arguments are the total, the number done and the reply. The total counts devices
  // times objects, here 2 x 2 = 4, and the values 11, 12, 21, 22 show that the first device is
  // finished before the second begins.
  for (const auto& e : r.page->Events("load_" + key)) progress.push_back(Json::array({e[0], e[1], e[2]["data"]}));
  EXPECT_THAT(progress, ElementsAre(Json::array({4, 1, 11}), Json::array({4, 2, 12}), Json::array({4, 3, 21}),
                                    Json::array({4, 4, 22})));
  // One entry per object: the later device's reply replaces the earlier one.
  EXPECT_EQ(*end,
            Json::array({Json{{std::to_string(kA), ack(true, 21, kA)}, {std::to_string(kB), ack(true, 22, kB)}}}));
  EXPECT_THAT(r.Taken(1, RequestKind::Read), ElementsAre(kA, kB));
  EXPECT_THAT(r.Taken(2, RequestKind::Read), ElementsAre(kA, kB));

  auto names = r.page->Names();
  EXPECT_EQ(names.back(), "load_end_" + key) << "the end comes last";

  // The finished batch no longer listens for its leave event.
  r.bridge.PageEvent("leave_" + key, Json::array());
  // A handler still registered would have logged the cancel.
  EXPECT_THAT(r.log->Named("loadOdsIv cancel called"), IsEmpty());
  EXPECT_EQ(r.log->Named("loadOdsIv start").at(0).attrs["key"], key);
  EXPECT_EQ(r.log->Named("loadOdsIv end called").at(0).attrs["key"], key);
}

TEST(AppCmd, BatchReadWithoutNotifySendsOnlyTheEnd) {
  auto s = quick();
  // With no throttle each read would report, so the missing progress events can come only from the
  // false flag.
  s.BatchProgressThrottle = 0ms;
  s.BatchTail = 80ms;
  Rig r(s);
  auto t0 = Clock::now();
  std::string key = r.Key("GetOdsVal", {{1}, {kA, kB, kStatus}, false});
  auto end = r.page->WaitEvent("load_end_" + key);
  ASSERT_TRUE(end.has_value());
  EXPECT_GE(Clock::now() - t0, 80ms) << "no progress, so the tail counts from the start";
  EXPECT_EQ(end->at(0).size(), 3u);
  EXPECT_THAT(r.page->Events("load_" + key), IsEmpty());
}

TEST(AppCmd, LeaveStopsABatchReadBeforeItsNextRead) {
  Rig r(patient());
  // Holds the second of three reads for 400 ms, which leaves time to send the leave while it is
  // under way.
  r.drives[0]->InjectFault(Fault{FaultKind::Delay, 1, kB, 400ms});
  std::string key = r.Key("GetOdsVal", {{1}, {kA, kB, kC}, true});
  // Sending the leave earlier could stop the batch before kB was read, and the checks below would
  // then fail.
  r.WaitTaken(1, RequestKind::Read, kB);
  r.bridge.PageEvent("leave_" + key, Json::array());
  auto end = r.page->WaitEvent("load_end_" + key);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->at(0).contains(std::to_string(kA)));
  EXPECT_TRUE(end->at(0).contains(std::to_string(kB))) << "the read under way is kept";
  EXPECT_FALSE(end->at(0).contains(std::to_string(kC)));
  EXPECT_THAT(r.Taken(1, RequestKind::Read), ElementsAre(kA, kB));
  ASSERT_EQ(r.log->Named("loadOdsIv cancel called").size(), 1u);
}

// Progress with the real throttle: the slow first read is reported, the
// quick ones after it wait for the throttle instead of one event per read.
TEST(AppCmd, BatchReadProgressIsThrottled) {
  auto s = patient();
  ASSERT_EQ(s.BatchProgressThrottle, utilx::Settings{}.BatchProgressThrottle);
  ASSERT_EQ(s.BatchProgressThrottle, 140ms);
  Rig r(s);
  // The first read takes 300 ms, more than the 140 ms throttle, so it is reported. The two quick
  // ones normally follow within the next 140 ms, hence fewer than three events.
  r.drives[0]->InjectFault(Fault{FaultKind::Delay, 1, kA, 300ms});
  std::string key = r.Key("GetOdsVal", {{1}, {kA, kB, kW1}, true});
  ASSERT_TRUE(r.page->WaitEvent("load_end_" + key).has_value());
  auto progress = r.page->Events("load_" + key);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0][0], 3);
  EXPECT_EQ(progress[0][1], 1);
  EXPECT_EQ(progress[0][2]["od"], kA);
  EXPECT_LT(progress.size(), 3u);
}

// A leave during the tail ends the batch at once, with what was done: the
// replies read, and true when every write had been answered ok.
TEST(AppCmd, LeaveDuringTheTailEndsWithWhatWasDone) {
  auto s = quick();
  // WaitEvent gives up after 10 s, so an end event inside that time cannot come from the tail
  // running out.
  s.BatchTail = 60s;  // only the leave can end these batches in time
  Rig r(s);
  std::string wk = r.Key("BatchWriteODVal", {1, {{{"index", kW1}, {"data", 1}}, {{"index", kW2}, {"data", 2}}}});
  auto until = Clock::now() + 5s;
  while (r.page->Events("w_" + wk).size() < 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  // Both writes must be answered before the leave is sent, otherwise the end would rightly say
  // false.
  ASSERT_EQ(r.page->Events("w_" + wk).size(), 2u);
  r.bridge.PageEvent("leave_" + wk, Json::array());
  auto wend = r.page->WaitEvent("w_end_" + wk);
  ASSERT_TRUE(wend.has_value());
  EXPECT_EQ(*wend, Json::array({true}));

  std::string rk = r.Key("GetOdsVal", {{1}, {kA, kB}, false});
  r.WaitTaken(1, RequestKind::Read, kB);
  r.bridge.PageEvent("leave_" + rk, Json::array());
  auto rend = r.page->WaitEvent("load_end_" + rk);
  ASSERT_TRUE(rend.has_value());
  EXPECT_TRUE(rend->at(0).contains(std::to_string(kA)));
  EXPECT_TRUE(rend->at(0).contains(std::to_string(kB)));
}

// ---- batch write

std::vector<Json> writeEvents(Rig& r, const std::string& key) {
  // Reduces each event to total, number done and the reply's ok, data and od, so further fields do
  // not break the comparison.
  std::vector<Json> out;
  for (const auto& e : r.page->Events("w_" + key))
    out.push_back(Json::array({e[0], e[1], e[2]["ok"], e[2]["data"], e[2]["od"]}));
  return out;
}

TEST(AppCmd, BatchWriteDeviceOfEachCommand) {
  Rig r;
  // "no" 0 is the operation's device; the page writes "data" in lower case.
  std::string key = r.Key("BatchWriteODVal",
                          {2, {{{"no", 0}, {"index", kW1}, {"data", 5}}, {{"no", 3}, {"index", kW2}, {"DATA", 6}}}});
  auto end = r.page->WaitEvent("w_end_" + key);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, Json::array({true}));
  EXPECT_EQ(r.drives[1]->GetInt(kW1).value_or(-1), 5);
  EXPECT_EQ(r.drives[2]->GetInt(kW2).value_or(-1), 6);
  EXPECT_THAT(r.Taken(1, RequestKind::Write), IsEmpty());
  // Unlike the single write, which answers with the value read back, so the 5 and 6 below are the
  // values as written.
  EXPECT_THAT(r.Taken(2, RequestKind::Read), IsEmpty()) << "no read-back after a batch write";
  EXPECT_THAT(writeEvents(r, key), ElementsAre(Json::array({2, 1, true, 5, kW1}), Json::array({2, 2, true, 6, kW2})));
}

TEST(AppCmd, BatchWriteWithOneFailure) {
  Rig r;
  // No count is given, and the fault is bound to kW2, so the writes before and after it go
  // through.
  r.drives[0]->InjectFault(Fault{.kind = FaultKind::Abort, .od = kW2, .abortCode = 0x06010002});
  std::string key =
      r.Key("BatchWriteODVal",
            {1, {{{"index", kW1}, {"data", 1}}, {{"index", kW2}, {"data", 2}}, {{"index", kW3}, {"data", 3}}}});
  auto end = r.page->WaitEvent("w_end_" + key);
  ASSERT_TRUE(end.has_value());
  // One failed write turns the end result to false, but the third is still sent and reported. The
  // entries name no device and still reach station 1, the operation's own.
  EXPECT_EQ(*end, Json::array({false}));
  EXPECT_THAT(writeEvents(r, key),
              ElementsAre(Json::array({3, 1, true, 1, kW1}), Json::array({3, 2, false, "0x06010002", kW2}),
                          Json::array({3, 3, true, 3, kW3})));
  auto logged = r.log->Named("BatchWriteODVal end called");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].attrs["ok"], "false");
}

TEST(AppCmd, LeaveDuringCollectDropsTheWritesNotDone) {
  Rig r(patient());
  // The first write is held for 400 ms, so the other two are still queued when the leave comes.
  r.drives[0]->InjectFault(Fault{FaultKind::Delay, 1, kW1, 400ms});
  std::string key =
      r.Key("BatchWriteODVal",
            {1, {{{"index", kW1}, {"data", 1}}, {{"index", kW2}, {"data", 2}}, {{"index", kW3}, {"data", 3}}}});
  r.WaitTaken(1, RequestKind::Write, kW1);
  r.bridge.PageEvent("leave_" + key, Json::array());
  auto end = r.page->WaitEvent("w_end_" + key);
  ASSERT_TRUE(end.has_value());
  // False because two writes were never answered, although none was refused.
  EXPECT_EQ(*end, Json::array({false}));
  EXPECT_EQ(r.log->Named("BatchWriteODVal cancel called").size(), 1u);
  // A read queued behind the dropped writes proves the runner went past them.
  EXPECT_EQ(r.Call("GetOdVal", {1, kStatus}).value["ok"], true);
  EXPECT_THAT(r.Taken(1, RequestKind::Write), ElementsAre(kW1));
}

TEST(AppCmd, BatchWriteRefusesAMalformedList) {
  Rig r;
  // The list is checked before anything starts, so the answer is the error text in place of a
  // request key.
  EXPECT_EQ(r.Call("BatchWriteODVal", {1, {{{"index", "x"}}}}).value,
            ack(false, "write entry: \"index\" is not an OD key"));
}

// ---- watch lists

TEST(AppCmd, WatchIncludesTheLDependencyChainFirst) {
  Rig r;
  // One command per pass: the session shuffles the commands of a pass.
  r.Call("WatchODs", {"panel", 1, {1}, {kX}});
  // A pass here is three reads: A, B, X. Waiting for X twice means at least six were taken, so the
  // first four can be compared without a race.
  r.WaitTaken(1, RequestKind::Read, kX, 2);  // a second pass has begun
  r.Call("LeaveWatch", {"panel"});
  auto reads = r.Taken(1, RequestKind::Read);
  ASSERT_GE(reads.size(), 4u);
  // X names A and C. A has the L, so it goes in, followed by its own dependency B; C has none and
  // is skipped; X itself comes last. The fourth read is A again, the start of the next pass.
  EXPECT_THAT(std::vector<uint32_t>(reads.begin(), reads.begin() + 4), ElementsAre(kA, kB, kX, kA));
  EXPECT_EQ(std::count(reads.begin(), reads.end(), kC), 0) << "an R dependency is not watched";
  auto join = r.log->Named("[APP] Join Watch Ods");
  ASSERT_EQ(join.size(), 1u);
  // The log lists what the page asked for, without the dependencies that were added.
  EXPECT_EQ(join[0].attrs["ods"], "[230001]");
  EXPECT_EQ(join[0].attrs["k"], "panel");
  EXPECT_EQ(r.log->Named("[APP] leave Watch Ods").size(), 1u);
}

TEST(AppCmd, WatchLeavesOutObjectsWhoseDependenciesFail) {
  Rig r;
  r.Call("WatchODs", {"k", 1, {1}, {kMissing, kP, kBadRef, kNoRowRef, kY}});
  // kY is the last object of the pass, so its second read means one full pass is over.
  r.WaitTaken(1, RequestKind::Read, kY, 2);
  r.Call("LeaveWatch", {"k"});
  auto reads = r.Taken(1, RequestKind::Read);
  ASSERT_GE(reads.size(), 4u);
  // A circle of dependencies ends the walk; a dependency whose own list is
  // bad is watched without its dependencies.
  EXPECT_THAT(std::vector<uint32_t>(reads.begin(), reads.begin() + 4), ElementsAre(kQ, kP, kD, kY));
  std::vector<std::string> left;
  for (auto l : r.log->Named("[APP] getRelyRODS")) {
    EXPECT_EQ(l.level, lg::Level::Error);
    left.push_back(l.attrs["od"] + " " + l.attrs["err"]);
  }
  // One error for each object left out, in the order of the request. The reason for kNoRowRef is
  // that 0x123400, which it depends on, has no row in the DAT.
  EXPECT_THAT(left, ElementsAre(std::to_string(kMissing) + " no ix", std::to_string(kBadRef) + " invalid OD key \"zz\"",
                                std::to_string(kNoRowRef) + " no ix"));
  auto rely = r.log->Named("[APP] getRelyROD");
  ASSERT_EQ(rely.size(), 3u);  // kBadRef's text, kD's text, and kD's walk under kY
  EXPECT_EQ(rely[0].attrs["relyOD"], "zz");
  // For the walk under kY the log names the dependency that failed, kD, and not the bad text
  // inside it.
  EXPECT_EQ(rely[2].attrs["relyOD"], "230009");
}

TEST(AppCmd, WatchWithNothingToWatchSendsNothing) {
  Rig r;
  r.Call("WatchODs", {"a", 1, {1}, Json::array()});
  r.Call("WatchODs", {"b", 1, {9}, {kStatus}});  // a device the session does not know
  r.Call("GetOdVal", {1, kVersion});             // the runner has been round since
  EXPECT_THAT(r.Taken(1, RequestKind::Read), IsEmpty());
  EXPECT_THAT(r.log->Named("[APP] Join Watch Ods"), IsEmpty());
  auto fail = r.log->Named("[APP] getRelyROD GetUsingDat fail");
  // One line, for station 9; the empty list of the first call leaves none.
  ASSERT_EQ(fail.size(), 1u);
  EXPECT_EQ(fail[0].attrs["err"], "NG_NO_NOT_FOUND");
}

// ---- polling read

TEST(AppCmd, ExpectODValMatchesAnIntegerOnly) {
  Rig r;
  ASSERT_TRUE(r.drives[0]->SetInt(kA, 42).has_value());
  // The arguments are station, object, expected value and seconds. The value already matches, so
  // the answer holds it instead of a timeout.
  EXPECT_EQ(r.Call("ExpectODVal", {1, kA, 42, 5}).value, ack(true, 42));

  // Seconds below 2 count as 2; a text never matches. Real ticker period.
  auto t0 = Clock::now();
  EXPECT_EQ(r.Call("ExpectODVal", {1, kVersion, 0, 0}).value, ack(false, "timeout"));
  // A bound of 0 s would have ended at once; that it took 2 s shows the lower limit at work.
  EXPECT_GE(Clock::now() - t0, 2s);
  size_t polls = 0;
  for (const auto& l : r.log->Named("[APP] ExpectODVal"))
    if (l.attrs.contains("timeout") && l.attrs.at("hexOD") == "100A00") {
      EXPECT_EQ(l.attrs.at("timeout"), "2");
      ++polls;
    }
  // Two polls at least prove that it repeats. The upper limit is 2 s / 100 ms = 20 ticks plus one
  // to spare.
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 21u) << "at most one poll per 100 ms tick";
}

// ---- waveforms

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = 5000ms) {
  // Checks the condition at least once, then about every millisecond in the calling thread, so the
  // predicate may read the test's locals. Returns false once the bound has passed.
  const auto until = Clock::now() + bound;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A one-shot capture over the simulated drive: the trigger write, the wait
// until the drive reports its buffer full, the segments, the data message;
// then the stop, and the continuous capture a DAT without its objects refuses.
TEST(AppCmd, WaveformOperationsDriveTheSessionsCaptures) {
  auto s = quick();
  s.WaveFlushEvery = 5ms;
  s.WavePollEvery = 5ms;
  Rig r(s);
  EXPECT_EQ(r.Call("TakeWave", {1, 1, false}).value, ack(true, nullptr));
  // Wait for the session's 1 before writing the 0 below. In the other order the trigger write
  // would overwrite the 0, and the capture would go on waiting for a full buffer.
  ASSERT_TRUE(Eventually([&] { return r.drives[0]->GetInt(kScopeControl) == 1; })) << "the trigger";
  ASSERT_TRUE(r.drives[0]->SetInt(kScopeControl, 0).has_value());  // the buffer is full
  Json done;
  ASSERT_TRUE(r.sink->WaitUntil(
      [&](const std::vector<uart::Event>& evs) {
        // Several wave messages are sent along the way; the one with status 4 carries the finished
        // data and is copied out for the checks below.
        for (const auto& e : evs)
          if (e.name == "event:uart:wave" && e.args[1]["status"] == 4) done = e.args[1];
        return !done.is_null();
      },
      5000ms));
  std::vector<int> want(30);
  for (int i = 0; i < 30; ++i) want[size_t(i)] = i;
  EXPECT_EQ(done["data"].get<std::vector<int>>(), want);
  EXPECT_EQ(done["no"], 1);
  EXPECT_EQ(done["mode"], "single");

  EXPECT_EQ(r.Call("SetTakeWave", {1, 2}).value, ack(true, nullptr));
  EXPECT_EQ(r.Call("StopTakeWave", {1}).value, ack(true, nullptr));
  ASSERT_TRUE(r.sink->WaitUntil(
      [&](const std::vector<uart::Event>& evs) {
        // A stop shows up as a wave message whose ng is "Abort".
        for (const auto& e : evs)
          if (e.name == "event:uart:wave" && e.args[1]["ng"] == "Abort") return true;
        return false;
      },
      5000ms));
  EXPECT_EQ(r.Call("StartWaveing", {1}).value, ack(false, "NO_IX")) << "the DAT lacks the continuous-capture objects";
  EXPECT_EQ(r.Call("StopWaveing", {1}).value, ack(true, nullptr)) << "no continuous capture: at once";
  auto take = r.log->Named("[APP] TakeWave");
  ASSERT_EQ(take.size(), 1u);
  // The second and third arguments of the call, as the log names them.
  EXPECT_EQ(take[0].attrs["samplingCount"], "1");
  EXPECT_EQ(take[0].attrs["retry"], "false");
}

// ---- the password object

// What is written to the drive's password object shows in no log (the
// program's, the drive link's packets and failures), also when a refused
// first attempt is retried, and the write's answer does not carry it back.
TEST(AppCmd, ThePasswordObjectIsRedactedInEveryLog) {
  constexpr uint32_t kPassword = 0x2FFE00;
  // The value is picked so that its decimal, hex and byte forms are all easy to search for:
  // 0x000E0301 is 1, 3, 14, 0 with the low byte first.
  constexpr int kValue = 918273;  // 0x000E0301
  // The order of these three locals matters. The capture comes first, the default logger is then
  // built over it, and the rig starts its session last, so that the session's lines are captured.
  // They are undone in reverse.
  serialx::testing::LogCapture capture;
  // The session logs through the default logger: over the captured log too.
  struct DefaultLogger {
    // Member initializers run before the constructor body, so this keeps the earlier logger before
    // it is replaced; the destructor puts it back even if an assertion ends the test early.
    std::shared_ptr<lg::Logger> saved = lg::Default();
    DefaultLogger() { lg::SetDefault(lg::NewLogger(lg::DefaultSlog())); }
    ~DefaultLogger() { lg::SetDefault(saved); }
  } defaultLogger;
  Rig r;
  // The first request for the object gets no reply and the second gets through, which makes the
  // session write its retry line.
  r.drives[0]->InjectFault(Fault{.kind = FaultKind::NoReply, .count = 1, .od = kPassword});
  auto out = r.Call("WriteODVal", {1, kPassword, kValue});
  EXPECT_EQ(out.value["ok"], true) << out.value.dump();
  EXPECT_EQ(out.value["data"], nullptr) << "the written value is not answered";
  EXPECT_EQ(r.drives[0]->GetInt(kPassword).value_or(-1), kValue) << "the drive got it";

  const auto written = r.log->Named("[APP] WriteODIv");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].attrs.at("iv"), "<redacted>");
  // Gathers the three captured logs into one list, so that each search below covers all of them.
  std::vector<std::string> all;
  for (const auto& lines : {capture.Default(), capture.Packets(), capture.Failures()})
    all.insert(all.end(), lines.begin(), lines.end());
  // Without packets in the log the searches below would pass without having checked any frame.
  ASSERT_FALSE(capture.Packets().empty()) << "the packet log was on";
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& l) {
                            return l.find("cmd happen error, retry") != std::string::npos &&
                                   l.find("<redacted>") != std::string::npos;
                          }),
            1)
      << "the session's retry was logged, without the value";
  for (const auto& l : all) {
    // Looks for the value in each form a log might print: decimal, hex digits, and the bytes of a
    // frame as a list.
    EXPECT_EQ(l.find(std::to_string(kValue)), std::string::npos) << l;
    EXPECT_EQ(l.find("0E0301"), std::string::npos) << l;
    EXPECT_EQ(l.find("1, 3, 14, 0"), std::string::npos) << l;  // the value's bytes in a frame
  }
  // Other objects keep their values in the logs.
  ASSERT_EQ(r.Call("WriteODVal", {1, kW1, 4242}).value["ok"], true);
  // Shows that the redaction depends on the object, not on the operation: an ordinary write still
  // logs its value.
  EXPECT_EQ(r.log->Named("[APP] WriteODIv").back().attrs.at("iv"), "4242");
}

}  // namespace
}  // namespace tunivo
