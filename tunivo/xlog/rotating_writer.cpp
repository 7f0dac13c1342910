/*
 * Appends data to a log file and moves the file aside under a time-stamped name before a write
 * would take it past the maximum size. Write opens the file on first use through openExistingOrNew
 * and goes to openNew when the data does not fit; Rotate forces the same step. Both hold mu_
 * throughout, and the private helpers rely on that lock, since they change fd_ and size_ without
 * taking it. An fd_ of -1 means closed.
 */
#include "tunivo/xlog/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "utilx/clock.h"

namespace tunivo::xlog {

namespace fs = std::filesystem;

namespace {

utilx::Error sysErr(std::string_view what, const fs::path& p, int err) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, p.string(), std::strerror(err)));
}

}  // namespace

utilx::Status MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::path cur;
  // Builds the path one component at a time, "/", "/var", "/var/logs", making what is missing.
  // EEXIST is accepted because another process may create the folder between the check and mkdir.
  for (const auto& part : dir) {
    cur /= part;
    if (cur.empty() || fs::is_directory(cur, ec)) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return utilx::Fail(sysErr("mkdir", cur, errno));
  }
  return utilx::Ok();
}

namespace {

// Renames from to to unless to exists; false when it does.
utilx::Result<bool> renameNoReplace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so an existing backup is not overwritten even when
  // two processes rotate at once.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return utilx::Fail(sysErr("rename", from, errno));
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st;
  // lstat rather than stat, so a dangling symbolic link also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return utilx::Fail(sysErr("rename", from, errno));
  return true;
}

}  // namespace

fs::path BackupName(const fs::path& filename, std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder keeps the sign for times before 1970: -1 becomes 999, which fits the three
  // digits.
  if (ms < 0) ms += 1000;
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return filename.parent_path() /
         fmt::format("{}-{}{}", filename.stem().string(), stamp, filename.extension().string());
}

RotatingWriter::RotatingWriter(fs::path filename, uint64_t maxSize)
    : filename_(std::move(filename)), maxSize_(maxSize) {}

RotatingWriter::~RotatingWriter() { closeFile(); }

void RotatingWriter::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

utilx::Status RotatingWriter::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  // Refused before any file is touched: such data would not fit even into an empty file, and
  // rotating would gain nothing.
  if (data.size() > maxSize_)
    return utilx::Fail(utilx::Errorf("write length %d exceeds maximum file size %d", data.size(), maxSize_));
  if (fd_ < 0) {
    if (auto st = openExistingOrNew(data.size()); !st) return st;
  }
  // With a maximum of 10, a file of 8 takes 2 more bytes and is exactly full, while 3 more rotate
  // it first. The data goes whole into one file, so a line is not split between two.
  if (size_ + data.size() > maxSize_) {
    closeFile();
    if (auto st = openNew(); !st) return st;
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may take only part of the data, hence the loop. size_ grows by what was really
    // written, so it stays right when a later round fails.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return utilx::Fail(sysErr("write", filename_, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  return utilx::Ok();
}

utilx::Status RotatingWriter::Rotate() {
  std::lock_guard lk(mu_);
  closeFile();
  return openNew();
}

utilx::Status RotatingWriter::openExistingOrNew(size_t writeLen) {
  struct stat st;
  // The size on disk counts from the start, so a file left by an earlier run is continued if the
  // data fits and rotated if not.
  if (::stat(filename_.c_str(), &st) != 0) return openNew();
  if (static_cast<uint64_t>(st.st_size) + writeLen > maxSize_) return openNew();
  int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return openNew();  // unusable: move it aside and start anew
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return utilx::Ok();
}

utilx::Status RotatingWriter::openNew() {
  if (auto st = MakeDirs(filename_.parent_path()); !st) return st;
  struct stat st;
  if (::lstat(filename_.c_str(), &st) == 0) {
    // Rotations within one millisecond share a time stamp; a suffix keeps
    // the earlier backup.
    fs::path base = BackupName(filename_, utilx::Clock::Default().Wall());
    // When the stamp equals that of the last rotation, the search goes on after the last suffix
    // used: the first backup has none, the second gets "-1", the third starts at "-2". Starting
    // from 0 again could reuse the name of a backup deleted meanwhile and upset the order.
    int first = base == lastBackupBase_ ? lastSuffix_ + 1 : 0;
    for (int i = first;; ++i) {
      fs::path name =
          i == 0 ? base
                 : base.parent_path() / fmt::format("{}-{}{}", base.stem().string(), i, base.extension().string());
      auto moved = renameNoReplace(filename_, name);
      if (!moved) return utilx::Fail(moved.error());
      if (*moved) {
        lastBackupBase_ = base;
        lastSuffix_ = i;
        break;
      }
      // Bounds the search, so a folder full of taken names ends in an error and not in an endless
      // loop.
      if (i > first + 10000) return utilx::Fail(utilx::Errorf("no free backup name for %s", filename_.string()));
    }
  }
  int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return utilx::Fail(sysErr("open", filename_, errno));
  // Set only after a successful open. On the failures above fd_ stays -1, and the next Write tries
  // to open the file again.
  fd_ = fd;
  size_ = 0;
  return utilx::Ok();
}

}  // namespace tunivo::xlog
