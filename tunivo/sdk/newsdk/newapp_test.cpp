/*
 * Runs the update check, download, install step and hand-over script against a fake object store
 * and temporary directories. A Rig holds the store, directory and captured log, and its env()
 * wires them into an UpdateEnv whose callbacks write back into the Rig. A test therefore changes
 * the store or prefix, calls one function, then reads the result, the counters, the log and the
 * files. Table-driven cases build a fresh Rig each, so nothing carries over between them. The last
 * test leaves the Rig out and runs the real script on live processes.
 */
#include "tunivo/sdk/newsdk/newapp.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tunivo/sdk/newsdk/testing/fake_store.h"
#include "utilx/testing/log_lines.h"
#include "utilx/testing/temp_dir.h"

// POSIX leaves this declaration to the program. spawn() passes it on so the child scripts run with
// this process's environment.
extern char** environ;

namespace tunivo::newsdk {
namespace {

namespace fs = std::filesystem;
using testing::FakeStore;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as an empty string, not as an error, so a comparison with
// expected content is what exposes a missing file.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed at the end of the first statement.
// That matters for scripts run right afterwards, because Linux refuses to execute a file still
// open for writing. The default mode, 0700, makes them executable.
void writeFile(const fs::path& p, const std::string& s, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p, std::ios::binary) << s;
  fs::permissions(p, perms);
}

// The code under test verifies with TrustedUpdateKey(), so the key file named by the build macro
// must be the private half of that key for the success cases to pass.
std::string signWithTestKey(const std::string& body) { return testing::SignWithKeyFile(body, TUNIVO_UPDATE_TEST_KEY); }

// The callbacks from env() capture this and the log is passed as a raw pointer, so a Rig must stay
// in place and outlive the environments it made. Member order matters too: log is built from logs.
struct Rig {
  FakeStore store;
  utilx::testing::TempDir dir{"tunivo-update"};
  utilx::testing::LogLines logs;
  std::shared_ptr<utilx::logx::Logger> log = logs.Logger();
  std::string prefix = "rel/";
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Counts calls of the downloaded callback: 1 after a verified download, 0 after a refused one.
  int ends = 0;
  int handOvers = 0;
  // Storing these same bytes as a program is how a case says "nothing new".
  const std::string running = "#!/bin/sh\necho old\n";

  Rig() { writeFile(exe(), running); }
  fs::path exe() const { return dir.path() / "tunivo"; }

