// The loader's rules: where a named library is looked for, which paths are
// trusted, the sealed carried copy and the one-time binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "serialx/util/dynlib/dynlib.h"
#include "utilx/testing/matchers.h"

namespace serialx::util::dynlib {
namespace {

namespace fs = std::filesystem;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Serves both as a library on disk and as the bytes of a carried copy.
const fs::path kStandIn = fs::path(FAKECAN_DIR) / "libpcanbasic.so";

// A folder beside the test program (the system's temporary folder is
// writable by everyone, so nothing in it is trusted).
struct Scratch {
  fs::path dir;
  Scratch() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir = fs::read_symlink("/proc/self/exe").parent_path() / ("dynlib-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Set outright, because a loose umask could leave the folder group-writable and CheckTrusted
    // would then refuse every file in it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  ~Scratch() { fs::remove_all(dir); }
  // One byte of content is enough, since Resolve and CheckTrusted look at the path, owner and mode
  // and never open the file. The mode is 0600 plus extra, whatever the umask.
  fs::path file(const std::string& name, fs::perms extra = fs::perms::none) const {
    std::ofstream(dir / name) << "x";
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write | extra);
    return dir / name;
  }
};

TEST(DynlibResolveTest, Names) {
  Scratch s;
  s.file("libthere.so");
  // Resolve skips a search folder that is not absolute, so the first entry must neither match nor
  // cause an error.
  const std::vector<fs::path> dirs = {"relative/ignored", s.dir};
  EXPECT_THAT(Resolve("libthere.so", dirs), HasValue(s.dir / "libthere.so"));
  // An absolute name comes back without a check that it exists; Load leaves that to CheckTrusted.
  EXPECT_THAT(Resolve("/opt/vendor/libx.so", dirs), HasValue(fs::path("/opt/vendor/libx.so")));
  EXPECT_THAT(Resolve("libmissing.so", dirs), IsErr(ErrLibraryNotFound));
  // Nothing relative to the working folder.
  for (const char* bad : {"./libthere.so", "lib/libthere.so", "..", "."})
    EXPECT_THAT(Resolve(bad, dirs), IsErr(ErrUntrustedPath)) << bad;
  // An empty name counts as not found, while the relative names above are refused as untrusted.
  EXPECT_THAT(Resolve("", dirs), IsErr(ErrLibraryNotFound));
}

TEST(DynlibTrustTest, Paths) {
  Scratch s;
  EXPECT_THAT(CheckTrusted(s.file("ok.so")), IsOk());
  EXPECT_THAT(CheckTrusted(s.file("group.so", fs::perms::group_write)), IsErr(ErrUntrustedPath));
  EXPECT_THAT(CheckTrusted(s.file("other.so", fs::perms::others_write)), IsErr(ErrUntrustedPath));
  // The link points to a file that passed above, so only its being a link can fail it:
  // CheckTrusted uses lstat, which does not follow the last part of the path.
  fs::create_symlink(s.dir / "ok.so", s.dir / "link.so");
  EXPECT_THAT(CheckTrusted(s.dir / "link.so"), IsErr(ErrUntrustedPath));
  fs::create_directory(s.dir / "open");
  // Mode 0777 without the sticky bit. The file inside is 0600, so the refusal can come only from
  // the folder.
  fs::permissions(s.dir / "open", fs::perms::all);
  std::ofstream(s.dir / "open" / "lib.so") << "x";
  fs::permissions(s.dir / "open" / "lib.so", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(CheckTrusted(s.dir / "open" / "lib.so"), IsErr(ErrUntrustedPath));
  // With the sticky bit, as /tmp has it, others cannot swap our file.
  fs::create_directory(s.dir / "sticky");
  fs::permissions(s.dir / "sticky", fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(s.dir / "sticky" / "lib.so") << "x";
  fs::permissions(s.dir / "sticky" / "lib.so", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(CheckTrusted(s.dir / "sticky" / "lib.so"), IsOk());
  // Refused as not being a regular file, before any folder above it is looked at.
  EXPECT_THAT(CheckTrusted("/tmp"), IsErr(ErrUntrustedPath));
  // A missing file also gives ErrUntrustedPath, because a failed lstat is reported that way;
  // ErrLibraryNotFound comes from Resolve alone.
  EXPECT_THAT(CheckTrusted(s.dir / "none.so"), IsErr(ErrUntrustedPath));
}

TEST(DynlibLoadTest, UntrustedFileIsNotLoaded) {
  Scratch s;
  fs::copy_file(kStandIn, s.dir / "libpcanbasic.so");
  fs::permissions(s.dir / "libpcanbasic.so", fs::perms::owner_all | fs::perms::others_write);
  // With no carried copy to fall back on, Load returns the error of the named load unchanged.
  EXPECT_THAT(Load({(s.dir / "libpcanbasic.so").string(), nullptr, {}}), IsErr(ErrUntrustedPath));
}

TEST(DynlibLoadTest, CarriedCopyFromASealedMemoryFile) {
  std::atomic<int> reads{0};
  // Resolve finds the bare name in none of the default folders, so Load turns to this function;
  // the count shows that it is asked for the bytes once.
  LoadSpec spec{"libnot-installed.so", [&]() -> utilx::Result<std::vector<uint8_t>> {
                  ++reads;
                  std::ifstream in(kStandIn, std::ios::binary);
                  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
                }};
  auto lib = Load(spec);
  ASSERT_THAT(lib, IsOk());
  EXPECT_EQ(reads, 1);
  EXPECT_THAT((*lib)->Origin(), ::testing::StartsWith("memfd:"));
  // A symbol that resolves shows that the loader really mapped the memory file.
  EXPECT_NE((*lib)->Symbol("CAN_Initialize"), nullptr);
  // Nothing was written where another program could reach it.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "serialx_pcan_libs"));
  // A carried copy that is not a library fails with both reasons.
  LoadSpec junk{"libnot-installed.so", [] {
                  // Three bytes are no library, so dlopen fails on the sealed file and Load joins
                  // that error to the one from Resolve.
                  return utilx::Result<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
                }};
  auto bad = Load(junk);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("library not found"));
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("load carried copy"));
}

TEST(DynlibOnceTest, ConcurrentFirstUseLoadsOnce) {
  const utilx::Error later = utilx::Error::New("later");
  Once<int> good(later);
  std::atomic<int> runs{0};
  std::vector<std::jthread> ts;
  std::vector<int*> got(8, nullptr);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      auto r = good.Get([&] {
        ++runs;
        // Holds the first load open long enough for the other threads to arrive and wait inside
        // call_once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return utilx::Result<std::shared_ptr<int>>(std::make_shared<int>(7));
      });
      // Each thread writes only its own slot, so no lock is needed. The raw pointer stays valid
      // because the Once keeps its own shared pointer.
      if (r) got[i] = r->get();
    });
  // Destroying the jthreads joins them, so the counter and the slots are final when read below.
  ts.clear();
  EXPECT_EQ(runs, 1);
  for (int* p : got) EXPECT_EQ(p, got[0]);

  // A failed load is not tried again; only its caller sees its error.
  Once<int> bad(later);
  const utilx::Error first = utilx::Error::New("first");
  EXPECT_THAT(bad.Get([&] { return utilx::Result<std::shared_ptr<int>>(utilx::Fail(first)); }), IsErr(first));
  // This loader would succeed, but call_once has already completed, so it never runs and the
  // caller gets the later error.
  EXPECT_THAT(bad.Get([&] { return utilx::Result<std::shared_ptr<int>>(std::make_shared<int>(1)); }), IsErr(later));
}

}  // namespace
}  // namespace serialx::util::dynlib
