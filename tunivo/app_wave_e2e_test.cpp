// Waveforms end to end: the real program in serve mode, the simulated drive
// on a pseudo-terminal, and this test in the page's place, calling the
// operations over loopback HTTP and reading the waveform events from the
// event stream as the oscilloscope does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "serialx/driver/rs232/sim_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using serialx::driver::rs232::testing::SimProcess;

// Bounds for a loaded machine; the waits end as soon as their condition holds.
constexpr auto kStartBound = 30s;
constexpr auto kCallBound = 20s;
constexpr auto kEventBound = 20s;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool readSome(int fd, std::string& into, Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One event of the page's event stream.
struct Event {
  std::string name;
  Json args;
};

// The program in serve mode in a working folder of its own, with the event
// stream open; every call's result is read from that stream, as the page's
// runtime does.
class ServedProgram {
 public:
  ServedProgram(const char* program, const std::string& pty) {
    fs::path base = fs::path(program).parent_path() / "wave_e2e_work";
    fs::create_directories(base);
    std::string tmpl = (base / "run-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    fs::create_directories(dir_ / "home");
    const fs::path exe = dir_ / fs::path(program).filename();
    std::error_code ec;
    fs::create_hard_link(program, exe, ec);
    if (ec) fs::copy_file(program, exe);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      std::string key(kv.substr(0, kv.find('=')));
      if (key.starts_with("SMTP_") || key.starts_with("XDG_") || key.starts_with("TUNIVO_") || key == "DISPLAY" ||
          key == "WAYLAND_DISPLAY" || key == "HOME")
        continue;
      env.emplace_back(kv);
    }
    for (const std::string& kv :
         {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "share").string(),
          "XDG_CONFIG_HOME=" + (dir_ / "config").string(), std::string("SMTP_HOST=smtp.mail.invalid"),
          std::string("SMTP_USER=wave@mail.invalid"), std::string("SMTP_PASS=placeholder"), "TUNIVO_TEST_PORTS=" + pty,
          "TUNIVO_TEST_DIALOGS=" + Json::array({PackagePath().string()}).dump()})
      env.push_back(kv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exeText = exe.string(), serve = "--serve";
    char* argv[] = {exeText.data(), serve.data(), nullptr};

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    const auto until = Clock::now() + kStartBound;
    std::string outText;
    while (outText.find('\n') == std::string::npos && readSome(out_, outText, until)) {
    }
    std::optional<Json> addr;
    while (!addr && Clock::now() < until) {
      try {
        if (fs::exists(dir_ / "serve-address.json")) addr = Json::parse(readFile(dir_ / "serve-address.json"));
      } catch (const Json::exception&) {
      }
      if (!addr) std::this_thread::sleep_for(20ms);
    }
    if (!addr) return;
    token_ = (*addr)["token"];
    const std::string address = (*addr)["address"];
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    events_ = connectLoopback(port_);
    if (events_ < 0 || !send(events_, request("GET", "/bridge/events", ""))) return;
    ready_ = readUntil([this] { return streamText_.find("\r\n\r\n") != std::string::npos; }, 5s);
    if (ready_) streamText_.erase(0, streamText_.find("\r\n\r\n") + 4);
  }

  ~ServedProgram() {
    if (events_ >= 0) ::close(events_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto until = Clock::now() + 20s;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (Clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          ADD_FAILURE() << "the program did not end on SIGTERM";
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_, ec);
  }

  bool Ready() const { return ready_; }
  fs::path PackagePath() const { return dir_ / "home" / "wave.tnprj"; }
  std::string AppLog() const { return readFile(dir_ / "logs" / "app.log"); }

  // The value of the call's result ("<rejected: ...>" or "<nothing>" when it
  // has none), within the bound.
  Json Call(const std::string& name, const Json& args) {
    const std::string id = "w" + std::to_string(++calls_);
    const int fd = connectLoopback(port_);
    const bool sent =
        fd >= 0 && send(fd, request("POST", "/bridge/call", Json{{"id", id}, {"name", name}, {"args", args}}.dump()));
    if (fd >= 0) ::close(fd);
    if (!sent) return "<not sent>";
    std::optional<Json> result;
    readUntil([&] { return (result = takeResult(id)).has_value(); }, kCallBound);
    if (!result) {
      ADD_FAILURE() << "no result for " << name;
      return "<no result>";
    }
    if (result->value("kind", "") == "nothing") return "<nothing>";
    if (result->contains("error")) return "<rejected: " + (*result)["error"].dump() + ">";
    return (*result)["value"];
  }

  // Waits for an event that pred accepts; the events before it stay in
  // Seen(). None when it did not come within the bound.
  std::optional<Event> WaitEvent(const std::function<bool(const Event&)>& pred,
                                 std::chrono::milliseconds bound = kEventBound) {
    std::optional<Event> hit;
    auto look = [&] {
      for (; scanned_ < events.size(); ++scanned_)
        if (pred(events[scanned_])) {
          hit = events[scanned_++];
          return true;
        }
      return false;
    };
    readUntil(look, bound);
    return hit;
  }

  // Every event received so far, in order.
  std::vector<Event> events;

 private:
  std::string request(const std::string& method, const std::string& target, const std::string& body) const {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nAuthorization: Bearer " + token_ + "\r\n";
    if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
  static bool send(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads the event stream until done() holds, within the bound.
  bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
      parse();
      if (done()) return true;
      if (Clock::now() >= until || !readSome(events_, streamText_, until)) {
        parse();
        return done();
      }
    }
  }

  // Splits the stream into messages: results are kept by call id, events
  // in order.
  void parse() {
    for (size_t end; (end = streamText_.find("\n\n")) != std::string::npos;) {
      std::string msg = streamText_.substr(0, end);
      streamText_.erase(0, end + 2);
      std::string kind, data;
      std::istringstream in(msg);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("event: ")) kind = line.substr(7);
        if (line.starts_with("data: ")) data += line.substr(6);
      }
      Json j = Json::parse(data, nullptr, false);
      if (j.is_discarded()) continue;
      if (kind == "result") results_[j.value("id", "")] = j;
      if (kind == "event") events.push_back({j.value("name", ""), j.value("args", Json::array())});
    }
  }
  std::optional<Json> takeResult(const std::string& id) {
    auto it = results_.find(id);
    if (it == results_.end()) return std::nullopt;
    Json j = it->second;
    results_.erase(it);
    return j;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, events_ = -1;
  std::string token_;
  int port_ = 0;
  bool ready_ = false;
  int calls_ = 0;
  std::string streamText_;
  std::map<std::string, Json> results_;
  size_t scanned_ = 0;
};

const Json kOkNull = Json::parse(R"({"ok":true,"data":null})");

bool isWave(const Event& e) { return e.name == "event:uart:wave" && e.args.size() == 2; }
const Json& waveMsg(const Event& e) { return e.args[1]; }

std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The ramp channel of the drive's stream (bytes 2 and 3 of each 8-byte
// sample) climbs 50 a sample through 400 steps: its value gives the sample's
// place in that cycle, so a lost or repeated sample shows.
int rampStep(const Json& data, size_t sample) {
  const int lo = data[sample * 8 + 2].get<int>(), hi = data[sample * 8 + 3].get<int>();
  const auto v = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
  return (v + 10000) / 50;
}

class WaveE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.emplace(DRIVESIM_EXE, std::vector<std::string>{"--baud", "115200"});
    ASSERT_FALSE(sim_->Path().empty()) << "the simulated drive did not start";
    prog_.emplace(TUNIVO_TESTING_PROGRAM, sim_->Path());
    ASSERT_TRUE(prog_->Ready()) << "the program did not serve";
    OpenProject();
  }
  void TearDown() override {
    prog_.reset();
    sim_.reset();
  }

  // What the start page does: scan the line, make a project of what was
  // found, save it (the scripted dialog answers the package path).
  void OpenProject() {
    ASSERT_EQ(
        prog_->Call("ScanDTXs", Json::array({"RS232", "RS232", sim_->Path(), 115200, {127, 127}, Json::object()})),
        kOkNull);
    auto done = prog_->WaitEvent([](const Event& e) {
      return e.name == "event:scan_devices" && !e.args.empty() && e.args[0].value("done", false);
    });
    ASSERT_TRUE(done) << "no scan result";
    const Json& ack = done->args[0];
    Json dtxs = Json::array();
    for (const auto& d : ack["dtxs"])
      if (!d.value("sn", "").empty() && !d.value("name", "").empty()) dtxs.push_back(d);
    ASSERT_EQ(dtxs.size(), 1u) << ack.dump();
    no_ = dtxs[0]["no"].get<int>();
    Json cfg{{"dtxs", dtxs}, {"conn", ack["conn"]}, {"simulated_devices", Json::array()}};
    ASSERT_EQ(prog_->Call("NewDPJ", Json::array({cfg})), kOkNull);
    ASSERT_EQ(prog_->Call("PkgDPJ", Json::array({cfg.dump(), false})), kOkNull);
    ASSERT_TRUE(fs::exists(prog_->PackagePath()));
  }

  // The wave messages of one capture (by data id) after the first with
  // that id, until one that ends it.
  std::vector<Json> ContinuousUntilFinished(const std::string& dataID) {
    std::vector<Json> out;
    for (;;) {
      auto e = prog_->WaitEvent([&](const Event& e) { return isWave(e) && waveMsg(e).value("data_id", "") == dataID; });
      if (!e) {
        ADD_FAILURE() << "the capture did not finish";
        return out;
      }
      out.push_back(waveMsg(*e));
      if (out.back().value("finished", false)) return out;
    }
  }

  std::optional<SimProcess> sim_;
  std::optional<ServedProgram> prog_;
  int no_ = 0;
};

