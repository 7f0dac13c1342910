// Packages written and read back through real archives: GNU tar must read
// what ZipDPJ writes, and crafted archives must not reach outside the
// working folder.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/dpjfile/dpjfile.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"
#include "utilx/testing/command.h"

namespace tunivo::dpjfile {
namespace {

namespace fs = std::filesystem;
using utilx::testing::IsErr;

// Reads the file byte for byte. A file that cannot be opened gives an empty text, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before the next line of a test reads or packs it.
  std::ofstream(p, std::ios::binary) << s;
}

// Every regular file below dir, relative, "/"-separated.
std::set<std::string> files(const fs::path& dir) {
  // Folders are not listed themselves, so an empty one leaves no trace in the result. The
  // existence test is needed because the iterator throws on a missing folder.
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() || e.is_symlink()) out.insert(e.path().lexically_relative(dir).generic_string());
  return out;
}

std::string run(const std::string& cmd) { return utilx::testing::CommandOutput(cmd); }

// One entry of a crafted archive.
struct Ent {
  std::string name;
  mode_t type = AE_IFREG;
  std::string data;
  // An empty text means that the entry is no link of that kind.
  std::string symlink, hardlink;
};

Ent F(std::string name, std::string data = "") { return {std::move(name), AE_IFREG, std::move(data), "", ""}; }
Ent D(std::string name) { return {std::move(name), AE_IFDIR, "", "", ""}; }
Ent Other(std::string name, mode_t type) { return {std::move(name), type, "", "", ""}; }
Ent Sym(std::string name, std::string to) { return {std::move(name), AE_IFLNK, "", std::move(to), ""}; }
// A hard link has the type of a regular file and differs by its target alone, so a reader that
// looks just at the type would take it for a plain file.
Ent Hard(std::string name, std::string to) { return {std::move(name), AE_IFREG, "", "", std::move(to)}; }

// The package format is TarGz; the tests also accept the other two tar forms and refuse Zip.
enum class Fmt { TarGz, Tar, Zip, TarXz };

// Writes an archive directly through libarchive, so that it can hold entries ZipDPJ would not
// produce. It returns void because ASSERT_EQ requires that; a failed assertion leaves this
// function but not the test that called it.
void craft(const fs::path& path, const std::vector<Ent>& ents, Fmt f = Fmt::TarGz) {
  archive* a = archive_write_new();
  if (f == Fmt::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (f == Fmt::TarGz) archive_write_add_filter_gzip(a);
    if (f == Fmt::TarXz) archive_write_add_filter_xz(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& x : ents) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, x.name.c_str());
    archive_entry_set_filetype(e, x.type);
    archive_entry_set_perm(e, 0644);
    if (!x.symlink.empty()) archive_entry_set_symlink(e, x.symlink.c_str());
    if (!x.hardlink.empty()) archive_entry_set_hardlink(e, x.hardlink.c_str());
    // Links, folders and devices carry no content, so their size is 0. For a regular file the size
    // must be set before the header is written, as the header records it.
    archive_entry_set_size(e, x.type == AE_IFREG && x.hardlink.empty() ? static_cast<la_int64_t>(x.data.size()) : 0);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << x.name << ": " << archive_error_string(a);
    if (!x.data.empty()) archive_write_data(a, x.data.data(), x.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class DpjFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths built
    // on an empty base.
    ASSERT_FALSE(tmp_.path().empty());
    base_ = tmp_.path();
    root_ = base_ / "root";
    out_ = base_ / "out";
    // Just the root is created. The working folder and the output folder do not exist yet, so
    // packing has to make them where it needs them.
    fs::create_directories(root_);
  }
  fs::path work() const { return WorkDir(root_); }

  utilx::testing::TempDir tmp_{"tunivo_dpjfile"};
  fs::path base_, root_, out_;
  utilx::Context ctx_ = utilx::Context::Background();
};

