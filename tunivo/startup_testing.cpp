// Test builds only: the dialogs a browser test scripts for the program, the
// launch and call recorder, the event injector and the extra serial ports.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "tunivo/binx/runner.h"
#include "tunivo/osx/linux_system.h"
#include "tunivo/osx/system.h"
#include "tunivo/shell/scripted_dialogs.h"
#include "tunivo/startup.h"

namespace tunivo {

// The script is an array read in order: a string answers with one path, an array of strings with
// several, and {"error": "denied"} with a failure. The first entry of any other shape rejects the
// whole script, so the caller gets either the full set of answers or null. err may be null when
// the caller does not want the reason.
std::shared_ptr<shell::Dialogs> ScriptedDialogsFrom(std::string_view json, utilx::Error* err) {
  auto fail = [&](std::string text) -> std::shared_ptr<shell::Dialogs> {
    if (err) *err = utilx::Error::New("dialog script: " + text);
    return nullptr;
  };
  nlohmann::json script;
  try {
    script = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!script.is_array()) return fail("expected an array of answers");
  auto dialogs = std::make_shared<shell::ScriptedDialogs>();
  for (size_t i = 0; i < script.size(); ++i) {
    const auto& a = script[i];
    if (a.is_string()) {
      dialogs->Push(a.get<std::string>());
    } else if (a.is_array() && std::all_of(a.begin(), a.end(), [](const auto& p) { return p.is_string(); })) {
      // An empty array also lands here, because all_of holds for no elements, and is pushed as an
      // empty list of paths.
      dialogs->Push(a.get<std::vector<std::string>>());
    } else if (a.is_object() && a.size() == 1 && a.contains("error") && a["error"].is_string()) {
      dialogs->Push(utilx::Error::New(a["error"].get<std::string>()));
    } else {
      // Answers are counted from 1 in the message, so a bad script[1] is reported as "answer 2".
      return fail("answer " + std::to_string(i + 1) + ": expected a path, a list of paths or {\"error\": text}");
    }
  }
  return dialogs;
}

// ---- recorder

utilx::Result<std::shared_ptr<TestRecorder>> TestRecorder::Open(const std::filesystem::path& file) {
  // Appending keeps what an earlier run recorded in the same file. The mode counts only when the
  // file is created, and the close-on-exec flag keeps the descriptor out of programs started
  // later.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return utilx::Fail(utilx::Errorf("test record %s: %s", file.string(), std::strerror(errno)));
  // The recorder owns the descriptor from here on and closes it in its destructor.
  return std::shared_ptr<TestRecorder>(new TestRecorder(fd));
}

TestRecorder::~TestRecorder() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes one JSON document per line: line breaks inside strings are escaped by dump, so a reader
// can split the file at newlines. Invalid UTF-8 is replaced, as dump would otherwise throw in the
// middle of a recorded call.
void TestRecorder::append(const shell::Json& line) {
  const std::string text = line.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "\n";
  // Held over the whole loop, since one line may take several writes and another thread's line
  // must not land between them.
  std::lock_guard lk(mu_);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Recording is best effort: any failure other than an interrupted write ends the line here,
    // and the caller is not told.
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// The program name is kept apart from its arguments: {"ls", "-l"} gives "launch" "ls" and "args"
// ["-l"]. An empty argv gives an empty name and an empty list.
void TestRecorder::Launch(const std::vector<std::string>& argv) {
  shell::Json args = shell::Json::array();
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i]);
  append(shell::Json{{"launch", argv.empty() ? std::string() : argv[0]}, {"args", std::move(args)}});
}

void TestRecorder::Notice(const std::string& text) { append(shell::Json{{"notice", text}}); }

void TestRecorder::Call(const std::string& name, const shell::Json& args) {
  // Feedback carries the user's message and address; the recording is a
  // file any test tool reads.
  static const std::set<std::string, std::less<>> kLeftOut = {"SendFeedback"};
  shell::Json kept = args.is_null() ? shell::Json::array() : args;
  // Elements are overwritten rather than removed, so the record still shows how many arguments the
  // call had.
  if (kLeftOut.contains(name) && kept.is_array())
    for (auto& a : kept) a = "(left out)";
  append(shell::Json{{"call", name}, {"args", std::move(kept)}});
}

namespace {

class RecordingRunner final : public binx::Runner {
 public:
  explicit RecordingRunner(std::shared_ptr<TestRecorder> rec) : rec_(std::move(rec)) {}
  // Starts nothing and reports success, so the calling code carries on as if the program had been
  // launched.
  utilx::Status Run(const utilx::Context&, const std::vector<std::string>& argv,
                    const std::filesystem::path&) override {
    rec_->Launch(argv);
    return utilx::Ok();
  }

 private:
  std::shared_ptr<TestRecorder> rec_;
};

}  // namespace

// Launches reach the system by two ways, the default runner and LinuxSystem's runTool; both are
// replaced here and share one recorder, which stays open while either still holds it.
void RecordLaunches(std::shared_ptr<TestRecorder> rec) {
  binx::SetDefaultRunner(std::make_shared<RecordingRunner>(rec));
  osx::LinuxSystem::Deps deps;
  deps.runTool = [rec](const std::vector<std::string>& argv) {
    rec->Launch(argv);
    return utilx::Ok();
  };
  osx::SetDefault(std::make_shared<osx::LinuxSystem>(std::move(deps)));
}

void RecordCalls(shell::Bridge& bridge, std::shared_ptr<TestRecorder> rec) {
  bridge.SetCallObserver([rec](const std::string& name, const shell::Json& args) { rec->Call(name, args); });
}

// ---- event injector

void RegisterTestEvents(shell::Bridge& bridge) {
  // The handler holds the bridge by reference, so it must not be called once the bridge is gone.
  bridge.Register("TestEmitEvent", [&bridge](std::string name, shell::Json args) -> utilx::Status {
    if (name.empty()) return utilx::Fail(utilx::Error::New("TestEmitEvent: no event name"));
    // Null counts as an event without values, while a bare value such as 5 is refused below rather
    // than wrapped in a list.
    if (args.is_null()) args = shell::Json::array();
    if (!args.is_array()) return utilx::Fail(utilx::Error::New("TestEmitEvent: the values must be a list"));
    bridge.EmitArgs(name, std::move(args));
    return utilx::Ok();
  });
}

// ---- extra ports

std::vector<std::string> SplitPortList(std::string_view list) {
  // Empty entries are skipped, so "a::b:" gives "a" and "b".
  std::vector<std::string> out;
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string_view one = list.substr(0, colon);
    if (!one.empty()) out.emplace_back(one);
    // Without this exit the last entry would loop forever: npos + 1 wraps to 0, and the list would
    // never get shorter.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace tunivo
