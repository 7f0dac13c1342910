// The shipped workbooks as the program loads them: every DAT in both
// languages through the catalog, the master mapping, the homing methods and
// the position tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tools/datgen/source.h"
#include "tools/drivesim/dictionary.h"
#include "tunivo/datx/assert/shipped.h"
#include "tunivo/datx/catalog.h"
#include "tunivo/datx/shipped.h"

namespace tunivo::datx {
namespace {

namespace af = assert_files;

// The test of the shipped table compares the whole set of names, so a DAT added to or dropped from
// the build fails there until this list follows.
const std::vector<std::string> kDats = {"1.10.3.1", "1.12.0.2", "2.0.1.0"};
const std::vector<std::string> kLangs = {"EN", "ZH"};

// Gives each test its own working folder and catalogs with every option set, so results do not
// hang on the current directory, SetDefaultLang or the process-wide unit setting.
class ShippedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty working folder, so only shipped workbooks are found.
    work_ = std::filesystem::path(::testing::TempDir()) / ("shipped_work_" + std::to_string(::getpid()));
    // The process id keeps parallel test processes apart; the removal clears what an aborted run
    // with the same id may have left.
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override { std::filesystem::remove_all(work_); }

  // The callbacks hold copies of the folder and the language, so they do not refer back to the
  // fixture or the argument. Each catalog gets a unit setting of its own, so one catalog's units
  // cannot leak into another's.
  std::unique_ptr<Catalog> MakeCatalog(std::string lang) {
    Catalog::Options opts;
    opts.shipped = EmbeddedShipped();
    opts.workDir = [dir = work_]() -> utilx::Result<std::filesystem::path> { return dir; };
    opts.lang = [lang] { return lang; };
    opts.units = std::make_shared<ActiveUnitSetting>();
    return std::make_unique<Catalog>(std::move(opts));
  }

  // Root handed to the catalog, which creates its "dat" folder below it on the first load.
  std::filesystem::path work_;
};

TEST_F(ShippedTest, TableHoldsEveryWorkbookByExactName) {
  std::set<std::string> names;
  for (auto n : af::ShippedNames()) names.emplace(n);
  // Four fixed names plus three DATs in two languages make ten.
  std::set<std::string> want = {"master.xlsx", "orig.xlsx", "extends/position-table_EN.xlsx",
                                "extends/position-table_ZH.xlsx"};
  for (const auto& d : kDats)
    for (const auto& l : kLangs) want.insert(d + "_" + l + ".dat");
  EXPECT_EQ(names, want);
  for (const auto& n : want) {
    auto bytes = af::ShippedFile(n);
    ASSERT_TRUE(bytes.has_value()) << n;
    // Must stop the test on failure, because the next check reads the first four bytes.
    ASSERT_GT(bytes->size(), 4u) << n;
    // A workbook is a ZIP archive, so the .dat files start with the ZIP local header mark just
    // like the .xlsx ones.
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), std::string("PK\3\4", 4)) << n;
  }
  // Neither a name without its folder nor one with a lower-case language may match: lookup strips
  // and folds nothing.
  EXPECT_FALSE(af::ShippedFile("position-table_EN.xlsx").has_value());
  EXPECT_FALSE(af::ShippedFile("1.12.0.2_en.dat").has_value());
}

