/*
 * Tests the page-drawn dialogs on real temporary folders, with a Bridge whose transport queues
 * events for the test. Listings and answers are first checked by direct calls to List and Check.
 * The full exchange runs the dialog call on a second thread, because it blocks until the test,
 * playing the page, answers through PageEvent. The answer must carry the id from the
 * "shell:dialog" event, so each test reads that event first; the "shell:dialog:end" event comes
 * through the same queue.
 */
#include "tunivo/shell/page_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>

#include "utilx/chan.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using utilx::testing::IsErr;

// Hands events to the test as they come.
class Events : public Transport {
 public:
  // Filled with TrySend, so a test that leaves events unread does not hold up the thread that
  // emits them.
  utilx::Chan<Json> events{64};
  utilx::Chan<Outcome> results{64};
  void Deliver(const std::string&, const Outcome& out) override { results.TrySend(out); }
  void Emit(const std::string& name, const Json& args) override { events.TrySend(Json::array({name, args})); }
  // After ten seconds without an event it records a failure and returns an event with an empty
  // name, so the caller's comparison fails instead of the test hanging.
  Json Next() {
    auto e = events.RecvFor(10s);
    if (!e) {
      ADD_FAILURE() << "no event";
      return Json::array({"", Json::array()});
    }
    return *e;
  }
};

// The stream is a temporary, closed before the function returns, so the size on disk is final. The
// default text makes a file of size 1.
void Touch(const fs::path& p, std::string_view text = "x") { std::ofstream(p) << text; }

// A home folder with a folder, a file, links that stay inside or lead out,
// a dangling link and a name no dialog may offer; and, beside it, what lies
// outside.
struct PageDialogsTest : ::testing::Test {
  utilx::testing::TempDir tmp{"page-dialogs"};
  fs::path base, home, out;
  // Declared before d, which refers to it: members are destroyed in reverse order, so the dialogs
  // go first.
  Bridge bridge;
  std::shared_ptr<Events> ev = std::make_shared<Events>();
  // Optional because PageDialogs needs an existing home folder, which SetUp has yet to create.
  std::optional<PageDialogs> d;

  void SetUp() override {
    // With an empty path, "home" and "out" would be created in the working directory.
    ASSERT_FALSE(tmp.path().empty());
    base = tmp.path();
    home = base / "home";
    out = base / "out";
    fs::create_directories(home / "sub");
    fs::create_directories(out);
    Touch(home / "a.tnprj", "abc");
    Touch(home / "sub" / "b.tnprj");
    Touch(out / "secret");
    Touch(home / "bad\x01name");
    fs::create_directory_symlink(home / "sub", home / "link_in");
    fs::create_directory_symlink(out, home / "link_out");
    fs::create_symlink(out / "secret", home / "file_out");
    fs::create_symlink(home / "gone", home / "dangling");
    bridge.SetTransport(ev);
    d.emplace(bridge, home);
  }
  void TearDown() override { bridge.Shutdown(); }
  // Absolute but not resolved. Expected values use fs::canonical, since the temporary folder may
  // itself be reached through a symlink.
  std::string H(const fs::path& rel) const { return (home / rel).string(); }
};

TEST(IsBaseName, RefusesWhatCouldLeaveItsFolder) {
  for (const char* ok : {"a.tnprj", "工程.tnprj", "a b", ".hidden"}) EXPECT_TRUE(IsBaseName(ok)) << ok;
  // The explicit length 3 keeps the NUL inside the name. "\xff\xfe" is not UTF-8, and "\xc0\xaf"
  // is an overlong encoding of "/".
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a..b", std::string("a\0b", 3), "a\x01",
                                                  "a\x7f", "\xff\xfe", "\xc0\xaf"})
    EXPECT_FALSE(IsBaseName(bad)) << bad;
}

