// Unpacking a package. The archive comes from outside (a file the user
// opened), so every entry is checked before anything is written: names stay
// inside the working folder, only folders and regular files, and the entry
// count and content size are capped.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "tunivo/dpjfile/dpjfile.h"
#include "utilx/logx/logger.h"

namespace tunivo::dpjfile {
namespace fs = std::filesystem;
namespace {

struct ReaderFree {
  // Releasing the reader also closes the file it opened, so the early returns below need no
  // cleanup of their own.
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

utilx::Error archiveErr(archive* a, std::string_view what) {
  // The library returns null when it has recorded no error, and a null pointer must not be
  // formatted as text.
  const char* s = archive_error_string(a);
  return utilx::Error::New(fmt::format("{}: {}", what, s ? s : "archive error"));
}

utilx::Error refused(std::string_view name, std::string_view why) {
  return utilx::Wrap(ErrUnsafeEntry, fmt::format("refused archive entry \"{}\": {}", name, why));
}

// Tar only, with the compressions built into the library; a zip or any
// other container is not a package.
utilx::Result<Reader> openArchive(const std::string& filePath) {
  Reader a(archive_read_new());
  if (!a) return utilx::Fail(utilx::Error::New("archive: out of memory"));
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  // The return values are dropped because a filter that cannot be added only leaves its
  // compression unrecognised; such a file then fails at the open or at its first header.
  for (auto add : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
                   archive_read_support_filter_lzma, archive_read_support_filter_zstd, archive_read_support_filter_lz4,
                   archive_read_support_filter_compress})
    (void)add(a.get());
  if (archive_read_open_filename(a.get(), filePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return utilx::Fail(utilx::Wrap(ErrNotArchive, archiveErr(a.get(), "not a tar archive").Text()));
  return a;
}

enum class Kind { Dir, File };
// An entry that passed check(): later code builds targets from rel alone, and name keeps the
// spelling found in the archive.
struct Checked {
  Kind kind;
  fs::path rel;  // empty: the working folder itself
  std::string name;
  int64_t size = 0;
  mode_t perm = 0;
};

// The entry's path below the working folder, or the reason it is refused.
utilx::Result<fs::path> memberPath(std::string_view name) {
  if (name.empty()) return utilx::Fail(refused(name, "empty name"));
  if (name.front() == '/' || name.front() == '\\') return utilx::Fail(refused(name, "absolute name"));
  // Catches drive names such as "C:x". A plain one-letter file name followed by a colon is refused
  // too, although this system would allow it.
  if (name.size() >= 2 && name[1] == ':') return utilx::Fail(refused(name, "absolute name"));
  fs::path rel;
  size_t i = 0;
  // This loop only refuses; the next one builds the path. Splitting at both separators turns
  // "a\..\b" into "a", ".." and "b", so it is refused here, while the next loop would take it as a
  // single component. After a trailing separator i equals the size, substr gives an empty part,
  // and j + 1 ends the loop.
  while (i <= name.size()) {
    // "\\" separates on Windows; a ".." between backslashes would climb there.
    size_t j = name.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (part == "..") return utilx::Fail(refused(name, "\"..\" in name"));
    // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    for (unsigned char c : part)
      if (c < 0x20) return utilx::Fail(refused(name, "control character in name"));
    i = j + 1;
  }
  // Build from "/" components only: on this system a backslash is part of
  // a file name.
  i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    // Skipping empty parts and "." turns "./a//b/" into "a/b", and "./" into the empty path. A
    // part holds no "/", so the append can never replace rel with an absolute path.
    if (!part.empty() && part != ".") rel /= std::string(part);
    i = j + 1;
  }
  return rel;
}

utilx::Result<Checked> check(archive* a, archive_entry* e) {
  // The format is known only once a header has been read, so call this after
  // archive_read_next_header. The mask drops the variant bits, which lets ustar, pax and GNU tar
  // all compare equal to tar.
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
    return utilx::Fail(utilx::Wrap(ErrNotArchive, "not a tar archive"));
  const char* raw = archive_entry_pathname(e);
  // A null pathname becomes the empty text, which memberPath refuses.
  std::string name = raw ? raw : "";
  // Links are tested before the type, because a hard link entry can carry the type of a regular
  // file and would pass the switch below.
  if (archive_entry_hardlink(e) != nullptr) return utilx::Fail(refused(name, "hard link"));
  if (archive_entry_symlink(e) != nullptr) return utilx::Fail(refused(name, "symbolic link"));
  Checked c;
  c.name = name;
  switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
      c.kind = Kind::Dir;
      break;
    case AE_IFREG:
      c.kind = Kind::File;
      break;
    default:
      return utilx::Fail(refused(name, "neither a folder nor a regular file"));
  }
  auto rel = memberPath(name);
  if (!rel) return utilx::Fail(rel.error());
  c.rel = std::move(*rel);
  // A regular file named "./" would otherwise have the working folder itself as its target.
  if (c.kind == Kind::File && c.rel.empty()) return utilx::Fail(refused(name, "file without a name"));
  c.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  // Budget::count casts the size to an unsigned type, where a negative value would turn into a
  // huge one.
  if (c.size < 0) return utilx::Fail(refused(name, "negative size"));
  // Permission bits only: no set-id or sticky bits from outside.
  c.perm = archive_entry_perm(e) & 0777;
  return c;
}

// Running totals for one pass over the archive. The limits are held by reference and must outlive
// the budget. Reaching a limit exactly is allowed: with maxEntries at 3, the fourth entry fails.
struct Budget {
  const UnpackLimits& limits;
  size_t entries = 0;
  uint64_t bytes = 0;
  // For the pass that writes nothing: it charges the size declared in the header. The writing pass
  // calls add() with the bytes really read instead.
  utilx::Status count(int64_t size) {
    if (++entries > limits.maxEntries)
      return utilx::Fail(
          utilx::Wrap(ErrTooManyEntries, fmt::format("archive has more than {} entries", limits.maxEntries)));
    return add(static_cast<uint64_t>(size));
  }
  utilx::Status add(uint64_t n) {
    bytes += n;
    if (bytes > limits.maxTotalBytes)
      return utilx::Fail(
          utilx::Wrap(ErrTooLarge, fmt::format("archive content exceeds {} bytes", limits.maxTotalBytes)));
    return utilx::Ok();
  }
};

// Reads every header without writing; the archive is refused as a whole.
utilx::Status verify(const utilx::Context& ctx, const std::string& filePath, const UnpackLimits& limits) {
  auto a = openArchive(filePath);
  if (!a) return utilx::Fail(a.error());
  Budget b{limits};
  archive_entry* e = nullptr;
  for (;;) {
    if (auto err = ctx.Err()) return utilx::Fail(err);
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) return utilx::Ok();
    // Codes below ARCHIVE_WARN are failures; a mere warning still leaves a usable header, and the
    // entry goes on to check().
    if (r < ARCHIVE_WARN) return utilx::Fail(utilx::Wrap(ErrNotArchive, archiveErr(a->get(), "read archive").Text()));
    auto c = check(a->get(), e);
    if (!c) return utilx::Fail(c.error());
    if (auto st = b.count(c->size); !st) return st;
    // Skipping still has to decompress the data to reach the next header, so a damaged stream can
    // be caught here while the old working folder is untouched.
    if (archive_read_data_skip(a->get()) != ARCHIVE_OK) return utilx::Fail(archiveErr(a->get(), "read archive"));
  }
}

utilx::Error sysErr(std::string_view what, const fs::path& path, int err) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

// Streams the current entry's data into target. It must run right after that entry's header was
// read, since the reader only moves forward. The first error stays in st, and control still
// reaches the close at the end.
utilx::Status writeEntry(archive* a, const fs::path& target, mode_t perm, int64_t entrySize, Budget& b) {
  std::error_code ec;
  // An archive may list a file before its folder, or never list the folder, so missing parents are
  // made here.
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return utilx::Fail(utilx::Error::New(fmt::format("mkdir {}: {}", target.parent_path().string(), ec.message())));
  // O_NOFOLLOW: the target itself is never a link planted in the folder.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return utilx::Fail(sysErr("create", target, errno));
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t off = 0;
  utilx::Status st;
  // The file offset after the last write. For an entry of 10000 bytes with blocks at 0 (4096
  // bytes) and 8192 (1000 bytes), at is 4096 when the second block arrives, so the code seeks to
  // 8192; at ends at 9192 and ftruncate extends the file to 10000.
  la_int64_t at = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &off);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      st = utilx::Fail(archiveErr(a, "read archive"));
      break;
    }
    // Charged before the write, so the block that passes the limit never reaches the disk.
    if (st = b.add(size); !st) break;
    // Sparse entries give offsets past the written end: seek over holes.
    if (off != at && ::lseek(fd, off, SEEK_SET) < 0) {
      st = utilx::Fail(sysErr("seek", target, errno));
      break;
    }
    const char* p = static_cast<const char*>(buf);
    size_t left = size;
    // write may take only part of the buffer or be interrupted by a signal; the loop continues
    // with whatever is left.
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        st = utilx::Fail(sysErr("write", target, errno));
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // The break inside the write loop leaves only that loop; this one stops reading further
    // blocks.
    if (!st) break;
    at = off + static_cast<la_int64_t>(size);
  }
  // A sparse entry may end in a hole.
  if (st && at < entrySize && ::ftruncate(fd, entrySize) != 0) st = utilx::Fail(sysErr("truncate", target, errno));
  // The descriptor is closed on failure too, but a close error is reported only when nothing
  // failed earlier.
  if (::close(fd) != 0 && st) st = utilx::Fail(sysErr("close", target, errno));
  return st;
}

}  // namespace

