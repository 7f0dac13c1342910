// The real program, started as a user starts it: in a working folder of its
// own, in serve mode, spoken to over loopback HTTP with its token.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

// A working folder below the build folder, so the program can be linked
// into it: a release build works in the folder of its own file.
class WorkDir {
 public:
  explicit WorkDir(const char* program) {
    fs::path base = fs::path(program).parent_path() / "program_test_work";
    fs::create_directories(base);
    std::string tmpl = (base / "run-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    exe_ = path_ / fs::path(program).filename();
    std::error_code ec;
    fs::create_hard_link(program, exe_, ec);
    if (ec) fs::copy_file(program, exe_);
    fs::create_directories(path_ / "home");
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  const fs::path& exe() const { return exe_; }

 private:
  fs::path path_, exe_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A started program with its standard output and error read back.
class Program {
 public:
  // cwd: the folder it is started in; none: the working folder.
  Program(const WorkDir& dir, std::vector<std::string> args, std::map<std::string, std::string> env,
          std::optional<fs::path> cwd = std::nullopt) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      std::string key(kv.substr(0, kv.find('=')));
      if (key.starts_with("SMTP_") || key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "HOME" ||
          key.starts_with("XDG_"))
        continue;
      envText.emplace_back(kv);
    }
    env.try_emplace("HOME", (dir.path() / "home").string());
    env.try_emplace("XDG_DATA_HOME", (dir.path() / "home" / "data").string());
    for (auto& [k, v] : env)
      if (v != "<unset>") envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), dir.exe().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const fs::path startIn = cwd.value_or(dir.path());
    posix_spawn_file_actions_addchdir_np(&fa, startIn.c_str());
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    if (rc != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The first line of standard output, within bound.
  std::optional<std::string> FirstLine(std::chrono::milliseconds bound) {
    auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      if (auto nl = outText_.find('\n'); nl != std::string::npos) return outText_.substr(0, nl);
      if (!readSome(out_, outText_, until)) break;
    }
    return std::nullopt;
  }

  void Signal(int sig) { ::kill(pid_, sig); }

  // The exit status (128 + signal for a signal), within bound; -1 when the
  // program is still running then.
  int Wait(std::chrono::milliseconds bound) {
    auto until = Clock::now() + bound;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  const std::string& Stderr() const { return errText_; }

 private:
  static bool readSome(int fd, std::string& into, Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  void drain() {
    auto until = Clock::now() + 1s;
    while (readSome(err_, errText_, until)) {
    }
    while (readSome(out_, outText_, until)) {
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string outText_, errText_;
};

const std::map<std::string, std::string> kMail = {
    {"SMTP_HOST", "smtp.mail.invalid"}, {"SMTP_USER", "box@mail.invalid"}, {"SMTP_PASS", "placeholder"}};

std::optional<Json> WaitForAddressFile(const fs::path& file, std::chrono::milliseconds bound) {
  auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (fs::exists(file)) {
      try {
        return Json::parse(ReadFile(file));
      } catch (const Json::exception&) {
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// One loopback connection with its request written; reads what comes back.
class Conn {
 public:
  Conn(int port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~Conn() { ::close(fd_); }
  bool ok() const { return ok_; }
  // Reads until pred holds over what arrived, within bound.
  template <class Pred>
  bool ReadUntil(Pred pred, std::chrono::milliseconds bound) {
    auto until = Clock::now() + bound;
    while (!pred(text_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return pred(text_);
      text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string text_;
};

std::string Request(const std::string& method, const std::string& target, int port, const std::string& token,
                    const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nAuthorization: Bearer " + token + "\r\n";
  if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The "result" event of call id on a server-sent event stream, if it came.
std::optional<Json> ResultOf(const std::string& stream, const std::string& id) {
  size_t pos = 0;
  while ((pos = stream.find("event: result\n", pos)) != std::string::npos) {
    size_t data = stream.find("data: ", pos);
    size_t end = data == std::string::npos ? data : stream.find("\n\n", data);
    if (end == std::string::npos) return std::nullopt;
    try {
      Json j = Json::parse(stream.substr(data + 6, end - data - 6));
      if (j.value("id", "") == id) return j;
    } catch (const Json::exception&) {
    }
    pos = end;
  }
  return std::nullopt;
}

TEST(Program, ServesTheApplicationOnLoopbackUntilSigterm) {
  WorkDir dir(TUNIVO_PROGRAM);
  Program p(dir, {"--serve"}, kMail);
  auto url = p.FirstLine(20s);
  ASSERT_TRUE(url.has_value()) << p.Stderr();
  auto addr = WaitForAddressFile(dir.path() / "serve-address.json", 5s);
  ASSERT_TRUE(addr.has_value());
  EXPECT_EQ(*url, (*addr)["url"].get<std::string>());
  const std::string token = (*addr)["token"];
  const std::string address = (*addr)["address"];
  EXPECT_THAT(*url, HasSubstr(address));
  const int port = std::stoi(address.substr(address.rfind(':') + 1));

  // The address file holds the token: only the user may read it.
  auto perms = fs::status(dir.path() / "serve-address.json").permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  Conn events(port, Request("GET", "/bridge/events", port, token));
  ASSERT_TRUE(events.ok());
  ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; }, 5s));
  EXPECT_THAT(events.text(), HasSubstr("200"));

  Conn call(port, Request("POST", "/bridge/call", port, token,
                          R"({"id":"port-1","name":"GetRM517K28DriverCOM","args":["ttyNoSuchPort"]})"));
  ASSERT_TRUE(call.ok());
  ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return ResultOf(t, "port-1").has_value(); }, 10s))
      << events.text();
  Json result = *ResultOf(events.text(), "port-1");
  EXPECT_EQ(result["kind"], "value") << result.dump();
  EXPECT_EQ(result["value"], Json::parse(R"({"ok":true,"data":""})")) << result.dump();

  // A fresh installation speaks the default language.
  Conn lang(port, Request("POST", "/bridge/call", port, token, R"({"id":"lang-1","name":"GetAppLang","args":[]})"));
  ASSERT_TRUE(lang.ok());
  ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return ResultOf(t, "lang-1").has_value(); }, 10s))
      << events.text();
  result = *ResultOf(events.text(), "lang-1");
  EXPECT_EQ(result["kind"], "value") << result.dump();
  EXPECT_EQ(result["value"], Json::parse(R"({"ok":true,"data":"zh-CN"})")) << result.dump();

  // Without the token nothing is answered.
  Conn stranger(port, "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  ASSERT_TRUE(stranger.ReadUntil([](const std::string& t) { return t.find("\r\n") != std::string::npos; }, 5s));
  EXPECT_THAT(stranger.text(), Not(HasSubstr(" 200 ")));

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20s), 0) << p.Stderr();
  EXPECT_FALSE(fs::exists(dir.path() / "serve-address.json"));
  // The program's own log is there, with the way it ended, and no secret.
  const std::string appLog = ReadFile(dir.path() / "logs" / "app.log");
  EXPECT_THAT(appLog, HasSubstr("[APP] quit"));
  EXPECT_THAT(appLog, Not(HasSubstr("placeholder")));
  EXPECT_THAT(appLog, Not(HasSubstr(token)));
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "data.db"));
}

TEST(Program, SecondInstanceInTheSameFolderIsRefused) {
  WorkDir dir(TUNIVO_PROGRAM);
  Program first(dir, {"--serve"}, kMail);
  ASSERT_TRUE(first.FirstLine(20s).has_value()) << first.Stderr();

  Program second(dir, {"--serve", "/some/project.tnprj"}, kMail);
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_THAT(second.Stderr(), HasSubstr("Tunivo is already running in " + dir.path().string()));

  // The first one goes on and still ends cleanly.
  EXPECT_TRUE(fs::exists(dir.path() / "serve-address.json"));
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(20s), 0) << first.Stderr();
}