TEST_F(ShippedTest, EveryDatLoadsInBothLanguages) {
  for (const auto& lang : kLangs) {
    auto catalog = MakeCatalog(lang);
    for (const auto& name : kDats) {
      SCOPED_TRACE(name + "_" + lang);
      auto dat = catalog->GetSpecialDatXLS(name, lang);
      ASSERT_TRUE(dat.has_value()) << dat.error().Text();
      const DatXLS& d = **dat;
      // Objects the session, scans and screens read and write.
      for (int64_t key : {0x100800, 0x100A00, 0x2FF800, 0x100B00, 0x604100, 0x604000, 0x2FFF00, 0x1F5601, 0x1F5101,
                          0x230001, 0x230007, 0x230008, 0x23000A, 0x230010, 0x23001D, 0x641003, 0x641016, 0x603F00,
                          0x606000, 0x606400, 0x606C00, 0x607A00, 0x60FF00, 0x608100, 0x608300, 0x608400, 0x301007,
                          0x2FF001, 0x2FF005, 0x306002, 0x231001, 0x260501, 0x261701, 0x269000, 0x306715, 0x309016,
                          0x641023, 0x180701, 0x1A0708, 0x301101, 0x609A00, 0x650200}) {
        // Printed in hex so a missing key reads as it is written in the list above.
        EXPECT_TRUE(d.GetIX(key).has_value()) << std::hex << key;
      }
      // Rows of the position table are merged in above the DAT's own rows.
      auto pos = d.GetIX(0x304211);
      ASSERT_TRUE(pos.has_value());
      // readDat adds 10000 to the row numbers it takes from the position table and skips keys the
      // DAT already has, so a high number shows where the row came from.
      EXPECT_GE(pos->RowNum, 10000);
      EXPECT_FALSE(d.IoCFG.empty());
      EXPECT_FALSE(d.ScopeCFG.empty());
      EXPECT_FALSE(d.ScopeODs.empty());
      EXPECT_FALSE(d.FaultCFG.empty());
      EXPECT_FALSE(d.Function.empty());
      // The Modbus group collects the rows with an address.
      auto modbus = d.VarGroup.Data.find(100);
      ASSERT_NE(modbus, d.VarGroup.Data.end());
      EXPECT_FALSE(modbus->second.empty());
      // Borrowed widgets resolve to the lender's.
      auto borrower = d.GetIX(0x201102), lender = d.GetIX(0x201101);
      // The lender's UX must be set first; otherwise two empty values would compare equal and
      // prove nothing.
      ASSERT_TRUE(borrower && lender && lender->UX);
      EXPECT_EQ(borrower->UX, lender->UX);
    }
  }
}

TEST_F(ShippedTest, DatVariantsDifferAsDesigned) {
  auto catalog = MakeCatalog("EN");
  auto withUnits = catalog->GetSpecialDatXLS("1.12.0.2", "EN");
  auto noConfig = catalog->GetSpecialDatXLS("1.10.3.1", "EN");
  auto factor = catalog->GetSpecialDatXLS("2.0.1.0", "EN");
  // All three are dereferenced below, so a failed load has to end the test here.
  ASSERT_TRUE(withUnits && noConfig && factor);

  EXPECT_FALSE((*withUnits)->IXPanel.empty());
  EXPECT_EQ((*withUnits)->FactorGroupODs, nullptr);
  EXPECT_TRUE((*noConfig)->DatCfg.empty());
  EXPECT_FALSE((*noConfig)->IXPanel.empty());
  EXPECT_TRUE((*factor)->IXPanel.empty());
  ASSERT_NE((*factor)->FactorGroupODs, nullptr);
  EXPECT_THAT((*factor)->FactorGroupODs->Position, ::testing::Contains(0x606400));
  for (int64_t key : {0x60A800, 0x60A900, 0x60AA00}) EXPECT_TRUE((*factor)->GetIX(key).has_value()) << std::hex << key;

  // User units apply where the Config sheet lists them, and only there.
  ASSERT_TRUE((*withUnits)->SetUnitMode("mm", "mm/s", "mm/s^2", 10).has_value());
  // Fetched after SetUnitMode so that the row reflects the mode. The dependency is listed as hex
  // text: "641003" stands for key 0x641003.
  auto row = (*withUnits)->GetIX(0x606C00);
  ASSERT_TRUE(row && row->UsingFormula);
  EXPECT_THAT(row->UsingDepODs, ::testing::ElementsAre("641003"));
  // The catalog caches this object and hands out the same one again, so the mode would otherwise
  // stay on for later users.
  ASSERT_TRUE((*withUnits)->ResetUnitMode().has_value());
  auto noUnits = (*noConfig)->SetUnitMode("mm", "mm/s", "mm/s^2", 10);
  ASSERT_FALSE(noUnits.has_value());
  EXPECT_TRUE(utilx::Is(noUnits.error(), ErrUserUnitNotFound));
}