  UpdateEnv env() {
    UpdateEnv e;
    e.log = log.get();
    auto bucket = std::make_shared<OssBucket>(
        OssBucket{std::make_shared<OssClient>(OssConfig{"", store.Endpoint(), FakeStore::kKeyId, FakeStore::kSecret}),
                  FakeStore::kBucket});
    e.bucket = [bucket]() -> utilx::Result<std::shared_ptr<OssBucket>> { return bucket; };
    e.paths = [this] { return ResolveAppPaths(exe().string()); };
    // Read at call time, so a test may change the prefix even after env() was built.
    e.prefix = [this] { return prefix; };
    e.publicKeyPem = std::string(TrustedUpdateKey());
    e.progress = [this](int64_t d, int64_t t) { progress.emplace_back(d, t); };
    e.downloaded = [this] { ++ends; };
    // Only counts, so install tests start no real script or process.
    e.startHandOver = [this](const AppPaths&) {
      ++handOvers;
      return utilx::Ok();
    };
    return e;
  }
  // A program in the store with its signature beside it.
  std::string putProgram(const std::string& key, const std::string& body) {
    store.Put(key, body);
    store.Put(key + ".sig", signWithTestKey(body));
    // The flag selects the letter case of the hex digits. The download expects the form that true
    // gives, and false yields the same digest in the other case.
    return FakeStore::MD5Hex(body, true);
  }
};

// Finding nothing new is a success with an empty NewAppName and MD5, so a case with no update must
// still return a value.
TEST(UpdateCheck, FindsAProgramThatDiffersFromTheRunningOne) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string wantName;  // empty: nothing new
    bool wantNote;
    // An empty string skips the log check.
    const char* wantLog;
  };
  const std::vector<Case> cases = {
      {"newer with notes",
       [](Rig& r) {
         r.putProgram("rel/tunivo-0.9.1.exe", "new");
         r.store.Put("rel/en.yml", "\"0.9.1\":\n  fix: [a]\n");
         r.store.Put("rel/zh.yml", "\"0.9.1\":\n  BUG修复: [b]\n");
       },
       "rel/tunivo-0.9.1.exe", true, "find new app"},
      {"equal to the running program", [](Rig& r) { r.putProgram("rel/tunivo.exe", r.running); }, "", false, ""},
      {"upper-case extension only", [](Rig& r) { r.putProgram("rel/TUNIVO.EXE", "new"); }, "", false,
       "find new app err. no exe file"},
      {"empty objects are ignored",
       [](Rig& r) {
         // The etag "00" differs from the running program's digest, so this object would count as
         // an update if empty objects were not skipped.
         r.store.Put("rel/a.exe", FakeStore::Object{"", "\"00\"", 0});
         r.putProgram("rel/b.exe", "new");
       },
       "rel/b.exe", false, ""},
      {"only an empty program",
       [](Rig& r) {
         r.store.Put("rel/a.exe", FakeStore::Object{"", "\"00\"", 0});
       },
       "", false, ""},
      {"no notes for the language",
       [](Rig& r) {
         r.putProgram("rel/t.exe", "new");
         // The check asks for "en" and only "zh" exists: the update is still reported, with an
         // empty note.
         r.store.Put("rel/zh.yml", "a: b\n");
       },
       "rel/t.exe", false, ""},
      {"prefix without its slash finds only the folder",
       [](Rig& r) {
         // In a listing delimited by "/", the prefix "rel" yields the common prefix "rel/" and
         // none of the objects below it.
         r.prefix = "rel";
         r.putProgram("rel/t.exe", "new");
       },
       "", false, ""},
      {"mixed-case etag",
       [](Rig& r) {
         // The body is "new", but the etag is the running program's digest in the other letter
         // case and in quotes. Expecting no update shows that the listed etag decides, compared
         // without regard to quotes or case.
         r.store.Put("rel/t.exe", FakeStore::Object{"new", "\"" + FakeStore::MD5Hex(r.running, false) + "\"", 3});
       },
       "", false, ""},
  };
  for (const Case& c : cases) {
    Rig r;
    c.setup(r);
    auto got = GetNewApp(utilx::Context::Background(), r.env(), "en");
    // The streamed text is evaluated only on failure, so error() is not called on a result that
    // holds a value.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->AppName, "tunivo") << c.name;
    EXPECT_EQ(got->NewAppName, c.wantName) << c.name;
    EXPECT_EQ(got->MD5.empty(), c.wantName.empty()) << c.name;
    EXPECT_EQ(!got->ReleaseNote.empty(), c.wantNote) << c.name;
    if (*c.wantLog) {
      EXPECT_THAT(r.logs.Text(), HasSubstr(c.wantLog)) << c.name;
    }
  }
  Rig r;
  r.putProgram("rel/t.exe", "new");
  r.store.Put("rel/en.yml", "\"0.9.1\":\n  fix: [a]\n");
  auto got = GetNewApp(utilx::Context::Background(), r.env(), "en");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->MD5, FakeStore::MD5Hex("new", true));
  EXPECT_EQ(got->ReleaseNote, R"({"0.9.1":{"fix":["a"]}})");
  // ReleaseNote is a string that itself contains JSON, so its quotes are escaped once more in the
  // outer document. The inner dump() below builds the same escaping, and ordered_json makes the
  // key order part of the check.
  nlohmann::ordered_json j = *got;
  EXPECT_EQ(j.dump(), R"({"md5":")" + got->MD5 + R"(","app_name":"tunivo","new_app_name":"rel/t.exe","release_note":)" +
                          nlohmann::ordered_json(got->ReleaseNote).dump() + "}");
}