TEST(Program, MissingMailPasswordEndsBeforeServing) {
  WorkDir dir(TUNIVO_PROGRAM);
  auto env = kMail;
  env["SMTP_PASS"] = "<unset>";
  Program p(dir, {"--serve"}, env);
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_THAT(p.Stderr(), HasSubstr("[ENV] env:SMTP_PASS is unset.\n"));
  EXPECT_THAT(ReadFile(dir.path() / "logs" / "crash.log"), HasSubstr("[ENV] env:SMTP_PASS is unset.\n"));
  EXPECT_FALSE(fs::exists(dir.path() / "serve-address.json"));
}

// A stop that arrives while start-up work may still run ends the program as
// cleanly as a late one.
TEST(Program, EarlyStopStillExitsCleanly) {
  WorkDir dir(TUNIVO_TESTING_PROGRAM);
  Program p(dir, {"--serve"}, kMail);
  ASSERT_TRUE(p.FirstLine(20s).has_value()) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20s), 0) << p.Stderr();
  EXPECT_THAT(ReadFile(dir.path() / "logs" / "app.log"), HasSubstr("[APP] quit"));
}

}  // namespace

namespace {

// Scripted dialogs are a hook of test builds only: the shipped program
// ignores the setting, the test build refuses a script it cannot read.
TEST(Program, DialogScriptIsATestBuildHookOnly) {
  auto env = kMail;
  env["TUNIVO_TEST_DIALOGS"] = "[not json";
  {
    WorkDir dir(TUNIVO_TESTING_PROGRAM);
    Program p(dir, {"--serve"}, env);
    EXPECT_EQ(p.Wait(20s), 1);
    EXPECT_THAT(p.Stderr(), HasSubstr("Error: dialog script: "));
  }
  {
    WorkDir dir(TUNIVO_PROGRAM);
    Program p(dir, {"--serve"}, env);
    ASSERT_TRUE(p.FirstLine(20s).has_value()) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << p.Stderr();
  }
}

}  // namespace

