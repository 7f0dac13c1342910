/*
 * Runs the catalog against an in-memory shipped table and a fresh temporary working folder per
 * test, so the source of a loaded DAT can be told from the name in its status-word row. The
 * fixture passes folder, language and unit setting in through the options, and a test changes them
 * between calls. The fake table counts reads, which shows whether a result came from a cache. A
 * loaded DAT is served again without a read, so files have to be swapped before the first load of
 * their name or be followed by a release.
 */
#include "tunivo/datx/catalog.h"

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/datx/testing/fixture.h"
#include "tunivo/xlog/testing/app_log_file.h"
#include "utilx/testing/matchers.h"

namespace tunivo::datx {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MinimalDat;
using testing::Param;
using ::testing::UnorderedElementsAre;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;

// A failed write marks the test as failed but still returns, with an empty buffer, so callers that
// build static data need no error path.
std::vector<uint8_t> Bytes(const std::vector<xlsx::SheetData>& sheets) {
  auto b = xlsx::WriteWorkbookBytes(sheets);
  EXPECT_TRUE(b.has_value());
  return b ? *b : std::vector<uint8_t>{};
}

// A DAT whose status-word row carries the given name, so tests can tell
// which file was read.
std::vector<uint8_t> DatNamed(const std::string& objectName) {
  // Writing a workbook is the slow part of these tests: each is made once.
  static std::mutex mu;
  // The lock is held while a workbook is written, so two callers asking for the same name cannot
  // both build it. The caller gets a copy, taken before the lock is released.
  static std::map<std::string, std::vector<uint8_t>> made;
  std::lock_guard lk(mu);
  auto it = made.find(objectName);
  if (it == made.end()) it = made.emplace(objectName, Bytes(MinimalDat({Param("6041", "0", objectName)}))).first;
  return it->second;
}

// A shipped table in memory that counts the reads of each name.
class FakeShipped final : public ShippedTable {
 public:
  // File hands out spans into these vectors, so an entry may be replaced or erased only while no
  // load is using its bytes. The transparent comparison lets a string_view be looked up without
  // building a string.
  std::map<std::string, std::vector<uint8_t>, std::less<>> files;
  // Mutable because File is const yet counts, and loaders on several threads can call it at once.
  mutable std::mutex mu;
  mutable std::map<std::string, int, std::less<>> reads;

  std::optional<std::span<const uint8_t>> File(std::string_view name) const override {
    std::lock_guard lk(mu);
    // Counted before the lookup, so asking for a name that is not in the table counts as a read
    // too.
    ++reads[std::string(name)];
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return std::span<const uint8_t>(it->second);
  }
  // The views point at the map's keys and stay valid only while their entries remain.
  std::vector<std::string_view> Names() const override {
    std::vector<std::string_view> out;
    for (const auto& [n, _] : files) out.push_back(n);
    return out;
  }
  int Reads(const std::string& name) const {
    std::lock_guard lk(mu);
    auto it = reads.find(name);
    return it == reads.end() ? 0 : it->second;
  }
};

std::shared_ptr<FakeShipped> MakeShipped() {
  auto s = std::make_shared<FakeShipped>();
  s->files["1.0.0.2_EN.dat"] = DatNamed("shipped EN");
  s->files["1.0.0.2_ZH.dat"] = DatNamed("shipped ZH");
  s->files["1.11.0.1_EN.dat"] = DatNamed("shipped 1.11");
  s->files["1.2.0.2_EN.dat"] = DatNamed("shipped 1.2");
  s->files["2.0.0.1_ZH.dat"] = DatNamed("zh only");
  s->files["master.xlsx"] = {};
  // The blank row and the short row with a mode that is no number are edge cases for HomingSheet.
  s->files["orig.xlsx"] = Bytes({{"en-US",
                                  {{"Mode", "Encoder", "Trigger", "Limit", "Rel", "Method", "Dir", "Desc"},
                                   {"1", "Z", "T", "L", "R", "M", "D", "first"},
                                   {},
                                   {"x", "short"}},
                                  {}}});
  // The position table: one object the DATs lack, one they define.
  auto table = [](const std::string& name) {
    // Row 6041 is in the DATs as well: if the merge overwrote existing rows, the status word would
    // come back as "pt".
    return Bytes(
        {{"Parameters", {testing::ParamHeads(), {}, {}, Param("2D00", "1", name), Param("6041", "0", "pt")}, {}}});
  };
  s->files["extends/position-table_EN.xlsx"] = table("pos EN");
  s->files["extends/position-table_ZH.xlsx"] = table("pos ZH");
  return s;
}

// Copies the files into a new table, so a test can change them and its read counts start at zero,
// while the workbooks themselves are built once per process.
std::shared_ptr<FakeShipped> Shipped() {
  static const auto base = MakeShipped();
  auto s = std::make_shared<FakeShipped>();
  s->files = base->files;
  return s;
}

// A DAT whose Config lists the target position as a user-unit object.
std::vector<uint8_t> UserUnitDat();

// Gives each test its own folder, shipped table, unit setting and catalog. The catalog's language
// callback reads the fixture's field, so the catalog must not outlive the fixture; as the last
// member it is destroyed first.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and counter together keep the folder apart from those of other tests in this
    // process and of test processes running at the same time.
    dir = fs::temp_directory_path() / fmt::format("datx-catalog-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir);
    shipped = Shipped();
    units = std::make_shared<ActiveUnitSetting>();
    // The folder is captured by value, but the language is read through the fixture at each call,
    // so assigning `lang` in a test affects the next lookup. The `dat` folder is not made here;
    // some tests depend on its absence.
    catalog = std::make_unique<Catalog>(Catalog::Options{shipped, [d = dir]() -> utilx::Result<fs::path> { return d; },
                                                         [this] { return lang; }, units});
  }
  void TearDown() override { fs::remove_all(dir); }