// Of five folders, 1.0.0 and 1.3.0 remain: 1.1.0 has two programs, 1.2.0 has none and 1.4.0 has
// only an empty one. An upper-case ".EXE" counts here, unlike in the update check.
TEST(UpdateCheck, HistoryListsFoldersWithExactlyOneProgram) {
  for (const char* prefix : {"rel/", "rel"}) {
    Rig r;
    r.prefix = prefix;
    // Five folders do not fit in pages of two, so the result is complete only if the listing
    // follows the markers.
    r.store.PageSize(2);
    r.store.Put("rel/history/1.0.0/t.exe", "a");
    r.store.Put("rel/history/1.1.0/t.exe", "b");
    r.store.Put("rel/history/1.1.0/u.exe", "c");
    r.store.Put("rel/history/1.2.0/notes.txt", "d");
    r.store.Put("rel/history/1.3.0/T.EXE", "e");
    r.store.Put("rel/history/1.4.0/t.exe", FakeStore::Object{"", "\"00\"", 0});
    auto h = GetHistoryApp(utilx::Context::Background(), r.env());
    ASSERT_TRUE(h) << h.error().Text();
    nlohmann::ordered_json j = *h;
    EXPECT_EQ(
        j.dump(),
        nlohmann::ordered_json::parse(
            R"({"app_name":"tunivo","history":[{"version":"1.0.0","app_name":"rel/history/1.0.0/t.exe","md5":")" +
            FakeStore::MD5Hex("a", true) + R"("},{"version":"1.3.0","app_name":"rel/history/1.3.0/T.EXE","md5":")" +
            FakeStore::MD5Hex("e", true) + R"("}]})")
            .dump())
        << prefix;
    EXPECT_THAT(r.logs.Text(), HasSubstr("ignore invalid history app directory"));
  }
  // A store without history is a success with an empty list.
  Rig empty;
  auto none = GetHistoryApp(utilx::Context::Background(), empty.env());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->History.empty());

  Rig failing;
  // Two folders at one per page need more than one request. When one page fails the whole call
  // must fail, not return a shortened history.
  failing.store.PageSize(1);
  failing.store.Put("rel/history/1.0.0/t.exe", "a");
  failing.store.Put("rel/history/1.1.0/t.exe", "a");
  failing.store.FailPage(1);
  EXPECT_FALSE(GetHistoryApp(utilx::Context::Background(), failing.env()));
}

TEST(UpdateCheck, MissingSettingsAreNamed) {
  Rig r;
  r.prefix = "";
  EXPECT_EQ(GetNewApp(utilx::Context::Background(), r.env(), "en").error(), ErrOssPrefix);
  EXPECT_EQ(GetHistoryApp(utilx::Context::Background(), r.env()).error(), ErrOssPrefix);
  ::unsetenv("OSS_BUCKET");
  // The variable was removed from the whole process and is not restored, so later tests in this
  // binary run without it too.
  utilx::testing::LogLines lines;
  auto log = lines.Logger();
  EXPECT_EQ(GetOssBucket(*log).error(), ErrOssEnv);
  EXPECT_THAT(lines.Text(), HasSubstr("lack env bucket_name."));
}