TEST_F(PageDialogsTest, ListingOffersOnlyWhatStaysInside) {
  auto l = d->List("");
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  EXPECT_EQ(l->path, fs::canonical(home).string());
  EXPECT_EQ(l->parent, "");
  std::vector<std::string> names;
  for (const auto& e : l->entries) names.push_back(e.name + (e.dir ? "/" : ""));
  // Folders come first, by name, then files. Left out are link_out, file_out, dangling and the
  // name with a control character.
  EXPECT_THAT(names, ElementsAre("link_in/", "sub/", "a.tnprj"));
  EXPECT_EQ(l->entries.back().size, 3);

  // A link that stays inside is listed under its target's path, so the parent is worked out from
  // the target too.
  auto sub = d->List(H("link_in"));
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->path, fs::canonical(home / "sub").string());
  EXPECT_EQ(sub->parent, fs::canonical(home).string());

  // Resolving decides, not the presence of "..": "sub/.." is home again. A failed listing becomes
  // an empty path and fails the comparison.
  EXPECT_EQ(d->List(H("sub/..")).value_or(FolderListing{}).path, fs::canonical(home).string());
  // The last one is relative, and is refused although home holds a folder of that name.
  for (std::string outside : {std::string("/"), H(".."), H("link_out"), out.string(), std::string("sub")})
    EXPECT_THAT(d->List(outside), IsErr(ErrOutsideHome)) << outside;
  EXPECT_FALSE(d->List(H("a.tnprj")).has_value());
  EXPECT_FALSE(d->List(H("missing")).has_value());
}