namespace {

// A program in serve mode with its event stream open.
class Served {
 public:
  // args after "--serve"; cwd below the working folder, where it is started.
  Served(const char* program, std::map<std::string, std::string> env, std::vector<std::string> args = {},
         std::optional<fs::path> cwd = std::nullopt)
      : dir_(program) {
    for (auto& [k, v] : kMail) env.try_emplace(k, v);
    for (auto& [k, v] : env) {
      auto at = v.find("<dir>");
      if (at != std::string::npos) v.replace(at, 5, dir_.path().string());
    }
    env_ = env;
    args.insert(args.begin(), "--serve");
    std::optional<fs::path> startIn;
    if (cwd) {
      startIn = dir_.path() / *cwd;
      fs::create_directories(*startIn);
    }
    prog_.emplace(dir_, args, env, startIn);
    if (!prog_->FirstLine(20s)) {
      ADD_FAILURE() << "no address: " << prog_->Stderr();
      return;
    }
    auto addr = WaitForAddressFile(dir_.path() / "serve-address.json", 5s);
    if (!addr) {
      ADD_FAILURE() << "no address file";
      return;
    }
    token_ = (*addr)["token"];
    const std::string address = (*addr)["address"];
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    events_.emplace(port_, Request("GET", "/bridge/events", port_, token_));
    ready_ = events_->ReadUntil([](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; }, 5s);
  }
  ~Served() {
    if (prog_) {
      prog_->Signal(SIGTERM);
      EXPECT_EQ(prog_->Wait(20s), 0) << prog_->Stderr();
    }
  }
  bool ready() const { return ready_; }
  const WorkDir& dir() const { return dir_; }
  Program& program() { return *prog_; }

  // The call's result message, within bound.
  Json Call(const std::string& name, const Json& args) {
    const std::string id = "c" + std::to_string(++calls_);
    Conn c(port_,
           Request("POST", "/bridge/call", port_, token_, Json{{"id", id}, {"name", name}, {"args", args}}.dump()));
    EXPECT_TRUE(c.ok());
    if (!events_->ReadUntil([&](const std::string& t) { return ResultOf(t, id).has_value(); }, 10s)) {
      ADD_FAILURE() << "no result for " << name;
      return Json();
    }
    return *ResultOf(events_->text(), id);
  }
  // Waits for the data of an event message that holds text.
  bool EventSeen(const std::string& text) {
    return events_->ReadUntil(
        [&](const std::string& t) { return t.find("event: event\ndata: " + text + "\n\n") != std::string::npos; }, 10s);
  }

 private:
  WorkDir dir_;
  std::map<std::string, std::string> env_;
  std::optional<Program> prog_;
  std::optional<Conn> events_;
  std::string token_;
  int port_ = 0;
  int calls_ = 0;
  bool ready_ = false;
};

std::vector<Json> RecordLines(const fs::path& file) {
  std::vector<Json> out;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not one JSON record a line: " << line;
    out.push_back(j);
  }
  return out;
}