// One-shot: the drive is triggered, the page sees the progress and then the
// whole scope buffer, byte for byte. Continuous: the samples stream in whole
// samples without a gap until the stop, and one final message ends them.
// The captured record is saved into the project and read back.
TEST_F(WaveE2E, OneShotAndContinuousCapturesReachThePageAndAreSaved) {
  // Two channels placed, as the oscilloscope places them: velocity (32 bits)
  // and the status word (16 bits), 48 samples.
  sim_->Control({{"cmd", "set"}, {"od", "2300:01"}, {"value", 0x606C0020}});
  sim_->Control({{"cmd", "set"}, {"od", "2300:03"}, {"value", 0x60410010}});
  sim_->Control({{"cmd", "set"}, {"od", "2300:0A"}, {"value", 48}});
  ASSERT_EQ(prog_->Call("TakeWave", Json::array({no_, 1, false})), kOkNull);
  auto single = prog_->WaitEvent([](const Event& e) { return isWave(e) && waveMsg(e).value("status", -1) == 4; });
  ASSERT_TRUE(single) << "no one-shot data";
  const Json& sm = waveMsg(*single);
  EXPECT_EQ(single->args[0], no_);
  EXPECT_EQ(sm["mode"], "single");
  EXPECT_EQ(sm["ng"], "");
  EXPECT_EQ(sm["data_id"].get<std::string>().size(), 10u);
  auto buffer = sim_->Control({{"cmd", "get"}, {"od", "2300:10"}});
  ASSERT_TRUE(buffer.contains("hex") || buffer.contains("text")) << buffer.dump();
  const std::string bufferText = buffer.value("text", std::string());
  const auto want = buffer.contains("hex") ? unhex(buffer["hex"].get<std::string>())
                                           : std::vector<uint8_t>(bufferText.begin(), bufferText.end());
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(sm["data"].get<std::vector<uint8_t>>(), want);
  EXPECT_EQ(sm["process"][1], (want.size() + 6) / 7);

  ASSERT_EQ(prog_->Call("StartWaveing", Json::array({no_})), kOkNull);
  auto first = prog_->WaitEvent([](const Event& e) {
    return isWave(e) && waveMsg(e)["mode"] == "continuous" && !waveMsg(e)["data"].is_null() &&
           !waveMsg(e)["data"].empty();
  });
  ASSERT_TRUE(first) << "no continuous data";
  const std::string dataID = waveMsg(*first)["data_id"];
  std::vector<Json> msgs{waveMsg(*first)};
  // Some more data before the stop.
  for (int i = 0; i < 5; ++i) {
    auto more = prog_->WaitEvent([&](const Event& e) { return isWave(e) && waveMsg(e)["data_id"] == dataID; });
    ASSERT_TRUE(more);
    msgs.push_back(waveMsg(*more));
  }
  ASSERT_EQ(prog_->Call("StopWaveing", Json::array({no_})), kOkNull);
  auto rest = ContinuousUntilFinished(dataID);
  msgs.insert(msgs.end(), rest.begin(), rest.end());
  ASSERT_FALSE(msgs.empty());
  const Json& fin = msgs.back();
  EXPECT_EQ(fin["finished"], true);
  EXPECT_EQ(fin["ng"], "");
  EXPECT_EQ(fin["fault_code"], 0);

  int prev = -1;
  size_t samples = 0;
  for (const auto& m : msgs) {
    EXPECT_EQ(m["status"], 4);
    EXPECT_EQ(m["mode"], "continuous");
    EXPECT_EQ(m["scope_byte"], 8);
    EXPECT_EQ(m["sample_period"], 16);
    if (m["finished"] == true) continue;
    const Json& d = m["data"];
    ASSERT_EQ(d.size() % 8, 0u) << "a sample cut in two";
    for (size_t s = 0; s < d.size() / 8; ++s, ++samples) {
      const int step = rampStep(d, s);
      if (prev >= 0) {
        ASSERT_EQ(step, (prev + 1) % 400) << "sample " << samples << " does not follow the one before";
      }
      prev = step;
    }
  }
  EXPECT_GT(samples, 16u);
  // The drive has stopped streaming and left its continuous mode.
  EXPECT_EQ(sim_->Control({{"cmd", "get"}, {"od", "2300:07"}})["value"], 0);
  EXPECT_EQ(sim_->Control({{"cmd", "get"}, {"od", "2300:1A"}})["value"], 0);
  // Nothing of this capture after its end.
  std::this_thread::sleep_for(500ms);
  (void)prog_->WaitEvent([](const Event&) { return false; }, 300ms);
  size_t after = 0;
  bool finSeen = false;
  for (const auto& e : prog_->events) {
    if (!isWave(e) || waveMsg(e)["data_id"] != dataID) continue;
    if (finSeen) ++after;
    if (waveMsg(e).value("finished", false)) finSeen = true;
  }
  EXPECT_EQ(after, 0u);

  // The page keeps what it captured as a record of the project.
  const Json record{{"name", "capture one"}, {"ts", "1765960000"}, {"id", "rec1"}, {"data", sm["data"]}};
  ASSERT_EQ(prog_->Call("SaveWaveRecord", Json::array({"rec1", record.dump()})), kOkNull);
  Json back = prog_->Call("GetWaveRecord", Json::array({"rec1"}));
  ASSERT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(Json::parse(back["data"].get<std::string>()), record);
  Json heads = prog_->Call("GetAllWaveRecords", Json::array());
  EXPECT_EQ(heads["data"], Json::parse(R"([{"name":"capture one","ts":"1765960000","id":"rec1"}])")) << heads.dump();
}

