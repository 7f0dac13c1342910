#pragma once
// The program's start-up steps, each on its own so that it can be tried
// alone: folder rights, the working folder, the working folder's lock, the
// carried environment, the required mail settings, the page's files, the
// signals that end the program.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tunivo/shell/dialogs.h"
#include "tunivo/shell/serve.h"
#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo {

// ---- folder rights

// Checks that ordinary users may modify the launch folder (osx), before the
// program moves to its own folder; skipped when the folder is unknown.
void CheckFolderRights(utilx::logx::Logger& log);

// ---- working folder

// Only the exact text "dev" is development mode. Logs "IsDevMode".
bool IsDevMode(std::string_view buildMode, utilx::logx::Logger& log);

// Unless in development mode, makes the folder of the program's own file the
// current folder; a failure leaves the folder as it is. exe: the program's
// own file; none: the running executable.
void setWorkDir(std::string_view buildMode, utilx::logx::Logger& log,
                std::function<utilx::Result<std::filesystem::path>()> exe = {});

// ---- one program per working folder

inline const utilx::Error ErrFolderInUse = utilx::Error::New("the working folder is in use by another Tunivo");

inline constexpr std::string_view kLockFileName = ".tunivo.lock";

// Held while the program uses its working folder, so that a second program
// started there cannot empty or pack the project folder of the first one.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

// Takes the lock of folder at once, or fails with ErrFolderInUse while
// another process holds it. The lock ends with the object or the process.
utilx::Result<std::unique_ptr<FolderLock>> LockWorkDir(const std::filesystem::path& folder);

// What a second program prints before it ends.
std::string FolderInUseMessage(const std::filesystem::path& folder);
// What it shows in its message window: the same in both languages of the
// page, since the language setting belongs to the program that runs.
std::string FolderInUseNotice(const std::filesystem::path& folder);

// ---- telling the user

// Whether a message window can be shown: a display is reachable (main
// thread only).
bool CanShowNotice();
// Shows text in a message window with one button until the user closes it
// (main thread, before the program's window exists); nothing without a
// display.
void ShowNotice(const std::string& title, const std::string& text);

// ---- the command line

// A package path as given on the command line, made absolute against the
// folder the program was started in, since start-up then moves to the
// program's own folder. An empty or absolute path, or an unknown launch
// folder, leaves it as given.
std::string LaunchRelativePath(std::string_view arg, const std::filesystem::path& launchDir);

// ---- carried environment

inline const utilx::Error ErrLoadEnv = utilx::Error::New("load env error");

// Applies the carried environment file: parsed whole first, then every key
// set in the environment, replacing what is there (secret keys excepted). A
// file that does not parse changes nothing and start-up goes on; no file at
// all is logged as "load env error" and fails, which ends the program.
utilx::Status loadEnv(std::optional<std::string_view> text, utilx::logx::Logger& log);

// ---- required settings

inline constexpr std::array<const char*, 3> kMailSettings = {"SMTP_HOST", "SMTP_USER", "SMTP_PASS"};

// The first of keys that is unset or empty, in order.
std::optional<std::string> FirstUnset(std::span<const char* const> keys);

// Ends the process with status 1 after "[ENV] env:%s is unset.\n" on the
// standard error (and on the terminal the program started from, when the
// standard error now goes to the crash log) for the first key unset.
void RequireSettings(std::span<const char* const> keys);

// ---- page files

// The page's files (a lookup of the embedded set, whose folder "resources"
// lies beside the page), with the resource handler for paths it lacks.
std::shared_ptr<shell::RequestHandler> PageFiles(shell::AssetHandler::Lookup files,
                                                 std::shared_ptr<utilx::logx::Logger> log);

// A page of its own for a program built without the front end.
std::optional<std::span<const uint8_t>> PlaceholderPage(std::string_view name);

// ---- dialogs

// Dialogs where there is no window to show them on (serve mode): every
// dialog fails with ErrNoDialogs.
inline const utilx::Error ErrNoDialogs = utilx::Error::New("file dialogs need the program's window");
std::shared_ptr<shell::Dialogs> NoDialogs();

// Test builds only: answers for scripted dialogs from a JSON array, in
// order; a text is the chosen path ("" a cancel), an array of texts the
// chosen files, {"error": text} a failure.
std::shared_ptr<shell::Dialogs> ScriptedDialogsFrom(std::string_view json, utilx::Error* err);

// ---- test builds only (startup_testing.cpp): what browser tests see of
// the program besides the page

// Appends one JSON line per record to a file, each line in one write so
// that records of several threads never mix.
class TestRecorder {
 public:
  static utilx::Result<std::shared_ptr<TestRecorder>> Open(const std::filesystem::path& file);
  ~TestRecorder();
  TestRecorder(const TestRecorder&) = delete;
  TestRecorder& operator=(const TestRecorder&) = delete;

  // {"launch": argv[0], "args": [the rest]}
  void Launch(const std::vector<std::string>& argv);
  // {"notice": text}: a message window shown to the user.
  void Notice(const std::string& text);
  // {"call": name, "args": [...]}; the arguments of operations that carry
  // what is the user's alone (feedback mail) are each "(left out)".
  void Call(const std::string& name, const shell::Json& args);

 private:
  explicit TestRecorder(int fd) : fd_(fd) {}
  void append(const shell::Json& line);
  int fd_ = -1;
  std::mutex mu_;
};

// From here on no program starts (the opener, the browser, the desktop
// database tools): each launch is recorded and succeeds.
void RecordLaunches(std::shared_ptr<TestRecorder> rec);
// Every call the bridge is handed is recorded.
void RecordCalls(shell::Bridge& bridge, std::shared_ptr<TestRecorder> rec);
// The operation "TestEmitEvent" (event name, list of values or null): the
// event goes to the page as the application object's own events do.
void RegisterTestEvents(shell::Bridge& bridge);
// The ports of TUNIVO_TEST_PORTS: paths separated by ":", empty ones skipped.
std::vector<std::string> SplitPortList(std::string_view list);

// ---- the end of the program

// Waits for SIGINT or SIGTERM or a Quit from any thread. One at a time, made
// on the main thread before it starts threads of its own: it catches both
// signals on a thread of its own (and on any thread a library started before
// main) and blocks them in every thread the program starts.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Quit();
  // Returns the signal that ended the wait, or 0 for Quit.
  int Wait();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::jthread catcher_;
};

}  // namespace tunivo