bool HasRecord(const std::vector<Json>& lines, const Json& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

const std::map<std::string, std::string> kHookEnv = {
    {"TUNIVO_TEST_RECORD", "<dir>/record.jsonl"},
    {"TUNIVO_TEST_PORTS", "/dev/pts/sim-a::/tmp/sim-b"},
};

TEST(TestBuildHooks, RecorderInjectorAndExtraPortsInServeMode) {
  Served s(TUNIVO_TESTING_PROGRAM, kHookEnv);
  ASSERT_TRUE(s.ready());
  const fs::path record = s.dir().path() / "record.jsonl";

  Json ports = s.Call("ListCOMs", Json::array({"uart"}));
  ASSERT_EQ(ports["kind"], "value") << ports.dump();
  EXPECT_EQ(ports["value"]["ok"], true) << ports.dump();
  EXPECT_EQ(ports["value"]["data"]["/dev/pts/sim-a"], "") << ports.dump();
  EXPECT_EQ(ports["value"]["data"]["/tmp/sim-b"], "") << ports.dump();
  // CAN channels are no serial ports.
  Json can = s.Call("ListCOMs", Json::array({"CXCAN"}));
  EXPECT_FALSE(can["value"].dump().find("sim-a") != std::string::npos) << can.dump();

  // Injected events reach the page as the program's own do.
  EXPECT_EQ(s.Call("TestEmitEvent", Json::parse(R"(["event:uart:abort", [3, {"ok": false}]])"))["kind"], "nothing");
  EXPECT_TRUE(s.EventSeen(R"({"name":"event:uart:abort","args":[3,{"ok":false}]})"));
  EXPECT_EQ(s.Call("TestEmitEvent", Json::parse(R"(["event:app:reload"])"))["kind"], "nothing");
  EXPECT_TRUE(s.EventSeen(R"({"name":"event:app:reload","args":[]})"));
  EXPECT_EQ(s.Call("TestEmitEvent", Json::parse(R"(["x", 5])"))["error"], "TestEmitEvent: the values must be a list");

  // A web address is recorded instead of opened; anything else is refused
  // before it could reach the opener.
  EXPECT_EQ(s.Call("BrowserOpenURL", Json::array({"https://example.com/manual"}))["kind"], "nothing");
  Json refused = s.Call("BrowserOpenURL", Json::array({"file:///usr/bin/xterm"}));
  EXPECT_EQ(refused["error"], "refused to open the address: only http:// and https:// addresses are opened");

  // Page log lines land in the window-shell log.
  EXPECT_EQ(s.Call("LogWarning", Json::array({"[UI] hook check: k = 1"}))["kind"], "nothing");

  s.Call("SendFeedback", Json::parse(R"([{"content": "my-private-words", "email": "me@mail.invalid"}])"));

  auto lines = RecordLines(record);
  EXPECT_TRUE(HasRecord(lines, Json::parse(R"({"launch":"xdg-open","args":["https://example.com/manual"]})")));
  for (const auto& l : lines) {
    if (l.contains("launch")) {
      EXPECT_NE(l["args"], Json::array({"file:///usr/bin/xterm"}));
    }
  }
  // The start-up hook's file association rebuilt the desktop databases.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Json& l) {
    return l.value("launch", "") == "update-mime-database";
  })) << ReadFile(record);
  EXPECT_TRUE(HasRecord(lines, Json::parse(R"({"call":"ListCOMs","args":["uart"]})")));
  EXPECT_TRUE(HasRecord(lines, Json::parse(R"({"call":"TestEmitEvent","args":["event:app:reload"]})")));
  EXPECT_TRUE(HasRecord(lines, Json::parse(R"j({"call":"SendFeedback","args":["(left out)"]})j")));
  EXPECT_THAT(ReadFile(record), Not(HasSubstr("my-private-words")));
  EXPECT_THAT(ReadFile(s.dir().path() / "logs" / "gui.log"), HasSubstr("[UI] hook check: k = 1"));
}

TEST(TestBuildHooks, AnUnwritableRecordEndsTheTestBuild) {
  WorkDir dir(TUNIVO_TESTING_PROGRAM);
  auto env = kMail;
  env["TUNIVO_TEST_RECORD"] = (dir.path() / "no-such-folder" / "record.jsonl").string();
  Program p(dir, {"--serve"}, env);
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_THAT(p.Stderr(), HasSubstr("Error: test record "));
}

// The shipped program has none of the hooks: it answers their operation as
// unknown, offers no extra port, records nothing, and does not even carry
// the names of their settings.
TEST(TestBuildHooks, TheReleaseProgramHasNone) {
  {
    Served s(TUNIVO_PROGRAM, kHookEnv);
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.Call("TestEmitEvent", Json::parse(R"(["event:app:reload"])"))["error"],
              "unknown operation TestEmitEvent");
    Json ports = s.Call("ListCOMs", Json::array({"uart"}));
    EXPECT_EQ(ports["value"]["ok"], true) << ports.dump();
    EXPECT_FALSE(ports["value"]["data"].contains("/dev/pts/sim-a")) << ports.dump();
    // The runtime operations are the shipped program's own.
    EXPECT_EQ(s.Call("BrowserOpenURL", Json::array({"javascript:alert(1)"}))["error"],
              "refused to open the address: only http:// and https:// addresses are opened");
    EXPECT_EQ(s.Call("LogInfo", Json::array({"[UI] release"}))["kind"], "nothing");
    EXPECT_FALSE(fs::exists(s.dir().path() / "record.jsonl"));
  }
  const std::string image = ReadFile(TUNIVO_PROGRAM);
  ASSERT_GT(image.size(), 0u);
  for (const char* name : {"TUNIVO_TEST_RECORD", "TUNIVO_TEST_PORTS", "TUNIVO_TEST_DIALOGS", "TestEmitEvent"})
    EXPECT_EQ(image.find(name), std::string::npos) << name;
  const std::string testing = ReadFile(TUNIVO_TESTING_PROGRAM);
  EXPECT_NE(testing.find("TUNIVO_TEST_RECORD"), std::string::npos) << "the check above looks at the wrong file";
}

}  // namespace

