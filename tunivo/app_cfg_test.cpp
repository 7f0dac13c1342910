// Language, groups, motor configuration, free configuration entries and the
// port list, called through the bridge as the page calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serialx/client.h"
#include "tunivo/app_test_rig.h"
#include "tunivo/repo/repo.h"
#include "utilx/testing/matchers.h"

namespace tunivo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utilx::testing::IsOk;

// Serves the calls that go straight to repo, past the bridge, and is the parent of the cancellable
// application context in RequestRegistryByName.
const utilx::Context bg = utilx::Context::Background();

class AppCfg : public testing::AppRig {
 protected:
  // Closes the database under the running application.
  void CloseDB() {
    close_();
    // Emptied once run, so this member no longer holds a closer that could be called a second
    // time.
    close_ = nullptr;
  }
};

// On failure the error text takes "data" and the value, if the operation has one, moves to
// "data_". Setters acknowledge with the error alone, so their answers have no "data_" key at all,
// while getters send whatever they could still read.
TEST_F(AppCfg, FailuresCarryDataOnlyForOperationsWithAValue) {
  // Written through repo because SetGrpCfg refuses a numeric key while its arguments are decoded.
  // The first element is sound and the second is not, which lets the test see how much of the list
  // survives.
  ASSERT_THAT(repo::PutPjCFG(bg, repo::PJCfg{"dat_ix_grp", R"([{"key":"u"},{"key":1}])", 0}), IsOk());
  // A stored group list that does not decode: the tree comes along.
  const std::string tree = Answer("GetGrpCfg", R"(["2.0.1.0"])");
  EXPECT_THAT(tree, ::testing::StartsWith(R"({"ok":false,"data":")"));
  EXPECT_THAT(tree, ::testing::HasSubstr(R"("data_":[{"key":"var_grp:0,1")"));
  // The closing bracket is part of the match: "u" has to be the last item of the tree, so nothing
  // of the element with the numeric key follows it. The fields missing from the stored text come
  // back filled in.
  EXPECT_THAT(tree, ::testing::HasSubstr(R"({"key":"u","label":"","read_only":false,"children":null}])"));

  // The decoding check above needs the open database, so it has to come before this call; every
  // row below runs against the closed one.
  CloseDB();
  const std::string noDB = "sql: database is closed";
  struct Case {
    const char* op;
    const char* args;
    std::string want;
  };
  // The getters differ in their fallback value: null for a group tree that was not built, an empty
  // object for the motor configuration, an empty string for a free entry. The last row fails on
  // the data file rather than on the database, even though the database is closed too.
  const Case cases[] = {
      {"SetAppLang", R"(["en-US"])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"PutPjCFG", R"(["x","y"])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"JoinGrpIXs", R"(["g",[1]])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"LeaveGrpIxs", R"(["g",[1]])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"SetMtCfg", R"([{"a":1}])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"SetGrpCfg", R"(["2.0.1.0",[]])", R"({"ok":false,"data":")" + noDB + R"("})"},
      {"GetGrpCfg", R"(["2.0.1.0"])", R"({"ok":false,"data":")" + noDB + R"(","data_":null})"},
      {"GetMtCfg", "[]", R"({"ok":false,"data":")" + noDB + R"(","data_":{}})"},
      {"GetPjCFG", R"(["x"])", R"({"ok":false,"data":")" + noDB + R"(","data_":""})"},
      {"GetGrpCfg", R"(["no-such-dat"])",
       R"({"ok":false,"data":"open assert/no-such-dat_ZH.dat: file does not exist","data_":null})"},
  };
  // Compares the whole answer text, so an additional or missing "data_" key fails the row as well.
  for (const auto& c : cases) EXPECT_EQ(Answer(c.op, c.args), c.want) << c.op << " " << c.args;
}

TEST_F(AppCfg, LanguageAndQuit) {
  EXPECT_EQ(Answer("GetAppLang"), R"({"ok":true,"data":"zh-CN"})");
  EXPECT_EQ(Answer("SetAppLang", R"(["en-US"])"), R"({"ok":true,"data":null})");
  EXPECT_EQ(Answer("GetAppLang"), R"({"ok":true,"data":"en-US"})");

  // quitApp returns void, so the page gets no acknowledgement, and the counter is what shows that
  // the quit hook ran exactly once.
  EXPECT_EQ(Answer("QuitApp"), "<nothing>");
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(AppCfg, PortListsByKind) {
  // Only the exact spelling "pcanFD" lists the PCAN channels; the drive link
  // knows "PCAN" and "CXCAN" in any case and lists serial ports otherwise.
  auto direct = [](const char* kind) {
    // Lists the ports afresh instead of expecting fixed names, so the test holds on machines with
    // different hardware. It does not add deps_.extraPorts, so a row such as RS232 matches only
    // while the rig supplies no port that the listing lacks.
    auto ports = serialx::ListCOMs(kind);
    // Follows the rule of App::listCOMs: the value is null only if the listing failed and found no
    // port; a partial listing keeps its ports beside the error.
    return shell::Outcome::Of(ackx::ToJson(
        ackx::ToACK(ports.Ports.empty() && ports.Err ? Json(nullptr) : ackx::ValueJson(ports.Ports), ports.Err)));
  };
  struct Case {
    const char* kind;
    const char* asked;
  };
  // The first name goes through the bridge, the second straight to the drive link. Only the first
  // row differs, since "PCANFD" and "pcanfd" must pass through unmapped.
  const Case cases[] = {
      {"pcanFD", "PCAN"}, {"PCANFD", "PCANFD"}, {"pcanfd", "pcanfd"}, {"CXCAN", "CXCAN"}, {"RS232", "RS232"}};
  for (const auto& c : cases) EXPECT_EQ(Call("ListCOMs", Json::array({c.kind}).dump()), direct(c.asked)) << c.kind;
  EXPECT_NE(direct("PCAN"), direct("PCANFD")) << "the cases above would not tell the two apart";
}

TEST_F(AppCfg, GroupsRoundTrip) {
  // The page sends its whole tree back, built-in items included.
  const char* tree = R"(["1.12.0.2", [
      {"key":"defaultGrp","label":"","read_only":true,"children":[{"key":"P000","label":"x","read_only":true}]},
      {"key":"var_grp:2","label":"Motion","read_only":true,"children":null},
      {"key":"mine","label":"Mine","read_only":false,"children":[{"key":"mine.1","label":"Sub"}]}]])";
  EXPECT_EQ(Answer("SetGrpCfg", tree), R"({"ok":true,"data":null})");
  // The count covers top-level items only: defaultGrp, var_grp:2 and mine make 3, and their
  // children are not added.
  EXPECT_TRUE(Logged("[APP] save grp cfg cfg=3"));

  auto got = Call("GetGrpCfg", R"(["2.0.1.0"])");
  ASSERT_EQ(got.kind, shell::Outcome::Kind::Value);
  EXPECT_EQ(got.value["ok"], true);
  // The page's own group comes last in the tree. Its child was sent without read_only and
  // children, and returns with false and null.
  EXPECT_EQ(
      got.value["data"].back().dump(),
      R"({"key":"mine","label":"Mine","read_only":false,"children":[{"key":"mine.1","label":"Sub","read_only":false,"children":null}]})");

  EXPECT_EQ(Answer("JoinGrpIXs", R"(["mine",[24640,24641]])"), R"({"ok":true,"data":null})");
  EXPECT_TRUE(Logged("[APP] join grp ixs k=mine ixs=[24640,24641]"));
  EXPECT_EQ(Answer("LeaveGrpIxs", R"(["mine",[24640]])"), R"({"ok":true,"data":null})");
  EXPECT_TRUE(Logged("[APP] leave grp ixs k=mine ods=[24640]"));
  // Reads the stored membership directly: 24640 and 24641 joined, 24640 left, so only 24641
  // remains.
  EXPECT_THAT(repo::ListGrpIxs(bg, {"mine"}), utilx::testing::HasValue(ElementsAre(24641)));

  // An item of the wrong shape is refused before anything runs.
  EXPECT_THAT(Answer("SetGrpCfg", R"(["1.12.0.2",[{"key":5}]])"),
              ::testing::StartsWith("<rejected: argument 2: element 0:"));
}