// Reads and writes of parameters go through while the drive streams, and
// the stream goes on without a gap meanwhile.
TEST_F(WaveE2E, ParametersAreReadAndWrittenWhileACaptureStreams) {
  constexpr uint32_t kDISimulation = 0x201002;
  ASSERT_EQ(prog_->Call("StartWaveing", Json::array({no_})), kOkNull);
  auto first = prog_->WaitEvent(
      [](const Event& e) { return isWave(e) && waveMsg(e)["mode"] == "continuous" && !waveMsg(e)["data"].is_null(); });
  ASSERT_TRUE(first) << "no continuous data";
  const std::string dataID = waveMsg(*first)["data_id"];
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const int v = (i * 37) % 256;
    Json w = prog_->Call("WriteODVal", Json::array({no_, kDISimulation, v}));
    ASSERT_EQ(w["ok"], true) << w.dump();
    Json r = prog_->Call("GetOdVal", Json::array({no_, kDISimulation}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["data"], v);
    Json sw = prog_->Call("GetOdVal", Json::array({no_, 0x604100}));
    ASSERT_EQ(sw["ok"], true) << sw.dump();
  }
  EXPECT_EQ(sim_->Control({{"cmd", "get"}, {"od", "2010:02"}})["value"], (19 * 37) % 256);
  ASSERT_EQ(prog_->Call("StopWaveing", Json::array({no_})), kOkNull);
  auto msgs = ContinuousUntilFinished(dataID);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back()["ng"], "");
  int prev = -1;
  for (const Json* m : [&] {
         std::vector<const Json*> all{&waveMsg(*first)};
         for (const auto& x : msgs) all.push_back(&x);
         return all;
       }()) {
    if ((*m)["finished"] == true || (*m)["data"].is_null()) continue;
    for (size_t s = 0; s < (*m)["data"].size() / 8; ++s) {
      const int step = rampStep((*m)["data"], s);
      if (prev >= 0) {
        ASSERT_EQ(step, (prev + 1) % 400);
      }
      prev = step;
    }
  }
}

}  // namespace
