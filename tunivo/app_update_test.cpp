// The update operations as the page calls them: the running version and
// release notes from the carried files, the check and the download against a
// local store, with the page's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tunivo/app_test_rig.h"
#include "tunivo/sdk/newsdk/newapp.h"
#include "tunivo/sdk/newsdk/testing/fake_store.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo {
namespace {

namespace fs = std::filesystem;
using newsdk::testing::FakeStore;
using ::testing::HasSubstr;

class Update : public testing::AppRig {
 protected:
  void SetUp() override {
    std::ofstream(programDir.path() / "tunivo") << "running program";
    adjustDeps = [this](AppDeps& d) {
      d.updateEnv = [this](newsdk::UpdateEnv& env) {
        // The hook runs for every updateEnv() call, so each operation gets its own client, while
        // the store behind them is the same. The lambda below shares ownership and keeps the
        // bucket alive after the hook returns.
        auto bucket = std::make_shared<newsdk::OssBucket>(
            newsdk::OssBucket{std::make_shared<newsdk::OssClient>(
                                  newsdk::OssConfig{"", store.Endpoint(), FakeStore::kKeyId, FakeStore::kSecret}),
                              FakeStore::kBucket});
        env.bucket = [bucket]() -> utilx::Result<std::shared_ptr<newsdk::OssBucket>> { return bucket; };
        // Points the update at the temporary folder instead of the folder of the test binary.
        env.paths = [this] { return newsdk::ResolveAppPaths((programDir.path() / "tunivo").string()); };
        env.prefix = [] { return std::string("rel/"); };
        // Counts the request and reports success, so no script is started and the install goes on
        // to quit.
        env.startHandOver = [this](const newsdk::AppPaths&) {
          ++handOvers;
          return utilx::Ok();
        };
      };
    };
    // Comes last because adjustDeps has to be in place before the rig sets up the app.
    AppRig::SetUp();
  }

  FakeStore store;
  utilx::testing::TempDir programDir{"tunivo-program"};
  int handOvers = 0;
};

TEST_F(Update, TheRunningVersionAndItsNotesComeFromTheCarriedFiles) {
  EXPECT_EQ(Answer("GetVersionNow"), R"({"ok":true,"data":"0.9.0"})");
  // data is a string holding JSON, hence the second parse.
  auto notes = Json::parse(Call("GetLocalReleaseLog").value["data"].get<std::string>());
  ASSERT_TRUE(notes.is_object());
  EXPECT_EQ(notes.begin().key(), "0.9.0");  // the notes' own order
  EXPECT_TRUE(notes["0.9.0"].contains("BUG修复"));
  EXPECT_EQ(notes["0.9.0"]["created_at"], "2026-12-17");
  EXPECT_TRUE(Logged("get local release log"));
}

TEST_F(Update, ACheckThenADownloadSendProgressAndTheEnd) {
  // The store is still empty here: the check succeeds with a blank new_app_name rather than
  // failing.
  EXPECT_EQ(Answer("GetNewApp"),
            R"({"ok":true,"data":{"md5":"","app_name":"tunivo","new_app_name":"","release_note":""}})");
  // A program of the store whose signature does not check is never placed.
  store.Put("rel/t.exe", std::string(50000, 'n'));
  // The signature file exists but is invalid, so the refusal comes from the check itself and not
  // from a missing file.
  store.Put("rel/t.exe.sig", "not a signature");
  auto app = Call("GetNewApp").value;
  ASSERT_EQ(app["data"]["new_app_name"], "rel/t.exe");
  // Passing on the md5 from the check leaves the signature as the only reason to refuse.
  const std::string md5 = app["data"]["md5"];
  EXPECT_EQ(Answer("DownloadNewApp", Json::array({"rel/t.exe", md5}).dump()), R"({"ok":false,"data":"NG_SIGN"})");
  // Progress events may have been sent by now, but the end event must not follow a refused
  // download.
  for (const auto& [name, _] : rec->Events()) EXPECT_NE(name, "app:download:end");
  EXPECT_FALSE(fs::exists(programDir.path() / "update.exe"));
  // The refused download left no signature in the program folder, so the install stops before the
  // hand-over and the quit.
  EXPECT_EQ(Answer("InstallNewApp", R"(["rel/t.exe"])"),
            R"({"ok":false,"data":"NG_SIGN: no signature beside the download"})");
  EXPECT_EQ(handOvers, 0);
  EXPECT_EQ(quits, 0);

  // The stored signature is still bad, yet the answer is NG_MD5: a wrong digest is reported ahead
  // of a wrong signature.
  EXPECT_EQ(Answer("DownloadNewApp", R"(["rel/t.exe", "0123"])"), R"({"ok":false,"data":"NG_MD5"})");
  EXPECT_TRUE(Logged("download new app"));
}

TEST_F(Update, AVerifiedDownloadReportsProgressThenItsEnd) {
  const std::string body(120000, 'n');
  store.Put("rel/t.exe", body);
  // The fixture does not replace publicKeyPem, so this key file has to match the key that
  // App::updateEnv supplies.
  store.Put("rel/t.exe.sig", newsdk::testing::SignWithKeyFile(body, TUNIVO_UPDATE_TEST_KEY));
  const std::string md5 = FakeStore::MD5Hex(body, true);
  EXPECT_EQ(Answer("DownloadNewApp", Json::array({"rel/t.exe", md5}).dump()), R"({"ok":true,"data":null})");
  auto events = rec->Events();
  // The number of progress reports is not fixed; only the last two events are checked, and the
  // indexing below needs both.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().first, "app:download:end");
  EXPECT_EQ(events.back().second, Json::array());
  EXPECT_EQ(events[events.size() - 2].first, "app:download");
  // The outer array is the argument list and the inner one the pair, so the last report says
  // 120000 of 120000 bytes.
  EXPECT_EQ(events[events.size() - 2].second, Json::parse("[[120000,120000]]"));
  // Depends on the download above, which left the program and its signature in place.
  EXPECT_EQ(Answer("InstallNewApp", R"(["rel/t.exe"])"), R"({"ok":true,"data":null})");
  EXPECT_EQ(handOvers, 1);
  EXPECT_EQ(quits, 1);
}

TEST_F(Update, AHistoryAnswerHasItsFields) {
  // The folder under history/ supplies the version, "1.0.0", while app_name keeps the full store
  // key.
  store.Put("rel/history/1.0.0/t.exe", "a");
  EXPECT_EQ(
      Answer("GetHistoryApp"),
      R"({"ok":true,"data":{"app_name":"tunivo","history":[{"version":"1.0.0","app_name":"rel/history/1.0.0/t.exe","md5":")" +
          FakeStore::MD5Hex("a", true) + R"("}]}})");
}

}  // namespace
}  // namespace tunivo