TEST_F(DpjFileTest, PackageRoundTripReadableByGnuTar) {
  // The file sits in a subfolder and gets mode 0640, so the round trip covers nested paths and
  // permissions as well as content.
  spit(work() / "wave" / "w1", R"({"id":"w1"})");
  ::chmod((work() / "wave" / "w1").c_str(), 0640);
  auto p = ZipDPJ(ctx_, root_, out_, "job", std::string(R"({"dtxs":[]})"));
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(p.path, (out_ / "job.tnprj").string());

  std::string listed = run("tar -tzf '" + p.path + "'");
  // Member names are relative to the working folder, without "./" in front, and the folder "wave"
  // has no entry of its own.
  EXPECT_EQ(listed, "cfg\nwave/w1\n");
  // tar -C needs the target folder to exist.
  fs::create_directories(base_ / "gnu");
  run("tar -xzf '" + p.path + "' -C '" + (base_ / "gnu").string() + "'");
  EXPECT_EQ(slurp(base_ / "gnu" / "cfg"), R"({"dtxs":[]})");
  EXPECT_EQ(slurp(base_ / "gnu" / "wave" / "w1"), R"({"id":"w1"})");
  // No temporary file is left beside the package.
  EXPECT_EQ(files(out_), std::set<std::string>{"job.tnprj"});

  // Unpacking replaces whatever the working folder held.
  spit(work() / "stale", "x");
  // Lies in a folder that the package also has, so merging instead of replacing would leave it
  // behind and show in the file list below.
  spit(work() / "wave" / "w2", "y");
  auto cfg = UnZipZPJ(ctx_, root_, p.path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(*cfg, R"({"dtxs":[]})");
  EXPECT_EQ(files(work()), (std::set<std::string>{"cfg", "wave/w1"}));
  // The mode travels through the archive; a file created anew with default permissions would not
  // match.
  EXPECT_EQ(fs::status(work() / "wave" / "w1").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(DpjFileTest, ConfigurationMember) {
  // Without a configuration the member must already be there.
  EXPECT_THAT(ZipDPJ(ctx_, root_, out_, "a", std::nullopt).err, IsErr(ErrNoCfg));
  // The missing member is noticed without leaving a package behind.
  EXPECT_FALSE(fs::exists(out_ / "a.tnprj"));

  // An empty text is a configuration: the member is written empty.
  auto p = ZipDPJ(ctx_, root_, out_, "a", std::string());
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(slurp(work() / "cfg"), "");
  // Later packing without a configuration keeps the member.
  spit(work() / "cfg", "kept");
  // The text changed on disk must win: packing without a configuration takes the member as it
  // stands and does not restore the empty one written before.
  p = ZipDPJ(ctx_, root_, out_, "a", std::nullopt);
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(run("tar -xzOf '" + p.path + "' cfg"), "kept");
}

TEST_F(DpjFileTest, PackageNameMustBeOneFileName) {
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a" and be a valid name.
  for (const std::string& name :
       std::vector<std::string>{"", "../evil", "a/b", "a\\b", "..", ".", std::string("a\0b", 3), "a\nb"}) {
    auto p = ZipDPJ(ctx_, root_, out_, name, std::string("{}"));
    EXPECT_THAT(p.err, IsErr(ErrBadName)) << name;
  }
  // The name is refused before the output folder is created. "../evil" joined to that folder would
  // have given evil.tnprj beside it, which the next check looks for.
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_FALSE(fs::exists(base_ / "evil.tnprj"));
}

TEST_F(DpjFileTest, FailedPackLeavesNoTemporaryFile) {
  // A folder where the package should go: the rename over it fails.
  fs::create_directories(out_ / "a.tnprj" / "inside");
  auto p = ZipDPJ(ctx_, root_, out_, "a", std::string("{}"));
  EXPECT_TRUE(p.err);
  // The path is filled in even though packing failed.
  EXPECT_EQ(p.path, (out_ / "a.tnprj").string());
  EXPECT_TRUE(fs::is_directory(out_ / "a.tnprj" / "inside"));
  // Counts direct entries of the output folder: the blocking folder is the one left, so the
  // temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), {}), 1);
}

TEST_F(DpjFileTest, RepackReplacesPackage) {
  auto first = ZipDPJ(ctx_, root_, out_, "a", std::string("one"));
  ASSERT_FALSE(first.err);
  ::chmod(first.path.c_str(), 0600);
  auto second = ZipDPJ(ctx_, root_, out_, "a", std::string("two"));
  ASSERT_FALSE(second.err);
  EXPECT_EQ(run("tar -xzOf '" + second.path + "' cfg"), "two");
  // The new package takes over the mode of the one it replaces, although it is a new file renamed
  // into place.
  EXPECT_EQ(fs::status(second.path).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(files(out_), std::set<std::string>{"a.tnprj"});
}

TEST_F(DpjFileTest, PackageFileName) {
  spit(work() / "marker", "m");
  struct Case {
    std::string path;
    utilx::Error want;
  };
  // None of these files exists, so ErrDPJExt shows that the extension is tested before the file is
  // looked up. The comparison respects case, and the extension must end the whole path: in
  // "x.tnprj/a" it belongs to a folder. Just the last path passes that test and gets as far as
  // ErrPath.
  for (const auto& c : std::vector<Case>{{"a.TNPRJ", ErrDPJExt},
                                         {"a.tnprj.zip", ErrDPJExt},
                                         {"a", ErrDPJExt},
                                         {"x.tnprj/a", ErrDPJExt},
                                         {"x.tnprj\\a", ErrDPJExt},
                                         {"missing.tnprj", ErrPath}}) {
    auto r = UnZipZPJ(ctx_, root_, (base_ / c.path).string());
    EXPECT_THAT(r, IsErr(c.want)) << c.path;
  }
  EXPECT_EQ(files(work()), std::set<std::string>{"marker"});
}

TEST_F(DpjFileTest, CraftedArchives) {
  // An absolute path, used both as an entry name and as a link target.
  const std::string outside = (base_ / "outside").string();
  struct Case {
    std::string label;
    std::vector<Ent> ents;
    Fmt fmt = Fmt::TarGz;
    utilx::Error want;  // none: accepted
    std::set<std::string> unpacked{};
  };
  std::vector<Case> cases = {
      {"plain", {F("cfg", "c"), D("wave/"), F("wave/a", "w")}, Fmt::TarGz, {}, {"cfg", "wave/a"}},
      {"dot prefix", {F("./cfg", "c"), F("./wave/a", "w")}, Fmt::TarGz, {}, {"cfg", "wave/a"}},
      {"uncompressed tar", {F("cfg", "c")}, Fmt::Tar, {}, {"cfg"}},
      {"xz tar", {F("cfg", "c")}, Fmt::TarXz, {}, {"cfg"}},
      {"dotdot", {F("cfg", "c"), F("../outside", "evil")}, Fmt::TarGz, ErrUnsafeEntry},
      {"dotdot deep", {F("cfg", "c"), F("wave/../../outside", "evil")}, Fmt::TarGz, ErrUnsafeEntry},
      {"dotdot backslash", {F("cfg", "c"), F("..\\outside", "evil")}, Fmt::TarGz, ErrUnsafeEntry},
      {"absolute", {F("cfg", "c"), F(outside, "evil")}, Fmt::TarGz, ErrUnsafeEntry},
      {"symlink", {F("cfg", "c"), Sym("wave", base_.string())}, Fmt::TarGz, ErrUnsafeEntry},
      {"hard link", {F("cfg", "c"), Hard("h", outside)}, Fmt::TarGz, ErrUnsafeEntry},
      {"device", {F("cfg", "c"), Other("dev", AE_IFCHR)}, Fmt::TarGz, ErrUnsafeEntry},
      {"fifo", {F("cfg", "c"), Other("fifo", AE_IFIFO)}, Fmt::TarGz, ErrUnsafeEntry},
      {"zip", {F("cfg", "c")}, Fmt::Zip, ErrNotArchive},
      {"too many entries", {F("cfg", "c"), F("a"), F("b"), F("c")}, Fmt::TarGz, ErrTooManyEntries},
      {"too large", {F("cfg", "c"), F("big", std::string(64, 'x'))}, Fmt::TarGz, ErrTooLarge},
  };
  // At most 32 bytes and 3 entries. "plain" has exactly 3 entries and passes; "too many entries"
  // has 4 with a single byte in total, and "too large" has 2 with 1 + 64 = 65 bytes, so each of
  // these two breaks one limit alone.
  const UnpackLimits limits{32, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work());
    // The marker tells the outcomes apart: it must vanish when an archive is accepted and remain
    // when one is refused.
    spit(work() / "marker", "m");
    const fs::path pkg = base_ / "p.tnprj";
    craft(pkg, c.ents, c.fmt);
    auto r = UnZipZPJ(ctx_, root_, pkg.string(), limits);
    // A default-constructed error converts to false and stands for success.
    if (!c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, "c");
      EXPECT_EQ(files(work()), c.unpacked);
    } else {
      EXPECT_THAT(r, IsErr(c.want));
      // Refused as a whole: the working folder is as it was.
      EXPECT_EQ(files(work()), std::set<std::string>{"marker"});
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(base_ / "outside"));
  }
}

TEST_F(DpjFileTest, ContentThatIsNoArchive) {
  spit(base_ / "text.tnprj", "this is not an archive at all, just some words\n");
  EXPECT_THAT(UnZipZPJ(ctx_, root_, (base_ / "text.tnprj").string()), IsErr(ErrNotArchive));
  // An archive reader could take a file of zero bytes for an archive without entries; it must be
  // refused as well.
  spit(base_ / "empty.tnprj", "");
  EXPECT_THAT(UnZipZPJ(ctx_, root_, (base_ / "empty.tnprj").string()), IsErr(ErrNotArchive));
  // A well-formed archive without member cfg unpacks, then fails to read it.
  craft(base_ / "nocfg.tnprj", {F("wave/a", "w")});
  auto r = UnZipZPJ(ctx_, root_, (base_ / "nocfg.tnprj").string());
  EXPECT_FALSE(r.has_value());
  // Unlike a refused archive, this one has already replaced the folder when the error comes, so
  // its content stays.
  EXPECT_EQ(files(work()), std::set<std::string>{"wave/a"});
}

TEST(BaseName, Table) {
  // Spaces, a single dot and text outside ASCII are allowed.
  for (const std::string& ok : std::vector<std::string>{"a", "wave-1", "Project 2026", "x.tnprj", "日本"})
    EXPECT_TRUE(IsBaseName(ok)) << ok;
  // "a..b" has no separator and still fails. The length 2 keeps a trailing NUL in the string, and
  // \x7f is the one control character above the range below 0x20.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "/a", "a..b", std::string("a\0", 2), "a\tb", "a\x7f"})
    EXPECT_FALSE(IsBaseName(bad)) << bad;
}

}  // namespace
}  // namespace tunivo::dpjfile
