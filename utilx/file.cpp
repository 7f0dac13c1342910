/*
 * Replaces a file by completing a temporary sibling and renaming it over the target. ReplaceFile
 * creates the sibling and lets a callback fill it, while MoveIntoPlace starts from one already
 * written. Both carry a Status through their steps, so the first failure is the one reported and
 * the descriptor is still closed, and both finish in RenameInto. Data must be synced before the
 * rename makes it visible, and the folder after it.
 */
#include "utilx/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace utilx {
namespace {

Error SysErr(std::string_view step, const std::filesystem::path& path, int err) {
  return Errorf("%s %s: %s", std::string(step), path.string(), std::strerror(err));
}

void SyncDir(const std::filesystem::path& dir) {
  // A bare name such as "f.txt" has an empty parent path, which open would reject, so the current
  // folder stands in.
  int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  (void)::fsync(d);  // the data is safe already; this only hastens the new name
  ::close(d);
}

// The last step of both ways of replacing a file: tmp is complete and synced.
Status RenameInto(const std::filesystem::path& tmp, const std::filesystem::path& path, Status st) {
  // The text is built from errno here, before unlink below can overwrite it.
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Fail(SysErr("rename", path, errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  SyncDir(path.parent_path());
  return Ok();
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::New(std::strerror(errno)));
    // After a short write of 4 bytes out of 10, the next call starts at offset 4 with 6 left.
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Status ReplaceFile(const std::filesystem::path& path, mode_t mode, const std::function<Status(int fd)>& fill) {
  const std::filesystem::path parent = path.parent_path();
  // Hidden, so that a folder listing never shows the half-written file.
  std::string tmpl = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
  // For "d/f.txt" the template is "d/.f.txt.XXXXXX"; mkostemp fills in the X's in place, so tmpl
  // then names the real file. Being in the same folder lets rename swap it in atomically.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("create", path, errno));
  Status st = Ok();
  // fchmod ignores the umask, which would filter a mode given at creation.
  if (::fchmod(fd, mode) != 0) st = Fail(SysErr("chmod", path, errno));
  if (st) st = fill(fd);
  if (st && ::fsync(fd) != 0) st = Fail(SysErr("sync", path, errno));
  if (::close(fd) != 0 && st) st = Fail(SysErr("close", path, errno));
  return RenameInto(tmpl, path, st);
}

Status MoveIntoPlace(const std::filesystem::path& written, const std::filesystem::path& path) {
  Status st = Ok();
  int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  // The errors name the target, not written, and RenameInto still unlinks written when it could
  // not be opened.
  if (fd < 0) st = Fail(SysErr("open", path, errno));
  if (fd >= 0 && ::fsync(fd) != 0) st = Fail(SysErr("sync", path, errno));
  if (fd >= 0 && ::close(fd) != 0 && st) st = Fail(SysErr("close", path, errno));
  return RenameInto(written, path, st);
}

Status ReplaceFile(const std::filesystem::path& path, mode_t mode, std::string_view bytes) {
  return ReplaceFile(path, mode, [&](int fd) -> Status {
    if (auto st = WriteAll(fd, bytes); !st)
      return Fail(Wrap(st.error(), fmt::format("write {}: {}", path.string(), st.error().Text())));
    return Ok();
  });
}

Result<std::string> ReadAll(int fd, const std::filesystem::path& path) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errorf("read %s: %s", path.string(), std::strerror(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace utilx
