/*
 * Provides the name check, the working folder's path and lock, and whole-file reading and writing
 * for the package code. Failed system calls come back as errors that name the operation, the path
 * and the reason. ClearWorkDir takes the folder's lock itself, whereas WriteFile and ReadFile take
 * none and leave locking to the caller.
 */
#include "tunivo/dpjfile/dpjfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "utilx/file.h"

namespace tunivo::dpjfile {

const utilx::Error ErrDPJExt = utilx::Error::New("NG_DPJ_EXT");
const utilx::Error ErrPath = utilx::Error::New("NG_PATH");
const utilx::Error ErrNoCfg = utilx::Error::New("NO_CFG");
const utilx::Error ErrBadName = utilx::Error::New("invalid package name");
const utilx::Error ErrNotArchive = utilx::Error::New("not a tar archive");
const utilx::Error ErrUnsafeEntry = utilx::Error::New("refused archive entry");
const utilx::Error ErrTooLarge = utilx::Error::New("archive content too large");
const utilx::Error ErrTooManyEntries = utilx::Error::New("too many archive entries");

bool IsBaseName(std::string_view name) {
  // ".." is refused anywhere in the name, so "a..b" fails as well.
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  // Read as unsigned, since bytes of UTF-8 text could otherwise be negative and count as control
  // characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

std::filesystem::path WorkDir(const std::filesystem::path& rootPath) { return rootPath / "dpj"; }

std::mutex& WorkDirMutex() {
  static std::mutex mu;
  return mu;
}

namespace {
utilx::Error sysErr(std::string_view what, const std::filesystem::path& path, int err) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}
}  // namespace

utilx::Status WriteFile(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return utilx::Fail(sysErr("open", path, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // Interrupted before anything was written: try the same bytes again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return utilx::Fail(sysErr("write", path, e));
    }
    // write may accept fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write as late as close.
  if (::close(fd) != 0) return utilx::Fail(sysErr("close", path, errno));
  return utilx::Ok();
}

utilx::Result<std::string> ReadFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utilx::Fail(sysErr("open", path, errno));
  auto out = utilx::ReadAll(fd, path);
  ::close(fd);
  return out;
}

utilx::Status ClearWorkDir(const utilx::Context& ctx, const std::filesystem::path& rootPath) {
  if (auto e = ctx.Err()) return utilx::Fail(e);
  std::lock_guard lk(WorkDirMutex());
  std::error_code ec;
  // A missing folder does not set ec, so clearing twice succeeds.
  std::filesystem::remove_all(WorkDir(rootPath), ec);
  if (ec) return utilx::Fail(utilx::Error::New(fmt::format("remove {}: {}", WorkDir(rootPath).string(), ec.message())));
  return utilx::Ok();
}

}  // namespace tunivo::dpjfile
