// The files and dialogs operations called through the bridge as the page
// calls them, over scripted dialogs in a temporary working folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/app.h"
#include "tunivo/binx/runner.h"
#include "tunivo/envs/manual.h"
#include "tunivo/imgx/image.h"
#include "tunivo/sdk/pjcfgsdk/testing/dat_store.h"
#include "tunivo/shell/bridge.h"
#include "tunivo/shell/scripted_dialogs.h"
#include "utilx/chan.h"
#include "utilx/settings.h"

namespace tunivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Answers by call id, as the page receives them.
class Answers : public shell::Transport {
 public:
  // The id is kept with the outcome because one test has two calls waiting at once and must tell
  // their answers apart.
  void Deliver(const std::string& id, const shell::Outcome& out) override { got_.Send({id, out}); }
  void Emit(const std::string&, const Json&) override {}
  // Folds each kind of outcome into one JSON value, so tests need a single comparison. A missing
  // value, a rejection and a timeout become marked strings; a timeout also has an empty id. A
  // cancelled operation that answers null is a real value and stays different from "<nothing>".
  std::pair<std::string, Json> Next(std::chrono::milliseconds bound = 20s) {
    auto a = got_.RecvFor(bound);
    if (!a) return {"", Json("<no answer>")};
    const auto& out = a->second;
    if (out.kind == shell::Outcome::Kind::Value) return {a->first, out.value};
    if (out.kind == shell::Outcome::Kind::Nothing) return {a->first, Json("<nothing>")};
    return {a->first, Json("<rejected: " + out.error + ">")};
  }

 private:
  utilx::Chan<std::pair<std::string, shell::Outcome>> got_{16};
};

// Dialogs that stay open until the test answers them.
class HeldDialogs : public shell::Dialogs {
 public:
  // Each dialog sends its start folder to opened when it comes up, then takes its result from
  // answers.
  utilx::Chan<std::string> opened{8};
  utilx::Chan<std::string> answers{8};
  std::atomic<int> open{0}, mostOpen{0};
  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const shell::DialogOptions& o) override {
    return hold(ctx, o);
  }
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const shell::DialogOptions& o) override {
    return hold(ctx, o);
  }
  // Does not hold: the empty list counts as a cancel.
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context&,
                                                            const shell::DialogOptions&) override {
    return std::vector<std::string>{};
  }
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const shell::DialogOptions& o) override {
    return hold(ctx, o);
  }

 private:
  // Blocks the calling thread until the test answers. After 30 s without an answer it returns an
  // empty path, the same as a cancel.
  utilx::Result<std::string> hold(const utilx::Context&, const shell::DialogOptions& o) {
    int now = ++open;
    // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once the
    // stored value is at least now. If a second dialog opened over the first, now would be 2 and
    // mostOpen would keep it.
    for (int m = mostOpen; now > m && !mostOpen.compare_exchange_weak(m, now);) {
    }
    opened.Send(o.DefaultDirectory);
    auto a = answers.RecvFor(30s);
    --open;
    return a.value_or("");
  }
};

// Programs are recorded, not started.
class RecordingRunner : public binx::Runner {
 public:
  // Keeps the argument list and reports success, so the operation under test goes on as if the
  // program had started.
  utilx::Status Run(const utilx::Context&, const std::vector<std::string>& argv, const fs::path&) override {
    std::lock_guard lk(mu);
    runs.push_back(argv);
    return utilx::Ok();
  }
  // Guards runs, which operations fill while the test may read it; tests hold it for their checks.
  std::mutex mu;
  std::vector<std::vector<std::string>> runs;
};