TEST_F(PageDialogsTest, AnswersAreCheckedAndResolved) {
  using M = PageDialogs::Mode;
  const std::string sub = fs::canonical(home / "sub").string();
  struct Case {
    M mode;
    Json answer;
    std::vector<std::string> want;    // when it succeeds
    std::optional<utilx::Error> err;  // the sentinel, when one names the fault
    // Kept apart from err, since some failures have no sentinel; for those the loop only requires
    // an error.
    bool fails = false;
  };
  // A braced answer is a JSON array of paths; null and an empty array both mean a cancel. Save
  // needs an existing folder but not an existing file: "sub/new.tnprj" passes and
  // "missing/new.tnprj" fails. In Files mode one path outside fails the whole answer.
  std::vector<Case> cases = {
      {M::Save, nullptr, {}, {}},
      {M::Save, Json::array(), {}, {}},
      {M::Save, {H("sub/new.tnprj")}, {sub + "/new.tnprj"}, {}},
      {M::Save, {H("link_in/new.tnprj")}, {sub + "/new.tnprj"}, {}},
      {M::Save, {H("a.tnprj")}, {fs::canonical(home).string() + "/a.tnprj"}, {}},
      {M::Save, {H("link_out/new.tnprj")}, {}, ErrOutsideHome, true},
      {M::Save, {H("../new.tnprj")}, {}, ErrOutsideHome, true},
      {M::Save, {H("file_out")}, {}, ErrOutsideHome, true},
      {M::Save, {H("a\x01.tnprj")}, {}, ErrBadFileName, true},
      {M::Save, {H("a..b.tnprj")}, {}, ErrBadFileName, true},
      {M::Save, {"new.tnprj"}, {}, ErrOutsideHome, true},
      {M::Save, {H("sub")}, {}, {}, true},
      {M::Save, {H("missing/new.tnprj")}, {}, {}, true},
      {M::File, {H("a.tnprj")}, {fs::canonical(home).string() + "/a.tnprj"}, {}},
      {M::File, {H("link_in/b.tnprj")}, {sub + "/b.tnprj"}, {}},
      {M::File, {H("file_out")}, {}, ErrOutsideHome, true},
      {M::File, {H("sub/../../out/secret")}, {}, ErrOutsideHome, true},
      {M::File, {H("sub")}, {}, {}, true},
      {M::File, {H("missing")}, {}, {}, true},
      {M::File, {H("a.tnprj"), H("sub/b.tnprj")}, {}, {}, true},
      {M::File, "a.tnprj", {}, {}, true},
      {M::File, {42}, {}, {}, true},
      {M::Files, {H("a.tnprj"), H("sub/b.tnprj")}, {fs::canonical(home).string() + "/a.tnprj", sub + "/b.tnprj"}, {}},
      {M::Files, {H("a.tnprj"), H("file_out")}, {}, ErrOutsideHome, true},
      {M::Folder, {H("link_in")}, {sub}, {}},
      {M::Folder, {H("a.tnprj")}, {}, {}, true},
      {M::Folder, {H("link_out")}, {}, ErrOutsideHome, true},
  };
  for (const auto& c : cases) {
    auto got = d->Check(c.mode, c.answer);
    SCOPED_TRACE(c.answer.dump());
    if (c.fails) {
      EXPECT_FALSE(got.has_value());
      if (c.err) {
        EXPECT_THAT(got, IsErr(*c.err));
      }
    } else {
      // An ASSERT, because the next line reads the value; a failure here ends the test with the
      // remaining cases unrun.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(PageDialogsTest, ThePageIsAskedAndItsCheckedAnswerReturned) {
  DialogOptions o;
  o.Title = "保存工程";
  o.DefaultDirectory = "/";  // outside: the page starts at home
  o.DefaultFilename = "p.tnprj";
  o.Filters = {FileFilter{"工程文件", "*.tnprj"}};
  // A deferred call would not start until get(), and the wait for its event below would time out.
  auto saved = std::async(std::launch::async, [&] { return d->SaveFile(bridge.Ctx(), o); });
  Json ask = ev->Next();
  ASSERT_EQ(ask[0], "shell:dialog");
  const std::string id = ask[1][0];
  EXPECT_EQ(ask[1][1], "save");
  EXPECT_EQ(ask[1][2]["DefaultDirectory"], fs::canonical(home).string());
  EXPECT_EQ(ask[1][2]["DefaultFilename"], "p.tnprj");
  EXPECT_EQ(ask[1][2]["Filters"][0]["Pattern"], "*.tnprj");

  bridge.PageEvent("shell:dialog:answer:other", Json::array({Json::array({H("x.tnprj")})}));  // not ours
  // The outer array holds the event's arguments; the first argument is itself the list of paths.
  bridge.PageEvent("shell:dialog:answer:" + id, Json::array({Json::array({H("link_in/p.tnprj")})}));
  auto got = saved.get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, fs::canonical(home / "sub").string() + "/p.tnprj");
  EXPECT_EQ(ev->Next(), Json::array({"shell:dialog:end", Json::array({id})}));

  // A later answer to the same dialog changes nothing; a refused one fails the call.
  bridge.PageEvent("shell:dialog:answer:" + id, Json::array({nullptr}));
  auto opened = std::async(std::launch::async, [&] { return d->OpenFile(bridge.Ctx(), DialogOptions{}); });
  Json ask2 = ev->Next();
  EXPECT_EQ(ask2[1][1], "file");
  // The link's own path lies in home but its target does not, so the error from the check becomes
  // the result of the call.
  bridge.PageEvent("shell:dialog:answer:" + std::string(ask2[1][0]), Json::array({Json::array({H("file_out")})}));
  EXPECT_THAT(opened.get(), IsErr(ErrOutsideHome));
}

TEST_F(PageDialogsTest, TheCallersContextEndsTheWaitAndClosesThePagesDialog) {
  auto [ctx, cancel] = utilx::WithCancel(bridge.Ctx());
  // The thread gets its own copy of ctx; the test relies on cancel reaching that copy.
  auto chosen = std::async(std::launch::async, [&, ctx = ctx] { return d->OpenDirectory(ctx, DialogOptions{}); });
  Json ask = ev->Next();
  ASSERT_EQ(ask[0], "shell:dialog");
  // The question has been read by now, so the cancel meets a dialog already shown, not a call yet
  // to begin.
  cancel();
  EXPECT_THAT(chosen.get(), IsErr(utilx::ErrCanceled));
  EXPECT_EQ(ev->Next(), Json::array({"shell:dialog:end", Json::array({ask[1][0]})}));
}

TEST_F(PageDialogsTest, TheListingIsAnOperationOfThePage) {
  RegisterPageDialogOps(bridge, std::make_shared<PageDialogs>(bridge, home));
  bridge.Start(nullptr);
  bridge.Call("1", "ShellListFolder", Json::array({H("sub")}));
  auto r = ev->results.RecvFor(10s);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->kind, Outcome::Kind::Value) << r->error;
  EXPECT_EQ(r->value["entries"], Json::parse(R"([{"name":"b.tnprj","dir":false,"size":1}])"));
  bridge.Call("2", "ShellListFolder", Json::array({"/"}));
  r = ev->results.RecvFor(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Outcome::Reject("outside the home folder"));
}

}  // namespace
}  // namespace tunivo::shell