TEST(Download, AVerifiedProgramIsPlacedBesideTheRunningOne) {
  Rig r;
  // Larger than curl's default 16384-byte receive buffer, so the body arrives in at least 13
  // pieces and the file is assembled from several writes.
  const std::string body(200000, 'p');
  const std::string md5 = r.putProgram("rel/t.exe", body);
  writeFile(r.dir.path() / "update.exe", "left from before");
  auto st = DownloadNewApp(utilx::Context::Background(), r.env(), "rel/t.exe", md5);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(readFile(r.dir.path() / "update.exe"), body);
  // Downloading only places files beside the program; the running one changes in the hand-over.
  EXPECT_EQ(readFile(r.exe()), r.running);
  EXPECT_EQ(readFile(r.dir.path() / "update.sh"), HandOverScript());
  // Masking with perms::all drops the set-id and sticky bits before comparing with 0700.
  EXPECT_EQ(fs::status(r.dir.path() / "update.sh").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_FALSE(r.progress.empty());
  EXPECT_EQ(r.progress.back(), (std::pair<int64_t, int64_t>(200000, 200000)));
  EXPECT_EQ(r.ends, 1);
  for (const auto& e : fs::directory_iterator(r.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".update-")) << e.path();

  // The hand-over checks the signature again and then starts.
  ASSERT_TRUE(InstallNewApp(utilx::Context::Background(), r.env(), "rel/t.exe"));
  EXPECT_EQ(r.handOvers, 1);
  // The extra bytes no longer fit the stored signature. The count staying at 1 shows that the
  // hand-over does not start when the check fails.
  writeFile(r.dir.path() / "update.exe", body + "tampered");
  auto tampered = InstallNewApp(utilx::Context::Background(), r.env(), "rel/t.exe");
  ASSERT_FALSE(tampered);
  EXPECT_TRUE(utilx::Is(tampered.error(), ErrSignature));
  EXPECT_EQ(r.handOvers, 1);
}

TEST(Download, ABadDownloadReplacesNothing) {
  struct Case {
    const char* name;
    std::function<std::string(Rig&)> setup;  // answers the MD5 to ask for
    utilx::Error want;
  };
  const std::vector<Case> cases = {
      {"md5 differs only by case",
       [](Rig& r) {
         r.putProgram("rel/t.exe", "new");
         // Right digest, other letter case: the MD5 the caller passes is compared exactly, while
         // the etag in the update check is not.
         return FakeStore::MD5Hex("new", false);
       },
       ErrMD5},
      {"body differs from the listing",
       [](Rig& r) {
         r.putProgram("rel/t.exe", "new");
         return FakeStore::MD5Hex("other", true);
       },
       ErrMD5},
      {"signature of another program",
       [](Rig& r) {
         r.store.Put("rel/t.exe", "new");
         // Made with the right key but over other content, so checking only who signed would not
         // be enough.
         r.store.Put("rel/t.exe.sig", signWithTestKey("evil"));
         return FakeStore::MD5Hex("new", true);
       },
       ErrSignature},
      {"no signature",
       [](Rig& r) {
         r.store.Put("rel/t.exe", "new");
         // With no ".sig" object the result must be a signature error, not a plain "not found"
         // from the store.
         return FakeStore::MD5Hex("new", true);
       },
       ErrSignature},
      {"garbage signature",
       [](Rig& r) {
         r.store.Put("rel/t.exe", "new");
         r.store.Put("rel/t.exe.sig", "xyz");
         return FakeStore::MD5Hex("new", true);
       },
       ErrSignature},
      {"installed by the system",
       [](Rig& r) {
         r.putProgram("rel/t.exe", "new");
         // A program directory that others may write to counts as not owned by the user, so the
         // update is refused although the program and its signature are good.
         fs::permissions(r.dir.path(), fs::perms::others_write, fs::perm_options::add);
         return FakeStore::MD5Hex("new", true);
       },
       ErrNotOwned},
  };
  for (const Case& c : cases) {
    Rig r;
    writeFile(r.dir.path() / "update.exe", "left from before");
    const std::string md5 = c.setup(r);
    auto st = DownloadNewApp(utilx::Context::Background(), r.env(), "rel/t.exe", md5);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(utilx::Is(st.error(), c.want)) << c.name << ": " << st.error().Text();
    EXPECT_EQ(r.ends, 0) << c.name;
    EXPECT_EQ(readFile(r.exe()), r.running) << c.name;
    EXPECT_FALSE(fs::exists(r.dir.path() / "update.sh")) << c.name;
    // In the not-owned case the old update.exe may stay, so its removal is required only for the
    // other failures.
    if (!utilx::Is(st.error(), ErrNotOwned)) {
      EXPECT_FALSE(fs::exists(r.dir.path() / "update.exe")) << c.name;
    }
    if (utilx::Is(st.error(), ErrMD5)) {
      EXPECT_THAT(r.logs.Text(), HasSubstr("download app md5 not match"));
    }
  }
}

// The script against real processes: a test program stands in for the
// running one, a second copy of it must survive.
pid_t spawn(const fs::path& prog) {
  pid_t pid = 0;
  std::string p = prog.string();
  char* argv[] = {p.data(), nullptr};
  // The programs are shell scripts started through their "#!" line, so the returned pid is that of
  // the shell running the script.
  EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, for a condition that became true during the final 50 ms sleep.
  return cond();
}

TEST(HandOver, ScriptReplacesTheProgramAndStartsIt) {
  struct Case {
    const char* name;
    const char* oldProgram;
  };
  // One ends by itself; one must be ended, and only it.
  for (const Case& c :
       {Case{"ends by itself", "#!/bin/sh\nsleep 1\n"}, Case{"must be ended", "#!/bin/sh\nsleep 60\n"}}) {
    utilx::testing::TempDir dir{"tunivo-handover"};
    const fs::path target = dir.path() / "prog";
    writeFile(target, c.oldProgram);
    fs::create_directory(dir.path() / "other");
    // Same file name in another directory: a script that picked processes by name would end this
    // one as well.
    writeFile(dir.path() / "other" / "prog", "#!/bin/sh\nsleep 60\n");
    // Writes the marker into its own directory, which proves it was started. The word "marker" in
    // its text also identifies it once it sits at the target path.
    writeFile(dir.path() / "update.exe", "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
    auto paths = ResolveAppPaths(target.string());
    ASSERT_TRUE(paths);
    writeFile(paths->Script, std::string(HandOverScript()));

    pid_t old = spawn(target);
    pid_t other = spawn(dir.path() / "other" / "prog");
    // Reaped as soon as it ends, as its real parent would.
    std::atomic<bool> oldGone{false};
    // An ended child that nobody waits for stays a zombie, and its pid would still look alive to
    // anything probing it.
    std::thread reaper([&] {
      int status = 0;
      ::waitpid(old, &status, 0);
      oldGone = true;
    });
    ASSERT_TRUE(StartHandOverScript(*paths, old));
    bool started = waitFor([&] { return fs::exists(dir.path() / "marker"); }, std::chrono::seconds(60));
    reaper.join();
    EXPECT_TRUE(started) << c.name << "\n" << readFile(dir.path() / "logs" / "upgrade.log");
    EXPECT_TRUE(oldGone);
    EXPECT_THAT(readFile(target), HasSubstr("marker"));
    EXPECT_FALSE(fs::exists(dir.path() / "update.exe"));
    // Signal 0 delivers nothing and only reports whether the process exists.
    EXPECT_EQ(::kill(other, 0), 0) << c.name << ": another process of the same name was ended";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    // The script file disappearing marks the end of its work, so the log is read for its messages
    // only after that.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(paths->Script); }, std::chrono::seconds(20)));
    const std::string log = readFile(dir.path() / "logs" / "upgrade.log");
    EXPECT_THAT(log, HasSubstr("Starting the update for the new App"));
    EXPECT_THAT(log, HasSubstr("Replaced '"));
    EXPECT_THAT(log, HasSubstr("Successfully started '"));
    EXPECT_THAT(log, ::testing::ContainsRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] )"));
  }
}

}  // namespace
}  // namespace tunivo::newsdk