TEST_F(AppCfg, MotorConfigAndFreeEntries) {
  EXPECT_EQ(Answer("GetMtCfg"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(Answer("SetMtCfg", R"([{"motors":[{"name":"m1"}],"active":"m1"}])"), R"({"ok":true,"data":null})");
  // Counts the top-level keys, "motors" and "active", not the motors in the list.
  EXPECT_TRUE(Logged("[APP] save mt cfg cfg=2"));
  // The keys come back in sorted order, so "active" precedes "motors" although it was sent second.
  EXPECT_EQ(Answer("GetMtCfg"), R"({"ok":true,"data":{"active":"m1","motors":[{"name":"m1"}]}})");
  EXPECT_TRUE(Logged("[APP] get mt cfg"));
  // An array cannot become the map that setMtCfg takes, so the call is refused before the stored
  // configuration is touched.
  EXPECT_THAT(Answer("SetMtCfg", "[[1]]"), ::testing::StartsWith("<rejected: argument 1:"));

  struct Case {
    const char* dom;
    const char* text;
  };
  // The "mt_cfg_v1" row overwrites the motor configuration saved above, which the last check of
  // this test relies on.
  const Case cases[] = {{"notes", "anything at all"}, {"mt_cfg_v1", R"({"a":1})"}, {"empty", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(Answer("PutPjCFG", Json::array({c.dom, c.text}).dump()), R"({"ok":true,"data":null})") << c.dom;
    EXPECT_EQ(Call("GetPjCFG", Json::array({c.dom}).dump()).value, (Json{{"ok", true}, {"data", c.text}})) << c.dom;
  }
  EXPECT_TRUE(Logged("[APP] Put pj cfg dom=notes"));
  // A domain that was never stored answers like one stored with empty text, successfully and with
  // "", so the page cannot tell them apart.
  EXPECT_EQ(Answer("GetPjCFG", R"(["never stored"])"), R"({"ok":true,"data":""})");
  EXPECT_EQ(Answer("GetMtCfg"), R"({"ok":true,"data":{"a":1}})") << "the page may write any domain";
}

// The registry behind the device scans: a newer request of a name cancels
// the older, whose end then leaves the newer running; StopScan's release
// cancels whatever runs under the name; the start-up hook empties it.
TEST_F(AppCfg, RequestRegistryByName) {
  ASSERT_EQ(Call("GetAppLang").kind, shell::Outcome::Kind::Value);  // the start-up hook has run
  utilx::Context older = app->borrowRequest("scan_dtxs");
  utilx::Context newer = app->borrowRequest("scan_dtxs");
  utilx::Context other = app->borrowRequest("other");
  EXPECT_TRUE(older.Done());
  EXPECT_FALSE(newer.Done());
  // Ending has to compare the context with the current entry: going by name alone, the late end of
  // the older scan would cancel the newer one.
  app->endRequest("scan_dtxs", older);
  EXPECT_FALSE(newer.Done()) << "an ended request leaves a newer entry alone";
  app->releaseRequest("scan_dtxs");
  EXPECT_TRUE(newer.Done());
  EXPECT_FALSE(other.Done());
  app->releaseRequest("scan_dtxs");  // nothing under the name: nothing happens

  utilx::Context own = app->borrowRequest("scan_dtxs");
  app->endRequest("scan_dtxs", own);
  EXPECT_TRUE(own.Done()) << "a request that ends as the current entry is cancelled with it";

  auto [appCtx, cancelApp] = utilx::WithCancel(bg);
  // Runs the hook a second time on the same application; "other" is still registered and
  // uncancelled at this point, so its cancellation below can only come from here.
  ASSERT_TRUE(app->startup(appCtx).has_value());
  EXPECT_TRUE(other.Done()) << "the start-up hook begins with an empty registry";
  // Borrowed after startup so that it descends from appCtx; cancelling that parent must reach it
  // without any release by name.
  utilx::Context child = app->borrowRequest("scan_dtxs");
  cancelApp();
  EXPECT_TRUE(child.Done()) << "requests live under the application context";
}

}  // namespace
}  // namespace tunivo