TEST_F(ShippedTest, MasterMapsDemoDevicesToTheirDats) {
  auto catalog = MakeCatalog("EN");
  ASSERT_NE(catalog->GetDatMasterXls(), nullptr);
  struct Case {
    std::string lang, device;
    // nullopt means the master loads but does not map the device. GetDefaultDat reports that as a
    // success with no value, not as an error.
    std::optional<std::string> dat;
  };
  const std::vector<Case> cases = {
      {"EN", "TD3-2R8", "1.12.0.2"}, {"ZH", "TD3-7R6", "1.12.0.2"},  {"EN", "TD2-1R6", "1.10.3.1"},
      {"ZH", "TM1-60", "2.0.1.0"},   {"EN", "TM1-60-04", "2.0.1.0"}, {"EN", "TD9-1R0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto dat = catalog->GetDefaultDat(c.lang, c.device);
    ASSERT_TRUE(dat.has_value()) << c.device << ": " << dat.error().Text();
    EXPECT_EQ(*dat, c.dat) << c.lang << " " << c.device;
  }
  // Every DAT the master names ships in both languages.
  for (const auto& lang : kLangs) {
    auto sheet = catalog->GetDatMasterXls()->GetMappingSheet(lang);
    ASSERT_TRUE(sheet.has_value());
    // A device listed in one language's sheet needs its DAT in both, since GetDatXLS takes the
    // language from the application and not from the sheet.
    for (const auto& [device, dat] : (*sheet)->GetDeviceDatMapping())
      for (const auto& l : kLangs) EXPECT_TRUE(af::ShippedFile(dat + "_" + l + ".dat").has_value()) << device;
  }
}

// The simulated drive as it starts: a scan must find a model the master maps
// in both languages, and that DAT's identity records describe this drive.
TEST_F(ShippedTest, SimulatedDriveIsTheDemoDriveOfItsDat) {
  const drivesim::Dictionary dict = drivesim::DefaultDictionary();
  // A missing object reads as an empty string, so the check on model below also catches a missing
  // key.
  auto text = [&](uint32_t key) {
    const drivesim::Object* o = dict.Find(key);
    return o ? std::string(o->bytes.begin(), o->bytes.end()) : std::string();
  };
  auto number = [&](uint32_t key) -> std::optional<int64_t> {
    const drivesim::Object* o = dict.Find(key);
    return o ? std::optional<int64_t>(o->value) : std::nullopt;
  };
  const std::string model = text(0x100800);
  ASSERT_FALSE(model.empty());

  auto catalog = MakeCatalog("EN");
  // Holds the first language's answer, which the second one must repeat.
  std::optional<std::string> dat;
  for (const auto& lang : kLangs) {
    auto got = catalog->GetDefaultDat(lang, model);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // The outer value says the lookup worked, the inner one that the model is mapped; both are
    // needed before the name is read.
    ASSERT_TRUE(got->has_value()) << model << " has no DAT in " << lang;
    if (dat) {
      EXPECT_EQ(**got, *dat) << lang;
    }
    dat = **got;
  }

  // The drive is compared with the source objects of the DAT, whose defaults are text.
  auto objects = datgen::SourceTree(DATGEN_SOURCE_ROOT).DatObjects(*dat);
  ASSERT_TRUE(objects.has_value()) << objects.error().Text();
  // nullopt equals no string, not even the empty one text() gives for a missing object, so a key
  // absent from the DAT fails the comparison.
  auto defaultOf = [&](uint32_t key) -> std::optional<std::string> {
    for (const auto& o : *objects)
      if (o.Key() == key) return o.Find("Default");
    return std::nullopt;
  };
  for (uint32_t key : {0x100800u, 0x100A00u, 0x2FF800u}) EXPECT_EQ(defaultOf(key), text(key)) << std::hex << key;
  for (uint32_t key : {0x1F5601u, 0x641016u}) {
    auto d = defaultOf(key);
    ASSERT_TRUE(d.has_value()) << std::hex << key;
    // Compared as parsed numbers, so the way the source writes the default does not matter.
    EXPECT_EQ(datgen::ParseSourceNumber(*d), number(key)) << std::hex << key;
  }
  // The motor code is two printable characters, as the screens show it.
  const int64_t mach = number(0x641016).value_or(0);
  // Checks the two low bytes: 0x4241 would give 0x41 and 0x42, "A" and "B". A missing object
  // counts as 0 and fails, as 0 is below 0x20.
  for (int64_t c : {mach & 0xFF, (mach >> 8) & 0xFF}) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << std::hex << mach;
}

TEST_F(ShippedTest, HomingMethodsInBothLanguages) {
  auto catalog = MakeCatalog("EN");
  for (std::string sheet : {"en-US", "zh-CN"}) {
    auto modes = catalog->GetExcelSheet("orig.xlsx", sheet);
    ASSERT_TRUE(modes.has_value()) << sheet << ": " << modes.error().Text();
    ASSERT_FALSE(modes->empty());
    std::set<int64_t> ids;
    for (const auto& m : *modes) {
      ids.insert(m.Mode);
      EXPECT_FALSE(m.Description.empty()) << sheet << " mode " << m.Mode;
    }
    // Modes must be unique. GetExcelXLS turns a mode cell it cannot parse into 0, so two such rows
    // would collide here.
    EXPECT_EQ(ids.size(), modes->size()) << sheet;
    EXPECT_TRUE(ids.contains(35) && ids.contains(1)) << sheet;
  }
}

}  // namespace
}  // namespace tunivo::datx