// Gives each test its own "files" folder and an App behind a bridge. The bridge is made late, by
// the first Answer or by a direct Start, so a test can choose its dialogs and program runner
// before anything runs.
class AppFiles : public pjcfgsdk::testing::DatStore {
 protected:
  // The base goes first because dir_ is built under its root_.
  void SetUp() override {
    DatStore::SetUp();
    dir_ = fs::path(root_) / "files";
    fs::create_directories(dir_);
  }
  // The openDB stub reports success without opening anything. Transport and operations are in
  // place before the bridge starts, and startup gets its context from the start callback.
  void Start(std::shared_ptr<shell::Dialogs> d) {
    AppDeps deps;
    deps.openDB = [](const utilx::Context&, const std::string&) { return utilx::Ok(); };
    deps.dialogs = std::move(d);
    app = std::make_unique<App>(deps);
    bridge = std::make_unique<shell::Bridge>();
    bridge->SetTransport(page);
    app->Bind(*bridge);
    // A failed ASSERT leaves only this lambda: the failure is recorded, but the test body still
    // runs on.
    bridge->Start([this](const utilx::Context& ctx) { ASSERT_TRUE(app->startup(ctx).has_value()); });
  }
  // A test that never made a bridge has none to stop. Otherwise the bridge stops first, before the
  // default runner is reset and the base cleans up, so both are still there for operations up to
  // that point.
  void TearDown() override {
    if (bridge) bridge->Shutdown();
    binx::SetDefaultRunner(nullptr);
    DatStore::TearDown();
  }
  // Starts the bridge with the scripted dialogs on first use. It waits for each answer before
  // returning, so one fixed id is enough and the returned id can be dropped.
  Json Answer(const std::string& name, const Json& args = Json::array()) {
    if (!bridge) Start(dialogs);
    bridge->Call("c", name, args);
    return page->Next().second;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Returns the bytes without newline translation. A file that cannot be opened reads as an empty
  // string.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Sorted because a directory iterator gives no fixed order. Subfolders are listed too, but not
  // entered.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Each Push is the result of one later dialog: a path, a list or an error, with an empty path
  // for a cancel.
  std::shared_ptr<shell::ScriptedDialogs> dialogs = std::make_shared<shell::ScriptedDialogs>();
  std::shared_ptr<Answers> page = std::make_shared<Answers>();
  std::unique_ptr<App> app;
  // Declared after app, so it is destroyed first; its operations hold a pointer to the App.
  std::unique_ptr<shell::Bridge> bridge;
  fs::path dir_;
};

TEST_F(AppFiles, LibraryNamesFromThePageAreBaseNamesOnly) {
  // Both separators are refused, and so is ".." inside a name that has no separator, as in
  // "m..mtcfg".
  const char* bad[] = {"../m.mtcfg", "sub/m.mtcfg", "sub\\m.mtcfg", "..", "m..mtcfg", "/etc/m.mtcfg", ""};
  fs::create_directories(dir_ / "lib");
  for (const char* name : bad) {
    // A folder is needed in every round, because the names are checked only after the dialog has
    // returned.
    dialogs->Push(Path("lib"));
    // A good name beside the bad one: nothing at all is written.
    Json a = Answer("SaveMcLib", Json::array({Json{{"good.mtcfg", "G"}, {name, "X"}}}));
    EXPECT_EQ(a["ok"], false) << name << a.dump();
    EXPECT_THAT(a["data"].get<std::string>(), HasSubstr("invalid file name")) << name;
    EXPECT_EQ(a["data_"], Path("lib")) << name;
  }
  // The map is walked in name order, so "good.mtcfg" comes before "sub/m.mtcfg" and "m..mtcfg".
  // The folder stays empty only because all names are checked before the first write.
  EXPECT_TRUE(fs::is_empty(dir_ / "lib"));
  // A "../m.mtcfg" written from lib would have landed in this folder.
  EXPECT_EQ(Names(), std::vector<std::string>{"lib"});
}

TEST_F(AppFiles, LibraryFilesTakeTheNextFreeCopyName) {
  struct Case {
    std::string entry;
    std::vector<std::string> present;
    std::string written;
  };
  // The third row walks the chain: m, m-副本 and m-副本(1) are taken, so (2) is written. The fourth
  // counts on from the number already in the name, 9 to 10. Only the last dot starts the
  // extension, so "v1.2.mtcfg" gets its mark after "v1.2"; without a dot the mark goes at the end.
  const Case cases[] = {
      {"a.mtcfg", {}, "a.mtcfg"},
      {"a.mtcfg", {"a.mtcfg"}, "a-副本.mtcfg"},
      {"m.mtcfg", {"m.mtcfg", "m-副本.mtcfg", "m-副本(1).mtcfg"}, "m-副本(2).mtcfg"},
      {"m-副本(9).mtcfg", {"m-副本(9).mtcfg"}, "m-副本(10).mtcfg"},
      {"m", {"m"}, "m-副本"},
      {"v1.2.mtcfg", {"v1.2.mtcfg"}, "v1.2-副本.mtcfg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each case, so that files from an earlier one cannot take a name.
    fs::path lib = dir_ / ("lib" + std::to_string(n++));
    fs::create_directories(lib);
    for (const auto& p : c.present) Write(lib / p, "old");
    dialogs->Push(lib.string());
    Json a = Answer("SaveMcLib", Json::array({Json{{c.entry, "new"}}}));
    EXPECT_EQ(a, (Json{{"ok", true}, {"data", lib.string()}})) << c.entry;
    EXPECT_EQ(Read(lib / c.written), "new") << c.entry;
    // The taken names must keep their old content: a copy never replaces a library file.
    for (const auto& p : c.present) EXPECT_EQ(Read(lib / p), "old") << p;
  }
  dialogs->Push(std::string());  // cancelled
  EXPECT_EQ(Answer("SaveMcLib", Json::array({Json{{"a.mtcfg", "x"}}})), Json(nullptr));
  // A broken dialog is an error and not a cancel. No folder is known yet, so the answer has no
  // "data_".
  dialogs->Push(utilx::Error::New("dialog broke"));
  EXPECT_EQ(Answer("SaveMcLib", Json::array({Json{{"a.mtcfg", "x"}}})),
            (Json{{"ok", false}, {"data", "dialog broke"}}));
}

TEST_F(AppFiles, CopyNamingEndsAfterABoundedSearch) {
  // Every candidate the search can reach is taken.
  fs::path lib = dir_ / "full";
  fs::create_directories(lib);
  Write(lib / "a.x", "");
  Write(lib / "a-副本.x", "");
  // The 1000 tries cover a.x, the plain copy and the numbers 1 to 998, so numbers up to 1999 leave
  // no free name within reach.
  for (int i = 1; i < 2000; ++i) Write(lib / ("a-副本(" + std::to_string(i) + ").x"), "");
  dialogs->Push(lib.string());
  Json a = Answer("SaveMcLib", Json::array({Json{{"a.x", "new"}}}));
  EXPECT_EQ(a["ok"], false) << a.dump();
  EXPECT_EQ(a["data"], "no free file name for a.x in " + lib.string() + " after 1000 tries");
  EXPECT_EQ(a["data_"], lib.string());
  size_t count = 0;
  for (auto it = fs::directory_iterator(lib); it != fs::directory_iterator(); ++it) ++count;
  // 1999 numbered copies, the plain copy and a.x itself: the failed save added nothing.
  EXPECT_EQ(count, 2001u);
}

TEST_F(AppFiles, WrittenFilesReadBackWhole) {
  const std::string text = "行1,a\r\nrow 2,\"b\"\n\0tail";
  const std::string a = Path("a.csv"), b = Path("b.txt");
  EXPECT_EQ(Answer("WriteFile", Json::array({a, text})), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(Answer("WriteFile", Json::array({b, "second"})), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(Answer("WriteFile", Json::array({a, text})), (Json{{"ok", true}, {"data", nullptr}}));  // replaced
  EXPECT_EQ(Read(a), text);

  dialogs->Push(a);
  EXPECT_EQ(Answer("OpenFile", Json::array({Json::object()})), (Json{{"ok", true}, {"data", text}, {"data_", a}}));
  // The texts come back in the order of the selection, not sorted by name: b.txt is first.
  dialogs->Push(std::vector<std::string>{b, a});
  EXPECT_EQ(Answer("OpenMultipleFiles", Json::array({Json::object()})),
            (Json{{"ok", true}, {"data", {"second", text}}}));
  dialogs->Push(std::vector<std::string>{});
  EXPECT_EQ(Answer("OpenMultipleFiles", Json::array({Json::object()})), Json(nullptr));
  // One unreadable file fails the whole answer, although b.txt was read before it.
  dialogs->Push(std::vector<std::string>{b, Path("gone.txt")});
  EXPECT_EQ(Answer("OpenMultipleFiles", Json::array({Json::object()}))["ok"], false);
  dialogs->Push(std::string());  // a cancelled open fails at the read
  Json cancelled = Answer("OpenFile", Json::array({Json::object()}));
  EXPECT_EQ(cancelled["ok"], false);
  // The empty path of the cancel goes to open(), which reports it as a missing file.
  EXPECT_THAT(cancelled["data"].get<std::string>(), HasSubstr("No such file"));

  dialogs->Push(b);
  // The size is in bytes: 6 for "second", written to b.txt above.
  EXPECT_EQ(Answer("ChooseFile", Json::array({Json::object()})),
            (Json{{"ok", true}, {"data", {{"name", "b.txt"}, {"path", b}, {"size", 6}}}}));

  // WriteFile does not create missing parent folders.
  EXPECT_EQ(Answer("WriteFile", Json::array({Path("no/such/folder/x"), "x"}))["ok"], false);
}

TEST_F(AppFiles, SaveFileWritesTheTextOfTheChosenExtension) {
  struct Case {
    Json byExt;
    std::string chosen;
    std::string written;
  };
  const Json two = {{".csv", "A"}, {".scpwave", "B"}};
  // The look-up uses the extension with its dot and is case-sensitive, so "w.CSV" and "w" match
  // nothing and the save still answers ok with empty text. A map with a single entry is used for
  // any chosen name, whatever its key.
  const Case cases[] = {
      {two, "w.scpwave", "B"},
      {two, "w.csv", "A"},
      {two, "w.CSV", ""},
      {two, "w", ""},
      {{{"", "only"}}, "w.anything", "only"},
  };
  for (const auto& c : cases) {
    dialogs->Push(Path(c.chosen));
    EXPECT_EQ(Answer("SaveFile", Json::array({c.byExt, Json{{"Title", "t"}}})),
              (Json{{"ok", true}, {"data", Path(c.chosen)}}))
        << c.chosen;
    EXPECT_EQ(Read(Path(c.chosen)), c.written) << c.chosen;
    // Removed so that the empty listing after the loop shows that the cancelled save wrote
    // nothing.
    fs::remove(Path(c.chosen));
  }
  dialogs->Push(std::string());
  EXPECT_EQ(Answer("SaveFile", Json::array({two, Json::object()})), Json(nullptr));
  EXPECT_EQ(Names(), std::vector<std::string>{});

  dialogs->Push(Path("p.png"));
  EXPECT_EQ(Answer("SavePNG", Json::array({{137, 80, 78, 71, 0, 255}, Json::object()})),
            (Json{{"ok", true}, {"data", Path("p.png")}}));
  // The length is given because the data holds a zero byte, which would end a plain literal early.
  EXPECT_EQ(Read(Path("p.png")), std::string("\x89PNG\0\xFF", 6));
  // No dialog result is pushed for the two bad lists: the values are checked before the dialog
  // opens.
  EXPECT_EQ(Answer("SavePNG", Json::array({{1, 256}, Json::object()})),
            (Json{{"ok", false}, {"data", "SavePNG: 256 is not a byte value"}}));
  EXPECT_EQ(Answer("SavePNG", Json::array({{-1}, Json::object()}))["ok"], false);
  // A failed write still names the chosen path in "data_", so the page can tell which file it was.
  dialogs->Push(Path("missing/p.png"));
  EXPECT_EQ(Answer("SavePNG", Json::array({{1}, Json::object()}))["data_"], Path("missing/p.png"));
}

TEST_F(AppFiles, FirmwareDescriptionIsTheFirstLine) {
  struct Case {
    std::string file, content;
    Json answer;
  };
  // The description is cut at the line feed only, so the carriage return stays in it. The name
  // loses just its last extension: "main.fw.velor" gives "main.fw". Text without a line feed is
  // not taken as firmware.
  const Case cases[] = {
      {"main.fw.velor",
       "Drive firmware\r\nDATA\n",
       {{"ok", true}, {"data", {{"path", Path("main.fw.velor")}, {"name", "main.fw"}, {"desc", "Drive firmware\r"}}}}},
      {"plain", "d\n", {{"ok", true}, {"data", {{"path", Path("plain")}, {"name", "plain"}, {"desc", "d"}}}}},
      {"one.velor", "no line feed", {{"ok", false}, {"data", "NG_FILE"}}},
  };
  for (const auto& c : cases) {
    Write(Path(c.file), c.content);
    EXPECT_EQ(Answer("GetFirmwareInfo", Json::array({Path(c.file)})), c.answer) << c.file;
  }
  // Far larger than any firmware: refused without being read.
  Write(Path("huge.velor"), "d\n");
  // One byte over the 16 MiB bound. The file does start with a complete first line, so the size
  // check alone can refuse it.
  fs::resize_file(Path("huge.velor"), (16u << 20) + 1);
  EXPECT_EQ(Answer("GetFirmwareInfo", Json::array({Path("huge.velor")})), (Json{{"ok", false}, {"data", "NG_FILE"}}));
  // The dot in the folder name must not count as an extension, so the name is cut at the last
  // separator before the dot is looked for.
  fs::create_directories(dir_ / "v.2");
  Write(dir_ / "v.2" / "fw", "x\ny");
  EXPECT_EQ(Answer("GetFirmwareInfo", Json::array({(dir_ / "v.2" / "fw").string()}))["data"]["name"], "fw");

  dialogs->Push(Path("main.fw.velor"));
  EXPECT_EQ(Answer("SelectFirmware")["data"]["name"], "main.fw");
  EXPECT_EQ(dialogs->Requests().back().options.Filters,
            (std::vector<shell::FileFilter>{{"Velor (*.velor)", "*.velor"}}));
  // After a cancel the empty path fails when it is read, so the answer is an error and not null.
  dialogs->Push(std::string());
  EXPECT_EQ(Answer("SelectFirmware")["ok"], false);
}

// Adds 6 bits per character and gives out a byte whenever 8 or more are waiting. For "TQ==", T is
// 19 and Q is 16, so acc is 1232 with 12 bits; shifted right by 4 it gives 77, the letter M, and
// "=" ends the loop. Expects the standard alphabet without line breaks.
std::string Unbase64(const std::string& s) {
  const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    acc = (acc << 6) | uint32_t(abc.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

TEST_F(AppFiles, ChosenPictureReachesThePageAsASmallCopy) {
  // Four bytes per pixel. Scaling 3000 down to the page's width of 150 divides by 20, so a height
  // of 2000 must become 100.
  imgx::Image big{3000, 2000, std::vector<uint8_t>(size_t(3000) * 2000 * 4, 200)};
  auto png = imgx::EncodePNG(big);
  auto jpg = imgx::EncodeJPEG(big, 80);
  ASSERT_TRUE(png.has_value() && jpg.has_value());
  Write(Path("big.png"), *png);
  Write(Path("photo.png"), *jpg);  // a JPEG under a PNG name

  struct Case {
    std::string file;
    imgx::Format format;
    uint64_t size;
  };
  for (const auto& c :
       {Case{"big.png", imgx::Format::PNG, png->size()}, Case{"photo.png", imgx::Format::JPEG, jpg->size()}}) {
    dialogs->Push(Path(c.file));
    Json a = Answer("ChooseImgFile", Json::array({"选择图片"}));
    ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_EQ(a["data"]["name"], c.file);
    EXPECT_EQ(a["data"]["path"], Path(c.file));
    // The size is that of the chosen file, not of the small copy sent beside it.
    EXPECT_EQ(a["data"]["size"], c.size);
    auto small = imgx::Decode(Unbase64(a["data"]["base64"].get<std::string>()));
    ASSERT_TRUE(small.has_value()) << small.error().Text();
    // The format follows the content and not the name: photo.png holds a JPEG, so its copy is a
    // JPEG too.
    EXPECT_EQ(small->format, c.format) << c.file;
    EXPECT_EQ(small->image.width, 150u);
    EXPECT_EQ(small->image.height, 100u);
  }
  EXPECT_EQ(dialogs->Requests().back().options.Title, "选择图片");

  // A header that claims a huge picture is refused before decoding.
  std::string head = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) +
                     std::string("\0\x01\x86\xa0\0\x01\x86\xa0", 8) + std::string("\x08\x06\0\0\0\0\0\0\0", 9);
  // The file is only 33 bytes long, so it passes the limit on file size. The refusal has to come
  // from the 100000 by 100000 pixels in its header, which would need 40 GB at four bytes per
  // pixel.
  Write(Path("bomb.png"), head);
  dialogs->Push(Path("bomb.png"));
  Json bomb = Answer("ChooseImgFile", Json::array({""}));
  EXPECT_EQ(bomb["ok"], false);
  EXPECT_THAT(bomb["data"].get<std::string>(), HasSubstr("picture too large: 100000x100000"));

  Write(Path("text.png"), "not a picture");
  dialogs->Push(Path("text.png"));
  EXPECT_EQ(Answer("ChooseImgFile", Json::array({""})), (Json{{"ok", false}, {"data", "image: unknown format"}}));
  dialogs->Push(std::string());
  EXPECT_EQ(Answer("ChooseImgFile", Json::array({""}))["ok"], false);
}

TEST_F(AppFiles, TwoDialogsAtOnceQueueInsteadOfNesting) {
  auto held = std::make_shared<HeldDialogs>();
  // Started directly, because Answer would use the scripted dialogs and wait for each call to
  // finish.
  Start(held);
  // A failed ASSERT leaves the test while a dialog may still wait for its answer. On the way out
  // this fills the channel with empty answers, so such a dialog ends at once and not after 30 s.
  // TrySend does not block when the channel is full.
  struct Guard {
    std::shared_ptr<HeldDialogs> h;
    ~Guard() {
      for (int i = 0; i < 8; ++i) h->answers.TrySend("");
    }
  } guard{held};
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  bridge->Call("first", "OpenFolderDir", Json::array({Path("one")}));
  // Waiting for this message makes sure the first dialog is open before the second operation is
  // called.
  ASSERT_EQ(held->opened.RecvFor(20s), std::optional<std::string>(Path("one")));
  bridge->Call("second", "SaveMcLib", Json::array({Json{{"m.mtcfg", "x"}}}));
  // The second operation waits behind the open dialog.
  EXPECT_FALSE(held->opened.RecvFor(300ms).has_value());
  held->answers.Send(Path("one"));
  auto [id1, a1] = page->Next();
  EXPECT_EQ(id1, "first");
  EXPECT_EQ(a1, (Json{{"ok", true}, {"data", Path("one")}}));
  // Only now, with the first dialog answered, may the second one open. Its start folder does not
  // matter here, just that it arrives.
  ASSERT_TRUE(held->opened.RecvFor(20s).has_value());
  held->answers.Send(Path("two"));
  auto [id2, a2] = page->Next();
  EXPECT_EQ(id2, "second");
  EXPECT_EQ(a2, (Json{{"ok", true}, {"data", Path("two")}}));
  // The peak of dialogs open at the same time, which also catches an overlap too short for the 300
  // ms wait to show.
  EXPECT_EQ(held->mostOpen, 1);
  EXPECT_EQ(Read(dir_ / "two" / "m.mtcfg"), "x");
}

TEST_F(AppFiles, FolderDialogStartsOnlyWhereAFolderMayBe) {
  dialogs->Push(Path("x"));
  EXPECT_EQ(Answer("OpenFolderDir", Json::array({dir_.string()})), (Json{{"ok", true}, {"data", Path("x")}}));
  // Here a cancel is an ok answer with an empty path, while SaveMcLib answers null. The missing
  // folder is dropped from the options but the dialog still opens.
  dialogs->Push(std::string());
  EXPECT_EQ(Answer("OpenFolderDir", Json::array({Path("missing")})), (Json{{"ok", true}, {"data", ""}}));
  dialogs->Push(utilx::Error::New("dialog broke"));
  EXPECT_EQ(Answer("OpenFolderDir", Json::array({""})), (Json{{"ok", false}, {"data", "dialog broke"}, {"data_", ""}}));
  auto reqs = dialogs->Requests();
  // The dialog that failed was requested too, so it counts.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].kind, shell::ScriptedDialogs::Kind::OpenDirectory);
  EXPECT_EQ(reqs[0].options.DefaultDirectory, dir_.string());
  EXPECT_EQ(reqs[1].options.DefaultDirectory, "");
}

TEST_F(AppFiles, ManualOpensInTheUiLanguageAndIsNeverReplaced) {
  auto runner = std::make_shared<RecordingRunner>();
  // Set before the first Answer, so both manuals go to the recorder and no viewer starts.
  binx::SetDefaultRunner(runner);
  utilx::Settings quick;
  quick.OpenBound = 50ms;
  quick.OpenWatchEvery = 10ms;
  utilx::ScopedSettings scoped(quick);

  // A copy already in the working folder is used as it is.
  const fs::path mine = fs::current_path() / "help_en.pdf";
  // The content is a marker and no real manual: if the operation wrote its own copy over it, the
  // read below would show that.
  Write(mine, "%PDF-mine");
  EXPECT_EQ(Answer("OpenPdfDoc", Json::array({"en-US"})), (Json{{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(Read(mine), "%PDF-mine");

  const fs::path zh = fs::current_path() / "help_zh.pdf";
  Json a = Answer("OpenPdfDoc", Json::array({"en-us"}));  // not exactly en-US: Chinese
  // Whether the build carries the Chinese manual decides which result is right. With it, the file
  // is written to the working folder and opened; without it, the error names the file and nothing
  // is left on disk.
  if (envs::manual::ShippedFile("help_zh.pdf")) {
    EXPECT_EQ(a, (Json{{"ok", true}, {"data", nullptr}}));
    EXPECT_EQ(Read(zh).substr(0, 5), "%PDF-");
  } else {
    EXPECT_EQ(a, (Json{{"ok", false}, {"data", "the user manual help_zh.pdf is not in this build"}}));
    EXPECT_FALSE(fs::exists(zh));
  }
  std::lock_guard lk(runner->mu);
  // The first run is the English manual. The second is there only if the Chinese one could be
  // written, so it is checked only when present.
  ASSERT_GE(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0], (std::vector<std::string>{"xdg-open", mine.string()}));
  if (runner->runs.size() > 1) {
    EXPECT_EQ(runner->runs[1], (std::vector<std::string>{"xdg-open", zh.string()}));
  }
}

TEST_F(AppFiles, OpenDirHandsTheAbsoluteFolderToTheDesktop) {
  auto runner = std::make_shared<RecordingRunner>();
  binx::SetDefaultRunner(runner);
  fs::create_directories(dir_ / "sub");
  // The operation returns a bare status, so success reaches the page as no value at all, not as an
  // ok record or null.
  EXPECT_EQ(Answer("OpenDir", Json::array({"files/sub"})), Json("<nothing>"));
  std::lock_guard lk(runner->mu);
  ASSERT_EQ(runner->runs.size(), 1u);
  // The relative folder is resolved against the current directory before it is passed on, so the
  // opener does not depend on the folder it is started in.
  EXPECT_EQ(runner->runs[0], (std::vector<std::string>{"xdg-open", (fs::current_path() / "files/sub").string()}));
}

}  // namespace
}  // namespace tunivo