utilx::Result<std::string> UnZipZPJ(const utilx::Context& ctx, const std::string& rootPath,
                                    const std::string& filePath) {
  // The temporary limits live until the call returns, which covers the budgets that refer to them.
  return UnZipZPJ(ctx, rootPath, filePath, UnpackLimits{});
}

// Replaces the working folder with the package's content and returns the text of its configuration
// file. The order matters: extension, existence and a full verify() come before the old folder is
// removed, so a package refused by then leaves the previous project in place.
utilx::Result<std::string> UnZipZPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& filePath,
                                    const UnpackLimits& limits) {
  size_t slash = filePath.find_last_of("/\\");
  // A dot counts only after the last separator: "/a.b/file" has no extension. The comparison with
  // kExt is exact, letter case included.
  size_t dot = filePath.rfind('.');
  std::string ext =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? filePath.substr(dot) : "";
  if (ext != kExt) {
    utilx::logx::Error("NG_DPJ_EXT", "ext", ext, "path", filePath);
    return utilx::Fail(ErrDPJExt);
  }
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return utilx::Fail(ErrPath);
    return utilx::Fail(sysErr("stat", filePath, errno));
  }

  // Held until the configuration has been read, so ZipDPJ, which takes the same mutex, cannot pack
  // a half-filled folder.
  std::lock_guard lk(WorkDirMutex());
  if (auto v = verify(ctx, filePath, limits); !v) return utilx::Fail(v.error());

  const fs::path dir = WorkDir(rootPath);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    fs::remove_all(dir, ec);
    if (ec)
      utilx::logx::Error("unzip dpj file remove all error", "err", utilx::Error::New(ec.message()), "path",
                         dir.string());
  }
  fs::create_directories(dir, ec);
  if (ec) return utilx::Fail(utilx::Error::New(fmt::format("mkdir {}: {}", dir.string(), ec.message())));

  // Second pass: the same checks again, since the file may have changed
  // since the first one.
  auto a = openArchive(filePath);
  if (!a) return utilx::Fail(a.error());
  Budget b{limits};
  archive_entry* e = nullptr;
  for (;;) {
    if (auto err = ctx.Err()) return utilx::Fail(err);
    int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return utilx::Fail(utilx::Wrap(ErrNotArchive, archiveErr(a->get(), "read archive").Text()));
    auto c = check(a->get(), e);
    if (!c) return utilx::Fail(c.error());
    // Only the entry is counted here, because writeEntry adds the bytes. Using count() as well
    // would charge a 60-byte file as 120.
    if (++b.entries > limits.maxEntries)
      return utilx::Fail(
          utilx::Wrap(ErrTooManyEntries, fmt::format("archive has more than {} entries", limits.maxEntries)));
    const fs::path target = c->rel.empty() ? dir : dir / c->rel;
    if (c->kind == Kind::Dir) {
      // The permissions recorded for a folder are not applied, so one stored as read-only does not
      // block the files that follow it.
      fs::create_directories(target, ec);
      if (ec) return utilx::Fail(utilx::Error::New(fmt::format("mkdir {}: {}", target.string(), ec.message())));
      continue;
    }
    utilx::logx::Info("unzip dpj file", "target", target.string());
    if (auto w = writeEntry(a->get(), target, c->perm, c->size, b); !w) return utilx::Fail(w.error());
  }
  return ReadFile(dir / std::string(kCfgName));
}

}  // namespace tunivo::dpjfile