  // Makes `dat` and its subfolders as needed and replaces a file already there. The stream is a
  // temporary, closed at the end of the statement, so the file is complete before the catalog
  // looks at it.
  void WriteUser(const fs::path& rel, const std::vector<uint8_t>& bytes) {
    fs::create_directories((dir / "dat" / rel).parent_path());
    std::ofstream(dir / "dat" / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Gives a load error back as text instead of stopping, so a failed comparison prints the reason.
  std::string StatusName(std::string_view name, std::string_view l) {
    auto dat = catalog->GetSpecialDatXLS(name, l);
    if (!dat) return "error: " + dat.error().Text();
    // The key is the object number followed by two hex digits of subindex: "6041" with "0" is
    // 0x604100, and "2D00" with "1" is 0x2D0001.
    return (*dat)->GetIX(0x604100)->ObjectName.str();
  }

  static inline int counter = 0;
  fs::path dir;
  std::shared_ptr<FakeShipped> shipped;
  std::shared_ptr<ActiveUnitSetting> units;
  std::string lang = "EN";
  std::unique_ptr<Catalog> catalog;
};

TEST_F(CatalogTest, UserDatsTakePrecedence) {
  EXPECT_EQ(StatusName("1.0.0.2", "EN"), "shipped EN");
  // Without this the cached shipped copy would be returned and the user files written next would
  // go unseen.
  catalog->ReleaseLoadedDAT();

  WriteUser("1.0.0.2_EN.dat", DatNamed("user EN"));
  // A file without a language serves those that have no user file of their own. EN finds its exact
  // match first; ZH takes this one even though a shipped ZH copy exists.
  WriteUser("sub/1.0.0.2.dat", DatNamed("user neutral"));
  EXPECT_EQ(StatusName("1.0.0.2", "EN"), "user EN");
  EXPECT_EQ(StatusName("1.0.0.2", "ZH"), "user neutral");

  // Capitals in the extension are no user DAT; a name with "_" loads by name.
  WriteUser("1.2.0.2_EN.DAT", DatNamed("capital"));
  WriteUser("my_drive.dat", DatNamed("mine"));
  EXPECT_EQ(StatusName("1.2.0.2", "EN"), "shipped 1.2");
  EXPECT_EQ(StatusName("my_drive", "EN"), "mine");
}

// Both files carry the same name in different subfolders. The one under `b/c` sorts after the one
// under `a` and replaces it, so the user list holds the name once.
TEST_F(CatalogTest, LaterPathWinsAmongSameNames) {
  WriteUser("a/1.11.0.1.dat", DatNamed("from a"));
  WriteUser("b/c/1.11.0.1.dat", DatNamed("from b"));
  EXPECT_EQ(StatusName("1.11.0.1", "EN"), "from b");
  EXPECT_THAT(catalog->ListUserDats(), ElementsAre("1.11.0.1.dat"));
}

// A user file that cannot be read hides the shipped copy of the same name: the caller gets the
// read error, not the shipped DAT.
TEST_F(CatalogTest, BrokenUserDatFailsWithoutFallback) {
  WriteUser("1.0.0.2_EN.dat", {'n', 'o', 't'});
  auto dat = catalog->GetSpecialDatXLS("1.0.0.2", "EN");
  EXPECT_THAT(dat, IsErr(xlsx::ErrNotWorkbook));
  // Nothing was cached: a repaired file loads at the next call.
  WriteUser("1.0.0.2_EN.dat", DatNamed("repaired"));
  EXPECT_EQ(StatusName("1.0.0.2", "EN"), "repaired");
}

TEST_F(CatalogTest, MissingAndUnsafeNames) {
  EXPECT_THAT(catalog->GetSpecialDatXLS("9.9.9.9", "EN"), IsErr(ErrNotExist));
  EXPECT_THAT(catalog->GetDatXLS(""), ErrText("dat name is empty"));
  EXPECT_THAT(catalog->GetSpecialDatXLS("", "EN"), ErrText("dat name is empty"));
  // The explicit length keeps the NUL inside the name; a plain literal would end at "a". The load
  // reports such names as errors, while the existence check just answers false.
  for (std::string name : std::vector<std::string>{"../1.0.0.2", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", ".."}) {
    EXPECT_THAT(catalog->GetSpecialDatXLS(name, "EN"), IsErr(ErrBadDatName)) << name;
    EXPECT_THAT(catalog->IsDatExist(name), HasValue(false)) << name;
  }
  for (std::string l : {"", "E", "EN/", "en-US", "../"}) {
    EXPECT_THAT(catalog->GetSpecialDatXLS("1.0.0.2", l), IsErr(ErrUnsupportedLang)) << l;
  }
  // A language in another case is its own key, and no shipped file has it.
  EXPECT_THAT(catalog->GetSpecialDatXLS("1.0.0.2", "en"), IsErr(ErrNotExist));
}

// The catalog's lines reach the program log at their own levels.
TEST_F(CatalogTest, LinesKeepTheirLevelsInTheProgramLog) {
  xlog::testing::AppLogFile log;
  ASSERT_THAT(catalog->GetDatXLS("1.0.0.2"), utilx::testing::IsOk());
  EXPECT_THAT(catalog->IsDatExist("1.0.0.2"), HasValue(true));
  // A missing DAT is logged at ERROR although the call itself succeeds with false.
  EXPECT_THAT(catalog->IsDatExist("9.9.9.9"), HasValue(false));
  auto lines = log.Lines();
  EXPECT_THAT(lines, Contains("level=INFO msg=readDat name=1.0.0.2 lang=EN"));
  EXPECT_THAT(lines, Contains("level=DEBUG msg=\"Load dat file use embed\" datFileLang=1.0.0.2_EN.dat"));
  EXPECT_THAT(lines, Contains("level=DEBUG msg=\"dat file exist in embed\" datFile=1.0.0.2_EN.dat"));
  EXPECT_THAT(lines, Contains("level=ERROR msg=\"dat file not exist\" datFile=9.9.9.9_EN.dat"));
}

TEST_F(CatalogTest, UnusableDatFolderFailsTheLoad) {
  // A plain file in its place keeps the `dat` folder from being created, and a load stops there
  // instead of going on to the shipped copy.
  std::ofstream(dir / "dat") << "a file where the folder belongs";
  auto dat = catalog->GetSpecialDatXLS("1.0.0.2", "EN");
  ASSERT_FALSE(dat.has_value());
  EXPECT_TRUE(dat.error().Text().starts_with("mkdir ")) << dat.error().Text();
  // Existence and the user list only look; the shipped copy still counts.
  EXPECT_THAT(catalog->IsDatExist("1.0.0.2"), HasValue(true));
  EXPECT_THAT(catalog->ListUserDats(), IsEmpty());
}

TEST_F(CatalogTest, ListDatFiles) {
  WriteUser("1.0.0.2.dat", DatNamed("u"));
  WriteUser("3.0.0.1_EN.dat", DatNamed("u"));
  WriteUser("deep/my_drive.dat", DatNamed("u"));
  WriteUser("notes.txt", {});
  EXPECT_THAT(catalog->ListDatFiles(utilx::Context::Background()),
              HasValue(ElementsAre("1.0.0.2", "1.11.0.1", "1.2.0.2", "3.0.0.1")));
  lang = "ZH";
  EXPECT_THAT(catalog->ListDatFiles(utilx::Context::Background()), HasValue(ElementsAre("1.0.0.2", "2.0.0.1")));
  // The user list ignores the UI language and gives file names with their extension, `my_drive`
  // included; `notes.txt` is no DAT.
  EXPECT_THAT(catalog->ListUserDats(), UnorderedElementsAre("1.0.0.2.dat", "3.0.0.1_EN.dat", "my_drive.dat"));
}

TEST_F(CatalogTest, ExistenceNeverMakesTheFolder) {
  EXPECT_THAT(catalog->IsDatExist("1.0.0.2"), HasValue(true));
  // Shipped for ZH only, and the UI language is EN; the neutral user file written below makes it
  // exist.
  EXPECT_THAT(catalog->IsDatExist("2.0.0.1"), HasValue(false));
  EXPECT_FALSE(fs::exists(dir / "dat"));
  EXPECT_THAT(catalog->ListUserDats(), IsEmpty());
  WriteUser("2.0.0.1.dat", DatNamed("u"));
  EXPECT_THAT(catalog->IsDatExist("2.0.0.1"), HasValue(true));
}

TEST_F(CatalogTest, CacheAndRelease) {
  auto a = catalog->GetSpecialDatXLS("1.0.0.2", "EN");
  // The UI language is EN, so this call has the same cache key as the explicit one above.
  auto b = catalog->GetDatXLS("1.0.0.2");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(shipped->Reads("1.0.0.2_EN.dat"), 1);
  ASSERT_TRUE(catalog->GetSpecialDatXLS("1.0.0.2", "ZH").has_value());
  EXPECT_EQ(shipped->Reads("1.0.0.2_ZH.dat"), 1);

  catalog->ReleaseLoadedDAT();
  auto c = catalog->GetDatXLS("1.0.0.2");
  ASSERT_TRUE(c.has_value());
  // Comparing addresses is meaningful because `a` still holds the old DAT, so its memory cannot
  // have been reused for the new one.
  EXPECT_NE(*c, *a);
  EXPECT_EQ(shipped->Reads("1.0.0.2_EN.dat"), 2);
  // The position table is read once per language for the life of the catalog.
  EXPECT_EQ(shipped->Reads("extends/position-table_EN.xlsx"), 1);
  // The old DAT stays valid for its holders.
  EXPECT_TRUE((*a)->GetIX(0x604100).has_value());
}

// The latch lets all eight threads ask at about the same time, so without the loading lock several
// of them could read the file.
TEST_F(CatalogTest, OneLoadUnderConcurrentFirstCalls) {
  constexpr int kCallers = 8;
  std::latch start(kCallers);
  std::vector<std::shared_ptr<DatXLS>> got(kCallers);
  {
    // Leaving the block joins the threads, so the results are read only after the last write. Each
    // thread writes its own slot and needs no lock for it.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        auto d = catalog->GetSpecialDatXLS("1.0.0.2", "EN");
        if (d) got[i] = *d;
      });
    }
  }
  for (const auto& d : got) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, got[0]);
  }
  EXPECT_EQ(shipped->Reads("1.0.0.2_EN.dat"), 1);
}

