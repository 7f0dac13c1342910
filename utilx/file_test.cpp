/*
 * Runs both ways of replacing a file in a temporary folder and looks at what is left on disk. Each
 * test checks the target's content and, by counting folder entries or testing for the file, that
 * no temporary file stays behind. Failures are forced at three points: in the fill callback, when
 * creating the sibling, and in the rename.
 */
#include "utilx/file.h"
#include "utilx/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace utilx {
namespace {

namespace fs = std::filesystem;

using utilx::testing::TempDir;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A default-constructed directory_iterator is the end. Names starting with a dot are counted too,
// so a leftover hidden temporary file would show up.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplaceFile, WritesWholeWithExactModeAndLeavesNothingBeside) {
  TempDir dir;
  // Under this umask a mode passed at creation would lose its group and other bits, turning 0644
  // into 0600.
  const mode_t old = ::umask(077);  // the mode is set, not filtered
  struct Case {
    const char* old;  // nullptr: no file yet
    std::string text;
    mode_t mode;
  };
  // The longer old text would leave a tail if the file were overwritten in place, and the 1 MiB
  // text goes well beyond a small buffer.
  const Case cases[] = {
      {nullptr, "new\n", 0644},
      {"old text that is longer", "short", 0600},
      {"x", "", 0640},
      {nullptr, std::string(1 << 20, 'z'), 0644},
  };
  for (const auto& c : cases) {
    const fs::path f = dir.path() / "f.txt";
    fs::remove(f);
    if (c.old) std::ofstream(f) << c.old;
    ASSERT_TRUE(ReplaceFile(f, c.mode, c.text).has_value());
    EXPECT_EQ(Slurp(f), c.text);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Entries(dir.path()), 1u);
  }
  ::umask(old);
}

TEST(ReplaceFile, AFailureKeepsTheOldFileAndRemovesTheNewOne) {
  TempDir dir;
  const fs::path f = dir.path() / "keep.txt";
  std::ofstream(f) << "old";
  const Error boom = Error::New("boom");
  auto st = ReplaceFile(f, 0644, [&](int fd) -> Status {
    // These bytes reach only the temporary file, so the target still reads "old" when fill fails.
    EXPECT_TRUE(WriteAll(fd, "half").has_value());
    return Fail(boom);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), boom));
  EXPECT_EQ(Slurp(f), "old");
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(ReplaceFile, AMissingFolderFailsWithThePathAndLeavesNothing) {
  TempDir dir;
  const fs::path f = dir.path() / "gone" / "f";
  auto st = ReplaceFile(f, 0644, "x");
  ASSERT_FALSE(st.has_value());
  // The text names the requested path, not the temporary name that could not be created.
  EXPECT_EQ(st.error().Text(), "create " + f.string() + ": " + std::strerror(ENOENT));
  EXPECT_EQ(Entries(dir.path()), 0u);
}

TEST(MoveIntoPlace, ReplacesTheTargetOrLeavesItAndRemovesTheWrittenFile) {
  TempDir dir;
  const fs::path target = dir.path() / "book.xlsx";
  const fs::path written = dir.path() / "book.xlsx.1.tmp";
  std::ofstream(target) << "old";
  std::ofstream(written) << "new";
  ASSERT_TRUE(MoveIntoPlace(written, target).has_value());
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(Entries(dir.path()), 1u);

  // A rename that cannot be done (the target is a folder that is not empty).
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder / "inside");
  std::ofstream(written) << "newer";
  auto st = MoveIntoPlace(written, folder);
  ASSERT_FALSE(st.has_value());
  // rfind from position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(st.error().Text().rfind("rename " + folder.string() + ": ", 0), 0u) << st.error().Text();
  EXPECT_FALSE(fs::exists(written));
  EXPECT_EQ(Slurp(target), "new");
}

}  // namespace
}  // namespace utilx