namespace {

// A package named by a relative path is the one in the folder the user
// started the program in, though the program then works in its own folder.
TEST(Program, ARelativePackagePathIsTakenFromTheLaunchFolder) {
  struct Case {
    std::string given;
    std::string want;  // below the working folder ("<dir>"), or as is
  } cases[] = {
      {"pkgs/p.tnprj", "<dir>/home/sub/pkgs/p.tnprj"},
      {"./p.tnprj", "<dir>/home/sub/p.tnprj"},
      {"/abs/q.tnprj", "/abs/q.tnprj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Served s(TUNIVO_PROGRAM, {}, {c.given}, fs::path("home") / "sub");
    ASSERT_TRUE(s.ready());
    std::string want = c.want;
    if (want.starts_with("<dir>")) want = s.dir().path().string() + want.substr(5);
    Json got = s.Call("GetOsDpj", Json::array());
    EXPECT_EQ(got["value"], want) << got.dump();
  }
}

// With a display: what the user of the desktop sees. These run under a
// virtual display of their own (see program.cmake) and are skipped without.
class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display";
    display_ = d;
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> more = {}) const {
    auto env = kMail;
    env["DISPLAY"] = display_;
    env["GSETTINGS_BACKEND"] = "memory";
    for (auto& [k, v] : more) env[k] = v;
    return env;
  }

 private:
  std::string display_;
};

// A window that cannot be made is reported as any other error of the
// window's run, and the program then ends as after the window closed.
TEST_F(ProgramWindow, AWindowThatCannotBeMadeIsReportedAndEndsWithStatusZero) {
  WorkDir dir(TUNIVO_PROGRAM);
  std::ofstream(dir.path() / "data") << "not a folder";  // where the web view keeps its storage
  Program p(dir, {}, Env());
  EXPECT_EQ(p.Wait(60s), 0) << p.Stderr();
  EXPECT_THAT(p.Stderr(), HasSubstr("Error: window: data folder "));
}

// A second program refused in a working folder in use tells the user in a
// message window when it would have opened its own; in serve mode its
// terminal is where its user looks.
TEST_F(ProgramWindow, ASecondProgramRefusedShowsItsMessage) {
  WorkDir dir(TUNIVO_TESTING_PROGRAM);
  Program first(dir, {"--serve"}, kMail);
  ASSERT_TRUE(first.FirstLine(20s).has_value()) << first.Stderr();
  struct Case {
    std::vector<std::string> args;
    bool shown;
  } cases[] = {{{"/some/project.tnprj"}, true}, {{"--serve"}, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown ? "window" : "serve");
    const fs::path record = dir.path() / ("second-" + std::to_string(++n) + ".jsonl");
    Program second(dir, c.args, Env({{"TUNIVO_TEST_RECORD", record.string()}}));
    EXPECT_EQ(second.Wait(60s), 1) << second.Stderr();
    EXPECT_THAT(second.Stderr(), HasSubstr("Tunivo is already running in " + dir.path().string()));
    std::vector<std::string> notices;
    for (const auto& l : RecordLines(record))
      if (l.contains("notice")) notices.push_back(l["notice"]);
    if (c.shown) {
      ASSERT_EQ(notices.size(), 1u) << ReadFile(record);
      EXPECT_THAT(notices[0], HasSubstr("Tunivo 已在工作目录 " + dir.path().string() + " 中运行"));
      EXPECT_THAT(notices[0], HasSubstr("Tunivo is already running in " + dir.path().string()));
    } else {
      EXPECT_THAT(notices, ::testing::IsEmpty());
    }
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20s), 0) << first.Stderr();
}

}  // namespace