// Loads race with releases that also clear the unit setting. A loader may get a DAT made with or
// without the setting, but it must get a usable one each time.
TEST_F(CatalogTest, ReleaseDuringLoads) {
  shipped->files["1.0.0.2_EN.dat"] = UserUnitDat();
  auto enabled = std::make_shared<DatUnitSetting>();
  enabled->Enable = true;
  enabled->PositionUnit = "mm";
  enabled->FeedConstant = 2;
  enabled->LoadAxisRotation = 1;
  std::atomic<bool> stop{false};
  std::vector<std::jthread> loaders;
  for (int i = 0; i < 3; ++i) {
    loaders.emplace_back([&] {
      // A failed assertion returns from the lambda only and ends that one thread.
      while (!stop) {
        auto d = catalog->GetDatXLS("1.0.0.2");
        ASSERT_TRUE(d.has_value());
        ASSERT_TRUE((*d)->GetIX(0x607A00).has_value());
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    units->Set(enabled);
    catalog->ReleaseLoadedDAT();
  }
  // Must come before the threads are joined: the loops look at this flag alone, so clearing the
  // vector first would wait forever.
  stop = true;
  loaders.clear();
  // With the setting cleared by the last release, a fresh load is in sheet
  // formulas.
  catalog->ReleaseLoadedDAT();
  auto d = catalog->GetDatXLS("1.0.0.2");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE((*d)->IsUserUnitMode());
}

TEST_F(CatalogTest, PositionTableRowsAreMerged) {
  auto dat = catalog->GetSpecialDatXLS("1.0.0.2", "EN");
  ASSERT_TRUE(dat.has_value());
  auto pt = (*dat)->GetIX(0x2D0001);
  ASSERT_TRUE(pt.has_value());
  EXPECT_EQ(pt->ObjectName, "pos EN");
  EXPECT_EQ(pt->RowNum, 10001);
  // The DAT's own row is kept.
  EXPECT_EQ((*dat)->GetIX(0x604100)->RowNum, 0);
  EXPECT_EQ((*dat)->GetIX(0x604100)->ObjectName, "shipped EN");

  // Works because only EN has been loaded so far and position tables are kept per language.
  // Without its table the ZH load fails as a whole, though the DAT itself is there.
  shipped->files.erase("extends/position-table_ZH.xlsx");
  EXPECT_THAT(catalog->GetSpecialDatXLS("1.0.0.2", "ZH"), IsErr(ErrNotExist));
}

// The minimal DAT plus a Config row naming 607A00 as a position, which matches the parameter row
// "607A" with subindex "0". Being static, the workbook is built once, also when threads ask for
// it.
std::vector<uint8_t> UserUnitDat() {
  static const std::vector<uint8_t> made = [] {
    auto sheets = MinimalDat({Param("607A", "0", "target position", "N", "[RAW inc]N")});
    for (auto& s : sheets) {
      if (s.name == "Config") s.rows.push_back({"User_Unit", R"({"position":["607A00"]})"});
    }
    return Bytes(sheets);
  }();
  return made;
}

TEST_F(CatalogTest, ActiveUnitSettingReachesLaterLoads) {
  shipped->files["1.0.0.2_EN.dat"] = UserUnitDat();
  shipped->files["1.11.0.1_EN.dat"] = UserUnitDat();
  auto first = catalog->GetDatXLS("1.0.0.2");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE((*first)->IsUserUnitMode());
  ASSERT_TRUE((*first)->SetUnitMode("mm", "mm/s", "mm/s^2", 4).has_value());

  // A different name, so this is a real load and not the cached first DAT. It takes up the setting
  // made through the first one, and the 4 given there shows up as 4.000000 in the formula.
  auto later = catalog->GetDatXLS("1.11.0.1");
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE((*later)->IsUserUnitMode());
  EXPECT_EQ((*later)->GetIX(0x607A00)->UsingFormula->Rules.at("[RAW mm]"), "N*1.000000*1.000000*(4.000000/[64100320])");

  // Emptying the cache clears the setting: the next load has sheet formulas.
  catalog->ReleaseLoadedDAT();
  EXPECT_EQ(units->Get(), nullptr);
  auto fresh = catalog->GetDatXLS("1.11.0.1");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE((*fresh)->IsUserUnitMode());
}

TEST_F(CatalogTest, UnusableSettingFallsBackToSheetFormulas) {
  shipped->files["1.0.0.2_EN.dat"] = UserUnitDat();
  struct Case {
    float feedConstant, rotation;
  };
  // 10/0, 0/0 and 0/1: a zero in either field leaves no usable feed.
  for (const auto& c : {Case{10, 0}, Case{0, 0}, Case{0, 1}}) {
    auto s = std::make_shared<DatUnitSetting>();
    s->Enable = true;
    s->PositionUnit = "mm";
    s->FeedConstant = c.feedConstant;
    s->LoadAxisRotation = c.rotation;
    units->Set(s);
    catalog->ReleaseLoadedDAT();
    // Emptying the cache has just cleared the setting. Without setting it again the load would
    // find none, and the fallback would not be tested.
    units->Set(s);
    auto dat = catalog->GetDatXLS("1.0.0.2");
    ASSERT_TRUE(dat.has_value());
    EXPECT_FALSE((*dat)->IsUserUnitMode());
    auto ix = (*dat)->GetIX(0x607A00);
    EXPECT_EQ(ix->UsingFormula, ix->Formula);
    // The failed setting stays in place but is switched off, so it is still there to inspect.
    ASSERT_NE(units->Get(), nullptr);
    EXPECT_FALSE(units->Get()->Enable);
  }
  // A setting as a project stores it, without the rotation field.
  auto parsed = UnitSettingFromJson(nlohmann::json::parse(R"({"enable":true,"feed_constant":5})"));
  // The missing rotation field leaves no usable feed; with a rotation of 2 the feed is 5 / 2 =
  // 2.5.
  EXPECT_THAT(parsed.GetFeed(), IsErr(ErrBadFeed));
  parsed.LoadAxisRotation = 2;
  EXPECT_THAT(parsed.GetFeed(), HasValue(2.5f));
}

TEST_F(CatalogTest, DatSheets) {
  auto err = catalog->GetDatSheet("1.0.0.2", "Error");
  ASSERT_TRUE(err.has_value());
  // Compares the whole text, so the order of the fields is checked along with their values.
  EXPECT_EQ(err->dump(), R"([{"Description":"over","ErrorCode":"E01","Reasons":["r1"],"Resolutions":["s1"]}])");
  // The braces make an array with one element, not a bare number.
  EXPECT_THAT(catalog->GetDatSheet("1.0.0.2", "Common_ScopeOD"), HasValue(nlohmann::ordered_json{0x60640020}));
  for (std::string sheet :
       {"Config", "Function", "IO_Settings", "Panel_Group", "Variable_Group", "Scope_AutoSettings"}) {
    EXPECT_TRUE(catalog->GetDatSheet("1.0.0.2", sheet).has_value()) << sheet;
  }
  // These names are refused by GetDatSheet itself, unlike the missing DAT below, which fails at
  // the load.
  EXPECT_THAT(catalog->GetDatSheet("1.0.0.2", "Parameters"), IsErr(ErrNGSheet));
  EXPECT_THAT(catalog->GetDatSheet("1.0.0.2", "Motor"), IsErr(ErrNGSheet));
  EXPECT_THAT(catalog->GetDatSheet("9.9", "Error"), IsErr(ErrNotExist));
}

TEST_F(CatalogTest, HomingSheet) {
  auto rows = catalog->GetExcelSheet("orig.xls", "en-US");  // the extension is not looked at
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  // Three rows follow the heading, but the blank one gives no entry. In the short one "x" becomes
  // mode 0 and the absent cells become empty texts.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Mode, 1);
  EXPECT_EQ((*rows)[0].Description, "first");
  EXPECT_EQ((*rows)[1].Mode, 0);
  EXPECT_EQ((*rows)[1].EncoderIndexSignal, "short");
  EXPECT_EQ((*rows)[1].Description, "");
  // An alphabetically sorted object would begin with "Description"; the front end gets the fields
  // in declared order.
  EXPECT_EQ(ToJson((*rows)[0]).begin().key(), "Mode");

  ASSERT_TRUE(catalog->GetExcelXLS("orig.xlsx", "en-US").has_value());
  // Still one read after asking for "orig.xls" and "orig.xlsx": both lead to the same cached
  // workbook.
  EXPECT_EQ(shipped->Reads("orig.xlsx"), 1);
  // The name needs exactly one dot and no path parts, so no extension, two dots and folders are
  // all refused.
  for (std::string bad : {"orig", "orig.x.xlsx", "../orig.xlsx", "a/b.xlsx"}) {
    EXPECT_THAT(catalog->GetExcelSheet(bad, "en-US"), IsErr(ErrNGExcel)) << bad;
  }
  EXPECT_THAT(catalog->GetExcelSheet("orig.xlsx", "zh-CN"), IsErr(xlsx::ErrSheetNotExist));
}

}  // namespace
}  // namespace tunivo::datx
